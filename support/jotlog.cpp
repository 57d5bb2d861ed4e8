/*
 * Builds each record in the logger's own buffer and writes finished lines to one shared stream.
 * With appends fields after the prefix, Clone turns them into a child's prefix, and Emit adds the
 * time, closes the object, writes the line and cuts the buffer back to the prefix. Only Emit and
 * the two setters take the lock; appending does not, so two threads must not use one logger at the
 * same time.
 */
#include "support/jotlog.h"

#include <iostream>

namespace jotlog {

constinit std::mutex g_jotlog_lock;
constinit std::ostream* g_jotlog_out_stream = &std::cerr;
constinit LogLevel g_jotlog_out_level = kLevelInfo;

namespace {

constexpr std::uint64_t kRootCapacity = 512;

}  // namespace

void SetOutput(std::ostream* stream) {
  std::lock_guard lock(g_jotlog_lock);
  g_jotlog_out_stream = stream;
}

void SetLevel(LogLevel level) {
  std::lock_guard lock(g_jotlog_lock);
  g_jotlog_out_level = level;
}

Logger& Logger::Root() {
  static Logger* const root = new Logger(&g_jotlog_lock, &g_jotlog_out_stream, &g_jotlog_out_level);
  return *root;
}

Logger::Logger(std::mutex* lock, std::ostream** stream, LogLevel* level)
    : buffer_(kRootCapacity), prefix_(1), lock_(lock), stream_(stream), level_(level) {
  buffer_.reserve(1);
  buffer_.put('{');
}

Logger::Logger(const FastBuffer& buffer, std::mutex* lock, std::ostream** stream, LogLevel* level)
    : buffer_(buffer), prefix_(buffer.size()), lock_(lock), stream_(stream), level_(level) {}

Logger Logger::Clone() {
  // The copy must come before the cut: with "{" as prefix and "k":"v", appended, the child gets
  // all 9 bytes as its prefix and this logger keeps 1.
  Logger child(buffer_, lock_, stream_, level_);
  buffer_.truncate(prefix_);
  return child;
}

void Logger::Put(char c) {
  FastBufferGuard guard(*this);
  guard.reserve(1);
  guard.put(c);
}

void Logger::Append(bool value) {
  if (value) {
    buffer_.reserve(4);
    buffer_.put("true", 4);
  } else {
    buffer_.reserve(5);
    buffer_.put("false", 5);
  }
}

void Logger::Append(const JsonRawMessage& raw) {
  FastBufferGuard guard(*this);
  guard.reserve(raw.size);
  for (std::size_t i = 0; i < raw.size; ++i) {
    if (raw.bytes[i] != '\n') guard.put(raw.bytes[i]);
  }
}

void Logger::Emit(LogLevel level) {
  // The record is cut back even when the write throws.
  struct CutBack {
    FastBuffer& buffer;
    std::uint64_t prefix;
    ~CutBack() { buffer.truncate(prefix); }
  } cut_back{buffer_, prefix_};

  // A record that is not written gets no time: reading the clock and
  // formatting it cost more than the rest of a quiet record.
  std::lock_guard lock(*lock_);
  std::ostream* stream = *stream_;
  // With the global level at 4, a record at 2 is written; with it at 2, a record at 4 is dropped
  // here and only cut back.
  if (stream == nullptr || *level_ < level) return;
  With("time", std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  buffer_.truncate(buffer_.size() - 1);  // the comma after the time
  {
    FastBufferGuard guard(*this);
    guard.reserve(2);
    guard.put('}');
    guard.put('\n');
  }
  stream->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  stream->flush();
}

}  // namespace jotlog
