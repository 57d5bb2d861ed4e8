/*
 * Registers the login class and three empty helper classes whose only effect is to import a Python
 * module when one is made. The caster specialization comes before the registrations so that all
 * four types share the same refusal of unmade objects.
 */
#include "bindings/auth_binding.h"

#include <memory>
#include <string>
#include <type_traits>

#include "accounts/zv_auth.h"
#include "bindings/secret_arguments.h"
#include "bindings/unmade.h"

namespace DaRar2 {

// The helper classes hold nothing; making one imports its module.
struct Ind {};
// A type of its own although it is empty: pybind11 ties one Python class to each C++ type and
// rejects a second registration.
struct Datetime {};
struct IndFunc {};

inline constexpr char kMakeByCalling[] = "make it by calling its class";

}  // namespace DaRar2

// The types are listed by name, so a further helper must be added here or it gets pybind11's
// ordinary caster.
template <class T>
class pybind11::detail::type_caster<
    T, std::enable_if_t<std::is_same_v<T, ZvAuth> || std::is_same_v<T, DaRar2::Ind> ||
                        std::is_same_v<T, DaRar2::Datetime> || std::is_same_v<T, DaRar2::IndFunc>>>
    : public DaRar2::RefusingUnmadeValue<T, DaRar2::kMakeByCalling> {};

namespace py = pybind11;

namespace DaRar2 {

namespace {

constexpr char kZvAuthDoc[] = R"(用户认证类, 使用Orvane账户进行认证授权, Orvane账户可以通过 https://account.orvane.example/ 进行注册、登录和管理.

Args:
    user_name (str): [必填] Orvane账户，可以是 邮箱、用户名、手机号.
    password (str):  [必填] Orvane账户密码.

Returns:
    返回当前认证实例

Example::

    from darar2 import ZvApi, ZvAuth, ZvJx

    api = ZvApi(ZvJx(), auth=ZvAuth("Orvane账户", "Orvane账户密码"))
    api.close()
)";

template <class Helper>
void RegisterHelper(py::module_& m, const char* name) {
  // The lambda keeps only the pointer, so `name` must outlive the class, as a string literal does.
  // If the import fails, its Python error leaves the constructor and no object is made.
  Class<Helper>(m, name).def(py::init([name] {
    // Imported for its side effects only; no reference is kept.
    py::module_::import(name);
    return std::make_unique<Helper>();
  }));
}

}  // namespace

void RegisterZvAuth(py::module_& m) {
  Class<ZvAuth, std::shared_ptr<ZvAuth>> cls(m, "ZvAuth");
  // A factory and not a plain py::init, because ZvAuth takes a third argument that Python callers
  // cannot pass.
  cls.def(py::init([](const std::string& user_name, const std::string& password) {
            return std::make_shared<ZvAuth>(user_name, password, "");
          }),
          py::arg("user_name"), py::arg("password"), kZvAuthDoc);
  HideArgumentValues(cls);
}

void RegisterHelperClasses(py::module_& m) {
  RegisterHelper<Ind>(m, "ind");
  RegisterHelper<Datetime>(m, "zvdatetime");
  RegisterHelper<IndFunc>(m, "indfunc");
}

}  // namespace DaRar2
