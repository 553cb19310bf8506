// Reading crash reports and their companion files, and sending hand-made reports on start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "installer/analytics/crash_report.h"
#include "installer/analytics/posthog.h"
#include "loopback_server.h"
#include "platform/win/modules.h"
#include "src/helpers/hex.h"
#include "test_support.h"
#include "tests/support/output_capture.h"

using analytics_test::crashFolder;
using analytics_test::freshFolder;
using analytics_test::pendingReportPath;
using analytics_test::writeFile;

namespace {

using velmoran::hex;

// Sixteen upper-case digits, the form a report uses for the fault address and its frames; hex()
// gives the short lower-case form of load address and size. 0x40 becomes "0000000000000040", and
// 24 characters leave room for the terminating null.
std::string hex16(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(value));
  return text;
}

TEST(CrashReportFile, FieldsAndStackSectionAreRead) {
  const auto folder = freshFolder("parse");
  // SIGNAL appears a second time behind the stack. Neither that line nor the text after it may end
  // up in the stack trace.
  writeFile(folder / "report.txt",
            "SIGNAL: EXCEPTION\nCODE: 0xC0000094\nFAULT_ADDR: 0x00007FF612340010\nTIME: 1700000000\n"
            "LOAD_ADDR: 0x7ff612340000\nMODULE_SIZE: 0x2000\nEXEC_PATH: C:\\Program Files\\x.exe\n"
            "STACKTRACE:\n  Exception at: 0x00007FF612340010\n  main [0x00007FF612340020]\n"
            "SIGNAL: SECOND\nnot in the stack\n");
  const auto report = PostHog::readPendingCrashReport((folder / "report.txt").string());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->signal, "SECOND") << "a later field line replaces the earlier one";
  EXPECT_EQ(report->code, "0xC0000094");
  EXPECT_EQ(report->faultAddr, "0x00007FF612340010");
  EXPECT_EQ(report->time, "1700000000");
  EXPECT_EQ(report->loadAddr, "0x7ff612340000");
  EXPECT_EQ(report->moduleSize, "0x2000");
  EXPECT_EQ(report->execPath, "C:\\Program Files\\x.exe");
  EXPECT_EQ(report->stacktrace, "  Exception at: 0x00007FF612340010\n  main [0x00007FF612340020]\n");
  // The report has no line for this; the reader fills it in.
  EXPECT_EQ(report->os, "Windows");
  // A missing file gives no report at all, which callers can tell from a report with empty fields.
  EXPECT_FALSE(PostHog::readPendingCrashReport((folder / "missing.txt").string()).has_value());

  writeFile(folder / "terminate.txt", "SIGNAL: TERMINATE\nTIME: 5\nMESSAGE: boom\n");
  // Without a STACKTRACE section the message takes the place of the stack trace.
  EXPECT_EQ(PostHog::readPendingCrashReport((folder / "terminate.txt").string())->stacktrace, "boom");
  EXPECT_EQ(PostHog::readPendingCrashReport((folder / "terminate.txt").string())->message, "boom");
  EXPECT_EQ(PostHog::readPendingCrashReport((folder / "report.txt").string())->message, "") << "an exception has none";
  // A terminate report's frames follow its message, which stays a line of its own.
  writeFile(folder / "terminate-frames.txt",
            "SIGNAL: TERMINATE\nTIME: 5\nMESSAGE: boom\nSTACKTRACE:\n  f (a.cpp:3) [0x0000000000001000]\n");
  EXPECT_EQ(PostHog::readPendingCrashReport((folder / "terminate-frames.txt").string())->stacktrace,
            "boom\n  f (a.cpp:3) [0x0000000000001000]\n");
}

