// Status texts of the NanoVDB reader for every way a file can be refused, and for success.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "src/ae/vdb/nanovdb_reader.h"
#include "src/ae/vdb/nanovdb_xform.h"
#include "tests/support/nvdb_writer.h"
#include "tests/support/scratch_folder.h"

using namespace nvdb_layout;
using namespace nvdbw;

namespace {

// Copies the text without its terminating zero, then appends `pad` zero bytes: "NanoVDB1" with pad
// 2 gives 10 bytes.
std::vector<uint8_t> bytesOf(const char* text, std::size_t pad = 0) {
  std::vector<uint8_t> b(text, text + std::strlen(text));
  b.resize(b.size() + pad, 0);
  return b;
}

// A raw grid without a container, sound as built; the refusal cases each damage one field of it.
std::vector<uint8_t> sphereBytes(float radius = 5.0f) {
  NanoVdbGrid g;
  nanovdb_make_test_sphere(g, radius);
  return toBytes(g.densityWords);
}

// A container header of `count` grids followed by one metadata record, 192 bytes in all.
std::vector<uint8_t> headerAndMeta(uint16_t count, uint64_t gridSize, uint32_t nameSize) {
  // No name or grid bytes follow the record, so a non-zero nameSize or gridSize promises data that
  // the file lacks, and a count of 2 promises a second record.
  std::vector<uint8_t> b(kFileHeaderSize + kMetaSize, 0);
  put<uint64_t>(b, kFileMagic, kMagicFile);
  put<uint32_t>(b, kFileVersion, kWriteVersion);
  put<uint16_t>(b, kFileGridCount, count);
  put<uint64_t>(b, kFileHeaderSize + kMetaGridSize, gridSize);
  // Claims voxels, so the record does not describe an empty grid.
  put<uint64_t>(b, kFileHeaderSize + kMetaVoxelCount, 10);
  put<uint32_t>(b, kFileHeaderSize + kMetaNameSize, nameSize);
  return b;
}

// `bytes` is a function, so a case's file is built only when its turn comes. `status` is the
// complete text, compared exactly.
struct StatusCase {
  const char* label;
  std::function<std::vector<uint8_t>()> bytes;
  const char* status;
};

// The cases move from container headers and records to raw grids, OpenVDB files, unknown magics
// and finally files whose grids or later segments are damaged. Each aims at one check of the
// reader, so a new case should be sound in all other respects.
std::vector<StatusCase> refusalCases() {
  return {
      {"the file is empty", [] { return std::vector<uint8_t>{}; }, "the file is empty"},
      {"five bytes", [] { return bytesOf("NanoV"); }, "not a NanoVDB file"},
      {"short container", [] { return bytesOf("NanoVDB2", 100); }, "a damaged NanoVDB file (its header is cut short)"},
      {"compressed", [] { return segment({simpleGrid("density")}, kMagicFile, kCodecBlosc); },
       "a NanoVDB file stored compressed: export it again without compression"},
      {"no grids", [] { return headerAndMeta(0, 0, 0); }, "a NanoVDB file without grids"},
      {"second record missing", [] { return headerAndMeta(2, 0, 0); },
       "a damaged NanoVDB file (the record of grid 2 is cut short)"},
      {"name past the end", [] { return headerAndMeta(1, 0, 5000); },
       "a damaged NanoVDB file (the name of grid 1 is cut short)"},
      {"grid past the end", [] { return headerAndMeta(1, 1000, 0); }, "a damaged NanoVDB file (grid 1 is cut short)"},
      {"raw grid of 10 bytes", [] { return bytesOf("NanoVDB1", 2); },
       "a damaged NanoVDB file (its grid's size is not a multiple of 4)"},
      {"legacy raw grid of 10 bytes", [] { return bytesOf("NanoVDB0", 2); },
       "a damaged NanoVDB file (its grid's size is not a multiple of 4)"},
      {"raw grid of 12 bytes", [] { return bytesOf("NanoVDB1", 4); }, "a damaged NanoVDB file (bad grid header)"},
      {"raw grid claiming more bytes than the file",
       [] {
         // The size field claims 32 bytes more than the buffer holds.
         auto b = sphereBytes();
         put<uint64_t>(b, kGridSize, b.size() + 32);
         return b;
       },
       "a damaged NanoVDB file (bad grid header)"},
      {"raw grid with its root outside",
       [] {
         // The constant is the field's position in the buffer, but the value stored there counts
         // from the tree header. The whole buffer size as an offset therefore lands beyond the
         // end.
         auto b = sphereBytes();
         put<int64_t>(b, kTreeRootOffsetAbs, int64_t(b.size()));
         return b;
       },
       "a damaged NanoVDB file (node offsets outside grid)"},
      {"raw grid with too many root tiles",
       [] {
         auto b = sphereBytes();
         put<uint32_t>(b, kGridAndTreeSize + kRootTableSize, 100000);
         return b;
       },
       "a damaged NanoVDB file (node offsets outside grid)"},
      {"raw grid whose leaves run past the end",
       [] {
         // The first of the three node counts is that of the leaves. The sphere has one leaf, so a
         // second would lie outside the buffer.
         auto b = sphereBytes();
         put<uint32_t>(b, kTree + kTreeNodeCount, 2);
         return b;
       },
       "a damaged NanoVDB file (node offsets outside grid)"},
      {"native OpenVDB, 20 bytes",
       [] { return std::vector<uint8_t>{0x20, 0x42, 0x44, 0x56, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; },
       "a damaged OpenVDB file (too short)"},
      {"native OpenVDB",
       [] {
         // Just the magic, the file version and the library version are set; the other bytes stay
         // zero.
         std::vector<uint8_t> b(64, 0);
         put<uint64_t>(b, 0, kOpenVdbMagic);
         put<uint32_t>(b, kOpenVdbFileVersion, 224);
         put<uint32_t>(b, kOpenVdbLibMajor, 10);
         put<uint32_t>(b, kOpenVdbLibMinor, 1);
         return b;
       },
       "an OpenVDB file stored compressed: convert it with Convert VDB"},
      {"other magic", [] { return bytesOf("ABCDEFGH", 200); }, "not a NanoVDB file"},
      {"Nano but no grid", [] { return bytesOf("NanoXYZW", 2000); }, "not a NanoVDB file"},
      {"only empty grids",
       [] {
         // With n = 0 the buffers still have complete headers but no nodes below the root, and
         // both records say 0 voxels.
         return segment({simpleGrid("density", 0), simpleGrid("temperature", 0)});
       },
       "all 2 grids of the file are empty (0 voxels): pick a later frame"},
      {"density grid without magic",
       [] {
         auto b = segment({simpleGrid("density")});
         // One record lies between the header and the grid, plus 8 bytes for "density" and its
         // zero.
         const uint64_t grid = kFileHeaderSize + kMetaSize + 8;
         b[grid] = 'X';
         return b;
       },
       "a damaged NanoVDB file (grid 1 has no grid header)"},
      {"density grid with a broken tree",
       [] {
         auto b = segment({simpleGrid("vel"), simpleGrid("density")});
         // The second grid starts after two records, two names and the first buffer.
         const uint64_t first = kFileHeaderSize + 2 * kMetaSize + 4 + 8;
         const uint64_t second = first + get<uint64_t>(b, kFileHeaderSize + kMetaGridSize);
         // A negative offset points back before the tree header. Density is the second grid, and
         // the status must name it by its place in the file.
         put<int64_t>(b, second + kTreeRootOffsetAbs, -1000);
         return b;
       },
       "a damaged NanoVDB file (grid 2: node offsets outside grid)"},
      {"second segment cut short",
       [] {
         auto b = segment({simpleGrid("density")});
         auto s = segment({simpleGrid("temperature")});
         // 100 bytes cover the second segment's header but not its whole record, which would end
         // at 192. The file is refused although its first segment is complete.
         b.insert(b.end(), s.begin(), s.begin() + 100);
         return b;
       },
       "a damaged NanoVDB file (part 2 is cut short)"},
      {"second segment compressed",
       [] {
         auto b = segment({simpleGrid("density")});
         // Here the codec is in the segment header, and the whole file is refused even though the
         // first segment is readable. A codec in a grid's record alone only makes the reader skip
         // that grid, as the choice tests show.
         auto s = segment({simpleGrid("temperature")}, kMagicFile, kCodecZip);
         b.insert(b.end(), s.begin(), s.end());
         return b;
       },
       "a NanoVDB file stored compressed: export it again without compression"},
      {"older release, compressed", [] { return segment({simpleGrid("density")}, kMagicLegacy, kCodecBlosc); },
       "a NanoVDB file stored compressed: export it again without compression"},
  };
}

}  // namespace

TEST(NanoVdbStatus, RefusedFilesCarryTheirStatusAndLeaveNoGrid) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  for (const StatusCase& c : refusalCases()) {
    SCOPED_TRACE(c.label);
    const auto path = dir / "case.nvdb";
    writeFile(path, c.bytes());
    NanoVdbGrid g;
    char msg[80];
    // Filled with non-zero bytes, so the comparison can succeed only if the reader wrote both the
    // text and its terminator.
    std::memset(msg, 'x', sizeof msg);
    EXPECT_FALSE(nanovdb_load(path.c_str(), g, msg, sizeof msg));
    EXPECT_STREQ(msg, c.status);
    EXPECT_FALSE(g.loaded);
    EXPECT_TRUE(g.densityWords.empty());
    // The path is kept even when the load fails, while the grid stays unloaded and empty.
    EXPECT_EQ(g.path, path.string());
  }
}

