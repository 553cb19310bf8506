// The configure step of the installer's build: a release build with a package location but no
// valid digest, or without the analytics endpoint and key, fails; a development build configures
// without a warning and hands the digest warnings and its analytics note to the installer's own
// build step, which prints them only when the installer is built.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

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

// Runs a command; its standard output and standard error as one line, and its exit code.
Configured runCommand(const std::string& command) {
  Configured result;
  if (std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) result.output.append(block, got);
    result.output = oneLine(result.output);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

const std::string kAnalyticsHost = "VELMORAN_ANALYTICS_HOST=https://events.example.invalid";
const std::string kAnalyticsKey = "VELMORAN_ANALYTICS_KEY=test-project-key";
const std::string kCmake = "'" VELMORAN_CMAKE_COMMAND "'";

// A scratch project whose CMakeLists.txt includes the installer's analytics and digest checks
// (the analytics note in `analytics_notes`), then `body`.
struct DigestProject {
  testsupport::ScratchFolder dir{"velmoran-digest-check"};
  DigestProject(const std::string& languages, const std::string& body) {
    std::ofstream(dir / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.20)\nproject(digests " << languages
                                          << ")\ninclude(\"" VELMORAN_ANALYTICS_SETTINGS_CMAKE "\")\n"
                                             "velmoran_check_analytics_settings(analytics_notes)\n"
                                             "include(\"" VELMORAN_PACKAGE_DIGESTS_CMAKE "\")\n"
                                          << body;
  }
  Configured configure(const std::vector<std::string>& settings) const {
    std::string command = kCmake + " -S '" + dir.string() + "' -B '" + (dir / "build").string() + "'";
    for (const std::string& setting : settings) command += " '-D" + setting + "'";
    return runCommand(command);
  }
  Configured build(const std::string& target) const {
    return runCommand(kCmake + " --build '" + (dir / "build").string() + "' --target " + target);
  }
};

// Configures a project that only runs the installer's checks, with these cache settings; the
// warnings and notes they hand on are printed as "handed on: " lines.
Configured configure(const std::vector<std::string>& settings) {
  const DigestProject project("NONE",
                              "velmoran_check_package_digests(handed)\n"
                              "foreach(text IN LISTS handed analytics_notes)\n"
                              "  message(STATUS \"handed on: ${text}\")\n"
                              "endforeach()\n");
  return project.configure(settings);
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
       {"VELMORAN_INSTALLER_RELEASE=ON", kAnalyticsHost, kAnalyticsKey, adobe, adobeDigest, runtime,
        "VELMORAN_INSTALLER_RUNTIME_SHA256=" + std::string(64, '0')},
       true, {}},
      {"release build, a later package without a digest", {"VELMORAN_INSTALLER_RELEASE=ON", kAnalyticsHost, kAnalyticsKey, adobe, adobeDigest, runtime},
       false, {"RUNTIME"}},
      {"release build, a digest one digit short",
       {"VELMORAN_INSTALLER_RELEASE=ON", kAnalyticsHost, kAnalyticsKey, adobe, "VELMORAN_INSTALLER_ADOBE_SHA256=" + std::string(63, 'a')}, false,
       {"ADOBE"}},
      {"release build, a digest that is no hexadecimal text",
       {"VELMORAN_INSTALLER_RELEASE=ON", kAnalyticsHost, kAnalyticsKey, "VELMORAN_INSTALLER_GPU2_URL=https://example.invalid/gpu-2.zip",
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
    // A development build's configure step warns of nothing: the installer's build does.
    EXPECT_EQ(result.output.find("CMake Warning"), std::string::npos) << result.output;
    if (!c.named.empty()) {
      EXPECT_EQ(result.output.find("handed on: Installer: the " + c.named.front() + " package") != std::string::npos,
                c.configures)
          << result.output;
      if (!c.configures) {
        EXPECT_NE(result.output.find("CMake Error"), std::string::npos) << result.output;
      }
    }
    if (!c.configures) {
      EXPECT_NE(result.output.find("Installer release build: every package with a location needs its digest (missing: " +
                                   c.named.front() + ")"),
                std::string::npos)
          << result.output;
    }
  }
}

// Without an endpoint and a key the installer sends no events and no crash reports: a release
// build refuses to configure so, naming what is missing; a development build goes on and hands
// the note on to the installer's build (its configure step prints nothing of it).
TEST(ReleaseBuild, AnalyticsWithoutEndpointOrKeyFailsTheConfigureStep) {
  const std::vector<std::string> packages = {"VELMORAN_INSTALLER_ADOBE_URL=https://example.invalid/velmoran-adobe-win.zip",
                                             "VELMORAN_INSTALLER_ADOBE_SHA256=" + std::string(64, 'a')};
  struct Case {
    const char* name;
    bool release;
    std::vector<std::string> settings;
    std::string missing;  // as the message names it; empty: nothing is missing
  };
  const Case cases[] = {
      {"development build without either", false, {}, "VELMORAN_ANALYTICS_HOST and VELMORAN_ANALYTICS_KEY"},
      {"release build without either", true, {}, "VELMORAN_ANALYTICS_HOST and VELMORAN_ANALYTICS_KEY"},
      {"release build without the key", true, {kAnalyticsHost}, "VELMORAN_ANALYTICS_KEY"},
      {"release build with a blank endpoint", true, {"VELMORAN_ANALYTICS_HOST= ", kAnalyticsKey},
       "VELMORAN_ANALYTICS_HOST"},
      {"release build with both", true, {kAnalyticsHost, kAnalyticsKey}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> settings = packages;
    settings.insert(settings.end(), c.settings.begin(), c.settings.end());
    if (c.release) settings.push_back("VELMORAN_INSTALLER_RELEASE=ON");
    const Configured result = configure(settings);
    EXPECT_EQ(result.exitCode == 0, !c.release || c.missing.empty()) << result.output;
    if (c.missing.empty()) {
      EXPECT_EQ(result.output.find("VELMORAN_ANALYTICS_"), std::string::npos) << result.output;
    } else if (c.release) {
      EXPECT_NE(result.output.find("CMake Error"), std::string::npos) << result.output;
      EXPECT_NE(result.output.find("Installer release build: " + c.missing +
                                   " not set, so this installer would send no events and no crash reports"),
                std::string::npos)
          << result.output;
    } else {
      EXPECT_NE(result.output.find("handed on: Installer: analytics off in this development build (" + c.missing +
                                   " not set)"),
                std::string::npos)
          << result.output;
      EXPECT_EQ(result.output.find("-- Installer: analytics off"), std::string::npos) << result.output;
    }
  }
}

// The warnings and the analytics note a development build hands on show when the installer is
// built, and a build of other targets (as the main job's) shows none of them.
TEST(DevelopmentBuild, DigestWarningsAndTheAnalyticsNoteShowOnlyWhenTheInstallerIsBuilt) {
  const DigestProject project("C",
                              "file(WRITE ${CMAKE_BINARY_DIR}/main.c \"int main(void) { return 0; }\\n\")\n"
                              "add_executable(installer ${CMAKE_BINARY_DIR}/main.c)\n"
                              "add_executable(other ${CMAKE_BINARY_DIR}/main.c)\n"
                              "velmoran_check_package_digests(handed)\n"
                              "velmoran_warn_when_built(installer \"${handed}\" \"${analytics_notes}\")\n");
  const Configured configured =
      project.configure({"VELMORAN_INSTALLER_ADOBE_URL=https://example.invalid/velmoran-adobe-win.zip"});
  ASSERT_EQ(configured.exitCode, 0) << configured.output;
  EXPECT_EQ(configured.output.find("ADOBE"), std::string::npos) << configured.output;
  EXPECT_EQ(configured.output.find("analytics"), std::string::npos) << configured.output;
  const Configured other = project.build("other");
  ASSERT_EQ(other.exitCode, 0) << other.output;
  EXPECT_EQ(other.output.find("Installer:"), std::string::npos) << other.output;
  const Configured installer = project.build("installer");
  ASSERT_EQ(installer.exitCode, 0) << installer.output;
  EXPECT_NE(installer.output.find("warning: Installer: the ADOBE package (https://example.invalid/velmoran-adobe-win.zip) "
                                  "has no valid SHA-256 digest"),
            std::string::npos)
      << installer.output;
  EXPECT_NE(installer.output.find("Installer: analytics off in this development build (VELMORAN_ANALYTICS_HOST and "
                                  "VELMORAN_ANALYTICS_KEY not set)"),
            std::string::npos)
      << installer.output;
}

}  // namespace
