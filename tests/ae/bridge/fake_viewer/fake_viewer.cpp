// A stand-in for the real-time viewer: records its command line, working folder, environment
// and streams into the file named by FAKE_VIEWER_RECORD, and on request answers with a commit
// or a live file carrying the launch snapshot's token (FAKE_VIEWER_WRITE=commit|live).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string option(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return {};
}

bool isDevNull(int fd) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

// A parameter file ("VMRS", version 2) with the snapshot's record and token.
void answer(const std::string& snapshot, const std::string& out) {
  std::ifstream in(snapshot, std::ios::binary);
  std::vector<char> s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s.size() < 24 + 8436 || out.empty()) return;
  std::vector<char> f(8460, 0);
  std::memcpy(f.data(), "VMRS", 4);
  const unsigned version = 2;
  const unsigned long long payload = 8436;
  std::memcpy(f.data() + 4, &version, 4);
  std::memcpy(f.data() + 8, &payload, 8);
  std::memcpy(f.data() + 16, s.data() + 16, 8);
  std::memcpy(f.data() + 24, s.data() + 24, 8436);
  if (const char* edit = std::getenv("FAKE_VIEWER_DENSITY")) {
    const float density = std::strtof(edit, nullptr);
    std::memcpy(f.data() + 24 + 7796, &density, 4);
  }
  if (const char* edit = std::getenv("FAKE_VIEWER_COLOUR")) {  // "r,g,b" into a global colour row
    float rgb[3] = {0, 0, 0};
    if (std::sscanf(edit, "%f,%f,%f", &rgb[0], &rgb[1], &rgb[2]) == 3) std::memcpy(f.data() + 24 + 7824, rgb, 12);
  }
  std::ofstream(out, std::ios::binary).write(f.data(), static_cast<std::streamsize>(f.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = std::getenv("FAKE_VIEWER_RECORD");
  if (!record) return 2;
  std::string text;
  char cwd[4096] = {};
  text += std::string("cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int i = 1; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
  const char* tmpl = std::getenv("VELMORAN_FFX_TEMPLATE");
  text += std::string("template=") + (tmpl ? tmpl : "(unset)") + "\n";
  text += std::string("streams_null=") + (isDevNull(0) && isDevNull(1) && isDevNull(2) ? "1" : "0") + "\n";
  text += std::string("session_leader=") + (::getsid(0) == ::getpid() ? "1" : "0") + "\n";
  if (const char* what = std::getenv("FAKE_VIEWER_WRITE")) {
    const std::string snapshot = option(argc, argv, "--load");
    if (std::strcmp(what, "commit") == 0) answer(snapshot, option(argc, argv, "--commit-out"));
    if (std::strcmp(what, "live") == 0) answer(snapshot, option(argc, argv, "--live-out"));
  }
  const std::string tmp = std::string(record) + ".part";
  std::ofstream(tmp) << text;
  return std::rename(tmp.c_str(), record) == 0 ? 0 : 1;
}
