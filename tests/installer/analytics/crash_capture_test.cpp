// Crashes in a child process leave a report; the next start sends it once or drops it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "installer/analytics/crash_report.h"
#include "installer/analytics/posthog.h"
#include "loopback_server.h"
#include "platform/win/modules.h"
#include "test_support.h"
#include "tests/support/output_capture.h"

using namespace std::chrono_literals;
using analytics_test::crashFolder;
using analytics_test::pendingReportPath;
using analytics_test::readFile;
using analytics_test::splitLines;

namespace {

// The frames as sent are the report's stack lines from `first` on, with their names decoded at
// the next start (never in the dying process); true when one of them names `function`.
bool sentReadable(const nlohmann::json& sent, const std::vector<std::string>& lines, std::size_t first,
                  const std::string& function) {
  bool named = false;
  // The report line with the same index is decoded here once more and compared, so the frames have
  // to keep the report's order. The caller checks the number of sent frames first, which keeps
  // first + i inside `lines`.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::string text = sent[i].at("function");
    EXPECT_EQ(text, PostHog::readableFrameLine(lines[first + i]));
    // A symbol that still begins with _Z after a space is an encoded C++ name that nobody decoded.
    EXPECT_EQ(text.find(" _Z"), std::string::npos) << text;
    named = named || text.find(function) != std::string::npos;
  }
  return named;
}

// Stays 0; volatile forces a real load, so the optimiser cannot assume the value and drop the
// store. kCrashLine below counts two lines down to that store: a line put between them makes the
// expected source position wrong. noinline keeps the crashing function a frame and an address of
// its own.
volatile std::uintptr_t g_nowhere = 0;

// Stores through a null pointer the compiler cannot see as null.
constexpr int kCrashLine = __LINE__ + 2;
[[gnu::noinline, gnu::no_sanitize("undefined")]] void crashWithAccessViolation() {
  *reinterpret_cast<volatile int*>(g_nowhere) = 1;
}

// Called inside the death statements, so the handler is installed in the child and not in the test
// process. The client is destroyed on return, before the crash happens: the handler has to work
// without a living client.
void armInThisProcess() {
  PostHog::Client client{PostHog::Config{}};
  client.installCrashHandler(crashFolder());
}

// std::stoull throws when there is no digit, so callers pass only text that a regular expression
// has already matched.
std::uint64_t hexValue(const std::string& text) { return std::stoull(text, nullptr, 16); }

// The frame lines of a report from the given line on: "  " + symbol [+ " (" + file + ":" + line
// + ")"] + " [0x" + address + "]", or "  0x" + address.
struct Frames {
  int inModule = 0;                // frames inside [load, load + size)
  std::vector<std::string> lines;  // the source positions named, "file:line"
};

Frames readFrames(const std::vector<std::string>& lines, std::size_t first, std::uint64_t load, std::uint64_t size) {
  Frames frames;
  // Group 1 is the source position, whose file name holds no folder and whose line number does not
  // begin with 0. Group 2 is the address behind a symbol, group 3 the address of a frame without
  // one. "  f (a.cpp:3) [0x0000000000001000]" gives "a.cpp:3" in group 1 and 0x1000 from group 2.
  const std::regex frameLine("  (?:.+?(?: \\(([^/\\\\()]+:[1-9][0-9]*)\\))? \\[0x([0-9A-F]{16})\\]|0x([0-9A-F]{16}))");
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::smatch frame;
    EXPECT_TRUE(std::regex_match(lines[i], frame, frameLine)) << lines[i];
    // The expectation above does not end the loop. After a failed match there are no groups, and
    // hexValue would throw on the empty text.
    if (frame.empty()) continue;
    if (frame[1].matched) frames.lines.push_back(frame[1]);
    const std::uint64_t address = hexValue(frame[2].matched ? frame[2].str() : frame[3].str());
    // The first test keeps the unsigned subtraction from wrapping, and comparing the distance
    // avoids an overflow of load + size. With load 0x1000 and size 0x200, 0x11ff counts and 0x1200
    // does not.
    if (address >= load && address - load < size) ++frames.inModule;
  }
  return frames;
}

