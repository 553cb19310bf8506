// A private temporary root for the exchange folder, the plug-in's folder and the logger, fresh
// for every test; helpers to read files and wait for a detached viewer's record.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "src/ae/bridge/process_spawn.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/diagnostics/logger.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"

namespace bridge_test {

namespace fs = std::filesystem;

// A value of type T copied out of a byte blob at an offset (the blobs' fields are unaligned).
template <class T>
T at(const std::vector<uint8_t>& b, std::size_t offset) {
  T v{};
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> readBytes(const fs::path& p) {
  const std::string s = readText(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// An executable shell script.
inline void writeScript(const fs::path& p, const std::string& body) {
  writeText(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Waits for a file a detached child writes, at most `seconds`: a guard a child that writes must
// never meet, however little of the machine it gets.
inline bool waitForFile(const fs::path& p, double seconds = 600) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(p);
}

// Sets a file's (or folder's) last-write time `seconds` into the past.
inline void age(const fs::path& p, int seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Lines of the plug-in's log that contain `text`.
inline std::size_t logLinesWith(const std::string& text) {
  std::ifstream f(logger::detail::log_path());
  std::size_t n = 0;
  for (std::string line; std::getline(f, line);) n += line.find(text) != std::string::npos;
  return n;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "tmp");
    smoke::setRealtimeTempRootForTest((root / "tmp").string());
    for (const char* v : {"VELMORAN_REALTIME_EXE", "VELMORAN_REALTIME_PANEL_HTML", "VELMORAN_REALTIME_PANEL",
                          "VELMORAN_REALTIME_CWD", "VELMORAN_VDB_CONVERTER_EXE", "FAKE_VIEWER_WRITE"})
      fixtureEnv_.set(v, nullptr);
  }
  void TearDown() override {
    smoke::setRealtimeTempRootForTest("");
    smoke::setPluginModuleDirForTest("");
  }
  std::string exchangeDir() const { return (root / "tmp" / ("velmoran-" + std::to_string(::geteuid()))).string(); }

  testsupport::ScratchFolder folder_{"velmoran_bridge_" + testsupport::currentTestFileName()};
  fs::path root = folder_.path();
  ScopedEnvironment fixtureEnv_;  // the viewer variables cleared above, put back at the end
};

}  // namespace bridge_test
