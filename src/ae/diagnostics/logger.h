// Process-wide levelled logger of the plug-in.
//
// A line is built in a logger::stream_logger and written when the object ends: to the log
// file (local time stamp, colour codes removed) and to standard error (behind the build tag,
// level coloured on a terminal). The file rotates by size into numbered siblings. Everything
// is header-level with function-local statics, so nothing needs setting up before the first
// line; global set-up gives the logger its folder, base name and level. The file follows the
// folder and base name: a line logged after either changed goes to the file they name now.
//
// Call sites begin each line with "[file:line:function] "; VELMORAN_LOG(level) does that.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace logger {

enum class lvl : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, err = 4, critical = 5, off = 6 };

namespace detail {

// Shipped limits of the rotating file; only a test hook may lower the size.
inline constexpr std::uint64_t kMaxFileSize = 10485760;
inline constexpr std::uint64_t kKeep = 3;
inline constexpr const char* kBuildTag = "VELMORAN|1|18:46";
inline constexpr std::uint32_t kSizeCheckEvery = 100;
inline constexpr std::int64_t kStampReuseMicros = 10000;

struct Settings {
  std::string folder = "Quorbalt";
  std::string base_name = "Unspecified";
  lvl min_level = lvl::info;
  std::uint64_t max_file_size = kMaxFileSize;
  std::uint64_t keep = kKeep;
  // Counts the changes of folder and base name, so that a line sees a renaming without
  // building the log's path for every line.
  std::uint64_t naming = 0;
};

inline Settings& settings() {
  static Settings s;
  return s;
}

inline std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

inline Settings settings_copy() {
  std::lock_guard<std::mutex> lock(settings_mutex());
  return settings();
}

// Test-only: lets a test drive rotation without writing 10 MiB. Never called by the plug-in.
inline void set_max_file_size_for_test(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(settings_mutex());
  settings().max_file_size = bytes;
}

inline const char* level_name(lvl level) {
  switch (level) {
    case lvl::trace: return "trace";
    case lvl::debug: return "debug";
    case lvl::info: return "info";
    case lvl::warn: return "warn";
    case lvl::err: return "err";
    case lvl::critical: return "critical";
    default: return "unknown";
  }
}

// Colour decision for a descriptor and a TERM value; is_terminal_output() caches it for fd 2.
inline bool terminal_supports_colour(int fd, const char* term) {
  if (::isatty(fd) != 1) return false;
  if (term == nullptr) return false;
  std::string_view t(term);
  return !t.empty() && t != "dumb";
}

inline bool is_terminal_output() {
  static const bool colour = terminal_supports_colour(2, std::getenv("TERM"));
  return colour;
}

// Raw escape sequence of a level on standard error (empty without colour).
inline const char* level_colour_code(lvl level, bool colour) {
  if (!colour) return "";
  switch (level) {
    case lvl::trace: return "\x1b[90m";
    case lvl::debug: return "\x1b[36m";
    case lvl::info: return "\x1b[32m";
    case lvl::warn: return "\x1b[33m";
    case lvl::err: return "\x1b[31m";
    case lvl::critical: return "\x1b[1;31m";
    default: return "\x1b[0m";
  }
}

inline std::string strip_ansi_codes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_sequence = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_sequence) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) in_sequence = false;
      continue;
    }
    if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      in_sequence = true;
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// "0x" + lowercase hexadecimal of the calling thread's pthread_self().
inline std::string thread_id_text() {
  const pthread_t self = ::pthread_self();
  std::uintptr_t id = 0;
  if constexpr (std::is_pointer_v<pthread_t>)
    id = reinterpret_cast<std::uintptr_t>(self);
  else
    id = static_cast<std::uintptr_t>(self);
  char buf[2 + 2 * sizeof(std::uintptr_t) + 1];
  std::snprintf(buf, sizeof buf, "0x%jx", static_cast<std::uintmax_t>(id));
  return buf;
}

inline std::int64_t now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// "[YYYY-MM-DD hh:mm:ss.uuuuuu]" in local time.
inline std::string format_time_stamp(std::int64_t micros) {
  std::int64_t secs = micros / 1000000;
  std::int64_t frac = micros % 1000000;
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%d-%02d-%02d %02d:%02d:%02d.%06lld]", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(frac));
  return buf;
}

// This thread's stamp at an instant: rebuilt at most once per 10 ms, reused in between. The
// cache is plain storage without a destructor: exit handlers log after the thread's own
// destructors have run, and must not write into a freed string.
inline std::string time_stamp_at(std::int64_t now) {
  thread_local char cached[64] = {};
  thread_local std::size_t cached_length = 0;
  thread_local std::int64_t last_time = 0;
  const std::int64_t since = now - last_time;
  if (cached_length == 0 || since < 0 || since >= kStampReuseMicros) {
    last_time = now;
    const std::string stamp = format_time_stamp(now);
    cached_length = std::min(stamp.size(), sizeof cached);
    std::memcpy(cached, stamp.data(), cached_length);
  }
  return std::string(cached, cached_length);
}

