#pragma once

// The interpreter test of the module entry: the module runs only on the
// interpreter version it was built for.

#include <optional>
#include <string>
#include <string_view>

namespace DaRar2 {

// The ImportError text when `runtime_version` (the interpreter's version
// text) does not begin with `compiled_version` ("3.10") followed by a
// non-digit or the end; nullopt when it does.
std::optional<std::string> PythonVersionMismatch(std::string_view compiled_version, std::string_view runtime_version);

}  // namespace DaRar2
