#pragma once

// The process-wide debug log: the file that a ZvApi built with `debug` sends
// jotlog's records to. One engine at a time holds it; the others log into a
// stream without device, which discards what it is given.

#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <stdexcept>
#include <string>

namespace DaRar2 {

// The open debug log file; not open while no engine holds the log.
extern boost::iostreams::file_descriptor_sink g_log_file;
// What jotlog writes to: `g_log_file` as its only device while the log is
// held, no device otherwise.
extern boost::iostreams::filtering_ostream g_log_stream;

// Where debug log files go.
inline constexpr char kDebugLogDirectory[] = "/tmp/darar2/logs";

// A `debug` text that does not name a plain file.
class DebugLogNameError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The file name for the `debug` text: "True" gives the local time
// ("%Y%m%d%H%M%S "), "-", the process id and ".log"; any other text is the
// name itself. Throws DebugLogNameError for a text holding "/" or "..".
std::string DebugLogFileName(const std::string& text);

// Makes `owner` the holder of the debug log with `file_name` (a plain name)
// in kDebugLogDirectory. Refuses with std::logic_error "chain complete" while
// another owner holds it, before anything is touched. Creates the missing
// directories for the owner only, refusing with std::runtime_error a
// directory that is a link, belongs to another user or is writable by
// others; directory failures throw std::filesystem::filesystem_error. The
// file is truncated, mode 0600, opened without following a link; when it
// cannot be opened the log stays without device and `owner` holds it all the
// same.
void OpenDebugLog(const void* owner, const std::string& file_name);

// True while `owner` holds the debug log.
bool HoldsDebugLog(const void* owner);
// True while any engine holds it.
bool DebugLogHeld();

// When `owner` holds the debug log: takes the file off the stream, closes it
// and frees the log. Otherwise nothing. Raises nothing.
void CloseDebugLog(const void* owner) noexcept;

}  // namespace DaRar2
