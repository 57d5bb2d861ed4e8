/*
 * Checks that the module logger is a separate object from the root and starts with a lone opening
 * brace.
 */
#include "support/log.h"

#include <gtest/gtest.h>

namespace DaRar2 {
namespace {

TEST(LogTest, ModuleLoggerIsACopyOfTheRoot) {
  EXPECT_NE(&jotlog::Logger::Root(), &logger);
  EXPECT_EQ("{", std::string(logger.buffer().data(), logger.buffer().size()));
  EXPECT_EQ(1u, logger.prefix_size());
}

}  // namespace
}  // namespace DaRar2
