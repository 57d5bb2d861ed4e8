#pragma once

// A hash map keyed by text, flat: one array of slots, each holding the key's
// hash, the key and the value. A lookup reads one slot (and the key's bytes
// on a hash match), where a node-based map reads a bucket, a chain and the
// node: with hundreds of keys applied every tick, the lower levels of those
// are out of the cache and each read is a miss.
//
// `Key` is std::string (the map owns its keys) or std::string_view (the keys
// live elsewhere, e.g. in the nodes of an ordered map, and outlive their
// entries). Lookups take any text. Inserting or erasing moves other entries:
// pointers to values are valid until the next insert or erase.

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace kplib {

template <class Key, class Value>
class StringKeyMap {
 public:
  // The value under `key`, or null.
  Value* find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }
  const Value* find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[Probe(key, Hash(key))];
    return slot.hash != 0 ? &slot.value : nullptr;
  }

  std::size_t count(std::string_view key) const { return find(key) != nullptr ? 1 : 0; }

  // The value under `key`, made from `args` when the key is new; true when it was made.
  template <class... Args>
  std::pair<Value*, bool> try_emplace(Key key, Args&&... args) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t hash = Hash(key);
    const std::size_t i = Probe(key, hash);
    if (slots_[i].hash != 0) return {&slots_[i].value, false};
    slots_[i] = Slot{hash, std::move(key), Value(std::forward<Args>(args)...)};
    ++size_;
    return {&slots_[i].value, true};
  }

  Value& operator[](std::string_view key) {
    if (Value* value = find(key)) return *value;
    return *try_emplace(Key(key)).first;
  }

  // Erases `key`; false when it was not there.
  bool erase(std::string_view key) {
    if (slots_.empty()) return false;
    const std::size_t i = Probe(key, Hash(key));
    if (slots_[i].hash == 0) return false;
    EraseSlot(i);
    return true;
  }

  // Erases every entry for which `dead(key, value)` holds (it may change the
  // value). An erase shifts later entries back into the slot, so the slot is
  // looked at again; an entry shifted from the front of the array to its end
  // is asked about twice.
  template <class Pred>
  void erase_if(Pred&& dead) {
    for (std::size_t i = 0; i < slots_.size();) {
      Slot& slot = slots_[i];
      if (slot.hash != 0 && dead(std::as_const(slot.key), slot.value)) {
        EraseSlot(i);
      } else {
        ++i;
      }
    }
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Slot {
    std::size_t hash = 0;  // 0: empty
    Key key{};
    Value value{};
  };

  // Never 0, which marks an empty slot.
  static std::size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key) | 1; }
  std::size_t mask() const { return slots_.size() - 1; }

  // The slot holding `key`, or the empty slot where its probe ends (the map
  // is never full, so there is one). Not for an empty map.
  std::size_t Probe(std::string_view key, std::size_t hash) const {
    std::size_t i = hash & mask();
    while (slots_[i].hash != 0 && (slots_[i].hash != hash || std::string_view(slots_[i].key) != key)) {
      i = (i + 1) & mask();
    }
    return i;
  }

  void Grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 16 : slots_.size() * 2));
    for (Slot& slot : old) {
      if (slot.hash == 0) continue;
      std::size_t i = slot.hash & mask();
      while (slots_[i].hash != 0) i = (i + 1) & mask();
      slots_[i] = std::move(slot);
    }
  }

  // Empties slot `hole` and moves back the entries after it whose home lies
  // at or before it, so every entry stays reachable from its home slot.
  void EraseSlot(std::size_t hole) {
    for (std::size_t i = (hole + 1) & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.hash == 0) break;
      const std::size_t home = slot.hash & mask();
      // Moved back when its home is not in (hole, i], cyclically.
      if (((i - home) & mask()) >= ((i - hole) & mask())) {
        slots_[hole] = std::move(slot);
        hole = i;
      }
    }
    slots_[hole] = Slot{};
    --size_;
  }

  std::vector<Slot> slots_;  // a power of two long, at most half full
  std::size_t size_ = 0;
};

}  // namespace kplib
