/*
 * Compares two version texts by prefix and, when they do not match, builds the message that names
 * both.
 */
#include "bindings/version_check.h"

namespace DaRar2 {

std::optional<std::string> PythonVersionMismatch(std::string_view compiled_version,
                                                 std::string_view runtime_version) {
  const bool same_prefix = runtime_version.substr(0, compiled_version.size()) == compiled_version;
  // Keeps "3.10" from accepting "3.100", whose prefix matches but goes on with '0' at index 4. The
  // size test comes first so that this index exists.
  const bool digit_follows = runtime_version.size() > compiled_version.size() &&
                             runtime_version[compiled_version.size()] >= '0' &&
                             runtime_version[compiled_version.size()] <= '9';
  if (same_prefix && !digit_follows) return std::nullopt;
  return "Python version mismatch: module was compiled for Python " + std::string(compiled_version) +
         ", but the interpreter version is incompatible: " + std::string(runtime_version) + ".";
}

}  // namespace DaRar2