// Each call gets a fresh grid, so no result can be left over from an earlier one. A null path and
// an empty path must give the same status.
TEST(NanoVdbStatus, MissingPathsAndFiles) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  char msg[80];
  NanoVdbGrid a;
  EXPECT_FALSE(nanovdb_load(nullptr, a, msg, sizeof msg));
  EXPECT_STREQ(msg, "no file given");
  EXPECT_EQ(a.path, "");
  NanoVdbGrid b;
  EXPECT_FALSE(nanovdb_load("", b, msg, sizeof msg));
  EXPECT_STREQ(msg, "no file given");
  NanoVdbGrid c;
  EXPECT_FALSE(nanovdb_load((dir / "absent.nvdb").c_str(), c, msg, sizeof msg));
  EXPECT_STREQ(msg, "no such file");
  NanoVdbGrid d;  // a folder is not a file, and is named as one
  EXPECT_FALSE(nanovdb_load(dir.path().c_str(), d, msg, sizeof msg));
  EXPECT_STREQ(msg, "a folder, not a file: choose one of its .nvdb files");
  NanoVdbGrid f;  // a file inside something that is no folder
  // On POSIX systems a path that leads through a regular file fails with ENOTDIR rather than
  // ENOENT; the status must be the same as for an absent file.
  writeFile(dir / "plain", {1, 2, 3});
  EXPECT_FALSE(nanovdb_load((dir / "plain" / "a.nvdb").c_str(), f, msg, sizeof msg));
  EXPECT_STREQ(msg, "no such file");
  NanoVdbGrid e;  // no message buffer at all
  EXPECT_FALSE(nanovdb_load((dir / "absent.nvdb").c_str(), e));
}

