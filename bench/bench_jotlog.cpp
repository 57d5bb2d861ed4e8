// Cost of one log record, written and filtered out, and whether a reused
// logger's buffer reaches a steady size.

#include <chrono>
#include <cstdio>
#include <ostream>
#include <streambuf>

#include "support/jotlog.h"

namespace {

// Counts what it is given and keeps nothing, so the measure is the logger's.
class CountingBuffer : public std::streambuf {
 public:
  std::streamsize bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += n;
    return n;
  }
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
};

double NanosPerRecord(jotlog::Logger& logger, jotlog::LogLevel level, int records) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < records; ++i) {
    logger.With("level", "info")
        .With("msg", "报单成功")
        .With("symbol", "SHFE.cu2201")
        .With("volume", i)
        .With("price", 71230.5 + i)
        .With("order_id", std::string("darar2|7|") + std::to_string(i))
        .Emit(level);
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / records;
}

}  // namespace

int main() {
  CountingBuffer sink;
  std::ostream stream(&sink);
  jotlog::SetOutput(&stream);
  jotlog::SetLevel(jotlog::kLevelInfo);
  jotlog::Logger logger = jotlog::Logger::Root();
  constexpr int kRecords = 1'000'000;

  const double written = NanosPerRecord(logger, jotlog::kLevelInfo, kRecords);
  const std::uint64_t first_capacity = logger.buffer().capacity();
  // A record one step less severe than the global level is built and not written.
  const double filtered = NanosPerRecord(logger, jotlog::kLevelInfo + 1, kRecords);
  std::printf("record written:      %.0f ns (%.0f bytes a line)\n", written,
              static_cast<double>(sink.bytes) / kRecords);
  std::printf("record filtered out: %.0f ns\n", filtered);
  std::printf("buffer capacity after %d records: %llu bytes; after %d more: %llu bytes\n", kRecords,
              static_cast<unsigned long long>(first_capacity), kRecords,
              static_cast<unsigned long long>(logger.buffer().capacity()));
  jotlog::SetOutput(nullptr);
  return 0;
}
