#pragma once

// The core's series tree: per symbol a tick series, per symbol and bar
// duration a K-line series. The core writes it; the windows read it. Every
// node carries the root's change_counter as of the step that last changed it.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "kplib/md_records.h"

namespace kplib {

namespace md {

enum class MdInfoDataKey : std::int32_t { info = 0, bars = 1, ticks = 2 };

struct KlineSeriesInfo {
  std::int32_t last_id = -1;  // id of the newest tick or bar, -1 before the first
  std::int64_t duration = 0;  // bar length in ns, 0 for ticks
  std::string symbol;
};

}  // namespace md

struct SeriesNode {
  std::int64_t change_counter = 0;
};

template <class T>
struct LeafNode : SeriesNode {
  std::shared_ptr<T> value;
  std::shared_ptr<T> update;

  // `update` when set, else `value`; may be empty.
  std::shared_ptr<T> Latest() const { return update ? update : value; }
};

// A dictionary of children with two tables: Find looks in the first, then in
// the second.
template <class K, class V>
class DictNode : public SeriesNode {
 public:
  std::shared_ptr<V> Find(const K& key) const {
    if (auto it = first.find(key); it != first.end()) return it->second;
    if (auto it = second.find(key); it != second.end()) return it->second;
    return nullptr;
  }
  void Set(const K& key, std::shared_ptr<V> child) { first[key] = std::move(child); }

  std::map<K, std::shared_ptr<V>> first;
  std::map<K, std::shared_ptr<V>> second;
};

// Ids of a series are consecutive, so the first table is dense: a lookup is
// one subtraction. Ids that do not extend the dense run go to the second.
template <class V>
class DictNode<std::int32_t, V> : public SeriesNode {
 public:
  std::shared_ptr<V> Find(std::int32_t id) const {
    if (!first.empty() && id >= base && static_cast<std::int64_t>(id) - base < static_cast<std::int64_t>(first.size())) {
      if (const auto& child = first[static_cast<std::size_t>(id - base)]) return child;
    }
    if (auto it = second.find(id); it != second.end()) return it->second;
    return nullptr;
  }

  void Set(std::int32_t id, std::shared_ptr<V> child) {
    if (first.empty()) {
      base = id;
      first.push_back(std::move(child));
    } else if (id >= base && static_cast<std::int64_t>(id) - base < static_cast<std::int64_t>(first.size())) {
      first[static_cast<std::size_t>(id - base)] = std::move(child);
    } else if (static_cast<std::int64_t>(id) - base == static_cast<std::int64_t>(first.size())) {
      first.push_back(std::move(child));
    } else {
      second[id] = std::move(child);
    }
  }

  // Drops the oldest dense entries so that at most `keep` remain.
  void TrimFront(std::size_t keep) {
    while (first.size() > keep) {
      first.pop_front();
      ++base;
    }
  }

  std::int32_t base = 0;
  std::deque<std::shared_ptr<V>> first;
  std::map<std::int32_t, std::shared_ptr<V>> second;
};

template <class Key>
struct EnumNode;

// One series: its information leaf and its bars or ticks by id.
template <>
struct EnumNode<md::MdInfoDataKey> : SeriesNode {
  std::shared_ptr<LeafNode<md::KlineSeriesInfo>> info = std::make_shared<LeafNode<md::KlineSeriesInfo>>();
  std::shared_ptr<DictNode<std::int32_t, LeafNode<md::KlineData>>> bars =
      std::make_shared<DictNode<std::int32_t, LeafNode<md::KlineData>>>();
  std::shared_ptr<DictNode<std::int32_t, LeafNode<md::TickData>>> ticks =
      std::make_shared<DictNode<std::int32_t, LeafNode<md::TickData>>>();
};

using SeriesEntry = EnumNode<md::MdInfoDataKey>;

// The root. kline_series maps a symbol to bar duration (ns) to series.
struct SeriesDb : SeriesNode {
  DictNode<std::string, SeriesEntry> tick_series;
  DictNode<std::string, DictNode<std::int64_t, SeriesEntry>> kline_series;
};

}  // namespace kplib
