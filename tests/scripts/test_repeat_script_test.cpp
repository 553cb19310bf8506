// scripts/test-repeat: a step of the suite run again and again on an existing build, each
// shuffled run under a seed of its own that it prints with the run's verdict, optionally pinned
// beside busy loops and with an empty shader cache per run. Copies of the script and of
// scripts/test run with a recording ctest and taskset on PATH, so nothing is built or run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scripts/script_files.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using scripttest::readFile;
using scripttest::writeProgram;

class TestRepeatScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "repo/scripts");
    fs::create_directories(dir_ / "build");
    std::ofstream(dir_ / "build/CTestTestfile.cmake");
    fs::copy_file(VELMORAN_TEST_SCRIPT, dir_ / "repo/scripts/test");
    fs::copy_file(VELMORAN_TEST_REPEAT_SCRIPT, dir_ / "repo/scripts/test-repeat");
    const std::string calls = "'" + calls_.string() + "'";
    // Each call says its arguments, seed, niceness and shader cache (with how many entries it
    // held); the call whose number is in $CTEST_FAILS_CALL fails the way CTest reports it.
    writeProgram(dir_ / "tools/ctest",
                 "n=$(($(grep -c '^ctest' " + calls + " 2>/dev/null || true) + 1))\n"
                 "cache=${MESA_SHADER_CACHE_DIR-unset}\n"
                 "entries=$([ -d \"$cache\" ] && ls -A \"$cache\" | wc -l || echo none)\n"
                 "echo \"ctest $* seed=${GTEST_RANDOM_SEED-unset} nice=$(nice) cache=$cache entries=$entries\" >>" +
                     calls +
                     "\n"
                     "[ \"$n\" = \"${CTEST_FAILS_CALL:-0}\" ] || exit 0\n"
                     "printf '[  FAILED  ] Kill.Race (5009 ms)\\n\\nThe following tests FAILED:\\n"
                     "\\t  7 - test_frames.shuffled (Failed)\\n'\nexit 8\n");
    // Records the pinning (and the process it becomes), then runs the command unpinned.
    writeProgram(dir_ / "tools/taskset", "echo \"taskset $* pid=$$\" >>" + calls + "\nshift 2\nexec \"$@\"\n");
    writeProgram(dir_ / "tools/cmake", "echo \"cmake $*\" >>" + calls + "\n");
  }

  // Runs the copy with the arguments and variables ("NAME=value ..."); its exit code, its output
  // in `output`.
  int run(const std::string& args, const std::string& variables = "") {
    fs::remove(calls_);
    const fs::path out = dir_ / "out.txt";
    const std::string command = "env -u VELMORAN_SHUFFLE_SEED -u GTEST_RANDOM_SEED -u VELMORAN_TEST_JOBS -u VELMORAN_REPEAT_PINNED PATH='" +
                                (dir_ / "tools").string() + ":/usr/bin:/bin' VELMORAN_BUILD_DIR='" +
                                (dir_ / "build").string() + "' " + variables + " /bin/bash '" +
                                (dir_ / "repo/scripts/test-repeat").string() + "' " + args + " >'" + out.string() +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    output = readFile(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> calls(const std::string& program) const {
    std::vector<std::string> found;
    std::istringstream in(readFile(calls_));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(program + " ", 0) == 0) found.push_back(line);
    return found;
  }

  // The seeds of the runs' lines, in order, each with whether the run passed.
  std::vector<std::pair<int, bool>> runLines() const {
    std::vector<std::pair<int, bool>> runs;
    const std::regex line(R"(run \d+/\d+ \(every program shuffled\): seed (\d+), \d+ s, (passed|FAILED))");
    for (std::sregex_iterator m(output.begin(), output.end(), line), end; m != end; ++m)
      runs.emplace_back(std::stoi((*m)[1]), (*m)[2] == "passed");
    return runs;
  }

  testsupport::ScratchFolder dir_{"velmoran-test-repeat"};
  fs::path calls_ = dir_ / "calls.log";
  std::string output;
};

