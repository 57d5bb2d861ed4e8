/*
 * Owns one heap block and tracks two lengths: bytes written and bytes promised to writers. reserve
 * raises the promise and grows the block when needed, so the unchecked puts that follow stay
 * inside it. truncate expects both lengths to be equal again.
 */
#include "support/jotlog_buffer.h"

#include <cassert>
#include <utility>

namespace jotlog {

FastBuffer::FastBuffer(std::uint64_t capacity)
    : required_(0), capacity_(capacity), start_(new char[capacity]), write_(start_) {}

FastBuffer::FastBuffer(const FastBuffer& other)
    : required_(other.size()), capacity_(other.size()), start_(new char[other.size()]), write_(start_) {
  put(other.data(), other.size());
}

FastBuffer& FastBuffer::operator=(const FastBuffer& other) {
  if (this != &other) {
    FastBuffer copy(other);
    std::swap(required_, copy.required_);
    std::swap(capacity_, copy.capacity_);
    std::swap(start_, copy.start_);
    std::swap(write_, copy.write_);
  }
  return *this;
}

FastBuffer::~FastBuffer() { delete[] start_; }

void FastBuffer::reserve(std::uint64_t n) {
  required_ += n;
  if (required_ <= capacity_) return;
  // With capacity 4, 3 bytes used and 7 more reserved, required is 10 and the new block holds 20;
  // only the 3 written bytes move.
  const std::uint64_t capacity = required_ * 2;
  char* block = new char[capacity];
  const std::uint64_t used = size();
  if (used > 0) std::memcpy(block, start_, used);
  delete[] start_;
  start_ = block;
  write_ = block + used;
  capacity_ = capacity;
}

void FastBuffer::truncate(std::uint64_t size) {
  assert(required_ == this->size() && size <= required_);
  write_ = start_ + size;
  required_ = size;
}

}  // namespace jotlog
