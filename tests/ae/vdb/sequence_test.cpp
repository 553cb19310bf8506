// Detection of numbered series of volume files and loading their frames.
#include <gtest/gtest.h>

#include <filesystem>

#include "src/ae/vdb/nanovdb_sequence.h"
#include "tests/support/nvdb_writer.h"
#include "tests/support/scratch_folder.h"

using namespace nvdbw;
namespace fs = std::filesystem;

namespace {

// These tests fill a scratch folder with files, hand one path to nanovdb_detect_sequence and
// compare the series it reports with the names on disk. Detection goes by file name alone, so four
// placeholder bytes are enough for most cases. Contents matter only once
// nanovdb_load_sequence_frame opens an entry by its index, which is a position in the sorted list
// and not a frame number. framesOf and namesOf flatten the entries for comparison.
void touch(const fs::path& p, const std::vector<uint8_t>& bytes = {1, 2, 3, 4}) { writeFile(p, bytes); }

// Entry order is kept, so comparing the result also checks the sorting.
std::vector<int32_t> framesOf(const NanoVdbSequence& s) {
  std::vector<int32_t> f;
  for (const auto& e : s.entries) f.push_back(e.frame);
  return f;
}

std::vector<std::string> namesOf(const NanoVdbSequence& s) {
  std::vector<std::string> n;
  for (const auto& e : s.entries) n.push_back(fs::path(e.path).filename().string());
  return n;
}

void expectEmpty(const NanoVdbSequence& s) {
  EXPECT_TRUE(s.entries.empty());
  EXPECT_TRUE(s.prefix.empty());
  EXPECT_TRUE(s.extension.empty());
  EXPECT_EQ(s.digits, 0);
}

}  // namespace

TEST(NanoVdbSequence, SiblingsMatchIgnoringCaseAndWidth) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  // Frame 12 joins although its number is two digits wide. The .bak ending, the letter before 5,
  // the missing number, the other prefix and the other extension each keep a file out.
  for (const char* n : {"smoke_0001.nvdb", "smoke_0002.nvdb", "SMOKE_0003.NVDB", "smoke_0004.nvdb.bak", "smoke_12.nvdb",
                        "smoke_x5.nvdb", "smoke_.nvdb", "fire_0001.nvdb", "smoke_0006.vdb"})
    touch(dir / n);
  fs::create_directory(dir / "smoke_0007.nvdb");  // a folder is no frame
  // A link to a regular file does count, and its frame comes from the link's own name: 20, not the
  // target's 2.
  fs::create_symlink(dir / "smoke_0002.nvdb", dir / "smoke_0020.nvdb");

  const NanoVdbSequence s = nanovdb_detect_sequence((dir / "smoke_0001.nvdb").string());
  EXPECT_EQ(framesOf(s), (std::vector<int32_t>{1, 2, 3, 12, 20}));
  EXPECT_EQ(s.prefix, "smoke_");
  EXPECT_EQ(s.extension, ".nvdb");
  // The width is that of the queried name, "0001", even though smoke_12 is shorter.
  EXPECT_EQ(s.digits, 4);
  EXPECT_EQ(s.entries[2].path, (dir / "SMOKE_0003.NVDB").string());

  // Detected from an upper-case member, the prefix and extension keep that file's case.
  const NanoVdbSequence u = nanovdb_detect_sequence((dir / "SMOKE_0003.NVDB").string());
  EXPECT_EQ(framesOf(u), framesOf(s));
  EXPECT_EQ(u.prefix, "SMOKE_");
  EXPECT_EQ(u.extension, ".NVDB");
}

TEST(NanoVdbSequence, NoSeriesGivesTheEmptySequence) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  // Two numbered .txt files still make no series, and lone_0005 has no sibling. 12345678901 does
  // not fit the int32_t frame, so big_12 does not help when the oversized name is the one queried.
  for (const char* n :
       {"smoke.nvdb", "lone_0005.nvdb", "notes_1.txt", "notes_2.txt", "big_12345678901.nvdb", "big_12.nvdb", "a1.nvdb"})
    touch(dir / n);
  for (const char* n : {"smoke.nvdb", "lone_0005.nvdb", "notes_1.txt", "big_12345678901.nvdb", "absent_0001.nvdb"}) {
    SCOPED_TRACE(n);
    expectEmpty(nanovdb_detect_sequence((dir / n).string()));
  }
  expectEmpty(nanovdb_detect_sequence(""));
  expectEmpty(nanovdb_detect_sequence("a1.nvdb"));  // not in the working folder
}

