// Pure pieces of the logger: level names, line shapes, colour removal, time stamps, the
// terminal test, the log folder and the VELMORAN_LOG_LEVEL text. No line is written here.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <thread>

#include "src/ae/diagnostics/logger.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"

namespace {

using logger::lvl;
namespace detail = logger::detail;
namespace fs = std::filesystem;

TEST(LoggerLimits, ShippedRotationConstants) {
  // 10 * 1024 * 1024 bytes. The constant and the Settings default are checked separately, so
  // changing just one of them fails.
  EXPECT_EQ(detail::kMaxFileSize, 10485760u);
  // A newly built Settings shows the defaults, whatever names and level this process has set by
  // now.
  const detail::Settings fresh;
  EXPECT_EQ(fresh.max_file_size, 10485760u);
  EXPECT_EQ(fresh.keep, 3u);
  EXPECT_EQ(fresh.base_name, "Unspecified");
  EXPECT_EQ(fresh.min_level, lvl::info);
}

// colour is the escape sequence expected in front of the level name when colour is on; the reset
// sequence after the name is the same for each level.
struct LevelCase {
  lvl level;
  const char* name;
  const char* colour;
};

TEST(LoggerLines, StandardErrorLineShapePerLevel) {
  const LevelCase cases[] = {
      {lvl::trace, "trace", "\x1b[90m"},   {lvl::debug, "debug", "\x1b[36m"},
      {lvl::info, "info", "\x1b[32m"},     {lvl::warn, "warn", "\x1b[33m"},
      {lvl::err, "err", "\x1b[31m"},       {lvl::critical, "critical", "\x1b[1;31m"},
      {static_cast<lvl>(9), "unknown", "\x1b[0m"},
  };
  // Carries its own colour codes to show that the standard error line passes the text through
  // unchanged, even with colour off. Only the level name depends on the flag: warn gives
  // "[\x1b[33mwarn\x1b[0m]" with it and "[warn]" without.
  const std::string text = "[a.cpp:7:f] keep \x1b[35mcolour\x1b[0m here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::format_stderr_line(c.level, "0x7f01", text, true),
              std::string("[VELMORAN|1|18:46] [") + c.colour + c.name + "\x1b[0m] [thread 0x7f01] " + text + "\n");
    EXPECT_EQ(detail::format_stderr_line(c.level, "0x7f01", text, false),
              std::string("[VELMORAN|1|18:46] [") + c.name + "] [thread 0x7f01] " + text + "\n");
  }
}

// Unlike the standard error line, the file line removes escape sequences from the text as well;
// the brackets of the call-site prefix must survive.
TEST(LoggerLines, FileLineStripsColourOnly) {
  EXPECT_EQ(detail::format_file_line("[2026-03-07 09:05:01.004217]", lvl::err, "0xabc",
                                     "[x.cpp:1:g] \x1b[1;31mbad\x1b[0m thing"),
            "[2026-03-07 09:05:01.004217] [err] [thread 0xabc] [x.cpp:1:g] bad thing\n");
}