// Compares the whole entry, so "a.cpp:3" is not found in "a.cpp:31".
bool names(const Frames& frames, const std::string& position) {
  return std::find(frames.lines.begin(), frames.lines.end(), position) != frames.lines.end();
}

class CrashCapture : public testing::Test {
 protected:
  void SetUp() override {
    // A report left by an earlier test would otherwise pass for the one this test's child writes.
    analytics_test::clearCrashFolder();
    // In this style the child is the test program started anew, running the same test up to its
    // death statement. SetUp and everything before EXPECT_EXIT therefore run a second time, in the
    // child, and have to bear that.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  // Starts a client against the endpoint the way the installer does, then shuts it down.
  static void nextStart(const LoopbackServer& server) {
    PostHog::Client client(analytics_test::loopbackConfig(server.url()));
    // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(client.init());
    client.installCrashHandler(crashFolder());
    EXPECT_FALSE(std::filesystem::exists(pendingReportPath())) << "the report is deleted at once";
    // The tests count the server's posts right after this helper returns, so they rely on shutdown
    // to deliver what is queued.
    client.shutdown();
  }

  // Built before SetUp and destroyed after the test body, so it covers every client a test makes.
  analytics_test::AnalyticsEnvironment env;
};

TEST_F(CrashCapture, FaultLeavesAnExceptionReportThatTheNextStartSendsOnce) {
  // Taken before the child starts: the report's TIME has to lie between this second and the one
  // read after the crash.
  const std::time_t before = std::time(nullptr);
  // The child has to die of the signal itself. A handler that wrote the report and then ended the
  // process with an exit code would fail here.
  EXPECT_EXIT({ armInThisProcess(); crashWithAccessViolation(); }, testing::KilledBySignal(SIGSEGV), "");
  const std::string content = readFile(pendingReportPath());
  const auto lines = splitLines(content);
  // Eight header lines, the "Exception at" line and at least two frames.
  ASSERT_GE(lines.size(), 11u) << content;
  EXPECT_EQ(lines[0], "SIGNAL: EXCEPTION");
  EXPECT_EQ(lines[1], "CODE: 0xC0000005");
  std::smatch fault;
  ASSERT_TRUE(std::regex_match(lines[2], fault, std::regex("FAULT_ADDR: 0x([0-9A-F]{16})"))) << lines[2];
  const std::string faultDigits = fault[1];
  const std::uint64_t faultAddress = hexValue(faultDigits);
  ASSERT_TRUE(std::regex_match(lines[3], std::regex("TIME: [0-9]+")));
  // Skips the six characters of "TIME: ".
  const long long crashTime = std::stoll(lines[3].substr(6));
  EXPECT_GE(crashTime, before);
  EXPECT_LE(crashTime, std::time(nullptr));
  std::smatch load, size;
  ASSERT_TRUE(std::regex_match(lines[4], load, std::regex("LOAD_ADDR: 0x([0-9a-f]+)"))) << lines[4];
  // Unlike the padded fault address, load address and size are written in lower case without
  // padding; the size may not begin with 0, so it is not zero either.
  ASSERT_TRUE(std::regex_match(lines[5], size, std::regex("MODULE_SIZE: 0x([1-9a-f][0-9a-f]*)"))) << lines[5];
  const std::uint64_t loadAddress = hexValue(load[1]);
  const std::uint64_t moduleSize = hexValue(size[1]);
  EXPECT_GT(loadAddress, 0xFFFFFFFFull) << "the full 64-bit load address";
  // The child loads this program elsewhere: compare offsets into the image.
  const auto crashAt = reinterpret_cast<std::uint64_t>(&crashWithAccessViolation);
  const auto ownImage = win::moduleContaining(reinterpret_cast<const void*>(&crashWithAccessViolation));
  ASSERT_TRUE(ownImage.has_value());
  // Distance of the function from the start of the image, which is the same in parent and child.
  // If it is 0x1240 here, the child's fault has to lie 0x1240 to 0x127f bytes above the child's
  // own LOAD_ADDR.
  const std::uint64_t crashOffset = crashAt - ownImage->base;
  EXPECT_TRUE(faultAddress - loadAddress >= crashOffset && faultAddress - loadAddress < crashOffset + 64)
      << "the faulting instruction lies in crashWithAccessViolation";
  EXPECT_EQ(lines[6], "EXEC_PATH: " + std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(lines[7], "STACKTRACE:");
  EXPECT_EQ(lines[8], "  Exception at: 0x" + faultDigits);
  const Frames frames = readFrames(lines, 9, loadAddress, moduleSize);
  EXPECT_GE(frames.inModule, 2) << "the filter and the crashing test frames lie in this program";
  // The faulting instruction is looked up as it is: its line is the store's.
  EXPECT_TRUE(names(frames, "crash_capture_test.cpp:" + std::to_string(kCrashLine))) << content;
  std::size_t stackLinesWithAddress = 0;
  for (std::size_t i = 8; i < lines.size(); ++i) stackLinesWithAddress += lines[i].find("0x") != std::string::npos;

  LoopbackServer server;
  nextStart(server);
  ASSERT_EQ(server.eventPosts().size(), 1u);
  const auto event = nlohmann::json::parse(server.eventBodies()[0]);
  EXPECT_EQ(event.at("event"), "$exception");
  const auto& properties = event.at("properties");
  EXPECT_EQ(properties.at("crash_from_previous_session"), true);
  char stamp[32];
  // The expected stamp is formed from the report's own TIME in UTC, so neither the time zone nor
  // the moment of sending matters.
  const std::time_t instant = crashTime;
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&instant));
  EXPECT_EQ(properties.at("crash_timestamp"), stamp);
  // "LOAD_ADDR: " and "EXEC_PATH: " are both eleven characters long; the rest of the line is sent
  // as it stands.
  EXPECT_EQ(properties.at("load_address"), lines[4].substr(11));
  EXPECT_EQ(properties.at("exec_path"), lines[6].substr(11));
  EXPECT_EQ(properties.at("$os"), analytics_test::expectedOsText());
  ASSERT_EQ(properties.at("$exception_list").size(), 1u);
  const auto& entry = properties.at("$exception_list")[0];
  EXPECT_EQ(entry.at("type"), "EXCEPTION");
  EXPECT_EQ(entry.at("value"), "Access Violation at address 0x" + faultDigits);
  EXPECT_EQ(entry.at("mechanism"), nlohmann::json::parse(R"({"handled":false,"synthetic":false})"));
  EXPECT_EQ(entry.at("stacktrace").at("type"), "raw");
  const auto& sentFrames = entry.at("stacktrace").at("frames");
  // Has to be an ASSERT: sentReadable uses the index of each sent frame to look up a report line.
  ASSERT_EQ(sentFrames.size(), stackLinesWithAddress);
  EXPECT_TRUE(sentReadable(sentFrames, lines, 8, "PostHog::unhandledExceptionFilter(")) << content;
  for (std::size_t i = 0; i < sentFrames.size(); ++i) {
    EXPECT_EQ(sentFrames[i].at("platform"), "custom");
    EXPECT_EQ(sentFrames[i].at("lang"), "cpp");
    EXPECT_EQ(sentFrames[i].at("in_app"), true);
    EXPECT_EQ(sentFrames[i].at("resolved"), false);
  }