TEST(CrashReportFile, ModuleTestCountsTwoAddressesInsideTheRange) {
  struct Case {
    const char* name;
    std::string loadAddr, moduleSize, stack;
    bool expected;
  };
  // Without a usable range (either value missing, or size zero) there is nothing to judge by, and
  // the report counts as ours. A range that is given but cannot be read counts as foreign.
  // Otherwise two addresses have to lie in [load, load + size): 0x401000 is already outside for
  // 0x400000 and 0x1000. In the row at the top, load + size would wrap to 0x1000, and a plain
  // comparison with that sum could let 0x10 and 0x20 in.
  const std::vector<Case> cases = {
      {"no load address", "", "0x1000", "", true},
      {"no module size", "0x400000", "", "", true},
      {"size zero", "0x400000", "0x0", "0x1", true},
      {"two inside", "0x7ff612340000", "0x1000", "  Exception at: 0x00007FF612340010\n  f [0x7ff612340ff0]\n", true},
      {"two on one line", "0x400000", "0x1000", "  0x400001 0x400002\n", true},
      {"one inside", "0x400000", "0x1000", "  0x400010\n  0x500000\n", false},
      {"end is outside", "0x400000", "0x1000", "  0x401000\n  0x401000\n", false},
      {"below the start", "400000", "1000", "  0x3fffff\n  0x3ffff0\n", false},
      {"0x without digits", "0x400000", "0x1000", "  0x 0xg\n", false},
      {"range at the top does not wrap", "0xfffffffffffff000", "0x2000", "  0x10\n  0x20\n", false},
      {"load address not hexadecimal", "0xnothex", "0x1000", "  0x400001\n  0x400002\n", false},
      {"size not hexadecimal", "0x400000", "big", "  0x400001\n  0x400002\n", false},
  };
  for (const auto& c : cases) {
    // A fresh report for each case, so no field carries over from the one before.
    PostHog::CrashReport report;
    report.loadAddr = c.loadAddr;
    report.moduleSize = c.moduleSize;
    report.stacktrace = c.stack;
    EXPECT_EQ(report.isFromOurModule(), c.expected) << c.name;
  }
}

TEST(CrashReportFile, ATerminateReportsMessageFollowsItsSignal) {
  PostHog::CrashReport report;
  report.signal = "TERMINATE";
  report.message = "std::bad_alloc";
  EXPECT_EQ(PostHog::describeCrash(report), "TERMINATE: std::bad_alloc");
  // With no signal the message stands alone, without a leading ": ".
  report.signal.clear();
  EXPECT_EQ(PostHog::describeCrash(report), "std::bad_alloc");
}

