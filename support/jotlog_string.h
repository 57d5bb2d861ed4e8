#pragma once

// JSON string text for log records: escaping through a flag per byte value
// and a table of escape texts.

#include <array>
#include <cstdint>
#include <string>

#include "support/jotlog_buffer.h"

namespace jotlog {

struct EscapeText {
  char bytes[6];
  std::uint8_t size;
};

// Per byte value: 0 copies the byte, otherwise the index of its escape text.
// Bytes 0x00-0x1F map to 1-32, the quote to 33, the backslash to 34; 0x7F and
// every byte from 0x80 up are copied, so UTF-8 passes through.
extern const std::array<std::uint8_t, 256> escape_flag;
// Entry 0 empty; 1-32 the escapes of 0x00-0x1F ("\b", "\t", "\n", "\f", "\r",
// else "\u00XX" in upper-case hex); 33 the escaped quote; 34 the escaped backslash.
extern const std::array<EscapeText, 35> escape_table;

// Appends a quoted, escaped JSON string of `length` bytes, cut at the first
// zero byte.
void StringFmt(FastBuffer& buffer, const char* bytes, std::uint64_t length);
// The same up to the terminating zero, reserving slice by slice.
void StringFmt(FastBuffer& buffer, const char* text);
void StringFmt(FastBuffer& buffer, const std::string& text);

}  // namespace jotlog