  // The server is the same, so its count would rise to 2 if the first start had left the report
  // behind.
  nextStart(server);
  EXPECT_EQ(server.eventPosts().size(), 1u) << "a report arrives once and never again";
}

// One way to end a program through std::terminate, with what the report has to say about it.
struct TerminateCase {
  const char* name;
  // Runs only in the child. A plain function pointer, so the lambdas of the table cannot capture
  // anything.
  void (*end)();
  // Text of the MESSAGE line, where each line-break character has become one space: "\r\n" leaves
  // two, hence "second  third".
  std::string message;
  int line;  // where the program gave up: a frame names it
};

// gtest finds this overload by the argument's type and prints the name instead of the bytes of the
// struct.
void PrintTo(const TerminateCase& c, std::ostream* out) { *out << c.name; }

// One line each, so that __LINE__ is the line of the call that ends the program.
const TerminateCase kTerminateCases[] = {
    {"StandardException", [] { try { throw std::runtime_error("installer exploded"); } catch (...) { std::terminate(); } }, "installer exploded", __LINE__},
    {"LineBreaksStayOnOneLine", [] { try { throw std::runtime_error("first\nsecond\r\nthird"); } catch (...) { std::terminate(); } }, "first second  third", __LINE__},
    {"OtherException", [] { try { throw 42; } catch (...) { std::terminate(); } }, "Unknown exception", __LINE__},
    {"NoException", [] { std::terminate(); }, "std::terminate called", __LINE__},
    // As an exception escaping the installation thread ends the program: where it was thrown shows.
    {"ExceptionLeavesAThread", [] { std::thread([] { throw std::runtime_error("installation thread failed"); }).join(); }, "installation thread failed", __LINE__},
};

