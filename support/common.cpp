#include "support/common.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/clock.h"

namespace DaRar2 {

std::string NowAsString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[100];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S ", &local);
  return std::string(buffer, n);
}

std::filesystem::path exe_path() {
  char buffer[1024];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  const std::string target = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  return std::filesystem::path(target).parent_path();
}

int GetPID() { return static_cast<int>(getpid()); }

std::string TrimSymbol(const std::string& symbol) {
  std::string text = symbol;
  for (char& c : text) {
    if (c == '.' || c == '@') c = '_';
  }
  return text;
}

std::string EpochNanoToHumanTime(std::int64_t epoch_nano) {
  const kplib::LocalDateTime t = kplib::EpochNanoToLocalDateTime(epoch_nano, 8);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, static_cast<int>(t.nanosecond / 1000));
  return buffer;
}

std::string GetDateStr(std::int64_t epoch_nano) {
  const kplib::LocalDateTime t = kplib::EpochNanoToLocalDateTime(epoch_nano, 8);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buffer;
}

std::string FixedText(double value) {
  const int size = std::snprintf(nullptr, 0, "%f", value);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, "%f", value);
  return text;
}

std::string ShownText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      shown += "\\x00";
    } else {
      shown += c;
    }
  }
  return shown;
}

bool DoubleEqual(double a, double b) { return std::fabs(a - b) < 1e-6; }

}  // namespace DaRar2
