// Archive extraction: the file tests, the counts and progress lines, and what is written where.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive_fixtures.h"
#include "installer/app/archive_extract.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Builds small archives, extracts them into the mapped destination and judges the result from the
// printed lines and the files on disk. Each test writes its archive into the temporary folder,
// calls the extractor with the unmapped destination, then reads back through the host path of the
// same folder. The helpers divide the disk between them: one lists files inside the destination,
// one finds files that landed elsewhere, and one looks beside the destination for leftover staging
// folders. GoogleTest makes a new fixture object for each test, so lines and files don't carry
// over.
class ExtractionTest : public ::testing::Test {
 protected:
  // The archive goes into the temporary folder, which the stray file search passes over, so the
  // test's own input is not counted as stray.
  std::string archive(const std::string& name, ArchiveFormat format, const std::vector<FixtureEntry>& entries) {
    const std::string path = world.temp + "/" + name;
    writeArchive(path, format, entries);
    return path;
  }

  std::string dest() const { return world.host(kDest); }

  // Every file under the test's root outside the destination and the temporary folder.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> stray;
    for (const auto& entry : fs::recursive_directory_iterator(world.root)) {
      const std::string path = entry.path().string();
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      if (path.rfind(dest(), 0) == 0 || path.rfind(world.temp, 0) == 0 || entry.is_directory()) continue;
      stray.push_back(path);
    }
    return stray;
  }

  std::vector<std::string> destFiles() const {
    std::vector<std::string> files;
    // The recursive iterator throws on a folder that doesn't exist, so a destination that was
    // never made counts as empty.
    if (!fs::exists(dest())) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dest())) {
      if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), dest()).string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
    std::sort(files.begin(), files.end());
    return files;
  }

  // Searches the destination's parent, not the destination itself; that parent must exist or the
  // iterator throws.
  bool stagingLeft() const {
    for (const auto& entry : fs::directory_iterator(fs::path(dest()).parent_path())) {
      if (entry.path().filename().string().find(".extract-") != std::string::npos) return true;
    }
    return false;
  }

  InstallerWorld world;
};

TEST_F(ExtractionTest, TwentyFiveFilesReportTheirProgress) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 25; ++i) entries.push_back({"bin/file" + std::to_string(i) + ".dll", "data " + std::to_string(i)});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  ASSERT_TRUE(installer::extractArchive(archive("p.zip", ArchiveFormat::Zip, entries), kDest,
                                        [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); }));
  EXPECT_TRUE(world.hasLine("[extractArchive] Archive contains 25 extractable entries"));
  std::vector<std::string> percents;
  for (const std::string& line : world.linesStartingWith("[extractArchive] ")) {
    // Both patterns are needed: the closing line "100% - Extraction complete (25 files)" also ends
    // in " files)" but has no "% (", so it stays out of the list.
    if (line.find(" files)") != std::string::npos && line.find("% (") != std::string::npos) percents.push_back(line);
  }
  // One file of 25 is 4 points, so 1/25 gives 4% and 4/25 gives 16%. Lines are expected at every
  // third file after the first, while the callback below is expected for all 25.
  EXPECT_EQ(percents, (std::vector<std::string>{
                          "[extractArchive] 4% (1/25 files)", "[extractArchive] 16% (4/25 files)",
                          "[extractArchive] 28% (7/25 files)", "[extractArchive] 40% (10/25 files)",
                          "[extractArchive] 52% (13/25 files)", "[extractArchive] 64% (16/25 files)",
                          "[extractArchive] 76% (19/25 files)", "[extractArchive] 88% (22/25 files)",
                          "[extractArchive] 100% (25/25 files)"}));
  EXPECT_EQ(world.linesStartingWith("[extractArchive] 100% - Extraction complete (25 files)").size(), 1u);
  ASSERT_EQ(calls.size(), 25u);
  EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t{25}, std::uint64_t{25}));
  EXPECT_EQ(world.readFile(dest() + "/bin/file24.dll"), "data 24");
  EXPECT_FALSE(stagingLeft());
}

// Of the four entries only the plug-in counts: the resource fork, the Finder file and the folder
// entry are left out of both the opening and the closing count.
TEST_F(ExtractionTest, MacMetadataIsSkippedAndCountsAgree) {
  const std::string path = archive("mac.zip", ArchiveFormat::Zip,
                                   {{"__MACOSX/._Velmoran.aex", "resource fork"},
                                    {"Velmoran.aex", "plug-in"},
                                    {"presets/.DS_Store", "finder"},
                                    {"presets/", "", FixtureEntry::Type::Folder}});
  ASSERT_TRUE(installer::extractArchive(path, kDest, nullptr));
  EXPECT_TRUE(world.hasLine("[extractArchive] Archive contains 1 extractable entries"));
  EXPECT_TRUE(world.hasLine("[extractArchive] 100% - Extraction complete (1 files)"));
  EXPECT_EQ(destFiles(), std::vector<std::string>{"Velmoran.aex"});
}

TEST_F(ExtractionTest, BackslashPathsMakeTheSameFolders) {
  ASSERT_TRUE(installer::extractArchive(archive("bs.zip", ArchiveFormat::Zip, {{"lib\\win64\\core.dll", "core"}}), kDest, nullptr));
  EXPECT_EQ(world.readFile(dest() + "/lib/win64/core.dll"), "core");
}

