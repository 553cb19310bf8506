// Lines written through the logger, each scenario in a fresh forked child so the logger's
// once-per-process file state starts clean; the parent reads the log file and standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "src/ae/diagnostics/logger.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

namespace {

using logger::lvl;
namespace detail = logger::detail;
namespace fs = std::filesystem;

class LoggerFile : public ::testing::Test {
 protected:
  testsupport::ScratchFolder dir_{"velmoran_diag"};
  fs::path data_ = dir_ / "data";
  fs::path logs_ = data_ / "Quorbalt";
  fs::path err_ = dir_ / "stderr.txt";

  fs::path logFile(const std::string& suffix = "") const { return logs_ / ("Velmoran" + suffix + ".log"); }

  // Child set-up as global set-up does it, under the scratch folder.
  void setUpChild() const {
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    logger::set_folder("Quorbalt");
    logger::set_log_base("Velmoran");
    logger::set_min_level(lvl::info);
  }

  void run(const std::function<void()>& fn) {
    const int status = testsupport::runInChild(
        [&] {
          setUpChild();
          fn();
        },
        err_);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
};

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST_F(LoggerFile, LevelFilteringReachesBothOutputsOrNeither) {
  struct Case {
    lvl min, level;
    bool written;
  };
  const Case cases[] = {
      {lvl::info, lvl::debug, false},   {lvl::info, lvl::info, true},       {lvl::info, lvl::critical, true},
      {lvl::trace, lvl::trace, true},   {lvl::err, lvl::warn, false},       {lvl::err, lvl::err, true},
      {lvl::off, lvl::critical, false}, {lvl::off, lvl::off, false},        {lvl::trace, lvl::off, false},
      {lvl::critical, lvl::err, false}, {lvl::critical, lvl::critical, true},
  };
  const auto marker = [](std::size_t i) { return "<case " + std::to_string(i) + ">"; };
  run([&] {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      logger::set_min_level(cases[i].min);
      logger::stream_logger(cases[i].level) << marker(i);
    }
  });
  const std::string file = testsupport::readFile(logFile());
  const std::string err = testsupport::readFile(err_);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(marker(i));
    EXPECT_EQ(contains(file, marker(i)), cases[i].written);
    EXPECT_EQ(contains(err, marker(i)), cases[i].written);
  }
}

TEST_F(LoggerFile, ExactLineShapesInFileAndStandardError) {
  const std::string colourText = "keep \x1b[1;31mred\x1b[0m words";
  run([&] {
    VELMORAN_LOG(warn) << "first " << 42;
    logger::stream_logger(lvl::err) << colourText;
    logger::stream_logger(lvl::info);  // empty text writes nothing
  });
  const auto file = testsupport::readLines(logFile());
  const auto err = testsupport::readLines(err_);
  ASSERT_EQ(file.size(), 2u);
  ASSERT_EQ(err.size(), 2u);

  const std::regex fileLine(
      R"(^(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\]) \[(\w+)\] \[thread (0x[0-9a-f]+)\] (.*)$)");
  std::smatch m0, m1;
  ASSERT_TRUE(std::regex_match(file[0], m0, fileLine)) << file[0];
  ASSERT_TRUE(std::regex_match(file[1], m1, fileLine)) << file[1];
  EXPECT_EQ(m0[2], "warn");
  EXPECT_TRUE(std::regex_match(m0[4].str(), std::regex(R"(\[file_test\.cpp:\d+:operator\(\)\] first 42)")))
      << m0[4];
  EXPECT_EQ(m1[2], "err");
  EXPECT_EQ(m1[4], "keep red words");
  EXPECT_EQ(m0[3], m1[3]);
  // Stamp reuse within 10 ms is tested on an injected clock; here the scheduler decides.

  // Standard error: build tag instead of time, text unchanged; the colour follows the
  // terminal test this process made at load time.
  const std::string tid = m0[3];
  const bool colour = detail::is_terminal_output();
  EXPECT_EQ(err[0] + "\n", detail::format_stderr_line(lvl::warn, tid, m0[4], colour));
  EXPECT_EQ(err[1] + "\n", detail::format_stderr_line(lvl::err, tid, colourText, colour));
}