inline std::string format_file_line(const std::string& stamp, lvl level, const std::string& thread_id,
                                    const std::string& text) {
  std::string line;
  line.reserve(stamp.size() + text.size() + thread_id.size() + 32);
  line += stamp;
  line += " [";
  line += level_name(level);
  line += "] [thread ";
  line += thread_id;
  line += "] ";
  line += strip_ansi_codes(text);
  line += '\n';
  return line;
}

inline std::string format_stderr_line(lvl level, const std::string& thread_id, const std::string& text,
                                      bool colour) {
  std::string line;
  line.reserve(text.size() + thread_id.size() + 64);
  line += "[";
  line += kBuildTag;
  line += "] [";
  line += level_colour_code(level, colour);
  line += level_name(level);
  line += colour ? "\x1b[0m" : "";
  line += "] [thread ";
  line += thread_id;
  line += "] ";
  line += text;
  line += '\n';
  return line;
}

inline std::filesystem::path roaming_base() {
  namespace fs = std::filesystem;
  std::error_code ec;
#ifdef __APPLE__
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home) / "Library" / "Application Support";
#else
  // The XDG base-directory rules: an absolute $XDG_DATA_HOME, else ~/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home) / ".local" / "share";
#endif
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec || tmp.empty()) tmp = "/tmp";
  return tmp;
}

inline std::filesystem::path logs_dir() {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(settings_mutex());
    folder = settings().folder;
  }
  std::filesystem::path dir = roaming_base() / folder;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

inline std::string base_name_copy() {
  std::lock_guard<std::mutex> lock(settings_mutex());
  return settings().base_name;
}

inline std::filesystem::path log_path() { return logs_dir() / (base_name_copy() + ".log"); }

inline std::filesystem::path log_path_rotated(unsigned long n) {
  return logs_dir() / (base_name_copy() + "." + std::to_string(n) + ".log");
}

inline bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec) && !ec;
}

inline void cleanup_old_logs() {
  const std::uint64_t keep = settings_copy().keep;
  for (std::uint64_t n = keep; n < keep + 10; ++n) {
    const auto p = log_path_rotated(static_cast<unsigned long>(n));
    if (!path_exists(p)) break;
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
}

inline void rotate_logs() {
  const auto current = log_path();
  if (!path_exists(current)) return;
  const std::uint64_t keep = settings_copy().keep;
  std::error_code ec;
  for (long n = static_cast<long>(keep) - 2; n >= 0; --n) {
    const auto from = log_path_rotated(static_cast<unsigned long>(n));
    if (path_exists(from)) std::filesystem::rename(from, log_path_rotated(static_cast<unsigned long>(n) + 1), ec);
  }
  std::filesystem::rename(current, log_path_rotated(0), ec);
  cleanup_old_logs();
}

// The log file's stream and what it was opened as; file_mutex guards the rest.
struct FileState {
  std::ofstream file;
  std::filesystem::path current_path;
  bool initialized = false;       // opened (or tried) at least once
  std::uint64_t opened_naming = 0;  // the settings' naming it was opened under
  std::uint32_t writes_since_check = 0;
  std::mutex file_mutex;
};

inline FileState& file_state() {
  static FileState s;
  return s;
}

// Under file_mutex: the file the settings name now is the one open. A renaming that names the
// open file again keeps it; a failed open is tried again only at the next renaming.
inline void follow_naming(FileState& f, std::uint64_t naming) {
  if (f.initialized && f.opened_naming == naming) return;
  const std::filesystem::path wanted = log_path();
  if (!f.initialized || wanted != f.current_path || !f.file.is_open()) {
    f.file.close();
    f.file.clear();
    f.current_path = wanted;
    f.file.open(f.current_path, std::ios::out | std::ios::app);
  }
  f.initialized = true;
  f.opened_naming = naming;
}

// Under file_mutex, every 100 lines: a file past the size limit is rotated and a fresh one opened.
inline void rotate_when_full(FileState& f, std::uint64_t max_file_size) {
  if (++f.writes_since_check < kSizeCheckEvery) return;
  f.writes_since_check = 0;
  std::error_code ec;
  const auto size = std::filesystem::file_size(f.current_path, ec);
  if (ec || size < max_file_size) return;
  f.file.close();
  rotate_logs();
  f.current_path = log_path();
  f.file.clear();
  f.file.open(f.current_path, std::ios::out | std::ios::app);
}

// The path of the file lines go to now; empty before the first line.
inline std::filesystem::path open_log_file() {
  FileState& f = file_state();
  std::lock_guard<std::mutex> lock(f.file_mutex);
  return f.initialized ? f.current_path : std::filesystem::path();
}

inline void write_line(lvl level, const std::string& text) noexcept {
  try {
    lvl min_level;
    std::uint64_t max_file_size;
    std::uint64_t naming;
    {
      std::lock_guard<std::mutex> lock(settings_mutex());
      min_level = settings().min_level;
      max_file_size = settings().max_file_size;
      naming = settings().naming;
    }
    if (level == lvl::off || min_level == lvl::off || level < min_level) return;

    const std::string& stamp = time_stamp_at(now_micros());
    const std::string tid = thread_id_text();
    static std::mutex debug_mutex;

    {
      FileState& f = file_state();
      std::lock_guard<std::mutex> lock(f.file_mutex);
      follow_naming(f, naming);
      rotate_when_full(f, max_file_size);
      if (f.file.is_open()) {
        f.file << format_file_line(stamp, level, tid, text);
        f.file.flush();
      }
    }
    {
      std::lock_guard<std::mutex> lock(debug_mutex);
      const std::string line = format_stderr_line(level, tid, text, is_terminal_output());
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  } catch (...) {
    // Logging never stops the host.
  }
}

// Base name of a compile-time file path (text after the last '/').
constexpr const char* file_base_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

inline std::string site_prefix(const char* file, int line, const char* function) {
  std::string s = "[";
  s += file_base_name(file);
  s += ':';
  s += std::to_string(line);
  s += ':';
  s += function;
  s += "] ";
  return s;
}

}  // namespace detail

inline void set_folder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(detail::settings_mutex());
  detail::settings().folder = folder;
  ++detail::settings().naming;
}