TEST(NanoVdbSequence, OversizedSiblingNumbersAreSkipped) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  for (const char* n :
       {"big_12.nvdb", "big_13.nvdb", "big_12345678901.nvdb", "big_2147483647.nvdb", "big_2147483648.nvdb"})
    touch(dir / n);
  const NanoVdbSequence s = nanovdb_detect_sequence((dir / "big_12.nvdb").string());
  // 2147483647 is the largest int32_t and stays; 2147483648 is one too many and is dropped without
  // spoiling the series.
  EXPECT_EQ(framesOf(s), (std::vector<int32_t>{12, 13, 2147483647}));
  EXPECT_EQ(s.digits, 2);
}

TEST(NanoVdbSequence, VdbSeriesIsFoundButItsFilesAreRefused) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  touch(dir / "cloud12.vdb", std::vector<uint8_t>(40, 0x41));
  touch(dir / "cloud13.vdb", std::vector<uint8_t>(40, 0x41));
  const NanoVdbSequence s = nanovdb_detect_sequence((dir / "cloud13.vdb").string());
  // Queried from the last member, the series still begins at 12, so lower numbers are searched
  // too.
  EXPECT_EQ(framesOf(s), (std::vector<int32_t>{12, 13}));
  EXPECT_EQ(s.prefix, "cloud");
  EXPECT_EQ(s.extension, ".vdb");
  NanoVdbGrid g;
  char msg[80];
  EXPECT_FALSE(nanovdb_load_sequence_frame(s, 0, g, msg, sizeof msg));
  EXPECT_STREQ(msg, "not a NanoVDB file");
}

TEST(NanoVdbSequence, EqualFramesAreOrderedByName) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  // Created in an order that differs from the name order.
  for (const char* n : {"smoke_0007.nvdb", "smoke_7.nvdb", "smoke_07.nvdb", "smoke_8.nvdb", "smoke_6.nvdb"})
    touch(dir / n);
  const NanoVdbSequence s = nanovdb_detect_sequence((dir / "smoke_8.nvdb").string());
  EXPECT_EQ(framesOf(s), (std::vector<int32_t>{6, 7, 7, 7, 8}));
  // Equal frames fall back to comparing characters: after "smoke_", "0007" precedes "07" because
  // '0' < '7' in the second place, and both precede "7".
  EXPECT_EQ(namesOf(s), (std::vector<std::string>{"smoke_6.nvdb", "smoke_0007.nvdb", "smoke_07.nvdb", "smoke_7.nvdb",
                                                  "smoke_8.nvdb"}));
}

TEST(NanoVdbSequence, FramesLoadTheirOwnFiles) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  // Each file holds a grid built from its own number, so a mix-up between frames shows in the
  // bytes.
  for (int f : {3, 1, 2}) writeFile(dir / ("puff_" + std::to_string(f) + ".nvdb"), segment({simpleGrid("density", f)}));
  const NanoVdbSequence s = nanovdb_detect_sequence((dir / "puff_2.nvdb").string());
  // The loop below indexes three entries, so a wrong count must stop the test here.
  ASSERT_EQ(s.entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    NanoVdbGrid g;
    char msg[80];
    ASSERT_TRUE(nanovdb_load_sequence_frame(s, i, g, msg, sizeof msg)) << msg;
    EXPECT_EQ(g.path, s.entries[i].path);
    // Index 0 is frame 1, hence i + 1.
    EXPECT_EQ(toBytes(g.densityWords), simpleGrid("density", int(i) + 1).buffer);
  }
  NanoVdbGrid g;
  char msg[80];
  // Index 3 is one past the last of three entries.
  EXPECT_FALSE(nanovdb_load_sequence_frame(s, 3, g, msg, sizeof msg));
  EXPECT_STREQ(msg, "seq idx oob");
  EXPECT_FALSE(nanovdb_load_sequence_frame(NanoVdbSequence{}, 0, g, msg, sizeof msg));
  EXPECT_STREQ(msg, "seq idx oob");
  EXPECT_FALSE(g.loaded);
}