TEST(CrashReportFile, FrameNamesAreDecodedWhereTheyAreEncoded) {
  // Only a symbol that itself begins with _Z is decoded, and position and address stay as they
  // are. The _ZN1a1bEv inside my_Zone_ZN1a1bEv is left alone, and so are a name that does not
  // decode and a line with nothing but an address.
  const struct {
    std::string line, readable;
  } cases[] = {
      {"  _ZN7PostHog16terminateHandlerEv (crash_capture.cpp:196) [0x0000000000401000]",
       "  PostHog::terminateHandler() (crash_capture.cpp:196) [0x0000000000401000]"},
      {"  main [0x0000000000401000]", "  main [0x0000000000401000]"},
      {"  0x0000000000401000", "  0x0000000000401000"},
      {"  _Znot_a_name [0x1]", "  _Znot_a_name [0x1]"},
      {"  my_Zone_ZN1a1bEv [0x1]", "  my_Zone_ZN1a1bEv [0x1]"},
      {"  _ZL5localv [0x2]", "  local() [0x2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(PostHog::readableFrameLine(c.line), c.readable) << c.line;
}

TEST(CrashReportFile, DescriptionsFollowTheCodeThenTheSignal) {
  struct Case {
    std::string signal, code, faultAddr, expected;
  };
  // A known exception code decides the text, in upper or lower case; an unknown one is quoted, and
  // without a code the signal is used. The address is added only where the text has a place for
  // it: "Integer Division by Zero" and "Aborted" drop the one they are given. For SIGSEGV the code
  // picks the words in brackets.
  const std::vector<Case> cases = {
      {"EXCEPTION", "0xC0000005", "0x00000000DEADBEEF", "Access Violation at address 0x00000000DEADBEEF"},
      {"EXCEPTION", "0xc0000005", "", "Access Violation"},
      {"EXCEPTION", "0xC0000094", "0x1", "Integer Division by Zero"},
      {"EXCEPTION", "0xc000008c", "", "Array Bounds Exceeded"},
      {"EXCEPTION", "0x80000003", "", "Breakpoint Exception"},
      {"EXCEPTION", "0xC00000FD", "0x1", "Stack Overflow"},
      {"EXCEPTION", "0xE06D7363", "0x12", "Exception 0xE06D7363 at 0x12"},
      {"EXCEPTION", "0xE06D7363", "", "Exception 0xE06D7363"},
      {"EXCEPTION", "", "0x5", "EXCEPTION at 0x5"},
      {"SIGSEGV", "1", "0x10", "Segmentation Fault at address 0x10 (address not mapped to object)"},
      {"SIGSEGV", "2", "", "Segmentation Fault (invalid permissions for mapped object)"},
      {"SIGSEGV", "", "", "Segmentation Fault"},
      {"SIGABRT", "", "0x1", "Aborted"},
      {"SIGBUS", "", "0x2", "Bus Error at address 0x2"},
      {"SIGFPE", "", "0x3", "Floating Point Exception"},
      {"SIGILL", "", "0x4", "Illegal Instruction at address 0x4"},
      {"TERMINATE", "", "", "TERMINATE"},
      {"", "", "", "Application crashed (from previous session)"},
  };
  for (const auto& c : cases) {
    PostHog::CrashReport report;
    report.signal = c.signal;
    report.code = c.code;
    report.faultAddr = c.faultAddr;
    EXPECT_EQ(PostHog::describeCrash(report), c.expected) << c.signal << " " << c.code;
  }
}

TEST(CrashReportFile, TimestampsAreUtcWhenTheTimeFitsThirtyTwoBits) {
  EXPECT_EQ(PostHog::crashTimestamp("0"), "1970-01-01T00:00:00Z");
  EXPECT_EQ(PostHog::crashTimestamp("1700000000"), "2023-11-14T22:13:20Z");
  EXPECT_EQ(PostHog::crashTimestamp("2147483647"), "2038-01-19T03:14:07Z");
  // 2147483647 is 2^31 - 1, the last value that is formatted. One more comes back as the text it
  // was, as does anything that is not a number throughout: "12abc" is not read as 12.
  EXPECT_EQ(PostHog::crashTimestamp("2147483648"), "2147483648");
  EXPECT_EQ(PostHog::crashTimestamp("12abc"), "12abc");
  EXPECT_EQ(PostHog::crashTimestamp(""), "");
}

TEST(CrashReportFile, CompanionFilesAreReadWithTheirDefaults) {
  const auto folder = freshFolder("companions");
  // A report named pending_crash.txt has companions with fixed names in the same folder. For any
  // other name the companion's ending is appended to the report's own path.
  EXPECT_EQ(PostHog::crashLogFileConfigPath("/a/pending_crash.txt"), "/a/crash_logfile.txt");
  EXPECT_EQ(PostHog::crashMetadataPath("/a/pending_crash.txt"), "/a/crash_metadata.txt");
  EXPECT_EQ(PostHog::crashMetadataPath("/a/report"), "/a/report.metadata");
  EXPECT_EQ(PostHog::crashLogFileConfigPath("/a/report"), "/a/report.logfile");

  const auto missing = PostHog::readLogFileConfig((folder / "none.txt").string());
  EXPECT_EQ(missing.path, "");
  // 50 is the default both for a missing file and for a number that cannot be read; in the second
  // case the path is still kept.
  EXPECT_EQ(missing.maxLines, 50);
  writeFile(folder / "config.txt", "path=/x/y.log\nmaxLines=many\n");
  const auto unparsed = PostHog::readLogFileConfig((folder / "config.txt").string());
  EXPECT_EQ(unparsed.path, "/x/y.log");
  EXPECT_EQ(unparsed.maxLines, 50);

  std::string log;
  for (int i = 1; i <= 10; ++i) log += "line " + std::to_string(i) + "\n";
  writeFile(folder / "app.log", log);
  // The tail comes without the final line break. Asking for more lines than there are gives the
  // whole file, while zero lines or a missing file give an empty text.
  EXPECT_EQ(PostHog::readLogTail((folder / "app.log").string(), 3), "line 8\nline 9\nline 10");
  EXPECT_EQ(PostHog::readLogTail((folder / "app.log").string(), 100).substr(0, 7), "line 1\n");
  EXPECT_EQ(PostHog::readLogTail((folder / "app.log").string(), 0), "");
  EXPECT_EQ(PostHog::readLogTail((folder / "gone.log").string(), 5), "");

  // The file holds a backslash and an n in "note", which the reader turns into a line break. Each
  // line is split at its first "=", so url keeps "a=b". A line without "=" is skipped, and the
  // later build=43 replaces 42.
  writeFile(folder / "meta.txt", "build=42\nnote=two\\nlines\nno equals sign\nurl=a=b\nbuild=43\n");
  const std::map<std::string, std::string> expected = {{"build", "43"}, {"note", "two\nlines"}, {"url", "a=b"}};
  EXPECT_EQ(PostHog::readCrashMetadata((folder / "meta.txt").string()), expected);
}

// Reports written by hand into the crash folder, processed by a client on start-up.
class CrashUpload : public testing::Test {
 protected:
  void SetUp() override {
    analytics_test::clearCrashFolder();
    logFolder_ = freshFolder("upload-logs");
    // A function linked into this program serves to find the program's own address range.
    const auto module = win::moduleContaining(reinterpret_cast<const void*>(&hex));
    // A fatal failure in SetUp keeps the test body from running, so no test works with an unset
    // module_.
    ASSERT_TRUE(module.has_value());
    module_ = *module;
  }

  // An access-violation report whose fault and one frame lie inside this test program.
  std::string ownReport(const std::string& execPath = "/opt/installer") const {
    // The report needs two addresses inside the module to count as ours: the fault at base + 0x40
    // and one frame at base + 0x80. They only have to lie in the range; no code is looked up
    // there.
    const std::uint64_t fault = module_.base + 0x40;
    return "SIGNAL: EXCEPTION\nCODE: 0xC0000005\nFAULT_ADDR: 0x" + hex16(fault) + "\nTIME: 1700000000\nLOAD_ADDR: 0x" +
           hex(module_.base) + "\nMODULE_SIZE: 0x" + hex(module_.size) + "\nEXEC_PATH: " + execPath +
           "\nSTACKTRACE:\n  Exception at: 0x" + hex16(fault) + "\n  0x" + hex16(module_.base + 0x80) + "\n";
  }

  void writeCrashFiles(const std::string& report, const std::string& logConfig = "", const std::string& metadata = "") {
    writeFile(pendingReportPath(), report);
    // An empty text means that the companion file is not written at all, which differs from an
    // empty file.
    if (!logConfig.empty()) writeFile(std::filesystem::path(crashFolder()) / "crash_logfile.txt", logConfig);
    if (!metadata.empty()) writeFile(std::filesystem::path(crashFolder()) / "crash_metadata.txt", metadata);
  }

  // Writes numbered lines, so a test can tell from the text which end of the log was kept; returns
  // the path in the form setLogFile takes.
  std::string writeLog(const std::string& name, int lines) const {
    std::string content;
    for (int i = 1; i <= lines; ++i) content += "[12:00:00] [MAIN] line " + std::to_string(i) + "\n";
    writeFile(logFolder_ / name, content);
    return (logFolder_ / name).string();
  }

  // A start as the installer makes it: init, crash handler, log file, then shutdown.
  std::vector<nlohmann::json> start(const std::string& logPath, PostHog::Config config = {}) {
    // A config without a host stands for the usual one that posts to this test's server; a
    // caller's own config has to name its host.
    if (config.host.empty()) config = analytics_test::loopbackConfig(server_.url());
    const std::size_t before = server_.requests().size();
    PostHog::Client client(config);
    EXPECT_TRUE(client.init());
    client.installCrashHandler(crashFolder());
    EXPECT_TRUE(std::filesystem::is_empty(crashFolder())) << "every crash file is gone before anything is sent";
    // The report has been read and deleted by now but not sent: the log's path is not known before
    // setLogFile, so sending waits for that call or for shutdown.
    EXPECT_EQ(server_.requests().size(), before);
    if (!logPath.empty()) client.setLogFile(logPath, 100);
    client.shutdown();
    std::vector<nlohmann::json> events;
    // Returns everything the server has received during the test, not just the events of this
    // start. Callers that start twice compare running totals.
    for (const auto& body : server_.eventBodies()) events.push_back(nlohmann::json::parse(body));
    return events;
  }

  analytics_test::AnalyticsEnvironment env_;
  LoopbackServer server_;
  std::filesystem::path logFolder_;
  win::ModuleRange module_;
};

TEST_F(CrashUpload, OwnReportCarriesMetadataAndTheTailOfThisProgramsLog) {
  const std::string log = writeLog("velmoran-installer.log", 8);
  // The log setting names the same file that start() passes to setLogFile; only then is the tail
  // attached. The exec_path pair collides with the report's own field on purpose, and the metadata
  // wins.
  writeCrashFiles(ownReport(), "path=" + log + "\nmaxLines=100\n", "channel=beta\nnote=a\\nb\nexec_path=replaced\n");
  testsupport::OutputCapture stdoutCapture(testsupport::Stream::out);
  const auto events = start(log);
  const std::string out = stdoutCapture.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(out.find("[PostHog] Found crash report from our module: EXCEPTION"), std::string::npos) << out;
  EXPECT_NE(out.find("[PostHog] Attached 8 lines from log file"), std::string::npos) << out;
  EXPECT_NE(out.find("[PostHog] Queued crash report: EXCEPTION"), std::string::npos) << out;
  const auto& properties = events[0].at("properties");
  // The expected text is the file without its last line break.
  EXPECT_EQ(properties.at("recent_logs"), analytics_test::readFile(log).substr(0, analytics_test::readFile(log).size() - 1));
  EXPECT_EQ(properties.at("channel"), "beta");
  EXPECT_EQ(properties.at("note"), "a\nb");
  EXPECT_EQ(properties.at("exec_path"), "replaced");
  EXPECT_EQ(properties.at("crash_timestamp"), "2023-11-14T22:13:20Z");
  EXPECT_EQ(properties.at("$exception_list")[0].at("value"),
            "Access Violation at address 0x" + hex16(module_.base + 0x40));
  // The "Exception at" line and the one frame of ownReport.
  EXPECT_EQ(properties.at("$exception_list")[0].at("stacktrace").at("frames").size(), 2u);
}

TEST_F(CrashUpload, LogSettingNamingAnotherFileIsNotRead) {
  const std::string log = writeLog("velmoran-installer.log", 3);
  const std::string other = writeLog("private-notes.txt", 3);
  // Overwrites the numbered lines with a marker that can be searched for in the posted body.
  writeFile(other, "secret-token-123\n");
  writeCrashFiles(ownReport(), "path=" + other + "\nmaxLines=100\n");
  // The setting names one file and setLogFile another. The report still goes out, but with neither
  // of the two attached.
  const auto events = start(log);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].at("properties").contains("recent_logs"));
  EXPECT_EQ(server_.eventBodies()[0].find("secret-token"), std::string::npos);
}