TEST_F(TestRepeatScript, RepeatsTheShuffledStepUnderANewSeedEachRunAndNamesEachFailure) {
  ASSERT_EQ(run("5 -R frames", "CTEST_FAILS_CALL=3"), 1) << output;
  const auto runs = runLines();
  const auto ctest = calls("ctest");
  ASSERT_EQ(runs.size(), 5u) << output;
  ASSERT_EQ(ctest.size(), 5u) << readFile(calls_);
  std::set<int> seeds;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(ctest[i]);
    EXPECT_EQ(runs[i].second, i != 2);
    EXPECT_NE(ctest[i].find(" -L ^shuffled$ -R frames seed=" + std::to_string(runs[i].first) + " "),
              std::string::npos);
    EXPECT_GE(runs[i].first, 1);
    EXPECT_LE(runs[i].first, 99999);
    seeds.insert(runs[i].first);
  }
  EXPECT_GE(seeds.size(), 2u) << output;
  const std::string seed = std::to_string(runs[2].first);
  EXPECT_NE(output.find("run 3/5 (every program shuffled): seed " + seed), std::string::npos) << output;
  EXPECT_NE(output.find("FAILED: programs test_frames.shuffled; tests Kill.Race; output in "), std::string::npos)
      << output;
  EXPECT_NE(output.find("test-repeat: 1 of 5 runs failed: seed " + seed + " (GTEST_RANDOM_SEED="), std::string::npos)
      << output;
  EXPECT_TRUE(calls("cmake").empty()) << "nothing is built";
}

TEST_F(TestRepeatScript, RepeatsTheOneTestPerProcessStepWithoutASeed) {
  ASSERT_EQ(run("--each 2", "MESA_SHADER_CACHE_DIR=/given/cache"), 0) << output;
  const auto ctest = calls("ctest");
  ASSERT_EQ(ctest.size(), 2u) << readFile(calls_);
  for (const std::string& call : ctest) {
    EXPECT_NE(call.find(" -LE ^shuffled$ "), std::string::npos) << call;
    EXPECT_NE(call.find(" seed=unset "), std::string::npos) << call;
    EXPECT_NE(call.find(" cache=/given/cache "), std::string::npos) << "the shader cache is the given one: " << call;
  }
  EXPECT_TRUE(std::regex_search(output, std::regex(R"(\nrun 2/2 \(every test alone\), \d+ s, passed\n)"))) << output;
  EXPECT_NE(output.find("test-repeat: 2 of 2 runs passed"), std::string::npos) << output;
}

TEST_F(TestRepeatScript, PinnedAndBusyItRunsBesideALoopOnEachCoreAndEndsThem) {
  ASSERT_EQ(run("--cores 6,7 --busy --empty-shader-cache 2"), 0) << output;
  const auto taskset = calls("taskset");
  ASSERT_EQ(taskset.size(), 3u) << readFile(calls_);
  EXPECT_EQ(taskset[0].rfind("taskset -c 6,7 ", 0), 0u) << "the script itself runs on the cores: " << taskset[0];
  const std::regex loop(R"(taskset -c ([67]) sh -c while :; do :; done pid=(\d+))");
  std::set<std::string> cores;
  for (std::size_t i = 1; i < taskset.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(taskset[i], m, loop)) << taskset[i];
    cores.insert(m[1]);
    EXPECT_TRUE(::kill(std::stoi(m[2]), 0) != 0 && errno == ESRCH) << "the busy loop ended with the script";
  }
  EXPECT_EQ(cores, (std::set<std::string>{"6", "7"}));
  errno = 0;
  const int niceness = ::getpriority(PRIO_PROCESS, 0);
  // The tests share each core with its busy loop as equals, as on a loaded machine.
  const std::string sameNice = " nice=" + std::to_string(niceness) + " ";
  std::set<std::string> caches;
  for (const std::string& call : calls("ctest")) {
    SCOPED_TRACE(call);
    EXPECT_NE(call.find(sameNice), std::string::npos);
    const std::smatch m = [&] {
      std::smatch found;
      std::regex_search(call, found, std::regex(R"( cache=(\S+) entries=(\S+))"));
      return found;
    }();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[2], "0") << "an empty shader cache";
    EXPECT_FALSE(fs::exists(m[1].str())) << "removed after its run";
    caches.insert(m[1]);
  }
  EXPECT_EQ(caches.size(), 2u) << "one cache per run";
}

TEST_F(TestRepeatScript, RefusesWhatItCannotRunBeforeAnyRun) {
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"", "usage: test-repeat"},
      {"0", "usage: test-repeat"},
      {"three", "usage: test-repeat"},
      {"--fast 2", "usage: test-repeat"},
      {"--busy 2", "test-repeat: --busy needs --cores"},
      {"--cores '6;7' 2", "test-repeat: --cores takes a list of cores"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(run(c.args), 2) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(calls_)) << readFile(calls_);
  }
  fs::remove(dir_ / "build/CTestTestfile.cmake");
  EXPECT_EQ(run("2"), 2) << output;
  EXPECT_NE(output.find("test-repeat: no build in "), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(calls_)) << readFile(calls_);
}

}  // namespace
