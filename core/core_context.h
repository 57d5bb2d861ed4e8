#pragma once

// What the local market and the local broker see of the core that runs them:
// its clock, the store (written through the store's own apply, at once), the
// series tree and the log. The core API object implements it; tests use a
// small fake.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "kplib/content_node.h"
#include "kplib/record_types.h"

namespace kplib {
struct SeriesDb;
}

namespace kplib::core {

class CoreContext {
 public:
  virtual ~CoreContext() = default;

  // The core clock (mocked or replayed when it is), ns since the epoch.
  virtual std::int64_t Now() const = 0;

  // Applies one change to the store now: `content` holds the new record, or an
  // empty pointer of the record's type to erase `key`.
  virtual void Apply(const std::string& key, ActionContent content) = 0;

  // The store's node of an instrument, or empty when the store lacks it.
  virtual NodePtr<md::Instrument> InstrumentNode(const std::string& symbol) = 0;

  // The series tree; entries written now take `SeriesCounter()` as their
  // change_counter.
  virtual SeriesDb& Series() = 0;
  virtual std::int64_t SeriesCounter() const = 0;

  template <class T>
  void Put(const std::string& key, std::shared_ptr<T> record) {
    Apply(key, ActionContent(std::in_place_index<kTypePosition<T>>, std::move(record)));
  }

  template <class T>
  void Erase(const std::string& key) {
    Apply(key, ActionContent(std::in_place_index<kTypePosition<T>>, std::shared_ptr<T>()));
  }
};

}  // namespace kplib::core
