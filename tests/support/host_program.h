// Runs velmoran-host (or another program) with arguments and returns what it printed.
#pragma once

#include <cstdio>
#include <string>

inline std::string runProgram(const std::string& commandLine, int* status) {
  FILE* p = popen((commandLine + " 2>&1").c_str(), "r");
  std::string out;
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = pclose(p);
  return out;
}
