#pragma once

// A small CoreContext for the market's tests and benchmark: a settable clock,
// instrument nodes and sessions kept by key, the keys applied in order, and a
// series tree with a settable change counter.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/core_context.h"
#include "kplib/series.h"
#include "kplib/string_key_map.h"

namespace kplib::core {

class FakeCoreContext : public CoreContext {
 public:
  std::int64_t Now() const override { return now; }

  void Apply(const std::string& key, ActionContent content) override {
    applied.push_back(key);
    std::visit(
        [&](auto& record) {
          using T = typename std::decay_t<decltype(record)>::element_type;
          if constexpr (std::is_same_v<T, md::Instrument>) {
            auto& node = instruments[key];
            if (!node) node = std::make_shared<ContentNode<md::Instrument>>();
            node->previous = node->latest;
            node->latest = record;
          } else if constexpr (std::is_same_v<T, md::Session>) {
            sessions[key] = record;
          }
        },
        content);
  }

  NodePtr<md::Instrument> InstrumentNode(const std::string& symbol) override {
    const auto* node = instruments.find(symbol);
    return node == nullptr ? nullptr : *node;
  }

  SeriesDb& Series() override { return series; }
  std::int64_t SeriesCounter() const override { return counter; }

  std::int64_t now = 0;
  std::int64_t counter = 1;
  SeriesDb series;
  StringKeyMap<std::string, NodePtr<md::Instrument>> instruments;
  std::map<std::string, std::shared_ptr<const md::Session>> sessions;
  std::vector<std::string> applied;  // every key applied, in order
};

}  // namespace kplib::core
