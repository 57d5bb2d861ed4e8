#pragma once

// Objects made by `Class.__new__(Class)` alone hold no C++ value: no
// constructor ran and the engine never handed them out. The binding library
// would use such an object as if it held one (a map it never built, a missing
// holder), so the argument casters of the record and mapping classes refuse it
// first. Every class of the module is registered through `Class` below,
// which does not compile for a class whose casters lack that guard.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "bindings/keyword_names.h"
#include "bindings/text_arguments.h"

namespace DaRar2 {

// The registration of T's class, looked up until it exists and then kept: a
// lookup hashes the type's name, and every attribute read loads `self`. The
// interpreter lock guards it. Null before the class is registered.
template <class T>
const pybind11::detail::type_info* RegisteredType() {
  static const pybind11::detail::type_info* info = nullptr;
  if (info == nullptr) info = pybind11::detail::get_type_info(typeid(T));
  return info;
}

// Throws pybind11::type_error naming the object's class and `remedy` when
// `src` is an instance of the class `info` registers (or of a class
// derived from it) that holds no value; does
// nothing for anything else (None, other types, made objects).
inline void RefuseUnmade(const pybind11::detail::type_info* info, const pybind11::handle& src, const char* remedy) {
  namespace py = pybind11;
  if (info == nullptr || !src || PyObject_TypeCheck(src.ptr(), info->type) == 0) return;
  // A constructor and a hand-out both register the instance; __new__ does not.
  // The instance's own (first) value is asked: an account kind names the
  // base class without being registered as its C++ subclass.
  auto* instance = reinterpret_cast<py::detail::instance*>(src.ptr());
  if (instance->get_value_and_holder().instance_registered()) return;
  throw py::type_error(std::string(Py_TYPE(src.ptr())->tp_name) + " object made by __new__ alone holds nothing: " +
                       remedy);
}

// Marks the casters below.
struct RefusesUnmade {};

// An argument caster (`Base`) for T that refuses such objects first; the
// casters of every registered class derive from it.
template <class T, class Base, const char* kRemedy>
class RefusingUnmade : public Base, public RefusesUnmade {
 public:
  bool load(pybind11::handle src, bool convert) {
    RefuseUnmade(RegisteredType<T>(), src, kRemedy);
    return Base::load(src, convert);
  }
};

// The instance data of `self` when it is an object of exactly T's registered
// class that a constructor or a hand-out made (into `out`); false otherwise.
template <class T>
bool MadeInstance(pybind11::handle self, pybind11::detail::value_and_holder& out) {
  const pybind11::detail::type_info* info = RegisteredType<T>();
  if (info == nullptr || Py_TYPE(self.ptr()) != info->type) return false;
  out = reinterpret_cast<pybind11::detail::instance*>(self.ptr())->get_value_and_holder();
  return out.instance_registered();
}

// The TypeError for a `self` that is no T.
template <class T>
pybind11::type_error NotA(pybind11::handle self) {
  const pybind11::detail::type_info* info = RegisteredType<T>();
  return pybind11::type_error(std::string(Py_TYPE(self.ptr())->tp_name) + " object is not a " +
                              (info != nullptr ? std::string(info->type->tp_name) : pybind11::type_id<T>()));
}

// The C++ value of `self` in a method called once a step or more. An object
// of exactly the registered class is read straight from its instance: a
// caster would look the class's registration up by its C++ type name on
// every call. Anything else goes through T's caster, which refuses objects
// made by __new__ alone; a `self` of another type is a TypeError.
template <class T>
T& SelfOf(pybind11::handle self) {
  pybind11::detail::value_and_holder value;
  if (MadeInstance<T>(self, value)) return *value.template value_ptr<T>();
  pybind11::detail::make_caster<T> caster;
  if (!caster.load(self, false)) throw NotA<T>(self);
  return pybind11::detail::cast_op<T&>(caster);
}

// As SelfOf, the shared holder of `self`, for a T held by std::shared_ptr.
template <class T>
std::shared_ptr<T> SharedSelfOf(pybind11::handle self) {
  pybind11::detail::value_and_holder value;
  if (MadeInstance<T>(self, value) && value.holder_constructed()) return value.template holder<std::shared_ptr<T>>();
  // Both of pybind11's passes: the second takes None as an empty holder.
  pybind11::detail::make_caster<std::shared_ptr<T>> caster;
  if (!caster.load(self, false) && !caster.load(self, true)) throw NotA<T>(self);
  return pybind11::detail::cast_op<std::shared_ptr<T>>(caster);
}

// The casters of T itself and of its shared holder.
template <class T, const char* kRemedy>
using RefusingUnmadeValue = RefusingUnmade<T, pybind11::detail::type_caster_base<T>, kRemedy>;
template <class T, const char* kRemedy>
using RefusingUnmadeShared =
    RefusingUnmade<T, pybind11::detail::copyable_holder_caster<T, std::shared_ptr<T>>, kRemedy>;

template <class T>
inline constexpr bool kRefusesUnmade = std::is_base_of_v<RefusesUnmade, pybind11::detail::make_caster<T>>;

// Refuses assigning another class to `__class__` of an object of `type` or of
// a class derived from it, with TypeError: the object's C++ value stays of
// its first class's type, which MadeInstance, SelfOf and every caster trust.
// Assigning the object's own class stays allowed (it changes nothing). Call
// once, when the class is made.
void RefuseClassAssignment(PyTypeObject* type);

// A deallocation function of T's class alone, calling the one it inherited.
// CPython refuses to move an object to a class whose deallocator differs,
// which stops what RefuseClassAssignment cannot: a call of object's own
// `__class__` setter. Each T reads its own `inherited`, so no two of these
// functions are folded into one.
template <class T>
struct OwnFree {
  static inline freefunc inherited = nullptr;
  static void Free(void* object) { inherited(object); }
};

// Makes `pybind11_object()`, the base of every class of the module, and any
// class derived from it alone a TypeError: the binding library ends the
// process for an instance of no registered class, and the oldest pickle
// protocols call the first base that is no Python class with the object.
// Every other class is made as before. Call once, when the module is made.
void RefuseBaseInstances();

// pybind11::class_ for every class of the module. It only compiles where the
// argument caster of T is a RefusingUnmade one: declare it (with the alias
// above) before registering the class. A holder argument needs no guard to be
// safe, as pybind11 refuses an instance without a holder itself, but gets the
// same message from RefusingUnmadeShared. Every method and constructor that
// `def` adds checks its text arguments (Utf8Arguments) and refuses keyword
// names that are no valid text (RefuseInvalidKeywordNames). The objects hold
// engine state or views of it, which no copy or pickle could carry:
// `__reduce_ex__` and `__reduce__`, which every protocol, copy.copy and
// copy.deepcopy call, raise TypeError; no other class may be assigned to an
// object's `__class__`. Hidden, as pybind11's own types are.
template <class T, class... Options>
class __attribute__((visibility("hidden"))) Class : public pybind11::class_<T, Options...> {
  static_assert(kRefusesUnmade<T>, "the argument caster of a registered class must refuse unmade objects");
  using Base = pybind11::class_<T, Options...>;