TEST(LoggerLines, StripAnsiCodes) {
  struct Case {
    std::string in, out;
  };
  // Only an escape byte followed directly by '[' starts a sequence. A lone one is ordinary text,
  // so in "\x1b\x1b[0mX" the first stays and the second opens the sequence that is removed.
  const Case cases[] = {
      {"\x1b[1;31mword", "word"},
      {"a\x1b[38;5;208mb\x1b[0mc", "abc"},
      {"\x1b]not a sequence", "\x1b]not a sequence"},
      {"\x1bX", "\x1bX"},
      {"tail\x1b", "tail\x1b"},
      {"\x1b\x1b[0mX", "\x1bX"},
      {"cut \x1b[12;", "cut "},     // unterminated sequence drops the rest
      {"\x1b[0m\x1b[1m", ""},
      {"plain [brackets] 12", "plain [brackets] 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::strip_ansi_codes(c.in), c.out) << c.in;
}

TEST(LoggerLines, ThreadIdIsLowercaseHexOfPthreadSelf) {
  const std::string id = detail::thread_id_text();
  char expect[64];
  std::snprintf(expect, sizeof expect, "0x%lx", static_cast<unsigned long>(pthread_self()));
  EXPECT_EQ(id, expect);
  std::string other;
  // join() finishes the write to other before it is read. The main thread is still alive
  // meanwhile, so the two pthread handles cannot be equal.
  std::thread([&] { other = detail::thread_id_text(); }).join();
  EXPECT_NE(other, id);
}

class LoggerStampUtc : public ::testing::Test {
 protected:
  // Members are constructed before SetUp runs, so tzset() there already reads UTC. Without it the
  // expected hours would depend on the machine's time zone.
  ScopedEnvironment tz_{"TZ", "UTC"};
  void SetUp() override { ::tzset(); }
  void TearDown() override { ::tzset(); }
};

TEST_F(LoggerStampUtc, StampShape) {
  // The input is microseconds since the epoch: 1772874301 seconds and 4217 microseconds, the
  // latter padded to six digits as 004217.
  EXPECT_EQ(detail::format_time_stamp(1772874301004217), "[2026-03-07 09:05:01.004217]");
  EXPECT_EQ(detail::format_time_stamp(946684799000005), "[1999-12-31 23:59:59.000005]");
  EXPECT_EQ(detail::format_time_stamp(1772874301000000), "[2026-03-07 09:05:01.000000]");
}

TEST_F(LoggerStampUtc, StampReusedWithinTenMillisecondsPerThread) {
  const std::int64_t t0 = 1772874301004217;
  // A new thread starts with an empty stamp cache, so the first call has to build its text from
  // t0.
  std::thread([&] {
    const std::string first = detail::time_stamp_at(t0);
    EXPECT_EQ(first, "[2026-03-07 09:05:01.004217]");
    EXPECT_EQ(detail::time_stamp_at(t0 + 5000), first);
    // 9999 microseconds after the first stamp is still inside the window, so the old text comes
    // back although the clock has moved.
    EXPECT_EQ(detail::time_stamp_at(t0 + 9999), first);
    // Past the window the stamp is rebuilt: 4217 + 15000 gives 019217.
    EXPECT_EQ(detail::time_stamp_at(t0 + 15000), "[2026-03-07 09:05:01.019217]");
    // The window restarts at the rebuild, not at the first stamp.
    EXPECT_EQ(detail::time_stamp_at(t0 + 24000), "[2026-03-07 09:05:01.019217]");
    // Exactly 10000 after the rebuild at 15000, so the limit itself no longer counts as inside the
    // window: 4217 + 25000 gives 029217. The call at 24000 was only 9000 after it and reused the
    // text.
    EXPECT_EQ(detail::time_stamp_at(t0 + 25000), "[2026-03-07 09:05:01.029217]");
  }).join();
  // Another thread keeps its own cache.
  std::thread([&] { EXPECT_EQ(detail::time_stamp_at(t0 + 1), "[2026-03-07 09:05:01.004218]"); }).join();
}

TEST(LoggerTerminal, ColourOnlyOnTerminalWithUsefulTerm) {
  // A pseudo-terminal provides a real terminal descriptor even when the tests run with redirected
  // output. O_NOCTTY keeps it from becoming the controlling terminal.
  const int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(::grantpt(pty), 0);
  ASSERT_EQ(::unlockpt(pty), 0);
  // The other end can be opened only after grantpt and unlockpt have succeeded.
  const int tty = ::open(::ptsname(pty), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);

  struct Case {
    int fd;
    const char* term;
    bool colour;
  };
  // Colour needs both a terminal and a usable TERM. The first four rows vary TERM on the terminal;
  // the last gives a good TERM to a pipe, which must still be refused.
  const Case cases[] = {
      {tty, "xterm-256color", true}, {tty, "dumb", false}, {tty, "", false},
      {tty, nullptr, false},         {pipeFds[1], "xterm", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::terminal_supports_colour(c.fd, c.term), c.colour)
        << "fd " << c.fd << " TERM " << (c.term ? c.term : "(unset)");
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(tty);
  ::close(pty);
}

TEST(LoggerTerminal, PaletteFollowsTerminalTest) {
  // Expectations follow the result this process got, so the test holds in a terminal and with
  // redirected output alike.
  const bool colour = detail::is_terminal_output();
  EXPECT_EQ(logger::palette::orange, colour ? "\x1b[38;5;208m" : "");
  EXPECT_EQ(logger::palette::bold_red, colour ? "\x1b[1;31m" : "");
  EXPECT_EQ(logger::palette::reset, colour ? "\x1b[0m" : "");
}

TEST(LoggerSites, CallSitePrefix) {
  EXPECT_STREQ(detail::file_base_name("/a/b/c/engine.cpp"), "engine.cpp");
  EXPECT_STREQ(detail::file_base_name("engine.cpp"), "engine.cpp");
  // The folder is cut from the path, and the trailing space lets the message follow directly.
  EXPECT_EQ(detail::site_prefix("/x/render.cpp", 42, "Render"), "[render.cpp:42:Render] ");
}

TEST(LoggerFolders, RoamingBaseFollowsEnvironment) {
  testsupport::ScratchFolder tmp("velmoran_diag");
  // Gives the last row, with neither variable set, a known temporary folder to fall back on.
  ScopedEnvironment tmpdir("TMPDIR", tmp.path().c_str());
  struct Case {
    const char* xdg;  // null: unset
    const char* home;
    fs::path expect;
  };
  // An absolute XDG_DATA_HOME wins even without HOME. An empty or relative one counts as unset,
  // which leads to .local/share under HOME.
  const Case cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/dir", "/home/u", "/home/u/.local/share"},
      {"/data/xdg", nullptr, "/data/xdg"},
      {nullptr, nullptr, tmp.path()},
  };
  for (const auto& c : cases) {
    ScopedEnvironment env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(detail::roaming_base(), c.expect) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(LoggerFolders, PathsAndFolderCreation) {
  testsupport::ScratchFolder tmp("velmoran_diag");
  ScopedEnvironment env;
  env.set("TMPDIR", tmp.path().c_str());
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", nullptr);
  // The settings are shared by the whole process, so they are saved here and put back at the end.
  // Otherwise later tests would log to this scratch folder's names, and the check for "Quorbalt"
  // in the next test would fail.
  const detail::Settings saved = detail::settings_copy();
  logger::set_folder("Quorbalt/nested");
  logger::set_log_base("Velmoran");

  // Without HOME the folder is made under the temporary folder, parents included.
  EXPECT_EQ(detail::logs_dir(), tmp.path() / "Quorbalt/nested");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "Quorbalt/nested"));
  EXPECT_EQ(detail::log_path(), tmp.path() / "Quorbalt/nested/Velmoran.log");
  // The number goes between base name and extension, so rotated files keep the .log ending.
  EXPECT_EQ(detail::log_path_rotated(0), tmp.path() / "Quorbalt/nested/Velmoran.0.log");
  EXPECT_EQ(detail::log_path_rotated(12), tmp.path() / "Quorbalt/nested/Velmoran.12.log");

  logger::set_folder(saved.folder);
  logger::set_log_base(saved.base_name);
}

// The shared test main names the log as global set-up does before any test runs, so every test
// that reads the plug-in's log reads the file its lines go to, whichever test logged first.
TEST(LoggerFolders, TestProgramsNameTheLogAsGlobalSetUpDoes) {
  // Reads the live settings, so it also depends on earlier tests having restored the names they
  // changed.
  const detail::Settings s = detail::settings_copy();
  EXPECT_EQ(s.folder, "Quorbalt");
  EXPECT_EQ(s.base_name, "Velmoran");
}

TEST(LoggerEnvLevel, ParsesOnlyTheListedNames) {
  struct Case {
    const char* text;
    std::optional<lvl> level;
  };
  // Matching is exact: upper case, a leading space or a number is refused. "critical" is refused
  // too, although lvl has that level. nullopt means no valid choice, which differs from the valid
  // "off".
  const Case cases[] = {
      {"trace", lvl::trace}, {"debug", lvl::debug},   {"info", lvl::info},     {"warn", lvl::warn},
      {"err", lvl::err},     {"off", lvl::off},       {"critical", std::nullopt}, {"error", std::nullopt},
      {"TRACE", std::nullopt}, {" info", std::nullopt}, {"2", std::nullopt},     {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::parse_env_level(c.text), c.level) << (c.text ? c.text : "(null)");
}

TEST(LoggerEnvLevel, ApplySetsOrLeavesTheMinimum) {
  // The minimum level is process-wide, so it is restored after the loop.
  const lvl saved = detail::settings_copy().min_level;
  struct Case {
    const char* env;  // null: unset
    lvl expect;
  };
  const Case cases[] = {
      {"debug", lvl::debug}, {"off", lvl::off}, {"critical", lvl::info}, {"bogus", lvl::info}, {nullptr, lvl::info},
  };
  for (const auto& c : cases) {
    // Starting each row from info makes "left alone" visible. Without this, the "off" row would
    // carry over and the "critical" row after it would find off instead of info.
    logger::set_min_level(lvl::info);
    ScopedEnvironment env("VELMORAN_LOG_LEVEL", c.env);
    logger::apply_env_level();
    EXPECT_EQ(detail::settings_copy().min_level, c.expect) << (c.env ? c.env : "(unset)");
  }
  logger::set_min_level(saved);
}

}  // namespace
