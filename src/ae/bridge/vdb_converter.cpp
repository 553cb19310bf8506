// Finding the converter program, running it with a time-out scaled to the input's size, and
// taking its output from a temporary file beside the target.
#include "src/ae/bridge/vdb_converter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>

#include "src/ae/bridge/process_spawn.h"
#include "src/ae/diagnostics/logger.h"

namespace fs = std::filesystem;

namespace smoke {
namespace {

constexpr const char* kNames[] = {"nanovdb_convert", "vdb_convert", "Velmoran VDB Converter"};
constexpr const char* kSubFolders[] = {"Velmoran Converter", "Converter", "Velmoran Realtime", "Realtime", ""};

std::string candidate(const std::string& dir, const char* sub, const char* name) {
  fs::path p(dir);
  if (sub[0] != '\0') p /= sub;
  return (p / name).string();
}

// Beside the output, with the output's extension: the converter picks its direction by it.
std::string temporaryOutput(const fs::path& out) {
  std::random_device rd;
  char tag[24];
  std::snprintf(tag, sizeof tag, ".converting-%08x", rd());
  fs::path tmp = out;
  tmp.replace_filename(out.stem().string() + tag + ".nvdb");
  return tmp.string();
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t fileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

int vdbConverterTimeoutMs(uint64_t inputBytes) {
  // The converter reads and writes a volume at well over 10 MiB/s; a bound ten times as long as
  // that, plus a start-up allowance, ends a hung converter without cutting a slow disk short.
  constexpr uint64_t kBaseMs = 30'000, kMsPerMiB = 100, kMaxMs = 30ull * 60 * 1000;
  const uint64_t bySize = std::min(kMaxMs, kBaseMs + (inputBytes >> 20) * kMsPerMiB);
  // A disk slower still can be given longer; the variable never shortens the bound.
  const char* text = std::getenv(kVdbConvertLimitVariable);
  if (text == nullptr || *text == '\0') return static_cast<int>(bySize);
  char* end = nullptr;
  const long long seconds = std::strtoll(text, &end, 10);
  if (end == nullptr || *end != '\0' || seconds < 1) return static_cast<int>(bySize);
  constexpr long long kMaxSeconds = std::numeric_limits<int>::max() / 1000;
  return static_cast<int>(std::max<uint64_t>(bySize, static_cast<uint64_t>(std::min(seconds, kMaxSeconds)) * 1000));
}

std::string findVdbConverter() {
  const char* env = std::getenv("VELMORAN_VDB_CONVERTER_EXE");
  if (env && env[0] != '\0' && isRegularExecutable(env)) return env;
  const std::string dir = pluginModuleDir();
  if (dir.empty()) return {};
  for (const char* sub : kSubFolders)
    for (const char* name : kNames)
      if (isRegularExecutable(candidate(dir, sub, name))) return candidate(dir, sub, name);
  const std::string helpers = (fs::path(dir).parent_path() / "Helpers").string();
  for (const char* name : kNames)
    if (isRegularExecutable(candidate(helpers, "", name))) return candidate(helpers, "", name);
  return {};
}

bool runVdbConverter(const std::string& vdbPath, std::string& nvdbPath, std::string& message) {
  return runVdbConverter(vdbPath, nvdbPath, message, vdbConverterTimeoutMs(fileBytes(vdbPath)));
}

bool runVdbConverter(const std::string& vdbPath, std::string& nvdbPath, std::string& message, int timeoutMs) {
  nvdbPath.clear();
  message.clear();
  if (vdbPath.empty() || !pathExists(vdbPath)) {
    message = "input .vdb not found";
    return false;
  }
  fs::path out(vdbPath);
  out.replace_extension(".nvdb");
  const std::string converter = findVdbConverter();
  if (converter.empty()) {
    message = "converter not bundled (drop nanovdb_convert next to the plugin or set VELMORAN_VDB_CONVERTER_EXE)";
    return false;
  }
  const std::string tmp = temporaryOutput(out);
  // The host's interface does not respond while the converter runs: say for how long it may.
  char secs[32];
  std::snprintf(secs, sizeof secs, "%g", timeoutMs / 1000.0);
  VELMORAN_LOG(info) << "[VDB] converting " << fs::path(vdbPath).filename().string() << " ("
                     << (fileBytes(vdbPath) >> 20) << " MiB); the host waits for it, at most " << secs << " s. "
                     << kVdbConvertLimitVariable << " (seconds) allows longer.";
  const SpawnResult spawned = spawnProgram({converter, {"-f", vdbPath, tmp}, {}, {}, false});
  if (spawned.error != 0) {
    message = "could not launch converter (posix_spawn rc=" + std::to_string(spawned.error) + ")";
    return false;
  }
  int code = -1;
  const WaitOutcome outcome = waitForChild(spawned.pid, timeoutMs, code);
  std::error_code ec;
  if (outcome == WaitOutcome::TimedOut) {
    fs::remove(tmp, ec);
    message = std::string("converter timed out after ") + secs + " s and was stopped";
    return false;
  }
  if (outcome != WaitOutcome::Exited || code != 0) {
    fs::remove(tmp, ec);
    message = "converter exited abnormally";
    return false;
  }
  if (!isRegularFile(tmp)) {
    fs::remove(tmp, ec);
    message = "converter ran but produced no .nvdb";
    return false;
  }
  fs::rename(tmp, out, ec);
  if (ec) {
    fs::remove(tmp, ec);
    message = "converter ran but its .nvdb could not be put in place";
    return false;
  }
  nvdbPath = out.string();
  message = "ok -> " + out.filename().string();
  return true;
}

}  // namespace smoke
