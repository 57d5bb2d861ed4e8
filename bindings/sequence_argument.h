#pragma once

// A list argument: any sequence but a text, its items converted as T, as the
// binding library's list conversion takes it, except that a sequence longer
// than kMaxSequenceItems is refused by its length before anything is
// reserved or walked, with ValueError naming the argument (kName) and the
// limit. The library's own conversion reserves the length first, so a
// range(10**12) failed with std::bad_alloc.

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "engine/argument_cast.h"

namespace DaRar2 {

template <class T, const char* kName>
struct SequenceArgument {
  std::vector<T> items;
};

}  // namespace DaRar2

template <class T, const char* kName>
struct pybind11::detail::type_caster<DaRar2::SequenceArgument<T, kName>> {
  using Value = DaRar2::SequenceArgument<T, kName>;
  PYBIND11_TYPE_CASTER(Value, const_name("List[") + make_caster<T>::name + const_name("]"));

  bool load(handle src, bool convert) {
    if (!isinstance<sequence>(src) || isinstance<bytes>(src) || isinstance<str>(src)) return false;
    const auto items = reinterpret_borrow<sequence>(src);
    // Read once: a second read could differ from the first.
    const std::size_t length = items.size();
    DaRar2::RequireSequenceLength(length, kName);
    value.items.clear();
    value.items.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      make_caster<T> item;
      const object element = items[i];
      if (!item.load(element, convert)) return false;
      value.items.push_back(cast_op<T&&>(std::move(item)));
    }
    return true;
  }
};