 public:
  template <class... Extra>
  Class(pybind11::handle scope, const char* name, const Extra&... extra) : Base(scope, name, extra...) {
    // `self` as a handle: an object made by __new__ alone is refused the same way.
    const auto refuse = [](pybind11::handle self, const pybind11::args&) -> pybind11::object {
      throw pybind11::type_error("cannot pickle '" + std::string(Py_TYPE(self.ptr())->tp_name) + "' object");
    };
    Base::def("__reduce_ex__", refuse);
    Base::def("__reduce__", refuse);
    RefuseInvalidKeywordNames(this->attr("__reduce_ex__"));
    RefuseInvalidKeywordNames(this->attr("__reduce__"));
    auto* type = reinterpret_cast<PyTypeObject*>(this->ptr());
    RefuseClassAssignment(type);
    OwnFree<T>::inherited = type->tp_free;
    type->tp_free = &OwnFree<T>::Free;
  }

  // The first argument names the function, or is a constructor (py::init).
  template <class First, class... Args>
  Class& def(First&& first, Args&&... args) {
    const char* name = "__init__";
    if constexpr (std::is_convertible_v<First, const char*>) name = first;
    Base::def(std::forward<First>(first), std::forward<Args>(args)..., Utf8Arguments{});
    RefuseInvalidKeywordNames(this->attr(name));
    return *this;
  }

  // Returns this class, so that a `def` chained after it checks its texts too.
  template <class... Args>
  Class& def_property_readonly(Args&&... args) {
    Base::def_property_readonly(std::forward<Args>(args)...);
    return *this;
  }
};

}  // namespace DaRar2
