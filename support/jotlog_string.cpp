/*
 * Turns text into quoted JSON strings through two tables built at compile time: one tells whether
 * a byte needs an escape, the other holds the escape's text. The formatters reserve six output
 * bytes per input byte, let EscapeInto write straight into the buffer, then advance over the
 * result and release the rest. A zero byte ends the string in either form.
 */
#include "support/jotlog_string.h"

namespace jotlog {
namespace {

constexpr std::array<std::uint8_t, 256> MakeEscapeFlags() {
  std::array<std::uint8_t, 256> flags{};
  // The offset of one keeps 0 free to mean a plain copy.
  for (int c = 0; c < 0x20; ++c) flags[c] = static_cast<std::uint8_t>(c + 1);
  flags['"'] = 33;
  flags['\\'] = 34;
  return flags;
}

constexpr EscapeText Escape(const char* text) {
  EscapeText escape{};
  while (text[escape.size] != '\0') {
    escape.bytes[escape.size] = text[escape.size];
    ++escape.size;
  }
  return escape;
}

constexpr std::array<EscapeText, 35> MakeEscapeTable() {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<EscapeText, 35> table{};
  for (int c = 0; c < 0x20; ++c) {
    const char text[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF], '\0'};
    table[c + 1] = Escape(text);
  }
  // These short forms overwrite the hex texts the loop has just stored, so they must come after
  // it.
  table[0x08 + 1] = Escape("\\b");
  table[0x09 + 1] = Escape("\\t");
  table[0x0A + 1] = Escape("\\n");
  table[0x0C + 1] = Escape("\\f");
  table[0x0D + 1] = Escape("\\r");
  table[33] = Escape("\\\"");
  table[34] = Escape("\\\\");
  return table;
}

// Writes the escapes of `bytes` at `out`, stopping early at a zero byte (and
// setting `stopped`); returns the end of what was written.
char* EscapeInto(char* out, const char* bytes, std::uint64_t length, bool& stopped) {
  for (std::uint64_t i = 0; i < length; ++i) {
    // Where char is signed, a byte from 0x80 up would be a negative index without this cast.
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (byte == 0) {
      stopped = true;
      return out;
    }
    const std::uint8_t flag = escape_flag[byte];
    if (flag == 0) {
      *out++ = static_cast<char>(byte);
    } else {
      const EscapeText& escape = escape_table[flag];
      std::memcpy(out, escape.bytes, escape.size);
      out += escape.size;
    }
  }
  return out;
}

constexpr std::uint64_t kMaxEscape = 6;
constexpr std::uint64_t kSlice = 32;

}  // namespace

// Constant-initialised: complete before any code of the module runs.
constinit const std::array<std::uint8_t, 256> escape_flag = MakeEscapeFlags();
constinit const std::array<EscapeText, 35> escape_table = MakeEscapeTable();

void StringFmt(FastBuffer& buffer, const char* bytes, std::uint64_t length) {
  // One character reserves 6 + 2 = 8 bytes; a plain x writes 3 with its quotes and 5 go back.
  const std::uint64_t reserved = length * kMaxEscape + 2;
  buffer.reserve(reserved);
  char* const begin = buffer.cursor();
  char* out = begin;
  *out++ = '"';
  bool stopped = false;
  out = EscapeInto(out, bytes, length, stopped);
  *out++ = '"';
  const auto written = static_cast<std::uint64_t>(out - begin);
  buffer.advance(written);
  buffer.release(reserved - written);
}

void StringFmt(FastBuffer& buffer, const char* text) {
  // The second byte is for the closing quote and stays reserved while the slices grow the buffer.
  buffer.reserve(2);
  buffer.put('"');
  bool stopped = false;
  while (!stopped) {
    buffer.reserve(kSlice * kMaxEscape);
    std::uint64_t length = 0;
    while (length < kSlice && text[length] != '\0') ++length;
    // A full slice says nothing about the end: a text of 32 bytes needs a second, empty slice to
    // find its terminator.
    stopped = length < kSlice;
    char* const begin = buffer.cursor();
    const char* end = EscapeInto(begin, text, length, stopped);
    const auto written = static_cast<std::uint64_t>(end - begin);
    buffer.advance(written);
    buffer.release(kSlice * kMaxEscape - written);
    text += length;
  }
  buffer.put('"');
}

void StringFmt(FastBuffer& buffer, const std::string& text) { StringFmt(buffer, text.data(), text.size()); }

}  // namespace jotlog
