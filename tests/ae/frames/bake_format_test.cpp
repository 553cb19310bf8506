// The frame file's bytes, its place under the log folder, reading back into a host stride,
// clearing an identity and the frame key's inputs.
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/ae/frames/bake_fixture.h"

namespace {

using namespace baketest;
namespace bake = smoke::bake;

// Each pass rewrites the same file with the same key, and the seed follows bpp, so bytes left from
// the previous depth would not match. The 5 padding bytes after each source row must not reach the
// file: at bpp 4 the source stride is 17, yet the file holds a 32-byte header and 2 rows of 12
// bytes, 56 bytes in all.
TEST_F(BakeFiles, FileHoldsHeaderThenRowsTopFirstForEachWorldDepth) {
  constexpr uint64_t kBakeId = 0xab;
  constexpr uint64_t kKey = 0x0123456789abcdefull;
  for (const int32_t bpp : {4, 8, 16}) {
    SCOPED_TRACE("bpp " + std::to_string(bpp));
    const Image src = patternImage(3, 2, bpp, 5, static_cast<uint8_t>(bpp));
    ASSERT_TRUE(write(kBakeId, 7, kKey, src));

    const fs::path file = bakeRoot() / "00000000000000ab" / "f000007.vbf";
    EXPECT_EQ(readBytes(file), fileBytes("1FVB", bake::kVersion, 3, 2, bpp, 7, kKey, src));
    EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{"f000007.vbf"}) << "no temporary file stays";

    // Back into a destination with a wider stride: rows land in place, padding untouched.
    const auto [ok, back] = load(kBakeId, 7, kKey, 3, 2, bpp, 9);
    ASSERT_TRUE(ok);
    for (int32_t y = 0; y < 2; ++y) {
      EXPECT_TRUE(std::equal(src.row(y), src.row(y) + src.rowBytes(), back.row(y))) << "row " << y;
      // The destination was pre-filled with 0xEE, so a loader that copied whole strides instead of
      // 3 × bpp bytes would show up here.
      EXPECT_TRUE(std::all_of(back.row(y) + back.rowBytes(), back.row(y) + back.stride(),
                              [](uint8_t b) { return b == 0xEE; }));
    }
  }
}

