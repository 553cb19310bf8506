// The configure step of the installer's build: a release build with a package location but no
// valid digest fails, a development build only warns.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_run.h"

namespace {

namespace fs = std::filesystem;

struct Configured {
  int exitCode = -1;
  std::string output;  // standard output and standard error, every run of white space one space
};

// CMake wraps its messages: the words are compared, not the lines.
std::string oneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space) line += c;
    else if (!line.empty() && line.back() != ' ') line += ' ';
  }
  return line;
}

// Configures a project that only runs the installer's digest check, with these cache settings.
Configured configure(const std::vector<std::string>& settings) {
  std::string pattern = (testsupport::temporaryFolder() / "velmoran-digest-check-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  std::ofstream(dir / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.20)\nproject(digests NONE)\n"
                                           "include(\"" VELMORAN_PACKAGE_DIGESTS_CMAKE "\")\n"
                                           "velmoran_check_package_digests()\n";
  std::string command = "'" VELMORAN_CMAKE_COMMAND "' -S '" + dir.string() + "' -B '" + (dir / "build").string() + "'";
  for (const std::string& setting : settings) command += " '-D" + setting + "'";
  Configured result;
  if (std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) result.output.append(block, got);
    result.output = oneLine(result.output);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::remove_all(dir);
  return result;
}

TEST(ReleaseBuild, PackageLocationWithoutAValidDigestFailsTheConfigureStep) {
  const std::string adobe = "VELMORAN_INSTALLER_ADOBE_URL=https://example.invalid/velmoran-adobe-win.zip";
  const std::string adobeDigest = "VELMORAN_INSTALLER_ADOBE_SHA256=" + std::string(64, 'A');
  const std::string runtime = "VELMORAN_INSTALLER_RUNTIME_URL=https://example.invalid/velmoran-runtime-win.zip";
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    bool configures;
    std::vector<std::string> named;  // the parts whose digest is reported missing
  };
  const Case cases[] = {
      {"development build, the default package without a digest", {adobe}, true, {"ADOBE"}},
      {"release build, every package with its digest",
       {"VELMORAN_INSTALLER_RELEASE=ON", adobe, adobeDigest, runtime,
        "VELMORAN_INSTALLER_RUNTIME_SHA256=" + std::string(64, '0')},
       true, {}},
      {"release build, a later package without a digest", {"VELMORAN_INSTALLER_RELEASE=ON", adobe, adobeDigest, runtime},
       false, {"RUNTIME"}},
      {"release build, a digest one digit short",
       {"VELMORAN_INSTALLER_RELEASE=ON", adobe, "VELMORAN_INSTALLER_ADOBE_SHA256=" + std::string(63, 'a')}, false,
       {"ADOBE"}},
      {"release build, a digest that is no hexadecimal text",
       {"VELMORAN_INSTALLER_RELEASE=ON", "VELMORAN_INSTALLER_GPU2_URL=https://example.invalid/gpu-2.zip",
        "VELMORAN_INSTALLER_GPU2_SHA256=" + std::string(64, 'g')},
       false, {"GPU2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Configured result = configure(c.settings);
    EXPECT_EQ(result.exitCode == 0, c.configures) << result.output;
    for (const char* part : {"ADOBE", "OFX", "RUNTIME", "WORKER", "GPU1", "GPU2"}) {
      const bool named = std::find(c.named.begin(), c.named.end(), part) != c.named.end();
      const std::string text = "the " + std::string(part) + " package";
      EXPECT_EQ(result.output.find(text) != std::string::npos, named) << part << "\n" << result.output;
    }
    if (!c.named.empty()) {
      EXPECT_NE(result.output.find(c.configures ? "CMake Warning" : "CMake Error"), std::string::npos) << result.output;
    }
    if (!c.configures) {
      EXPECT_NE(result.output.find("Installer release build: every package with a location needs its digest (missing: " +
                                   c.named.front() + ")"),
                std::string::npos)
          << result.output;
    }
  }
}

}  // namespace