// CrashCapture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TerminateCapture : public CrashCapture, public testing::WithParamInterface<TerminateCase> {};

TEST_P(TerminateCapture, LeavesAReportWithItsFramesThatTheNextStartSendsOnce) {
  const TerminateCase& c = GetParam();
  // Once the report is written the process still has to end as std::terminate normally ends it, by
  // SIGABRT.
  EXPECT_EXIT({ armInThisProcess(); c.end(); }, testing::KilledBySignal(SIGABRT), "");
  const std::string content = readFile(pendingReportPath());
  const auto lines = splitLines(content);
  // Seven header lines and at least two frames. There is no CODE and no FAULT_ADDR line, so TIME
  // stands at 1 and the module range at 2 and 3.
  ASSERT_GE(lines.size(), 9u) << content;
  EXPECT_EQ(lines[0], "SIGNAL: TERMINATE");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("TIME: [0-9]+")));
  std::smatch load, size;
  ASSERT_TRUE(std::regex_match(lines[2], load, std::regex("LOAD_ADDR: 0x([0-9a-f]+)"))) << lines[2];
  ASSERT_TRUE(std::regex_match(lines[3], size, std::regex("MODULE_SIZE: 0x([1-9a-f][0-9a-f]*)"))) << lines[3];
  EXPECT_EQ(lines[4], "EXEC_PATH: " + std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(lines[5], "MESSAGE: " + c.message);
  EXPECT_EQ(lines[6], "STACKTRACE:");
  const Frames frames = readFrames(lines, 7, hexValue(load[1]), hexValue(size[1]));
  EXPECT_GE(frames.inModule, 2) << "the handler and the test's frames lie in this program\n" << content;
  EXPECT_TRUE(names(frames, "crash_capture_test.cpp:" + std::to_string(c.line))) << content;
  std::size_t stackLinesWithAddress = 0;
  for (std::size_t i = 7; i < lines.size(); ++i) stackLinesWithAddress += lines[i].find("0x") != std::string::npos;

  // The files beside the report go with it.
  analytics_test::writeFile(std::filesystem::path(crashFolder()) / "crash_metadata.txt", "k=v\n");
  analytics_test::writeFile(std::filesystem::path(crashFolder()) / "crash_logfile.txt", "path=x\nmaxLines=5\n");
  LoopbackServer server;
  testsupport::OutputCapture stdoutCapture(testsupport::Stream::out);
  nextStart(server);
  const std::string out = stdoutCapture.take();
  EXPECT_NE(out.find("[PostHog] Found crash report from our module: TERMINATE"), std::string::npos) << out;
  // Holds because nextStart does not call setLogFile, which would write crash_logfile.txt anew.
  EXPECT_TRUE(std::filesystem::is_empty(crashFolder()));
  ASSERT_EQ(server.eventPosts().size(), 1u);
  const auto event = nlohmann::json::parse(server.eventBodies()[0]);
  EXPECT_EQ(event.at("event"), "$exception");
  // The pair from crash_metadata.txt becomes a property of the event.
  EXPECT_EQ(event.at("properties").at("k"), "v");
  EXPECT_EQ(event.at("properties").at("load_address"), lines[2].substr(11));
  const auto& entry = event.at("properties").at("$exception_list").at(0);
  EXPECT_EQ(entry.at("type"), "TERMINATE");
  EXPECT_EQ(entry.at("value"), "TERMINATE: " + c.message) << "the post says what ended the program";
  const auto& sentFrames = entry.at("stacktrace").at("frames");
  ASSERT_EQ(sentFrames.size(), stackLinesWithAddress);
  EXPECT_TRUE(sentReadable(sentFrames, lines, 7, "PostHog::terminateHandler()")) << content;

  nextStart(server);
  EXPECT_EQ(server.eventPosts().size(), 1u) << "a report arrives once and never again";
}

