#pragma once

// Texts from outside (a server, a file) may nest arrays and objects without
// end, and the JSON parser recurses once a level: a text nested deeper than
// kMaxJsonDepth is refused before it reaches the parser, as one that does not
// parse.

#include <string_view>

namespace ferncodec {

inline constexpr int kMaxJsonDepth = 256;

// Whether no array or object of `text` opens more than `limit` levels deep,
// brackets inside strings aside. One pass, no recursion; a text that is not
// JSON at all may pass, and is then left to the parser to refuse.
inline bool JsonDepthWithin(std::string_view text, int limit = kMaxJsonDepth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace ferncodec