TEST_F(CrashUpload, LogTailIsClampedAndWaitsForNoLogWhenNoneIsNamed) {
  const std::string log = writeLog("velmoran-installer.log", 1500);
  writeCrashFiles(ownReport(), "path=" + log + "\nmaxLines=1000000\n");
  auto events = start(log);
  ASSERT_EQ(events.size(), 1u);
  const std::string tail = events[0].at("properties").at("recent_logs");
  // The tail has no final line break, so it holds one line more than it has breaks. Of 1500 lines
  // the cap keeps the last ones, whatever maxLines asks for.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n') + 1, PostHog::kMaxLogTailLines);
  EXPECT_EQ(tail.substr(tail.size() - 9), "line 1500");

  // Without setLogFile the report still goes out at shutdown, without a log.
  writeCrashFiles(ownReport(), "path=" + log + "\nmaxLines=10\n");
  events = start("");
  // The first start's event is still in the list, so the new one is at index 1.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[1].at("properties").contains("recent_logs"));
}

TEST_F(CrashUpload, ForeignOrUnreadableReportsAreDroppedAndDeleted) {
  // The range is this program's own, but both addresses lie far below it, so none of the two that
  // are needed is found.
  const std::string foreign = "SIGNAL: EXCEPTION\nCODE: 0xC0000005\nFAULT_ADDR: 0x0000000000001000\nLOAD_ADDR: 0x" +
                              hex(module_.base) + "\nMODULE_SIZE: 0x" + hex(module_.size) +
                              "\nSTACKTRACE:\n  Exception at: 0x0000000000001000\n  0x0000000000002000\n";
  // Here the range is present but its start is not hexadecimal, which counts as foreign, unlike a
  // range that is absent.
  const std::string unparsable = "SIGNAL: EXCEPTION\nLOAD_ADDR: 0xzz\nMODULE_SIZE: 0x10\nSTACKTRACE:\n  0x1\n  0x2\n";
  for (const std::string& report : {foreign, unparsable}) {
    writeCrashFiles(report, "path=/nowhere\nmaxLines=5\n", "a=b\n");
    // A new capture for each round, so the message of the first report cannot satisfy the check
    // for the second.
    testsupport::OutputCapture stdoutCapture(testsupport::Stream::out);
    // start() also expects an empty folder: a dropped report takes its metadata and log setting
    // with it.
    EXPECT_TRUE(start("").empty());
    EXPECT_NE(stdoutCapture.take().find("[PostHog] Ignoring crash report (not from our module): EXCEPTION"),
              std::string::npos);
  }
}

