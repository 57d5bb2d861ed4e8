/*
 * Formats times, numbers and symbols as text, looks up the process's path and id, and checks or
 * escapes UTF-8. IsUtf8 and ShownText both walk their text one sequence at a time through
 * Utf8SequenceLength, so they agree on what is valid. The first stops at a bad byte, while the
 * second escapes it and goes on. The functions share no state.
 */
#include "support/common.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/clock.h"

namespace DaRar2 {

namespace {

// The length of the UTF-8 sequence that starts `text` (1 to 4), or 0 when
// the text is empty or starts with no sequence that IsUtf8 takes.
std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The second byte's range rules out overlong forms, surrogates and code
  // points past U+10FFFF; every later byte is a plain continuation.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Leads 0xC0 and 0xC1 end in the 0 branch, since they could encode nothing but overlong forms of
  // ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first so that byte(1) is not read past the end: "\xe4\xbb" needs three
  // bytes, has two and gives 0.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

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
  // readlink writes no terminating NUL, so the text is built from the returned count; a failure
  // gives -1 and thus an empty path.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  const std::string target = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  return std::filesystem::path(target).parent_path();
}

int GetPID() { return static_cast<int>(getpid()); }

std::string TrimSymbol(const std::string& symbol) {
  std::string text = symbol;
  for (char& c : text) {
    // Not reversible: "A.b" and "A@b" both become "A_b".
    if (c == '.' || c == '@') c = '_';
  }
  return text;
}

std::string EpochNanoToHumanTime(std::int64_t epoch_nano) {
  const kplib::LocalDateTime t = kplib::EpochNanoToLocalDateTime(epoch_nano, 8);
  char buffer[32];
  // Integer division drops the rest: 1'500'000'999 ns after the epoch prints as .500000.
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
  // The first call just measures, without the terminator, because a large value has many digits:
  // 1e20 takes 28 characters.
  const int size = std::snprintf(nullptr, 0, "%f", value);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, "%f", value);
  return text;
}

bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string ShownText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t length = Utf8SequenceLength(rest);
    // NUL is valid UTF-8 of length 1, hence its own test. A bad sequence loses one byte per round,
    // so "\xe4\xbbx" escapes two bytes and keeps the "x".
    if (length == 0 || rest.front() == '\0') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(rest.front()));
      shown += escaped;
      rest.remove_prefix(1);
    } else {
      shown.append(rest.substr(0, length));
      rest.remove_prefix(length);
    }
  }
  return shown;
}

// The tolerance is absolute, whatever the magnitude. Two equal infinities compare unequal, as
// their difference is NaN.
bool DoubleEqual(double a, double b) { return std::fabs(a - b) < 1e-6; }

}  // namespace DaRar2
