// Bake folders record what they belong to: a composition that shares another's identity bakes
// into a folder of its own and never clears the other's frames.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/ae/frames/bake_fixture.h"

namespace {

using namespace baketest;
namespace bake = smoke::bake;

constexpr uint64_t kBakeId = 0xbeef;
const std::string kFirst = "project=/shots/a.json\ncomposition=7\nlayer=1\n";
const std::string kSecond = "project=/shots/b.json\ncomposition=7\nlayer=1\n";

class BakeOwners : public BakeFiles {};

TEST_F(BakeOwners, TheFirstOwnerKeepsTheFolderAndAnotherGetsItsOwn) {
  EXPECT_EQ(bake::ownedBakeId(kBakeId, kFirst), kBakeId) << "a folder of nobody's";
  ASSERT_TRUE(bake::recordOwner(kBakeId, kFirst));
  EXPECT_EQ(bake::ownedBakeId(kBakeId, kFirst), kBakeId);
  const uint64_t other = bake::ownedBakeId(kBakeId, kSecond);
  EXPECT_NE(other, kBakeId);
  EXPECT_NE(other, 0u);
  EXPECT_EQ(bake::ownedBakeId(kBakeId, kSecond), other) << "the same folder every time";
  ASSERT_TRUE(bake::recordOwner(other, kSecond));
  EXPECT_EQ(bake::ownedBakeId(kBakeId, kSecond), other);
  EXPECT_EQ(bake::ownedBakeId(kBakeId, kFirst), kBakeId);
  std::ifstream owner(bake::bakeDir(kBakeId) / "owner");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(owner), {}), kFirst);
  EXPECT_EQ(bake::ownedBakeId(kBakeId, ""), kBakeId) << "an owner that is not known keeps the identity";
}

TEST_F(BakeOwners, ClearingOnesOwnFolderLeavesTheOthersFrames) {
  const Image px = patternImage(4, 2, 4, 0);
  ASSERT_TRUE(bake::recordOwner(kBakeId, kFirst));
  ASSERT_TRUE(write(kBakeId, 0, 1, px));
  const uint64_t second = bake::ownedBakeId(kBakeId, kSecond);
  EXPECT_FALSE(bake::hasFrames(second));
  bake::clear(second);
  ASSERT_TRUE(bake::recordOwner(second, kSecond));
  ASSERT_TRUE(write(second, 0, 2, px));
  EXPECT_TRUE(bake::hasFrames(kBakeId));
  EXPECT_TRUE(load(kBakeId, 0, 1, 4, 2, 4).first);
  EXPECT_TRUE(load(second, 0, 2, 4, 2, 4).first);
}

TEST_F(BakeOwners, WhenEveryFolderTriedBelongsToAnotherThereIsNoBake) {
  uint64_t id = kBakeId;
  for (int k = 0; k < 8; ++k) {
    ASSERT_TRUE(bake::recordOwner(id, "owner " + std::to_string(k)));
    id = bake::ownedBakeId(kBakeId, kSecond);
  }
  EXPECT_EQ(bake::ownedBakeId(kBakeId, kSecond), 0u);
}

}  // namespace