TEST_F(CrashUpload, TerminateReportWithoutRangeIsSentAsTerminate) {
  // Without LOAD_ADDR and MODULE_SIZE the report counts as ours. It has no stack section either,
  // and its message holds no address, so no frames are sent.
  writeCrashFiles("SIGNAL: TERMINATE\nTIME: 1700000000\nEXEC_PATH: /opt/installer\nMESSAGE: bad_alloc\n");
  const auto events = start("");
  ASSERT_EQ(events.size(), 1u);
  const auto& entry = events[0].at("properties").at("$exception_list")[0];
  EXPECT_EQ(entry.at("type"), "TERMINATE");
  EXPECT_EQ(entry.at("value"), "TERMINATE: bad_alloc") << "the message is sent";
  EXPECT_TRUE(entry.at("stacktrace").at("frames").empty());
  EXPECT_FALSE(events[0].at("properties").contains("load_address"));
}

TEST_F(CrashUpload, InvalidUtf8InAReportIsReplacedAndSentOnce) {
  // F6 cannot stand alone in UTF-8, and C3 opens a pair that 28, a "(", does not complete. Each
  // bad byte becomes U+FFFD (EF BF BD) and the "(" stays. nlohmann::json by default throws when it
  // writes out such text, so the replacement has to come first.
  writeCrashFiles(ownReport("C:\\Users\\J\xF6rg\\installer.exe"), "", "who=\xC3\x28\n");
  auto events = start("");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("properties").at("exec_path"), "C:\\Users\\J\xEF\xBF\xBDrg\\installer.exe");
  EXPECT_EQ(events[0].at("properties").at("who"), "\xEF\xBF\xBD(");
  events = start("");
  EXPECT_EQ(events.size(), 1u) << "the next start finds nothing";
}