// A line logged before global set-up names the log, then the naming, then a later move of the
// folder: each line is in the file named when it was logged, and the logger says which one that is.
TEST_F(LoggerFile, LinesFollowTheFolderAndNameWhenTheyChange) {
  const fs::path early = logs_ / "Unspecified.log";
  const fs::path moved = data_ / "Elsewhere" / "Velmoran.log";
  // A line, then which file the logger has open after it.
  const auto opened = [](const char* tag) {
    logger::stream_logger(lvl::info) << tag;
    logger::stream_logger(lvl::info) << tag << " open=" << detail::open_log_file().string();
  };
  run([&] {
    logger::set_log_base(detail::Settings{}.base_name);  // as the process starts
    opened("<early>");
    logger::set_log_base("Velmoran");
    opened("<named>");
    logger::set_folder("Elsewhere");
    opened("<moved>");
    logger::set_folder("Elsewhere");  // the same name again keeps the open file
    opened("<again>");
  });
  struct Expect {
    fs::path file;
    std::vector<std::string> tags;
  };
  const Expect expects[] = {{early, {"<early>"}}, {logFile(), {"<named>"}}, {moved, {"<moved>", "<again>"}}};
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.file.string());
    const auto lines = testsupport::readLines(e.file);
    ASSERT_EQ(lines.size(), 2 * e.tags.size());
    for (std::size_t i = 0; i < e.tags.size(); ++i) {
      EXPECT_TRUE(lines[2 * i].ends_with("] " + e.tags[i])) << lines[2 * i];
      EXPECT_TRUE(lines[2 * i + 1].ends_with("] " + e.tags[i] + " open=" + e.file.string())) << lines[2 * i + 1];
    }
  }
  EXPECT_EQ(testsupport::readLines(err_).size(), 8u);
}