// Six is a minimum width for the frame number, not a limit: 7 is padded to 000007, while 123456789
// keeps its nine digits.
TEST_F(BakeFiles, PathsNameIdentityInSixteenHexDigitsAndFramesInAtLeastSix) {
  struct Case {
    uint64_t bakeId;
    int32_t frame;
    const char* dir;
    const char* file;
  };
  const Case cases[] = {
      {0x1, 0, "0000000000000001", "f000000.vbf"},
      {0xfedcba9876543210ull, 7, "fedcba9876543210", "f000007.vbf"},
      {0x2a, 123456789, "000000000000002a", "f123456789.vbf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bake::framePath(c.bakeId, c.frame), bakeRoot() / c.dir / c.file);
    // The path is compared as a value first; this write then proves that the writer puts its file
    // at that same place.
    ASSERT_TRUE(write(c.bakeId, c.frame, 1, filledImage(1, 1, 4, 9)));
    EXPECT_TRUE(fs::is_regular_file(bakeRoot() / c.dir / c.file)) << c.file;
  }
}

// The key is not part of the file name, so a second write with key 200 lands on the file of key
// 100, and a request with the old key must then miss.
TEST_F(BakeFiles, RewritingAFrameReplacesItWhole) {
  ASSERT_TRUE(write(5, 2, 100, patternImage(4, 3, 8, 0, 1)));
  const Image second = patternImage(4, 3, 8, 0, 2);
  ASSERT_TRUE(write(5, 2, 200, second));
  EXPECT_FALSE(load(5, 2, 100, 4, 3, 8).first);
  const auto [ok, back] = load(5, 2, 200, 4, 3, 8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back.bytes, second.bytes);
  EXPECT_EQ(namesIn(bake::bakeDir(5)), std::vector<std::string>{"f000002.vbf"});
}

// The file sits at frame 4's path while its header says frame 3. It is still served, because the
// key 77 and the shape match; the path alone decides which frame is meant.
TEST_F(BakeFiles, StoredFrameNumberIsNotCompared) {
  const Image src = patternImage(2, 2, 4, 0);
  writeBytes(bake::framePath(9, 4), fileBytes("1FVB", bake::kVersion, 2, 2, 4, 3, 77, src));
  const auto [ok, back] = load(9, 4, 77, 2, 2, 4);
  EXPECT_TRUE(ok);
  EXPECT_EQ(back.bytes, src.bytes);
}

TEST_F(BakeFiles, NegativeStrideWritesAndReadsBottomUpBuffers) {
  // A host world may run its rows upwards in memory; the file still holds the top row first.
  const Image src = patternImage(3, 3, 4, 0);
  const uint8_t* lastRow = src.row(2);
  // Starting at row 2 with a stride of -12, the writer steps through source rows 2, 1, 0, so
  // source row 2 becomes the file's top row.
  ASSERT_TRUE(bake::writeFrame(3, 0, 1, 3, 3, 4, lastRow, -src.stride()));
  const auto [ok, back] = load(3, 0, 1, 3, 3, 4);
  ASSERT_TRUE(ok);
  // Read back with a positive stride, row 0 equals source row 2; 12 is 3 pixels of 4 bytes.
  for (int32_t y = 0; y < 3; ++y) EXPECT_TRUE(std::equal(back.row(y), back.row(y) + 12, src.row(2 - y)));
}

TEST_F(BakeFiles, WriteRefusesEmptyShapesAndMissingPixels) {
  const Image px = filledImage(2, 2, 4, 1);
  struct Case {
    int32_t w, h, bpp;
    const void* pixels;
  };
  // Each case spoils exactly one argument, so each refusal has a single cause; the stride of 8
  // passed below suits the valid width of 2 at 4 bytes.
  const Case cases[] = {{0, 2, 4, px.bytes.data()},  {2, 0, 4, px.bytes.data()}, {2, 2, 0, px.bytes.data()},
                        {-1, 2, 4, px.bytes.data()}, {2, -3, 4, px.bytes.data()}, {2, 2, 4, nullptr}};
  for (const Case& c : cases) EXPECT_EQ(bake::writeFrame(1, 0, 1, c.w, c.h, c.bpp, c.pixels, 8).error, EINVAL);
  EXPECT_FALSE(fs::exists(bake::framePath(1, 0)));
}

TEST_F(BakeFiles, WriteFailsWhenTheFolderCannotBeMade) {
  writeBytes(bakeRoot(), {1, 2, 3});  // a file where the bake folder belongs
  const Image px = filledImage(2, 2, 4, 1);
  const bake::WriteResult r = bake::writeFrame(1, 0, 1, 2, 2, 4, px.bytes.data(), px.stride());
  EXPECT_FALSE(r);
  // What the user is told: the system's reason and the frame's file.
  EXPECT_EQ(r.error, ENOTDIR);
  // The text is the system's own message for ENOTDIR, so it depends on the platform's wording.
  EXPECT_EQ(r.reason(), "Not a directory");
  EXPECT_EQ(r.path, bake::framePath(1, 0));
}

TEST_F(BakeFiles, ClearRemovesOneIdentityOnly) {
  ASSERT_TRUE(write(1, 0, 1, filledImage(2, 2, 4, 1)));
  ASSERT_TRUE(write(1, 1, 1, filledImage(2, 2, 4, 1)));
  ASSERT_TRUE(write(2, 0, 1, filledImage(2, 2, 4, 1)));
  bake::clear(1);
  // The identity's folder itself goes, not only its two frames.
  EXPECT_FALSE(fs::exists(bake::bakeDir(1)));
  EXPECT_TRUE(load(2, 0, 1, 2, 2, 4).first);
  bake::clear(1);  // nothing left to remove: no error
  bake::clear(0x77);
}

TEST_F(BakeFiles, EveryKeyInputDecidesWhetherAFrameIsServed) {
  const bake::FrameKeyInputs base{11, 22, 33, 44, 55};
  const Image src = patternImage(2, 2, 4, 0);
  ASSERT_TRUE(write(4, 0, bake::frameKey(base), src));
  EXPECT_TRUE(load(4, 0, bake::frameKey(base), 2, 2, 4).first) << "same inputs, same key";

  struct Case {
    const char* what;
    // A member pointer lets one loop alter any input. A field added to FrameKeyInputs needs its
    // own row here, or nothing checks that it reaches the key.
    uint64_t bake::FrameKeyInputs::*field;
  };
  const Case cases[] = {{"render hash", &bake::FrameKeyInputs::renderHash},
                        {"camera", &bake::FrameKeyInputs::camHash},
                        {"lights", &bake::FrameKeyInputs::lightsHash},
                        {"simulation hash (a moved emitter layer)", &bake::FrameKeyInputs::simHash},
                        {"mesh content (an edited mesh or model path)", &bake::FrameKeyInputs::meshContentHash}};
  for (const Case& c : cases) {
    bake::FrameKeyInputs changed = base;
    changed.*c.field += 1;
    EXPECT_NE(bake::frameKey(changed), bake::frameKey(base)) << c.what;
    // The file is still on disk with the right path and shape, so only the changed key can make
    // this load fail.
    EXPECT_FALSE(load(4, 0, bake::frameKey(changed), 2, 2, 4).first) << c.what;
  }
}

}  // namespace
