#include "engine/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "support/common.h"
#include "support/jotlog.h"

namespace DaRar2 {

boost::iostreams::file_descriptor_sink g_log_file;
boost::iostreams::filtering_ostream g_log_stream;

namespace {

const void* g_log_owner = nullptr;

// The fixed part of kDebugLogDirectory that is not ours to create, and the
// folders below it that are.
constexpr char kLogBase[] = "/tmp";
constexpr const char* kLogFolders[] = {"darar2", "logs"};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

[[noreturn]] void ThrowFileSystemError(const char* what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// The log directory, opened folder by folder without following links; the
// folders are made on the way for the owner only. Another user's folder, or
// one others may write to, could hand our log file to them.
int OpenLogDirectory() {
  std::filesystem::path path = kLogBase;
  Fd dir(::open(kLogBase, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) ThrowFileSystemError("create_directories", path);
  for (const char* folder : kLogFolders) {
    path /= folder;
    if (::mkdirat(dir.get(), folder, 0700) != 0 && errno != EEXIST) ThrowFileSystemError("create_directories", path);
    const int next = ::openat(dir.get(), folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) ThrowFileSystemError("create_directories", path);
    dir.reset(next);
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0) ThrowFileSystemError("create_directories", path);
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      throw std::runtime_error("调试日志目录 " + path.string() + " 属于其他用户或可被其他用户写入, 请检查该目录.");
    }
  }
  return dir.release();
}

}  // namespace

std::string DebugLogFileName(const std::string& text) {
  if (text == "True") return NowAsString() + "-" + std::to_string(GetPID()) + ".log";
  if (text.find('/') != std::string::npos || text.find("..") != std::string::npos) {
    throw DebugLogNameError("debug 参数 \"" + ShownText(text) + "\" 错误, 日志文件名不能包含 \"/\" 或 \"..\", 请只填写文件名.");
  }
  return text;
}

void OpenDebugLog(const void* owner, const std::string& file_name) {
  if (g_log_owner != nullptr) throw std::logic_error("chain complete");
  Fd dir(OpenLogDirectory());
  const int fd = ::openat(dir.get(), file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  g_log_owner = owner;
  if (fd < 0) return;
  // An existing file keeps its mode through O_CREAT.
  ::fchmod(fd, 0600);
  std::lock_guard lock(jotlog::g_jotlog_lock);
  g_log_file = boost::iostreams::file_descriptor_sink(fd, boost::iostreams::close_handle);
  g_log_stream.push(g_log_file, 0);
  // Writes made while the stream had no device leave it failed.
  g_log_stream.clear();
}

bool HoldsDebugLog(const void* owner) { return owner != nullptr && g_log_owner == owner; }

bool DebugLogHeld() { return g_log_owner != nullptr; }

void CloseDebugLog(const void* owner) noexcept {
  if (!HoldsDebugLog(owner)) return;
  g_log_owner = nullptr;
  try {
    std::lock_guard lock(jotlog::g_jotlog_lock);
    if (!g_log_stream.empty()) {
      g_log_stream.pop();
      // The stream would go on writing into the popped device's buffer.
      g_log_stream.rdbuf(nullptr);
    }
    if (g_log_file.is_open()) g_log_file.close();
  } catch (...) {
    // A file that fails to close has lost its last records; nothing to tell.
  }
}

}  // namespace DaRar2
