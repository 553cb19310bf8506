// scripts/test's two runs of the suite: every test alone, then every program whole and shuffled
// under a seed it prints and passes on, a given seed replayed and a bad one refused; a failure of
// either run fails the script. A copy of the script runs beside a set-up that only records, with
// a recording ctest on PATH, so nothing is built or run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/scripts/script_files.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using scripttest::readFile;
using scripttest::writeProgram;

class TestScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "repo/scripts");
    fs::create_directories(dir_ / "build");
    fs::copy_file(VELMORAN_TEST_SCRIPT, dir_ / "repo/scripts/test");
    writeProgram(dir_ / "repo/scripts/setup", "echo \"setup $*\" >>'" + calls_.string() + "'\n");
    // Fails the call whose arguments hold $CTEST_FAILS.
    writeProgram(dir_ / "tools/ctest", "echo \"ctest $* seed=${GTEST_RANDOM_SEED-unset}\" >>'" + calls_.string() +
                                          "'\ncase \"$*\" in *\"${CTEST_FAILS:-none}\"*) exit 8;; esac\n");
  }

  // Runs the copy with the variables ("NAME=value ..."); its exit code, its output in `output`.
  int run(const std::string& variables = "") {
    fs::remove(calls_);
    fs::remove(phases_);
    const fs::path out = dir_ / "out.txt";
    const std::string command = "env -u VELMORAN_SHUFFLE_SEED -u GTEST_RANDOM_SEED PATH='" +
                                (dir_ / "tools").string() + ":/usr/bin:/bin' VELMORAN_BUILD_DIR='" +
                                (dir_ / "build").string() + "' VELMORAN_PHASE_TIMES='" + phases_.string() + "' " +
                                variables + " /bin/bash '" + (dir_ / "repo/scripts/test").string() + "' >'" +
                                out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    output = readFile(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The seed the run printed (-1 when none).
  int printedSeed() const {
    std::smatch m;
    const std::regex said(R"(shuffled: every test program whole, seed (\d+) \(VELMORAN_SHUFFLE_SEED=\1 replays)");
    return std::regex_search(output, m, said) ? std::stoi(m[1]) : -1;
  }

  testsupport::ScratchFolder dir_{"velmoran-test-script"};
  fs::path calls_ = dir_ / "calls.log";
  fs::path phases_ = dir_ / "phases.txt";
  std::string output;
};

TEST_F(TestScript, RunsEveryTestAloneThenEveryProgramShuffledUnderThePrintedSeed) {
  ASSERT_EQ(run(), 0) << output;
  const int seed = printedSeed();
  ASSERT_GE(seed, 1) << output;
  EXPECT_LE(seed, 99999);
  std::istringstream calls(readFile(calls_));
  std::string setup, alone, shuffled, more;
  std::getline(calls, setup);
  std::getline(calls, alone);
  std::getline(calls, shuffled);
  EXPECT_FALSE(std::getline(calls, more)) << more;
  EXPECT_EQ(setup, "setup -DVELMORAN_BUILD_BENCH=ON") << "the benchmarks are built with the tests";
  EXPECT_NE(alone.find(" -LE ^shuffled$"), std::string::npos) << alone;
  EXPECT_TRUE(alone.ends_with(" seed=unset")) << "the single tests keep their order: " << alone;
  EXPECT_NE(shuffled.find(" -L ^shuffled$"), std::string::npos) << shuffled;
  EXPECT_TRUE(shuffled.ends_with(" seed=" + std::to_string(seed))) << shuffled;
  const std::string phases = readFile(phases_);
  EXPECT_TRUE(std::regex_search(phases, std::regex(R"(^tests \d+\nshuffled \d+\n$)"))) << phases;
}

TEST_F(TestScript, TheSeedChangesFromRunToRunAndAGivenOneIsReplayed) {
  std::set<int> seeds;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(run(), 0) << output;
    seeds.insert(printedSeed());
  }
  EXPECT_GE(seeds.size(), 2u);
  for (const char* given : {"4242", "1", "99999", "007"}) {
    SCOPED_TRACE(given);
    ASSERT_EQ(run(std::string("VELMORAN_SHUFFLE_SEED=") + given), 0) << output;
    EXPECT_EQ(printedSeed(), std::stoi(given));
    EXPECT_NE(readFile(calls_).find(" seed=" + std::to_string(std::stoi(given)) + "\n"), std::string::npos);
  }
}

TEST_F(TestScript, RefusesASeedGoogleTestCannotReplayBeforeAnySetUp) {
  for (const char* bad : {"0", "00000", "100000", "12a", "-3", "' '"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run(std::string("VELMORAN_SHUFFLE_SEED=") + bad), 2) << output;
    EXPECT_NE(output.find("test: VELMORAN_SHUFFLE_SEED must be a whole number from 1 to 99999"), std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(calls_)) << readFile(calls_);
  }
}

TEST_F(TestScript, EitherRunFailingFailsTheScriptAndTheShuffledRunStillRuns) {
  for (const char* failing : {"-LE ^shuffled$", "-L ^shuffled$"}) {
    SCOPED_TRACE(failing);
    EXPECT_EQ(run(std::string("CTEST_FAILS='") + failing + "'"), 8) << output;
    EXPECT_NE(readFile(calls_).find("-L ^shuffled$"), std::string::npos);
    EXPECT_NE(output.find("test: failed (the shuffled run's seed: " + std::to_string(printedSeed()) + ")"),
              std::string::npos)
        << output;
  }
}

}  // namespace
