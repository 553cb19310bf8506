// Running a piece of code in a forked child whose standard error goes to a file, and reading
// what it wrote. The logger's file state is opened once per process, so every test that writes
// lines does so in a fresh child.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Runs fn in a forked child with standard error redirected to stderrFile; returns the wait
// status. A child that returns normally exits 0; an escaping exception exits 100.
inline int runInChild(const std::function<void()>& fn, const std::filesystem::path& stderrFile) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 2);
    try {
      fn();
    } catch (...) {
      ::_exit(100);
    }
    std::fflush(nullptr);
    ::_exit(0);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> readLines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testsupport
