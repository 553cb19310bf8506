// The effect's standard error as velmoran-host shows it: problems apart from info lines, the
// summary of a run, and the composition ids and project path that keep bakes apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ae/cli/messages.h"
#include "platform/ae/host/scene_file.h"
#include "tests/support/test_run.h"

namespace {

using aehost::EffectLine;

// Each case is one whole line with the kind it must get and, for a problem, the message left once
// the leading tags are taken off.
TEST(EffectMessages, LinesAreSortedByTheirLevel) {
  struct Case {
    std::string line;
    EffectLine::Kind kind;
    std::string text;
  };
  // Stands before the level in each of the effect's own lines. A line without it, or with it but
  // no level after it, is of kind kOther.
  const std::string tag = "[VELMORAN|1|18:46] ";
  const Case cases[] = {
      {tag + "[warn] [thread 0x7f] [vdb_feed.cpp:138:feedVdbSlot] [VDB] slot 0 load failed: a.nvdb (bad magic)",
       EffectLine::Kind::kProblem, "slot 0 load failed: a.nvdb (bad magic)"},
      {tag + "[err] [thread 12] [FS-LIVE] live session unavailable", EffectLine::Kind::kProblem,
       "live session unavailable"},
      // The tags sort the log; the screen shows the message. Brackets of the message stay.
      {tag + "[warn] [thread 1] [a.cpp:1:f] [MESH] [BAKE] Emitter 2 could not read [x].glb", EffectLine::Kind::kProblem,
       "Emitter 2 could not read [x].glb"},
      {tag + "[warn] [thread 1] [note] lower-case brackets are the message's", EffectLine::Kind::kProblem,
       "[note] lower-case brackets are the message's"},
      {tag + "[critical] [thread 1] out of memory", EffectLine::Kind::kProblem, "out of memory"},
      {tag + "[info] [thread 1] [BAKE] f=0 no bake -> rendering live", EffectLine::Kind::kInfo, ""},
      {tag + "[debug] [thread 1] x", EffectLine::Kind::kInfo, ""},
      {tag + "[info] [thread 1] [render_frame.cpp:240:mapSceneColor] [PROGRESS] frame 3 is still rendering",
       EffectLine::Kind::kProgress, ""},
      {tag + "[debug] [thread 1] [PROGRESS] only info lines report progress", EffectLine::Kind::kInfo, ""},
      {"MESA: warning: something of the driver", EffectLine::Kind::kOther, ""},
      {tag + "no level here", EffectLine::Kind::kOther, ""},
  };
  for (const Case& c : cases) {
    const EffectLine l = aehost::classifyLine(c.line);
    EXPECT_EQ(l.kind, c.kind) << c.line;
    // Text is compared for problems only, so the empty strings in the other cases are placeholders
    // and say nothing about what the text holds.
    if (c.kind == EffectLine::Kind::kProblem) {
      EXPECT_EQ(l.text, c.text) << c.line;
    }
  }
}

// Standard error is taken while the messages read it; what they pass on goes to the original,
// here a file.
TEST(EffectMessages, ProblemsAreShownAndSummedUpAndInfoLinesOnlyWhenVerbose) {
  // The same lines are sent in both modes. Many checks below compare "was found" with `verbose`,
  // so one line demands the text in one mode and its absence in the other.
  for (bool verbose : {false, true}) {
    std::string pattern = (testsupport::temporaryFolder() / "velmoran-messages-XXXXXX").string();
    char* path = pattern.data();
    // mkstemp writes the chosen name into the buffer, so `path` has to point into the string
    // itself; it is used again to remove the file.
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    // Standard error is pointed at the file before the messages object exists, because that object
    // passes lines on to whatever standard error was when it took over. The saved descriptor is
    // put back after the object is gone.
    const int saved = ::dup(2);
    ::dup2(file, 2);
    std::vector<aehost::Problem> problems;
    std::string summary;
    {
      aehost::EffectMessages messages(verbose);
      std::fprintf(stderr, "[VELMORAN|1|18:46] [warn] [thread 1] device limits lowered\n");
      std::fprintf(stderr, "[VELMORAN|1|18:46] [info] [thread 1] set-up done\n");
      std::fprintf(stderr, "[VELMORAN|1|18:46] [info] [thread 1] [a.cpp:1:f] [PROGRESS] compiling kernels\n");
      // Splits set-up from the run: the warning before it is shown but left out of problems() and
      // the summary.
      messages.countFromHere();
      // One write of two lines. The indented second line has no tag of its own and shares the fate
      // of the info line above it.
      std::fprintf(stderr, "[VELMORAN|1|18:46] [info] [thread 1] timings of frame 0:\n    gpu-dispatch 12 ms\n");
      // Three warnings that differ only in the number after @t=, which must be taken as one
      // problem.
      for (int f = 0; f < 3; ++f)
        std::fprintf(stderr, "[VELMORAN|1|18:46] [warn] [thread 1] [MESH] slot 0 sample FAILED: /m.glb @t=%d\n", f);
      std::fprintf(stderr, "[VELMORAN|1|18:46] [err] [thread 1] Render failed: no device\n");
      std::fprintf(stderr, "a line of someone else");  // without its newline
      // Everything written so far has to be read before the results are taken, including the last
      // line, which has no newline to end it.
      messages.stop();
      problems = messages.problems();
      summary = messages.summary();
    }
    ::dup2(saved, 2);
    ::close(saved);
    std::string shown(4096, '\0');
    // Reads from offset 0 whatever the file position is after the writes. Output beyond the 4096
    // bytes of the buffer would be cut off.
    shown.resize(static_cast<std::size_t>(::pread(file, shown.data(), shown.size(), 0)));
    ::close(file);
    ::unlink(path);

    // Four problem lines were written after countFromHere(): three repeats that merge and the
    // render failure.
    ASSERT_EQ(problems.size(), 2u) << "set-up's warning is not the run's; one met at every frame counts once";
    // A merged problem keeps the text of its first line, hence @t=0.
    EXPECT_EQ(problems[0].text, "slot 0 sample FAILED: /m.glb @t=0");
    EXPECT_EQ(problems[0].count, 3u);
    EXPECT_EQ(problems[1].text, "Render failed: no device");
    EXPECT_EQ(shown.find("set-up done") != std::string::npos, verbose);
    // The newline in front pins the text to the start of a line, so a prefix left before the
    // message would fail the check.
    EXPECT_NE(shown.find(verbose ? "\n[info] [thread 1] [a.cpp:1:f] [PROGRESS] compiling kernels\n" : "\ncompiling kernels\n"),
              std::string::npos)
        << "progress lines always show, as their message alone unless verbose\n" << shown;
    EXPECT_EQ(shown.find("18:46"), std::string::npos) << "the build tag reads like a clock time\n" << shown;
    // The level, thread and source site are the log file's; a user reads the message.
    EXPECT_NE(shown.find(verbose ? "\n[warn] [thread 1] [MESH] slot 0 sample FAILED: /m.glb @t=2\n"
                                 : "\nslot 0 sample FAILED: /m.glb @t=0\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find(verbose ? "\n[err] [thread 1] Render failed: no device\n" : "\nRender failed: no device\n"),
              std::string::npos)
        << shown;
    // This is the first line of the output and has no newline before it, so one is put in front to
    // allow the same search as above.
    EXPECT_NE(("\n" + shown).find(verbose ? "\n[warn] [thread 1] device limits lowered\n" : "\ndevice limits lowered\n"),
              std::string::npos)
        << shown;
    for (const char* prefix : {"[warn]", "[err]", "[thread"})
      EXPECT_EQ(shown.find(prefix) != std::string::npos, verbose) << prefix << "\n" << shown;
    EXPECT_EQ(shown.find("gpu-dispatch") != std::string::npos, verbose) << "a hidden line's continuation too";
    EXPECT_NE(shown.find("device limits lowered"), std::string::npos) << "set-up warnings are shown";
    EXPECT_EQ(shown.find("count from here"), std::string::npos);
    EXPECT_EQ(shown.find("@t=2") != std::string::npos, verbose)
        << "a warning is shown when first met, its repeats are counted (verbose shows every line)\n" << shown;
    EXPECT_NE(shown.find("a line of someone else"), std::string::npos);
    EXPECT_NE(summary.find("2 problems"), std::string::npos) << summary;
    // The merged line gives the range of the changing number, 0-2, and then how often the problem
    // was met.
    EXPECT_NE(summary.find("  slot 0 sample FAILED: /m.glb @t=0-2  (3 times)\n"), std::string::npos) << summary;
  }
}

// What the host shows of the effect's warnings while it runs, and the summary of the run.
struct Shown {
  std::string screen, summary;
};

// Runs `lines` through a messages object that is not verbose and counts from the start, with
// standard error sent to a temporary file meanwhile. If that file cannot be made both strings are
// empty, and a test that looks for text in them fails.
Shown showWhileCounting(const std::vector<std::string>& lines) {
  std::string pattern = (testsupport::temporaryFolder() / "velmoran-messages-XXXXXX").string();
  const int file = ::mkstemp(pattern.data());
  if (file < 0) return {};
  const int saved = ::dup(2);
  ::dup2(file, 2);
  Shown out;
  {
    aehost::EffectMessages messages(false);
    messages.countFromHere();
    // The line is passed as an argument and not as the format, so a percent sign in it is printed
    // as it is.
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    messages.stop();
    out.summary = messages.summary();
  }
  ::dup2(saved, 2);
  ::close(saved);
  out.screen.resize(1 << 16);
  // The string is first made large enough for 64 KiB and then cut to the number of bytes read.
  out.screen.resize(static_cast<std::size_t>(::pread(file, out.screen.data(), out.screen.size(), 0)));
  ::close(file);
  ::unlink(pattern.c_str());
  return out;
}

// Counts without overlap, as each search starts behind the last hit: "aa" is found twice in
// "aaaa". `part` must not be empty, or the search would not move on.
std::size_t occurrencesOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Three warnings are repeated with changing frame numbers: one with the number in mid-sentence,
// one near its start and one before a bracketed reason. All three must be recognised as repeats.
TEST(EffectMessages, AWarningOfEveryFrameIsShownOnceAndTheSummaryNamesItsFrames) {
  const std::string warn = "[VELMORAN|1|18:46] [warn] [thread 1] [vdb_feed.cpp:1:f] ";
  std::vector<std::string> lines;
  for (int f = 0; f < 6; ++f)
    lines.push_back(warn + "[VDB] Emitter 1 load failed at frame " + std::to_string(f) + ": /v/missing.nvdb (no such file)");
  // Frames 2 to 6 make five warnings. The indented line follows the one for frame 6, which is a
  // hidden repeat, so it must be hidden with it.
  for (int f = 2; f < 7; ++f) {
    lines.push_back(warn + "frame " + std::to_string(f) + " cannot be served from the bake and renders live: damaged");
    if (f == 6) lines.push_back("    (further frames missing from the bake are not reported until the next bake)");
  }
  // Leaves a gap after frame 6, so the summary has to say "2-6, 9" and count six, not stretch the
  // range to 2-9.
  lines.push_back(warn + "frame 9 cannot be served from the bake and renders live: damaged");
  for (int f = 0; f < 6; ++f)
    lines.push_back(warn + "[MESH] Emitter 1 could not read its model file /m/gone.glb at frame " + std::to_string(f) +
                    " (no such file; looked for in /m)");
  const Shown shown = showWhileCounting(lines);
  // The summary never names one frame beside all of them.
  EXPECT_NE(shown.summary.find("  Emitter 1 could not read its model file /m/gone.glb at frames 0-5 (no such file; "
                               "looked for in /m)  (6 times)\n"),
            std::string::npos)
      << shown.summary;
  // The closing newline is part of the search, so the count also covers the end of the message.
  EXPECT_EQ(occurrencesOf(shown.screen, "Emitter 1 load failed at frame 0: /v/missing.nvdb (no such file)\n"), 1u)
      << shown.screen;
  EXPECT_EQ(occurrencesOf(shown.screen, "cannot be served from the bake"), 1u) << shown.screen;
  // The single warning shown is the first one met, with its own frame number; ranges appear in the
  // summary.
  EXPECT_NE(shown.screen.find("\nframe 2 cannot be served"), std::string::npos) << shown.screen;
  EXPECT_EQ(shown.screen.find("further frames"), std::string::npos) << "a hidden repeat's continuation is hidden\n"
                                                                    << shown.screen;
  EXPECT_EQ(shown.screen.find("[VDB]"), std::string::npos) << shown.screen;
  EXPECT_NE(shown.summary.find("  Emitter 1 load failed at frames 0-5: /v/missing.nvdb (no such file)  (6 times)\n"),
            std::string::npos)
      << shown.summary;
  EXPECT_NE(shown.summary.find("  frames 2-6, 9 cannot be served from the bake and renders live: damaged  (6 times)\n"),
            std::string::npos)
      << shown.summary;
}

// Nothing is written between construction and stop(), so the summary must be an empty string and
// not a line reporting zero problems.
TEST(EffectMessages, ARunWithoutProblemsHasNoSummary) {
  aehost::EffectMessages messages(false);
  messages.stop();
  EXPECT_TRUE(messages.summary().empty());
}

TEST(CompositionIds, EachFileHasItsOwnDefaultId) {
  // Both files are called comp.json, so the id has to depend on the folder as well as the name.
  const int32_t a = aehost::defaultCompositionId("/shots/a/comp.json");
  const int32_t b = aehost::defaultCompositionId("/shots/b/comp.json");
  EXPECT_NE(a, b);
  EXPECT_GE(a, 1);
  EXPECT_GE(b, 1);
  // The path goes up and back into the same folder, so it must be reduced to its plain form before
  // the id is made from it.
  EXPECT_EQ(a, aehost::defaultCompositionId("/shots/a/../a/comp.json")) << "one file, one id";
}

}  // namespace
