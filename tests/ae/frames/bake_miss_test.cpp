// Every way a read misses, the line it logs, and the process's budget of twelve such lines.
// Lines go through the logger, so each scenario runs in a forked child whose standard error
// the parent reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/ae/diagnostics/logger.h"
#include "tests/ae/frames/bake_fixture.h"

namespace {

using namespace baketest;
namespace bake = smoke::bake;

constexpr uint64_t kBakeId = 0xbeef;
constexpr uint64_t kKey = 0xc0ffee;

class BakeMisses : public BakeFiles {
 protected:
  fs::path err_ = scratch_ / "stderr.txt";

  // Runs fn in a child logging at debug level from a fresh budget; returns the text of each
  // miss line from its "[BAKE]" on, and the whole lines in `whole`.
  std::vector<std::string> missLines(const std::function<void()>& fn, std::vector<std::string>* whole = nullptr) {
    const int status = testsupport::runInChild(
        [&] {
          logger::set_min_level(logger::lvl::debug);
          bake::detail::resetMissLogBudgetForTest();
          fn();
        },
        err_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::vector<std::string> out;
    for (const std::string& line : testsupport::readLines(err_)) {
      const auto at = line.find("[BAKE] read MISS");
      if (at == std::string::npos) continue;
      out.push_back(line.substr(at));
      if (whole) whole->push_back(line);
    }
    return out;
  }
};

TEST_F(BakeMisses, EachReasonIsReportedWithWhatWasWantedAndWhatWasStored) {
  const Image px = patternImage(4, 2, 8, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;  // empty: no file at all
    int32_t w, h, bpp;
    std::string line;
  };
  const std::string want = "  bakeId=beef  want{key=c0ffee w=4 h=2 bpp=8}";
  const std::vector<uint8_t> header20 = [&] {
    auto b = fileBytes("1FVB", bake::kVersion, 4, 2, 8, 0, kKey, px);
    b.resize(20);
    return b;
  }();
  const std::vector<Case> cases = {
      {"no file", {}, 4, 2, 8, "[BAKE] read MISS f=0 (no-file)" + want},
      {"short header", header20, 4, 2, 8, "[BAKE] read MISS f=1 (short-header)" + want},
      {"wrong magic", fileBytes("VBF1", 1, 4, 2, 8, 2, kKey, px), 4, 2, 8,
       "[BAKE] read MISS f=2 (bad-magic)" + want + "  stored{key=c0ffee w=4 h=2 bpp=8}"},
      // Version 1 frames hold premultiplied colour: served, they would darken every composite.
      {"a version 1 (premultiplied) frame", fileBytes("1FVB", 1, 4, 2, 8, 3, kKey, px), 4, 2, 8,
       "[BAKE] read MISS f=3 (bad-magic)" + want + "  stored{key=c0ffee w=4 h=2 bpp=8}"},
      {"other width", fileBytes("1FVB", bake::kVersion, 5, 2, 8, 4, kKey, px), 4, 2, 8,
       "[BAKE] read MISS f=4 (dims/format)" + want + "  stored{key=c0ffee w=5 h=2 bpp=8}"},
      {"other height", fileBytes("1FVB", bake::kVersion, 4, 3, 8, 5, kKey, px), 4, 2, 8,
       "[BAKE] read MISS f=5 (dims/format)" + want + "  stored{key=c0ffee w=4 h=3 bpp=8}"},
      {"a 16-bit bake asked for at 8 bits", fileBytes("1FVB", bake::kVersion, 4, 2, 8, 6, kKey, px), 4, 2, 4,
       "[BAKE] read MISS f=6 (dims/format)  bakeId=beef  want{key=c0ffee w=4 h=2 bpp=4}"
       "  stored{key=c0ffee w=4 h=2 bpp=8}"},
      {"other key", fileBytes("1FVB", bake::kVersion, 4, 2, 8, 7, 0xdead, px), 4, 2, 8,
       "[BAKE] read MISS f=7 (key)" + want + "  stored{key=dead w=4 h=2 bpp=8}"},
      {"a later version", fileBytes("1FVB", bake::kVersion + 1, 4, 2, 8, 8, kKey, px), 4, 2, 8,
       "[BAKE] read MISS f=8 (bad-magic)" + want + "  stored{key=c0ffee w=4 h=2 bpp=8}"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (!cases[i].file.empty()) writeBytes(bake::framePath(kBakeId, static_cast<int32_t>(i)), cases[i].file);

  std::vector<std::string> whole;
  const auto lines = missLines(
      [&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
          const Case& c = cases[i];
          if (load(kBakeId, static_cast<int32_t>(i), kKey, c.w, c.h, c.bpp).first) ::_exit(10 + static_cast<int>(i));
        }
      },
      &whole);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].line) << cases[i].name;
  EXPECT_NE(whole[0].find("[debug]"), std::string::npos);
  EXPECT_NE(whole[0].find("[bake_cache.cpp:"), std::string::npos) << "source-location prefix";
}

// What the render tells the user rests on this: a file that is not whole is damaged whatever
// else it differs in; a whole one of another version is old; a whole one of other inputs, size
// or depth is stale.
TEST_F(BakeMisses, EachMissSaysWhyForTheRender) {
  using bake::ReadMiss;
  const Image px = patternImage(4, 2, 8, 0);
  const Image wider = patternImage(5, 2, 8, 0);
  const uint32_t v = bake::kVersion;
  const auto cut = [](std::vector<uint8_t> b, std::size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  const auto longer = [](std::vector<uint8_t> b) {
    b.push_back(0);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;  // empty: no file at all
    ReadMiss why;
  };
  const std::vector<Case> cases = {
      {"no file", {}, ReadMiss::kNoFile},
      {"short header", cut(fileBytes("1FVB", v, 4, 2, 8, 1, kKey, px), 32 + 64 - 20), ReadMiss::kDamaged},
      {"wrong magic", fileBytes("VBF1", v, 4, 2, 8, 2, kKey, px), ReadMiss::kDamaged},
      {"short body", cut(fileBytes("1FVB", v, 4, 2, 8, 3, kKey, px), 1), ReadMiss::kDamaged},
      {"trailing bytes", longer(fileBytes("1FVB", v, 4, 2, 8, 4, kKey, px)), ReadMiss::kDamaged},
      {"short body and another key", cut(fileBytes("1FVB", v, 4, 2, 8, 5, 0xdead, px), 1), ReadMiss::kDamaged},
      {"header of a wider frame over these rows", fileBytes("1FVB", v, 5, 2, 8, 6, kKey, px), ReadMiss::kDamaged},
      {"another version", fileBytes("1FVB", v + 1, 4, 2, 8, 7, kKey, px), ReadMiss::kOtherFormat},
      {"another key", fileBytes("1FVB", v, 4, 2, 8, 8, 0xdead, px), ReadMiss::kStale},
      {"a wider frame", fileBytes("1FVB", v, 5, 2, 8, 9, kKey, wider), ReadMiss::kStale},
      {"whole and current", fileBytes("1FVB", v, 4, 2, 8, 10, kKey, px), ReadMiss::kNone},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (!c.file.empty()) writeBytes(bake::framePath(kBakeId, static_cast<int32_t>(i)), c.file);
    Image dst = filledImage(4, 2, 8, 0);
    ReadMiss why = ReadMiss::kBadRequest;
    const bool served = bake::tryLoadFrame(kBakeId, static_cast<int32_t>(i), kKey, 4, 2, 8, dst.bytes.data(), 32, &why);
    EXPECT_EQ(served, c.why == ReadMiss::kNone) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
  ReadMiss why = ReadMiss::kNone;
  EXPECT_FALSE(bake::tryLoadFrame(kBakeId, 10, kKey, 4, 2, 8, nullptr, 32, &why));
  EXPECT_EQ(why, ReadMiss::kBadRequest);
}

TEST_F(BakeMisses, FilesOfAnotherSizeMissWithTheirReasonAndBadRequestsWithoutALine) {
  const Image px = patternImage(4, 2, 4, 0);
  auto torn = fileBytes("1FVB", bake::kVersion, 4, 2, 4, 0, kKey, px);
  torn.pop_back();
  writeBytes(bake::framePath(kBakeId, 0), torn);
  auto longer = fileBytes("1FVB", bake::kVersion, 4, 2, 4, 2, kKey, px);
  longer.push_back(0);
  writeBytes(bake::framePath(kBakeId, 2), longer);
  ASSERT_TRUE(write(kBakeId, 1, kKey, px));

  const auto lines = missLines([&] {
    int served = 0;
    served += load(kBakeId, 0, kKey, 4, 2, 4).first;  // one byte short of the last row
    served += load(kBakeId, 2, kKey, 4, 2, 4).first;  // one byte after the last row
    Image dst = filledImage(4, 2, 4, 0);
    served += bake::tryLoadFrame(kBakeId, 1, kKey, 4, 2, 4, nullptr, 16);
    served += bake::tryLoadFrame(kBakeId, 1, kKey, 0, 2, 4, dst.bytes.data(), 16);
    served += bake::tryLoadFrame(kBakeId, 1, kKey, 4, -2, 4, dst.bytes.data(), 16);
    served += bake::tryLoadFrame(kBakeId, 1, kKey, 4, 2, 0, dst.bytes.data(), 16);
    if (served != 0) ::_exit(3);
  });
  const std::string tail = "  bakeId=beef  want{key=c0ffee w=4 h=2 bpp=4}  stored{key=c0ffee w=4 h=2 bpp=4}";
  EXPECT_EQ(lines, (std::vector<std::string>{"[BAKE] read MISS f=0 (size)" + tail, "[BAKE] read MISS f=2 (size)" + tail}));
}

// A pipe (or any file that is not a regular one) at a frame's name would block a plain open
// until a writer came: the read misses at once instead.
TEST_F(BakeMisses, APipeAtAFramesNameMissesAtOnce) {
  const fs::path pipe = bake::framePath(kBakeId, 0);
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directories(bake::framePath(kBakeId, 1));  // a folder in a frame's place
  const auto lines = missLines([&] {
    ::alarm(20);  // a blocked open ends the child, and the test fails on its status
    if (load(kBakeId, 0, kKey, 4, 2, 4).first || load(kBakeId, 1, kKey, 4, 2, 4).first) ::_exit(3);
  });
  const std::string tail = "  bakeId=beef  want{key=c0ffee w=4 h=2 bpp=4}";
  EXPECT_EQ(lines, (std::vector<std::string>{"[BAKE] read MISS f=0 (not-a-file)" + tail,
                                             "[BAKE] read MISS f=1 (not-a-file)" + tail}));
}

TEST_F(BakeMisses, OnlyTheFirstTwelveMissesOfAProcessAreLogged) {
  const auto lines = missLines([&] {
    for (int32_t f = 0; f < 20; ++f) load(kBakeId, f, kKey, 2, 2, 4);
  });
  ASSERT_EQ(lines.size(), 12u);
  for (int32_t f = 0; f < 12; ++f)
    EXPECT_EQ(lines[f].rfind("[BAKE] read MISS f=" + std::to_string(f) + " (no-file)", 0), 0u) << lines[f];
}

TEST_F(BakeMisses, AHitSpendsNoBudget) {
  ASSERT_TRUE(write(kBakeId, 0, kKey, filledImage(2, 2, 4, 1)));
  const auto lines = missLines([&] {
    for (int i = 0; i < 30; ++i)
      if (!load(kBakeId, 0, kKey, 2, 2, 4).first) ::_exit(4);
    for (int32_t f = 1; f <= 13; ++f) load(kBakeId, f, kKey, 2, 2, 4);
  });
  EXPECT_EQ(lines.size(), 12u);
}

}  // namespace