// A file that could not be opened is tried again once the log is named anew.
TEST_F(LoggerFile, ANamingAfterAFailedOpenOpensTheNamedFile) {
  run([&] {
    logger::set_folder("Blocked");
    fs::create_directories(data_);
    std::ofstream((data_ / "Blocked").string()) << "a file where the folder should be";
    logger::stream_logger(lvl::info) << "<lost>";
    logger::set_folder("Quorbalt");
    logger::stream_logger(lvl::info) << "<kept>";
  });
  const auto lines = testsupport::readLines(logFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(contains(lines[0], "<kept>"));
  EXPECT_EQ(testsupport::readLines(err_).size(), 2u);
}

TEST_F(LoggerFile, UnopenableFileLeavesStandardErrorOnly) {
  // A regular file where the data folder should be: no folder, no log file.
  std::ofstream(data_.string()) << "not a folder";
  run([&] {
    for (int i = 0; i < 150; ++i) logger::stream_logger(lvl::warn) << "line " << i;
  });
  const auto err = testsupport::readLines(err_);
  ASSERT_EQ(err.size(), 150u);
  EXPECT_TRUE(contains(err.back(), "] line 149"));
}

TEST_F(LoggerFile, FileDeletedBehindTheLoggerIsNotRotated) {
  run([&] {
    detail::set_max_file_size_for_test(100);
    logger::stream_logger(lvl::info) << "first";
    fs::remove(detail::log_path());
    for (int i = 0; i < 250; ++i) logger::stream_logger(lvl::info) << "line " << i;
  });
  EXPECT_FALSE(fs::exists(logFile(".0")));
  EXPECT_EQ(testsupport::readLines(err_).size(), 251u);
}

// Sequence numbers of "seq N" lines in a file.
std::vector<int> sequence(const fs::path& p) {
  std::vector<int> out;
  const std::regex seq(R"(\] seq (\d+) )");
  for (const auto& line : testsupport::readLines(p)) {
    std::smatch m;
    if (std::regex_search(line, m, seq)) out.push_back(std::stoi(m[1]));
  }
  return out;
}

std::vector<int> range(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

TEST_F(LoggerFile, RotatesIntoThreeNumberedSiblings) {
  fs::create_directories(logs_);
  std::ofstream(logFile(".3").string()) << "stray three";
  std::ofstream(logFile(".5").string()) << "survives after the gap at four";
  run([&] {
    detail::set_max_file_size_for_test(2000);
    const std::string pad(60, 'x');
    for (int i = 1; i <= 450; ++i) logger::stream_logger(lvl::info) << "seq " << i << " " << pad;
  });
  // A size check every 100 lines; the line that triggers a rotation opens the new file, and
  // the oldest lines fall off the end of the three siblings.
  EXPECT_EQ(sequence(logFile()), range(400, 450));
  EXPECT_EQ(sequence(logFile(".0")), range(300, 399));
  EXPECT_EQ(sequence(logFile(".1")), range(200, 299));
  EXPECT_EQ(sequence(logFile(".2")), range(100, 199));
  EXPECT_FALSE(fs::exists(logFile(".3")));
  EXPECT_FALSE(fs::exists(logFile(".4")));
  EXPECT_EQ(testsupport::readFile(logFile(".5")), "survives after the gap at four");
}

TEST_F(LoggerFile, NoRotationBelowTheShippedLimit) {
  run([&] {
    for (int i = 1; i <= 350; ++i) logger::stream_logger(lvl::info) << "seq " << i << " ";
  });
  EXPECT_EQ(sequence(logFile()), range(1, 350));
  EXPECT_FALSE(fs::exists(logFile(".0")));
}

TEST_F(LoggerFile, RotationKeepsEveryLineOfSeveralThreads) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  run([&] {
    // Large enough that no line is rotated out of the three siblings.
    detail::set_max_file_size_for_test(200000);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        const std::string pad(100 + t, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) logger::stream_logger(lvl::info) << "t" << t << " n" << i << " " << pad << " end";
      });
    for (auto& th : threads) th.join();
  });

  const std::regex whole(
      R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \[info\] \[thread 0x[0-9a-f]+\] t(\d) n(\d+) ([a-h]+) end$)");
  const std::regex wholeErr(R"(^\[VELMORAN\|1\|18:46\] \[(\x1b\[32m)?info(\x1b\[0m)?\] \[thread 0x[0-9a-f]+\] t(\d) n(\d+) ([a-h]+) end$)");
  std::map<int, std::set<int>> seen;
  int files = 0;
  for (const std::string suffix : {"", ".0", ".1", ".2"}) {
    if (!fs::exists(logFile(suffix))) continue;
    ++files;
    for (const auto& line : testsupport::readLines(logFile(suffix))) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
      const int t = std::stoi(m[1]);
      EXPECT_EQ(m[3].str(), std::string(100 + t, static_cast<char>('a' + t))) << line;
      EXPECT_TRUE(seen[t].insert(std::stoi(m[2])).second) << "duplicate " << line;
    }
  }
  EXPECT_GE(files, 2) << "the run should have rotated at least once";
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t].size(), static_cast<std::size_t>(kLines)) << "thread " << t;

  const auto err = testsupport::readLines(err_);
  EXPECT_EQ(err.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& line : err) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, wholeErr)) << line;
    const int t = std::stoi(m[3]);
    EXPECT_EQ(m[5].str(), std::string(100 + t, static_cast<char>('a' + t)));
  }
}

}  // namespace

// Exit handlers run after the thread's own destructors; a line they log soon after another one
// reuses the thread's time stamp, which must still be the stamp and not freed memory.
TEST_F(LoggerFile, ExitHandlersLogAfterTheThreadsDestructorsWithAWellFormedStamp) {
  run([] {
    VELMORAN_LOG(info) << "<before exit>";
    std::atexit([] { VELMORAN_LOG(info) << "<from the exit handler>"; });
    std::exit(0);
  });
  const std::regex stamped(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \[info\] .*<from the exit handler>$)");
  int found = 0;
  for (const std::string& line : testsupport::readLines(logFile()))
    if (contains(line, "<from the exit handler>")) {
      ++found;
      EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }
  EXPECT_EQ(found, 1);
}