TEST_F(CrashUpload, SwitchedOffClientStillDeletesButSendsNothing) {
  auto config = analytics_test::loopbackConfig(server_.url());
  config.enabled = false;
  writeCrashFiles(ownReport(), "path=/x\nmaxLines=5\n", "a=b\n");
  // start() expects the crash folder to be emptied for this client as well.
  EXPECT_TRUE(start("", config).empty());
  // Looks at every request, not only at events, so no other call may go out either.
  EXPECT_TRUE(server_.requests().empty());
}

// The crash folder belongs to the user while the program runs elevated: files planted there
// under the expected names must not leak, destroy or block anything.
TEST_F(CrashUpload, PlantedCrashFilesTable) {
  namespace fs = std::filesystem;
  const fs::path folder = crashFolder();
  const fs::path secret = logFolder_ / "secret.conf";  // outside the crash folder
  const std::string secretText = "db_password=hunter2\napi_token=s3cr3t\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
    // Whether the report itself still goes out: a planted companion file must not hold back a
    // genuine report, while a planted report is dropped.
    bool reportSent;
  };
  const std::string own = ownReport();
  // Opening a pipe for reading normally blocks until somebody writes, and /dev/zero never ends, so
  // a plain read in those rows would hang the start. The others try to draw in the secret's
  // key=value lines, or 300000 bytes of metadata.
  const Case cases[] = {
      {"pending report is a link to a key=value file",
       [&] { fs::create_symlink(secret, folder / "pending_crash.txt"); }, false},
      {"metadata is a link to a key=value file",
       [&] {
         writeFile(folder / "pending_crash.txt", own);
         fs::create_symlink(secret, folder / "crash_metadata.txt");
       },
       true},
      {"log-file setting is a link to another file",
       [&] {
         writeFile(folder / "pending_crash.txt", own);
         fs::create_symlink(secret, folder / "crash_logfile.txt");
       },
       true},
      {"pending report is a pipe nobody writes to", [&] { ASSERT_EQ(::mkfifo((folder / "pending_crash.txt").c_str(), 0600), 0); }, false},
      {"metadata is a link to an endless device",
       [&] {
         writeFile(folder / "pending_crash.txt", own);
         fs::create_symlink("/dev/zero", folder / "crash_metadata.txt");
       },
       true},
      {"metadata far larger than any report",
       [&] {
         writeFile(folder / "pending_crash.txt", own);
         writeFile(folder / "crash_metadata.txt", "big=" + std::string(300000, 'x') + "\nlater=never read\n");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row begins with an empty crash folder and a fresh secret, so a row that damages
    // something cannot affect the next.
    analytics_test::clearCrashFolder();
    writeFile(secret, secretText);
    c.plant();
    const std::string log = writeLog("velmoran-installer.log", 2);
    const std::size_t before = server_.eventBodies().size();
    const auto events = start(log);
    // start() returns the events of all rows so far; only those after `before` belong to this one.
    const std::vector<nlohmann::json> sent(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
    EXPECT_EQ(sent.size(), c.reportSent ? 1u : 0u);
    const std::vector<std::string> bodies = server_.eventBodies();
    for (std::size_t i = before; i < bodies.size(); ++i) {
      const std::string& body = bodies[i];
      EXPECT_EQ(body.find("hunter2"), std::string::npos);
      EXPECT_EQ(body.find("s3cr3t"), std::string::npos);
      // The report's own cap plus 16 KiB for the other properties and the JSON around them.
      EXPECT_LT(body.size(), PostHog::kMaxCrashFileBytes + 16384) << "metadata is capped like the report";
    }
    for (const auto& event : sent) {
      for (const auto& [key, value] : event.at("properties").items()) {
        if (value.is_string()) {
          // The 300000 characters of "big" have to arrive cut down to this limit, or not at all.
          EXPECT_LE(value.get<std::string>().size(), PostHog::kMaxMetadataValueBytes) << key;
        }
      }
    }
    // The file outside is untouched, and the setting written now is a file of its own.
    EXPECT_EQ(analytics_test::readFile(secret), secretText);
    EXPECT_FALSE(fs::is_symlink(folder / "crash_logfile.txt"));
    EXPECT_EQ(analytics_test::readFile(folder / "crash_logfile.txt"), "path=" + log + "\nmaxLines=100\n");
  }
}

// The crash folder itself a link to a folder of the user's: nothing in it is read, sent,
// deleted or written.
TEST_F(CrashUpload, CrashFolderThatIsALinkIsNeitherReadNorTouched) {
  namespace fs = std::filesystem;
  const fs::path folder = crashFolder();
  const fs::path elsewhere = freshFolder("linked-crash-folder");
  // The executable's path carries the marker too, so a report read through the link would show in
  // the posted body.
  writeFile(elsewhere / "pending_crash.txt", ownReport("/opt/installer-hunter2"));
  writeFile(elsewhere / "crash_metadata.txt", "db_password=hunter2\napi_token=s3cr3t\n");
  writeFile(elsewhere / "crash_logfile.txt", "path=/etc/passwd\nmaxLines=100\n");
  auto listing = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(elsewhere)) files[entry.path().string()] = analytics_test::readFile(entry.path());
    return files;
  };
  const auto before = listing();
  // The real folder has to go first, as a link cannot be created where something already exists.
  fs::remove_all(folder);
  fs::create_directory_symlink(elsewhere, folder);
  const std::string log = writeLog("velmoran-installer.log", 2);
  const std::size_t sentBefore = server_.eventBodies().size();
  {
    // Does not use start(), which expects the crash folder to end up empty: here the files seen
    // through the link have to stay. The block destroys the client before anything is checked.
    PostHog::Client client(analytics_test::loopbackConfig(server_.url()));
    ASSERT_TRUE(client.init());
    client.installCrashHandler(folder.string());
    client.setLogFile(log, 100);
    client.shutdown();
  }
  EXPECT_EQ(server_.eventBodies().size(), sentBefore) << "no report was read through the link";
  for (const std::string& body : server_.eventBodies()) EXPECT_EQ(body.find("hunter2"), std::string::npos);
  // Equal paths and contents also show that setLogFile did not write its setting through the link.
  EXPECT_EQ(listing(), before);
  // Removes only the link. It comes before clearCrashFolder, so that the clean-up does not meet
  // the link and later tests get a real folder.
  fs::remove(folder);
  analytics_test::clearCrashFolder();
}