TEST(NanoVdbStatus, SuccessStatusNamesTheSource) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  const auto sphere = sphereBytes();
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* status;
  };
  auto legacy = sphere;
  // Only the first eight bytes change, so the two raw cases differ in nothing but the magic.
  put<uint64_t>(legacy, 0, kMagicLegacy);
  // 90 is the number of voxels with d2 < 25 in the sphere's leaf. The status prints this count
  // from the record; raw grids have no record and show none.
  const FileGrid smoke{"smoke", sphere, 90, 0};
  const Case cases[] = {
      {"raw grid", sphere, "loaded grid (75 kw)"},
      {"older raw grid", legacy, "loaded numb (75 kw)"},
      {"container", segment({smoke}), "loaded file 'smoke' [90 vx] (75 kw)"},
      {"older container", segment({smoke}, kMagicLegacy), "loaded file 'smoke' [90 vx] (75 kw)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(dir / "ok.nvdb", c.bytes);
    NanoVdbGrid g;
    char msg[80];
    ASSERT_TRUE(nanovdb_load((dir / "ok.nvdb").c_str(), g, msg, sizeof msg));
    EXPECT_STREQ(msg, c.status);
    EXPECT_TRUE(g.loaded);
    // The older raw grid must come back with its own magic, not a rewritten one. In the older
    // container only the file header carries the legacy magic, so the grid inside equals `sphere`.
    EXPECT_EQ(toBytes(g.densityWords), c.bytes == legacy ? legacy : sphere);
  }
}