// Bad names are skipped one by one and don't fail the extraction, so the good entry must still
// arrive and the call must return true.
TEST_F(ExtractionTest, HostileEntriesWriteNothingOutsideTheFolder) {
  const std::vector<FixtureEntry> hostile = {
      {"good/ok.txt", "fine"},
      {"/abs-evil.txt", "x"},
      {"../up-evil.txt", "x"},
      {"good/../../deep-evil.txt", "x"},
      {"C:/drive-evil.txt", "x"},
      {"..\\back-evil.txt", "x"},
      {"ctrl\x01-evil.txt", "x"},
      {"escape", "", FixtureEntry::Type::SymbolicLink, "../../.."},
      {"escape/through-link-evil.txt", "x"},
      // Names Windows cannot hold: devices with or without an extension, trailing dots and
      // spaces, forbidden characters.
      {"NUL", "x"},
      {"CON.txt", "x"},
      {"bin/aux.dll", "x"},
      {"bin/com1", "x"},
      {"LPT9.log", "x"},
      {"trailing.", "x"},
      {"trailing ", "x"},
      {"pipe|name.txt", "x"},
      {"what?.txt", "x"},
  };
  ASSERT_TRUE(installer::extractArchive(archive("hostile.zip", ArchiveFormat::Zip, hostile), kDest, nullptr));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(strayFiles().empty()) << strayFiles().front();
  // The link itself is never made, so the folder of the same name is a plain folder.
  EXPECT_EQ(destFiles(), (std::vector<std::string>{"escape/through-link-evil.txt", "good/ok.txt"}));
  EXPECT_FALSE(fs::is_symlink(dest() + "/escape"));
  // Of the 18 entries two are written and the link is dropped without this line, which leaves 15.
  EXPECT_EQ(world.linesStartingWith("[extractArchive] Skipped entry outside the destination: ").size(), 15u);
  EXPECT_TRUE(world.hasLine("[extractArchive] Skipped entry outside the destination: CON.txt"));
}

TEST_F(ExtractionTest, FileTestsBeforeTheReader) {
  struct Case {
    const char* content;
    const char* line;
  };
  // The first two cases sit on either side of the size limit: three bytes are refused as too
  // small, while four bytes get as far as the content test.
  const Case cases[] = {
      {"PK\x03", "[extractArchive] File too small to be a valid archive: 3 bytes"},
      {"<htm", "[extractArchive] File appears to be HTML (likely error page from server)"},
      {"\x01\x02\x03\x04", nullptr},  // passes the size test, fails as an archive
  };
  for (const Case& c : cases) {
    // Without this, a line printed for an earlier case could satisfy the check of a later one.
    world.clearLines();
    const std::string path = world.temp + "/small.bin";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the extractor opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_FALSE(installer::extractArchive(path, kDest, nullptr));
    if (c.line != nullptr) {
      EXPECT_TRUE(world.hasLine(c.line)) << c.content;
    } else {
      EXPECT_TRUE(world.hasLine("[extractArchive] File size: 4 bytes"));
      EXPECT_EQ(world.linesStartingWith("[extractArchive] Failed to open archive: ").size(), 1u);
    }
  }
  EXPECT_FALSE(installer::extractArchive(world.temp + "/missing.zip", kDest, nullptr));
  EXPECT_TRUE(world.hasLine("[extractArchive] Cannot open file for validation: " + world.temp + "/missing.zip"));
}

// The replacement for old.txt comes before the clash in the archive, yet the old content must
// survive. That holds only if nothing reaches the destination until every entry has been
// extracted.
TEST_F(ExtractionTest, FileThatCannotBeWrittenFailsTheExtractionAndLeavesTheFolderAsItWas) {
  fs::create_directories(dest());
  std::ofstream(dest() + "/old.txt") << "old";
  // "x" is a file, so "x/y.txt" cannot be made.
  const std::string path = archive("clash.zip", ArchiveFormat::Zip, {{"old.txt", "new"}, {"x", "file"}, {"x/y.txt", "nested"}});
  EXPECT_FALSE(installer::extractArchive(path, kDest, nullptr));
  // The message must name the final path under the unmapped destination, not a staging path or the
  // host path.
  EXPECT_EQ(world.linesStartingWith("[extractArchive] Failed to create file: " + std::string(kDest) + "/x/y.txt").size(), 1u);
  EXPECT_EQ(world.readFile(dest() + "/old.txt"), "old");
  EXPECT_EQ(destFiles(), std::vector<std::string>{"old.txt"});
  EXPECT_FALSE(stagingLeft());
}

// Extraction merges into an existing folder: a file with the same path is overwritten, and one the
// archive doesn't mention is kept.
TEST_F(ExtractionTest, ExistingFilesAreReplacedAndOthersStay) {
  fs::create_directories(dest() + "/presets");
  std::ofstream(dest() + "/presets/fire.txt") << "old fire";
  std::ofstream(dest() + "/user-notes.txt") << "mine";
  ASSERT_TRUE(installer::extractArchive(archive("update.zip", ArchiveFormat::Zip, {{"presets/fire.txt", "new fire"}}), kDest, nullptr));
  EXPECT_EQ(world.readFile(dest() + "/presets/fire.txt"), "new fire");
  EXPECT_EQ(world.readFile(dest() + "/user-notes.txt"), "mine");
}

}  // namespace