// A log tail taken from a huge sparse file: only the kept end is read, and the hole's NUL bytes
// are no part of it.
TEST(CrashReportFile, LogTailOfAHugeSparseFileReadsOnlyItsEnd) {
  const analytics_test::AnalyticsEnvironment env;
  const auto log = freshFolder("sparse-log") / "velmoran-installer.log";
  {
    std::ofstream file(log, std::ios::binary);
    file << "[12:00:00] [MAIN] first\n";
    // Moves 4 GiB ahead without writing; the gap reads as NUL bytes. The shift is done in
    // std::streamoff because 4 << 30 does not fit a 32-bit int.
    file.seekp(std::streamoff{4} << 30);
    file << "[12:00:01] [MAIN] after the hole\n[12:00:02] [MAIN] last\n";
  }
  // On Linux, rchar counts the bytes this process has fetched with read calls, so the difference
  // of two values shows how much readLogTail read. The result is 0 if the line is not found.
  auto bytesRead = [] {
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
      if (name == "rchar:") return value;
    }
    return std::uint64_t{0};
  };
  const std::uint64_t before = bytesRead();
  const std::string tail = PostHog::readLogTail(log.string(), 100);
  // Twice the cap leaves room for the small reads of /proc/self/io itself, yet stays far below the
  // file's 4 GiB.
  EXPECT_LT(bytesRead() - before, 2 * PostHog::kMaxLogBytes) << "only the kept end is read";
  EXPECT_EQ(tail.find('\0'), std::string::npos);
  // The first line is missing although 100 lines were asked for: it lies before the hole, outside
  // the end that is kept.
  EXPECT_EQ(tail, "[12:00:01] [MAIN] after the hole\n[12:00:02] [MAIN] last");
}

}  // namespace
