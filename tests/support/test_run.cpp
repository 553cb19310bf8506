#include "tests/support/test_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

struct Run {
  fs::path folder;
  pid_t owner = -1;
};

Run& run() {
  static Run* r = new Run;  // never destroyed: the exit handler below still reads it
  return *r;
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Where Mesa keeps its shader cache under the user's own variables, as Mesa finds it.
std::string userShaderCacheBase() {
  const std::string cache = variable("XDG_CACHE_HOME");
  if (!cache.empty() && cache[0] == '/') return cache;
  const std::string home = variable("HOME");
  return home.empty() ? std::string() : home + "/.cache";
}

void setVariable(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

void endTestRun() {
  Run& r = run();
  // A forked child (a death test's, a test's own) that ends through exit() leaves it alone.
  if (r.folder.empty() || ::getpid() != r.owner) return;
  if (variable("VELMORAN_KEEP_TEST_FOLDER") == "1") {
    std::fprintf(stderr, "test run folder kept: %s\n", r.folder.c_str());
    return;
  }
  if (!removeTree(r.folder)) std::fprintf(stderr, "test run folder not fully removed: %s\n", r.folder.c_str());
}

}  // namespace

bool isDeathTestChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
  return false;
}

void beginTestRun(const char* program, bool deathTestChild) {
  Run& r = run();
  if (deathTestChild || !r.folder.empty()) return;
  std::error_code error;
  fs::path base = variable("TMPDIR");
  if (base.empty() || !fs::is_directory(base, error)) base = "/tmp";
  const std::string name = program != nullptr ? fs::path(program).filename().string() : "test";
  std::string pattern = (base / ("velmoran-" + name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make the test run folder %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::exit(2);
  }
  r.folder = pattern;
  r.owner = ::getpid();

  const fs::path home = r.folder / "home";
  const fs::path tmp = r.folder / "tmp";
  for (const fs::path& dir : {home / ".local" / "share", home / ".local" / "state", home / ".config",
                              home / ".cache", tmp})
    fs::create_directories(dir, error);
  if (variable("MESA_SHADER_CACHE_DIR").empty()) {
    const std::string shaders = userShaderCacheBase();
    if (!shaders.empty()) ::setenv("MESA_SHADER_CACHE_DIR", shaders.c_str(), 1);
  }
  setVariable("HOME", home);
  setVariable("XDG_DATA_HOME", home / ".local" / "share");
  setVariable("XDG_STATE_HOME", home / ".local" / "state");
  setVariable("XDG_CONFIG_HOME", home / ".config");
  setVariable("XDG_CACHE_HOME", home / ".cache");
  setVariable("TMPDIR", tmp);
  setVariable("TEST_TMPDIR", tmp);
  // Registered before anything a test makes, so it runs after all their exit-time work.
  std::atexit(endTestRun);
}

const fs::path& runFolder() { return run().folder; }

fs::path temporaryFolder() {
  if (!run().folder.empty()) return run().folder / "tmp";
  const std::string tmp = variable("TMPDIR");
  return tmp.empty() ? fs::path("/tmp") : fs::path(tmp);
}

fs::path dataFolder() {
  if (!run().folder.empty()) return run().folder / "home" / ".local" / "share";
  return variable("XDG_DATA_HOME");
}

bool removeTree(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (!error && !fs::exists(fs::symlink_status(folder, error))) return true;
  // A test may leave a folder without write or search permission (a user that is not root
  // cannot empty it then): open every folder up and try again.
  error.clear();
  ::chmod(folder.c_str(), S_IRWXU);
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), S_IRWXU);
  }
  error.clear();
  fs::remove_all(folder, error);
  return !fs::exists(fs::symlink_status(folder, error));
}

}  // namespace testsupport
