// scripts/bench on a build folder that already holds the benchmark programs: it runs no package
// manager when every package is installed, builds only the benchmark programs, runs every
// program the build lists (or the one --filter names) and prints their figures. The machine's
// tools are stood in for by recorders on PATH, and the build folder is a scratch folder holding
// two recording programs, so nothing outside it is touched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scripts/script_files.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using scripttest::readFile;
using scripttest::writeProgram;

// A scratch build folder configured for the benchmarks, two benchmark programs listed in it, the
// report tool, and recorders for the package manager, dpkg and cmake.
class BenchScript : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = root_ / "build";
    tools_ = root_ / "tools";
    log_ = root_ / "calls.log";
    fs::create_directories(build_ / "bench");
    std::ofstream(build_ / "CMakeCache.txt") << "VELMORAN_BUILD_BENCH:BOOL=ON\n";
    std::ofstream list(build_ / "bench/bench_programs.txt");
    for (const char* name : {"bench_alpha", "bench_beta"}) {
      const fs::path prog = build_ / "bench" / name / name;
      list << prog.string() << "\n";
      // Records its arguments and writes its results where --benchmark_out says.
      writeProgram(prog, "echo \"" + std::string(name) + " $*\" >>'" + log_.string() +
                             "'\nfor a; do case $a in --benchmark_out=*) echo '{\"from\": \"" + name +
                             "\"}' >\"${a#--benchmark_out=}\";; esac; done\n");
    }
    writeProgram(build_ / "bench/report/velmoran_bench_report", "echo \"figures of $(cat \"$1\")\"\n");
    for (const char* tool : {"apt-get", "sudo", "npm"})
      writeProgram(tools_ / tool, "echo \"" + std::string(tool) + " $*\" >>'" + log_.string() + "'\nexit 1\n");
    writeProgram(tools_ / "cmake", "echo \"cmake $*\" >>'" + log_.string() + "'\n");
    installed({});
  }

  // dpkg reports every package it is asked about installed but those named.
  void installed(const std::vector<std::string>& missing) {
    std::string cases;
    for (const std::string& m : missing) cases += "    " + m + ") echo \"$p not-installed\";;\n";
    writeProgram(tools_ / "dpkg-query", "shift 2\nfor p; do\n  case $p in\n" + cases +
                                            "    *) echo \"$p installed\";;\n  esac\ndone\n");
  }

  // Runs the script with the arguments; its exit code, its output in `output`.
  int run(const std::string& arguments) {
    const fs::path out = root_ / "out.txt";
    const std::string command = "env PATH='" + tools_.string() + ":/usr/bin:/bin' VELMORAN_BENCH_BUILD_DIR='" +
                                build_.string() + "' VELMORAN_BENCH_JOBS=1 /bin/bash " VELMORAN_BENCH_SCRIPT " " +
                                arguments + " >'" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    output = readFile(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string calls() const { return readFile(log_); }

  testsupport::ScratchFolder folder_{"velmoran-bench-script"};
  fs::path root_ = folder_.path(), build_, tools_, log_;
  std::string output;
};

TEST_F(BenchScript, ReadyBuildRunsEveryListedProgramWithoutThePackageManager) {
  ASSERT_EQ(run("--benchmark_min_time=0.1s"), 0) << output;
  const std::string c = calls();
  EXPECT_EQ(c.find("apt-get"), std::string::npos) << c;
  EXPECT_EQ(c.find("sudo"), std::string::npos) << c;
  // No configure of a folder configured for the benchmarks, and one build of their target alone.
  EXPECT_EQ(c.find("cmake -S"), std::string::npos) << c;
  EXPECT_NE(c.find("cmake --build " + build_.string() + " --parallel 1 --target velmoran_benches\n"), std::string::npos)
      << c;
  for (const char* name : {"bench_alpha", "bench_beta"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(c.find(std::string(name) + " --benchmark_format=console"), std::string::npos) << c;
    EXPECT_NE(output.find(std::string("== ") + name + "\nfigures of {\"from\": \"" + name + "\"}"), std::string::npos)
        << output;
  }
  EXPECT_NE(c.find("--benchmark_min_time=0.1s"), std::string::npos) << "other arguments reach the programs:\n" << c;
}

TEST_F(BenchScript, FilterBuildsAndRunsOneProgram) {
  ASSERT_EQ(run("--filter bench_beta --benchmark_filter=Ref_"), 0) << output;
  const std::string c = calls();
  EXPECT_NE(c.find("--target velmoran_bench_report bench_beta\n"), std::string::npos) << c;
  EXPECT_EQ(c.find("bench_alpha"), std::string::npos) << c;
  EXPECT_NE(c.find("bench_beta --benchmark_format=console"), std::string::npos) << c;
  EXPECT_NE(c.find("--benchmark_filter=Ref_"), std::string::npos) << c;
  EXPECT_EQ(output.find("== bench_alpha"), std::string::npos) << output;
}

TEST_F(BenchScript, UnknownFilterNamesTheProgramsOfTheBuild) {
  EXPECT_EQ(run("--filter=bench_gamma"), 2) << output;
  EXPECT_NE(output.find("bench: no benchmark program bench_gamma (the build has: bench_alpha bench_beta"),
            std::string::npos)
      << output;
  EXPECT_EQ(calls().find("bench_alpha --"), std::string::npos);
}

TEST_F(BenchScript, UnconfiguredFolderIsConfiguredForTheBenchmarksAlone) {
  fs::remove(build_ / "CMakeCache.txt");
  ASSERT_EQ(run(""), 0) << output;
  const std::string c = calls();
  EXPECT_NE(c.find("-DVELMORAN_BUILD_BENCH=ON -DVELMORAN_BUILD_TESTS=OFF"), std::string::npos) << c;
  EXPECT_NE(c.find("-B " + build_.string()), std::string::npos) << c;
}

}  // namespace
