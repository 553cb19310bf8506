// Bake folders record what they belong to: a composition that shares another's identity bakes
// into a folder of its own and never clears the other's frames.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/ae/frames/bake_fixture.h"

namespace {

using namespace baketest;
namespace bake = smoke::bake;

constexpr uint64_t kOwnerBakeId = 0xbeef;
const std::string kFirst = "project=/shots/a.json\ncomposition=7\nlayer=1\n";
const std::string kSecond = "project=/shots/b.json\ncomposition=7\nlayer=1\n";

class BakeOwners : public BakeFiles {};

TEST_F(BakeOwners, TheFirstOwnerKeepsTheFolderAndAnotherGetsItsOwn) {
  EXPECT_EQ(bake::ownedBakeId(kOwnerBakeId, kFirst), kOwnerBakeId) << "a folder of nobody's";
  ASSERT_TRUE(bake::recordOwner(kOwnerBakeId, kFirst));
  EXPECT_EQ(bake::ownedBakeId(kOwnerBakeId, kFirst), kOwnerBakeId);
  const uint64_t other = bake::ownedBakeId(kOwnerBakeId, kSecond);
  EXPECT_NE(other, kOwnerBakeId);
  EXPECT_NE(other, 0u);
  EXPECT_EQ(bake::ownedBakeId(kOwnerBakeId, kSecond), other) << "the same folder every time";
  ASSERT_TRUE(bake::recordOwner(other, kSecond));
  EXPECT_EQ(bake::ownedBakeId(kOwnerBakeId, kSecond), other);
  EXPECT_EQ(bake::ownedBakeId(kOwnerBakeId, kFirst), kOwnerBakeId);
  std::ifstream owner(bake::bakeDir(kOwnerBakeId) / "owner");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(owner), {}), kFirst);
  EXPECT_EQ(bake::ownedBakeId(kOwnerBakeId, ""), kOwnerBakeId) << "an owner that is not known keeps the identity";
}

TEST_F(BakeOwners, ClearingOnesOwnFolderLeavesTheOthersFrames) {
  const Image px = patternImage(4, 2, 4, 0);
  ASSERT_TRUE(bake::recordOwner(kOwnerBakeId, kFirst));
  ASSERT_TRUE(write(kOwnerBakeId, 0, 1, px));
  const uint64_t second = bake::ownedBakeId(kOwnerBakeId, kSecond);
  EXPECT_FALSE(bake::hasFrames(second));
  bake::clear(second);
  ASSERT_TRUE(bake::recordOwner(second, kSecond));
  ASSERT_TRUE(write(second, 0, 2, px));
  EXPECT_TRUE(bake::hasFrames(kOwnerBakeId));
  EXPECT_TRUE(load(kOwnerBakeId, 0, 1, 4, 2, 4).first);
  EXPECT_TRUE(load(second, 0, 2, 4, 2, 4).first);
}

TEST_F(BakeOwners, WhenEveryFolderTriedBelongsToAnotherThereIsNoBake) {
  uint64_t id = kOwnerBakeId;
  for (int k = 0; k < 8; ++k) {
    ASSERT_TRUE(bake::recordOwner(id, "owner " + std::to_string(k)));
    id = bake::ownedBakeId(kOwnerBakeId, kSecond);
  }
  EXPECT_EQ(bake::ownedBakeId(kOwnerBakeId, kSecond), 0u);
}

// A pipe at the record's name would block a plain open until a writer came, and a link would
// lend the folder whatever record it points at: both are read without blocking, and neither
// makes the folder this owner's.
TEST_F(BakeOwners, ARecordThatIsNoRegularFileIsAnothersAndNeverBlocks) {
  namespace fs = std::filesystem;
  const fs::path record = bake::bakeDir(kOwnerBakeId) / "owner";
  const fs::path elsewhere = bake::bakeDir(kOwnerBakeId).parent_path() / "elsewhere";
  fs::create_directories(record.parent_path());
  std::ofstream(elsewhere) << kFirst;
  struct Case {
    const char* name;
    void (*plant)(const fs::path& record, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"a pipe", [](const fs::path& r, const fs::path&) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); }},
      {"a link to a record of this owner", [](const fs::path& r, const fs::path& e) { fs::create_symlink(e, r); }},
      {"a folder", [](const fs::path& r, const fs::path&) { fs::create_directory(r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(record);
    c.plant(record, elsewhere);
    // In a child, so that a blocked open ends it at the alarm and the test fails on its status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(20);
      const uint64_t id = bake::ownedBakeId(kOwnerBakeId, kFirst);
      ::_exit(id != kOwnerBakeId && id != 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(elsewhere).rdbuf()), {}), kFirst);
}

}  // namespace
