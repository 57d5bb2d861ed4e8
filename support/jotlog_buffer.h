#pragma once

// The growable byte buffer behind every logger. Writers reserve the most
// bytes they may write, write out of that reservation without checks, and
// give back what they did not use.

#include <cstdint>
#include <cstring>

namespace jotlog {

class FastBuffer {
 public:
  // An empty buffer with a heap block of `capacity` bytes.
  explicit FastBuffer(std::uint64_t capacity);
  // A copy holds exactly the other's bytes in use (capacity = bytes in use);
  // a reservation still open in `other` is not carried over.
  FastBuffer(const FastBuffer& other);
  FastBuffer& operator=(const FastBuffer& other);
  ~FastBuffer();

  // Adds `n` to the required length; when that exceeds the capacity the block
  // is replaced by one of twice the required length. Pointers taken from
  // cursor() before the call are invalid afterwards. Throws std::bad_alloc.
  void reserve(std::uint64_t n);
  // Gives back `n` reserved bytes that were not written.
  void release(std::uint64_t n) { required_ -= n; }

  // Write out of the reservation.
  void put(char c) { *write_++ = c; }
  void put(const char* bytes, std::uint64_t n) {
    std::memcpy(write_, bytes, n);
    write_ += n;
  }
  // The next byte to write, for writers that fill a reserved run in place;
  // advance() then moves past what they wrote.
  char* cursor() { return write_; }
  void advance(std::uint64_t n) { write_ += n; }

  // Cuts the bytes in use back to `size`; no reservation may be open.
  void truncate(std::uint64_t size);

  const char* data() const { return start_; }
  std::uint64_t size() const { return static_cast<std::uint64_t>(write_ - start_); }
  std::uint64_t capacity() const { return capacity_; }
  // Bytes in use plus bytes reserved and not yet written.
  std::uint64_t required() const { return required_; }

 private:
  std::uint64_t required_;
  std::uint64_t capacity_;
  char* start_;
  char* write_;
};

}  // namespace jotlog
