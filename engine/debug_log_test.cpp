/*
 * Checks which debug texts become file names, and how the process-wide log is taken, written to,
 * released and taken again. The file tests work on real files in kDebugLogDirectory and read them
 * back separately. Holder and stream are global, so each test must give the log up before the next
 * can open it.
 */
#include "engine/debug_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace DaRar2 {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override { name_ = "debug_log_test-" + std::to_string(::getpid()) + ".log"; }
  // Either member may hold the log when a test ends, and a log still held would make the next
  // OpenDebugLog throw. Closing for the one that does not hold it changes nothing.
  void TearDown() override {
    CloseDebugLog(&first_);
    CloseDebugLog(&second_);
    fs::remove(fs::path(kDebugLogDirectory) / name_);
  }

  // Only the addresses of these two serve, as distinct owners; their values are not read.
  int first_ = 0;
  int second_ = 0;
  std::string name_;
};

TEST(DebugLogNameTest, OnlyPlainNamesAreTaken) {
  struct Case {
    const char* text;
    bool plain;
  };
  const Case cases[] = {
      {"run.log", true},    {"a b.log", true},         {"/etc/passwd", false}, {"../x.log", false},
      {"sub/x.log", false}, {"..", false},             {"x..log", false},      {"False.log", true},
  };
  for (const Case& c : cases) {
    if (c.plain) {
      EXPECT_EQ(c.text, DebugLogFileName(c.text));
    } else {
      EXPECT_THROW(DebugLogFileName(c.text), DebugLogNameError) << c.text;
    }
  }
  const std::string named = DebugLogFileName("True");
  // Fourteen digits of date and time fill positions 0 to 13, so the blank is at 14 and the process
  // id part starts at 15.
  EXPECT_EQ(' ', named.at(14)) << named;
  EXPECT_EQ("-" + std::to_string(::getpid()) + ".log", named.substr(15));
}

TEST_F(DebugLogTest, TheFileIsTheOwnersOnlyAndASecondHolderIsRefusedFirst) {
  const fs::path path = fs::path(kDebugLogDirectory) / name_;
  OpenDebugLog(&first_, name_);  // makes the directory
  CloseDebugLog(&first_);
  { std::ofstream(path) << "old text\n"; }
  ::chmod(path.c_str(), 0644);
  // The file now exists with text and mode 0644. O_CREAT sets no mode on an existing file, so the
  // 0600 checked below comes from fchmod.
  OpenDebugLog(&first_, name_);
  EXPECT_TRUE(HoldsDebugLog(&first_));
  struct stat info {};
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);
  ASSERT_EQ(0, ::stat(kDebugLogDirectory, &info));
  EXPECT_EQ(0u, info.st_mode & 022u);

  EXPECT_THROW(
      {
        try {
          OpenDebugLog(&second_, name_);
        } catch (const std::logic_error& e) {
          EXPECT_STREQ("chain complete", e.what());
          throw;
        }
      },
      std::logic_error);
  CloseDebugLog(&second_);  // not the holder: leaves the log alone
  g_log_stream << "still logging\n" << std::flush;
  EXPECT_EQ("still logging\n", Read(path));  // truncated on opening, not by the refusal

  CloseDebugLog(&first_);
  EXPECT_FALSE(DebugLogHeld());
  OpenDebugLog(&second_, name_);
  EXPECT_TRUE(HoldsDebugLog(&second_));
}

TEST_F(DebugLogTest, ALinkInPlaceOfTheFileIsNotFollowed) {
  const fs::path target = fs::temp_directory_path() / (name_ + ".target");
  { std::ofstream(target) << "keep\n"; }
  const fs::path link = fs::path(kDebugLogDirectory) / name_;
  OpenDebugLog(&first_, name_);
  CloseDebugLog(&first_);
  fs::remove(link);
  fs::create_symlink(target, link);
  // O_NOFOLLOW makes openat fail on the link, so O_TRUNC does not reach the target. The owner is
  // recorded before OpenDebugLog returns early.
  OpenDebugLog(&first_, name_);
  g_log_stream << "lost\n" << std::flush;
  EXPECT_EQ("keep\n", Read(target));
  EXPECT_TRUE(HoldsDebugLog(&first_));  // held, without a file
  fs::remove(target);
}

}  // namespace
}  // namespace DaRar2
