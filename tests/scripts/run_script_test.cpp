// scripts/run's own lines: a copy of the script runs beside a set-up, a device check and a host
// that only print what the real ones print, so nothing is installed, built or rendered.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/scripts/script_files.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using scripttest::readFile;
using scripttest::writeProgram;

// What apt says after each install call when packages it installed are no longer needed.
const char* const kAutoremoveNote =
    "The following packages were automatically installed and are no longer required:\n"
    "  libfoo1 libbar2\n"
    "  libbaz3\n"
    "Use 'apt autoremove' to remove them.\n";

class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "repo/scripts");
    fs::copy_file(VELMORAN_RUN_SCRIPT, dir_ / "repo/scripts/run");
    // The autoremove note comes twice, with a line to keep right after each copy, so a filter that
    // drops too much after a note, or handles only the first, fails the test. The warning goes to
    // stderr to cover that stream too.
    writeProgram(dir_ / "repo/scripts/setup", std::string("cat <<'END'\nHit:1 http://deb.example bookworm InRelease\n") +
                                                  "cmake is already the newest version (3.25.1-1).\n" + kAutoremoveNote +
                                                  "0 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\n" +
                                                  kAutoremoveNote + "[3/3] Linking CXX executable velmoran-host\nEND\n" +
                                                  "echo 'setup: a warning' >&2\n");
    writeProgram(dir_ / "build/platform/webgpu/velmoran_device_check",
                 "echo 'Adapter: llvmpipe'\necho 'Limits: 256 invocations/workgroup'\n"
                 "echo 'Compute check passed (4096 elements).'\n");
    // Echoes its arguments, so the tests can read from the output how the script called the host.
    writeProgram(dir_ / "build/platform/ae/velmoran-host", "echo \"host $*\"\n");
  }

  // The arguments are pasted into a shell command as they are: "" passes none, and a caller must
  // put its own single quotes around a path.
  int run(const std::string& arguments) {
    const fs::path out = dir_ / "out.txt";
    const std::string command = "VELMORAN_BUILD_DIR='" + (dir_ / "build").string() + "' /bin/bash '" +
                                (dir_ / "repo/scripts/run").string() + "' " + arguments + " >'" + out.string() +
                                "' 2>&1";
    // system() gives a wait status, not the exit code: on Linux an exit of 3 arrives as 768 and is
    // unpacked to 3. A shell ended by a signal gives -1.
    const int status = std::system(command.c_str());
    output = readFile(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::ScratchFolder dir_{"velmoran-run-script"};
  // Stdout and stderr of the latest run together; the next run replaces it.
  std::string output;
};

TEST_F(RunScript, SetUpKeepsTheLinesAUserNeedsAndVerboseKeepsAll) {
  ASSERT_EQ(run("'" + (dir_ / "frames").string() + "'"), 0) << output;
  for (const char* left : {"no longer required", "libfoo1", "libbaz3", "apt autoremove", "already the newest",
                           "Limits: "})
    EXPECT_EQ(output.find(left), std::string::npos) << left << "\n" << output;
  for (const char* kept : {"Hit:1 ", "0 upgraded, 0 newly installed", "[3/3] Linking", "setup: a warning",
                           "Adapter: llvmpipe", "Compute check passed", "Frames written to "})
    EXPECT_NE(output.find(kept), std::string::npos) << kept << "\n" << output;
  EXPECT_NE(output.find("--out " + (dir_ / "frames").string() + " "), std::string::npos) << output;
  EXPECT_EQ(output.find("--verbose"), std::string::npos) << output;

  ASSERT_EQ(run("--verbose"), 0) << output;
  // The note's last line directly followed by the summary shows that nothing between them was
  // dropped.
  EXPECT_NE(output.find("Use 'apt autoremove' to remove them.\n0 upgraded"), std::string::npos) << output;
  EXPECT_NE(output.find("Limits: "), std::string::npos) << output;
  EXPECT_NE(output.find("/repo/out --plugin "), std::string::npos) << "the default folder\n" << output;
  EXPECT_NE(output.find(" --verbose"), std::string::npos) << "the render says more too\n" << output;
}

TEST_F(RunScript, AFailingSetUpStopsTheJob) {
  // Prints a note before it fails, so the exit code has to survive the filtering of the output.
  writeProgram(dir_ / "repo/scripts/setup", std::string("cat <<'END'\n") + kAutoremoveNote + "END\nexit 3\n");
  EXPECT_EQ(run(""), 3) << output;
  EXPECT_EQ(output.find("host "), std::string::npos) << output;
  // The set-up here still exits with 3, so a 2 can only come from the script refusing the option.
  EXPECT_EQ(run("--bogus"), 2) << output;
}

}  // namespace
