/*
 * Runs PythonVersionMismatch over a table of runtime texts against the fixed version "3.10",
 * checking the verdict and, for each refusal, the whole message.
 */
#include "bindings/version_check.h"

#include <gtest/gtest.h>

namespace DaRar2 {
namespace {

TEST(VersionCheckTest, OnlyTheBuiltMinorVersionIsAccepted) {
  struct Case {
    const char* runtime;
    bool accepted;
  };
  // The refusals fail differently: "3.1.5" has '.' where '0' is due, "3.100" continues with a
  // digit, and the empty text is shorter than the prefix.
  const Case cases[] = {
      {"3.10.12 (main, Jun 11 2023, 05:26:28) [GCC 11.4.0]", true},
      {"3.10+", true},
      {"3.10", true},
      {"3.11.4", false},
      {"3.1.5", false},
      {"3.100", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto mismatch = PythonVersionMismatch("3.10", c.runtime);
    EXPECT_EQ(c.accepted, !mismatch.has_value()) << c.runtime;
    if (mismatch) {
      EXPECT_EQ(std::string("Python version mismatch: module was compiled for Python 3.10, but the interpreter "
                            "version is incompatible: ") +
                    c.runtime + ".",
                *mismatch);
    }
  }
}

}  // namespace
}  // namespace DaRar2