TEST(NanoVdbStatus, LongStatusIsCutOnACharacterBoundary) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  std::string name;
  // The opening "loaded file '" takes 13 bytes and the name 62, so with the closing part the text
  // cannot fit even in 80 bytes.
  for (int i = 0; i < 31; ++i) name += "\xC3\xA9";  // 62 bytes of two-byte characters
  writeFile(dir / "long.nvdb", segment({simpleGrid(name)}));
  // A cap must not exceed the size of `msg`. At 20 the text has to be cut within the name.
  for (std::size_t cap : {std::size_t(80), std::size_t(79), std::size_t(20)}) {
    char msg[80];
    NanoVdbGrid g;
    ASSERT_TRUE(nanovdb_load((dir / "long.nvdb").c_str(), g, msg, cap));
    const std::size_t len = std::strlen(msg);
    // The cap includes the terminating zero, so at most cap - 1 bytes of text remain.
    EXPECT_LT(len, cap);
    // Never ends in the lead byte of a character or splits one.
    std::size_t i = 0;
    // Steps from character to character by the length each UTF-8 lead byte announces. If a 19-byte
    // text ended in a lone 0xC3, i = 18 and n = 2 would give 20 > 19 and fail.
    while (i < len) {
      const unsigned char lead = static_cast<unsigned char>(msg[i]);
      const std::size_t n = lead < 0x80 ? 1 : lead >= 0xE0 ? 3 : 2;
      ASSERT_LE(i + n, len) << "cut inside a character at cap " << cap;
      i += n;
    }
  }
}

TEST(NanoVdbStatus, TrailingBytesAfterTheLastSegmentAreNotRead) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  auto b = segment({simpleGrid("density", 3)});
  // The tail does not begin with a container magic, so it does not count as another segment. A cut
  // segment that does begin with one is refused, as the status cases show.
  const std::vector<uint8_t> tail(37, 0xAB);
  b.insert(b.end(), tail.begin(), tail.end());
  writeFile(dir / "tail.nvdb", b);
  NanoVdbGrid g;
  char msg[80];
  ASSERT_TRUE(nanovdb_load((dir / "tail.nvdb").c_str(), g, msg, sizeof msg));
  // simpleGrid gives the same bytes for the same arguments, so the expected buffer can simply be
  // built again.
  EXPECT_EQ(toBytes(g.densityWords), simpleGrid("density", 3).buffer);
}

TEST(NanoVdbStatus, OlderRawGridIsNotMistakenForAContainer) {
  // The legacy magic at the start of both: a genuine raw grid with checksum bits that happen to
  // look like a header (non-zero count, codec 0) still loads whole.
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  auto b = sphereBytes();
  put<uint64_t>(b, 0, kMagicLegacy);
  // In a raw grid the eight bytes after the magic are the checksum; in a container they hold the
  // version, grid count and codec. These three writes make them a plausible header for one
  // uncompressed grid, so the magic and these fields alone cannot settle which kind of file it is.
  put<uint32_t>(b, kGridChecksum, kWriteVersion);
  put<uint16_t>(b, 12, 1);
  put<uint16_t>(b, 14, 0);
  writeFile(dir / "raw.nvdb", b);
  NanoVdbGrid g;
  char msg[80];
  ASSERT_TRUE(nanovdb_load((dir / "raw.nvdb").c_str(), g, msg, sizeof msg));
  EXPECT_STREQ(msg, "loaded numb (75 kw)");
  // The altered checksum must come back as it was stored, neither rejected nor recomputed.
  EXPECT_EQ(toBytes(g.densityWords), b);
}