// The table's names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Ends, TerminateCapture, testing::ValuesIn(kTerminateCases),
                         [](const testing::TestParamInfo<TerminateCase>& info) { return std::string(info.param.name); });

TEST_F(CrashCapture, DefaultFolderIsCreatedBelowTheRoamingApplicationData) {
  const auto data = analytics_test::freshFolder("roaming");
  const auto log = analytics_test::freshFolder("logs") / "velmoran-installer.log";
  // The environment is changed inside the child and so stays as it was for the other tests. _exit
  // ends the child without running destructors: what is checked below was written by the two calls
  // themselves, not by the client's shutdown.
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        unsetenv("APPDATA");
        PostHog::Config config;
        config.appName = "velmoran-installer";
        PostHog::Client client(config);
        client.installCrashHandler("");
        client.setLogFile(log.string(), 100);
        ::_exit(0);
      },
      testing::ExitedWithCode(0), "");
  // An empty folder argument selects <data>/<appName>/CrashReports, and the missing levels are
  // created.
  const auto folder = data / "velmoran-installer" / "CrashReports";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(readFile(folder / "crash_logfile.txt"), "path=" + log.string() + "\nmaxLines=100\n");
}

// Every folder on the way to the crash folder is the user's: one that is a link is neither read
// nor written through, at start-up or inside a crash.
TEST_F(CrashCapture, LinksOnTheWayToTheDefaultFolderAreNeverFollowed) {
  namespace fs = std::filesystem;
  const auto data = analytics_test::freshFolder("roaming-linked");
  const auto elsewhere = analytics_test::freshFolder("elsewhere");
  const auto log = analytics_test::freshFolder("linked-logs") / "velmoran-installer.log";
  // The planted files have the very names a client looks for, so following the link would show as
  // a deleted report or a rewritten setting.
  analytics_test::writeFile(elsewhere / "CrashReports" / "pending_crash.txt", "SIGNAL: TERMINATE\nMESSAGE: planted\n");
  analytics_test::writeFile(elsewhere / "CrashReports" / "crash_metadata.txt", "db_password=hunter2\n");
  analytics_test::writeFile(elsewhere / "CrashReports" / "crash_logfile.txt", "path=/etc/shadow\nmaxLines=5\n");
  // Maps each path to its content, so that a file added, removed or changed makes two listings
  // differ, whatever order the iterator takes.
  auto listing = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) {
      files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "<folder>";
    }
    return files;
  };
  const auto before = listing();
  // The application's folder below the roaming data is a link to the user's other folder.
  fs::create_directory_symlink(elsewhere, data / "velmoran-installer");
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        PostHog::Config config;
        config.appName = "velmoran-installer";
        config.enabled = false;  // reports would still be read and deleted; nothing is sent
        PostHog::Client client(config);
        client.installCrashHandler("");
        client.setLogFile(log.string(), 100);
        ::_exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(listing(), before) << "nothing read through the link was deleted, nothing written";

  // Armed on a real folder that is swapped for a link afterwards: the crash writes nothing there.
  fs::remove(data / "velmoran-installer");
  // The child arms the handler on a real folder and only then swaps it for the link. It deletes
  // the planted report before crashing, so a pending_crash.txt found there afterwards could only
  // come from the crash.
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        PostHog::Config config;
        config.appName = "velmoran-installer";
        PostHog::Client client(config);
        client.installCrashHandler("");
        fs::rename(data / "velmoran-installer", data / "velmoran-installer.old");
        fs::create_directory_symlink(elsewhere, data / "velmoran-installer");
        fs::remove(elsewhere / "CrashReports" / "pending_crash.txt");
        crashWithAccessViolation();
      },
      testing::KilledBySignal(SIGSEGV), "");
  EXPECT_FALSE(fs::exists(elsewhere / "CrashReports" / "pending_crash.txt"));
  // The folder that was moved away stays without a report too: after the swap the crash leaves
  // none in either place.
  EXPECT_FALSE(fs::exists(data / "velmoran-installer.old" / "CrashReports" / "pending_crash.txt"));
}

}  // namespace