inline void set_log_base(const std::string& base) {
  std::lock_guard<std::mutex> lock(detail::settings_mutex());
  detail::settings().base_name = base;
  ++detail::settings().naming;
}

inline void set_min_level(lvl level) {
  std::lock_guard<std::mutex> lock(detail::settings_mutex());
  detail::settings().min_level = level;
}

// Level named by the VELMORAN_LOG_LEVEL text; nullopt (keep the current level) for anything
// else, "critical" included, as global set-up's table has no entry for it.
inline std::optional<lvl> parse_env_level(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view t(text);
  if (t == "trace") return lvl::trace;
  if (t == "debug") return lvl::debug;
  if (t == "info") return lvl::info;
  if (t == "warn") return lvl::warn;
  if (t == "err") return lvl::err;
  if (t == "off") return lvl::off;
  return std::nullopt;
}

// Applies VELMORAN_LOG_LEVEL when it names a level; global set-up calls this once.
inline void apply_env_level() {
  if (const auto level = parse_env_level(std::getenv("VELMORAN_LOG_LEVEL"))) set_min_level(*level);
}

// One log line: stream text in; the line is written when the object ends.
class stream_logger : public std::ostringstream {
 public:
  explicit stream_logger(lvl level) : level_(level) {}
  stream_logger(const stream_logger&) = delete;
  stream_logger& operator=(const stream_logger&) = delete;
  ~stream_logger() override {
    try {
      const std::string text = str();
      if (!text.empty()) detail::write_line(level_, text);
    } catch (...) {
    }
  }
  lvl level() const { return level_; }

 private:
  lvl level_;
};

// Colour palette of this source file, fixed at load time; empty strings without a terminal.
namespace palette {
[[maybe_unused]] static const std::string reset = detail::is_terminal_output() ? "\x1b[0m" : "";
[[maybe_unused]] static const std::string bold = detail::is_terminal_output() ? "\x1b[1m" : "";
[[maybe_unused]] static const std::string grey = detail::is_terminal_output() ? "\x1b[90m" : "";
[[maybe_unused]] static const std::string blue = detail::is_terminal_output() ? "\x1b[34m" : "";
[[maybe_unused]] static const std::string cyan = detail::is_terminal_output() ? "\x1b[36m" : "";
[[maybe_unused]] static const std::string green = detail::is_terminal_output() ? "\x1b[32m" : "";
[[maybe_unused]] static const std::string yellow = detail::is_terminal_output() ? "\x1b[33m" : "";
[[maybe_unused]] static const std::string orange = detail::is_terminal_output() ? "\x1b[38;5;208m" : "";
[[maybe_unused]] static const std::string red = detail::is_terminal_output() ? "\x1b[31m" : "";
[[maybe_unused]] static const std::string magenta = detail::is_terminal_output() ? "\x1b[35m" : "";
[[maybe_unused]] static const std::string purple = detail::is_terminal_output() ? "\x1b[38;5;135m" : "";
[[maybe_unused]] static const std::string bright_blue = detail::is_terminal_output() ? "\x1b[94m" : "";
[[maybe_unused]] static const std::string bold_red = detail::is_terminal_output() ? "\x1b[1;31m" : "";
[[maybe_unused]] static const std::string pink = detail::is_terminal_output() ? "\x1b[38;5;213m" : "";
}  // namespace palette

}  // namespace logger

// Starts a line at a level with the call-site prefix: VELMORAN_LOG(info) << "text";
#define VELMORAN_LOG(level)                      \
  ::logger::stream_logger(::logger::lvl::level) \
      << ::logger::detail::site_prefix(__FILE__, __LINE__, __func__)
