#pragma once

// A pass over a range of ids of a tick or bar dictionary of the series tree.
// It gives the same records as Find(id) followed by Latest() for each id, but
// walks the dense id table in order and touches no reference count, so a
// window refresh costs about as much as copying the values it writes.

#include <algorithm>
#include <cstdint>

#include "kplib/series.h"

namespace DaRar2 {

// The leaves and records of a long series lie all over the heap, so a walk
// waits on memory, not on its own work. It asks for them this many ids
// ahead: the leaf first, its record when half the distance is left.
inline constexpr std::int64_t kPrefetchIds = 16;

template <class T>
const T* CurrentRecord(const kplib::LeafNode<T>* leaf) {
  if (leaf == nullptr) return nullptr;
  return leaf->update ? leaf->update.get() : leaf->value.get();
}

// The leaf of `id` in the dictionary's second table; null when there is none.
template <class T>
const kplib::LeafNode<T>* LeafInSecond(const kplib::DictNode<std::int32_t, kplib::LeafNode<T>>& dict,
                                       std::int64_t id) {
  if (dict.second.empty()) return nullptr;
  const auto it = dict.second.find(static_cast<std::int32_t>(id));
  return it == dict.second.end() ? nullptr : it->second.get();
}

// The leaf of `id`, as Find gives it, without touching a reference count;
// null when there is none. The pointer lives as long as the dictionary
// keeps that leaf.
template <class T>
const kplib::LeafNode<T>* LeafAt(const kplib::DictNode<std::int32_t, kplib::LeafNode<T>>& dict, std::int64_t id) {
  const std::int64_t offset = id - dict.base;
  if (offset >= 0 && offset < static_cast<std::int64_t>(dict.first.size())) {
    if (const auto* leaf = dict.first[static_cast<std::size_t>(offset)].get()) return leaf;
  }
  return LeafInSecond(dict, id);
}

// Calls visit(id, record) for every id from `from` to `to` in increasing
// order (none when to < from); `record` is the leaf's current record, null
// when the id has no leaf or the leaf has no record. Ids must fit in 32 bits.
// The dictionary must not change during the walk.
template <class T, class Visit>
void ForEachRecord(const kplib::DictNode<std::int32_t, kplib::LeafNode<T>>& dict, std::int64_t from,
                   std::int64_t to, Visit&& visit) {
  const auto in_second = [&dict](std::int64_t id) { return LeafInSecond(dict, id); };
  const std::int64_t dense_begin = dict.base;
  const std::int64_t dense_end = dense_begin + static_cast<std::int64_t>(dict.first.size());
  std::int64_t id = from;
  for (; id <= to && id < dense_begin; ++id) visit(id, CurrentRecord(in_second(id)));
  if (id <= to && id < dense_end) {
    auto it = dict.first.begin() + (id - dense_begin);
    const std::int64_t stop = std::min(to + 1, dense_end);
    for (; id < stop; ++id, ++it) {
      if (stop - id > kPrefetchIds) {
        __builtin_prefetch((it + kPrefetchIds)->get());
        __builtin_prefetch(CurrentRecord((it + kPrefetchIds / 2)->get()));
      }
      // An empty slot of the dense table falls back on the second table, as Find does.
      const kplib::LeafNode<T>* leaf = it->get();
      visit(id, CurrentRecord(leaf != nullptr ? leaf : in_second(id)));
    }
  }
  for (; id <= to; ++id) visit(id, CurrentRecord(in_second(id)));
}

}  // namespace DaRar2
