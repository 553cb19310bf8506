// Packages made to break the extraction: what is not a zip file, what unpacks too far, what
// clashes with the install folder, what is damaged, and a cancel in the middle of an entry.
// Every case checks the result, and every file on disk inside and outside the destination.
// Last, the all-or-nothing merge when a move fails midway.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "archive_fixtures.h"
#include "installer/app/archive_extract.h"
#include "installer/app/cancellation.h"
#include "installer/app/folder_merge.h"
#include "installer/app/settings.h"
#include "platform/win/folder_handles.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // path -> content ("<folder>" for folders)

// Each test gets a world of its own. SetUp puts a sentinel beside the destination and a user's
// preset inside it, so a stray write or a lost file shows up when two tree() listings are
// compared. Tests build their package at path(), hand the installer kDest, and check the disk
// through dest().
class HostilePackageTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(world.root + "/outside");
    std::ofstream(world.root + "/outside/sentinel.txt") << "sentinel";
    fs::create_directories(dest() + "/presets");
    std::ofstream(dest() + "/presets/user.txt") << "the user's preset";
  }
  void TearDown() override {
    // The block hook and the cancel request outlive the fixture. A hook may hold references to a
    // finished test's locals, and a cancel left set would reach the next test's extraction, so
    // both are reset here even when a test stops early.
    installer::setExtractBlockHookForTests(nullptr);
    installer::clearCancel();
  }

  // kDest is the Windows path the installer is given; this is the folder on the test machine that
  // stands for it.
  std::string dest() const { return world.host(kDest); }
  std::string path(const std::string& name) const { return world.temp + "/" + name; }

  Tree tree() const { return world.tree(); }

  InstallerWorld world;
};

struct PackageCase {
  const char* name;
  // Writes the package (and may prepare the destination); returns its path.
  std::function<std::string(HostilePackageTest&)> make;
  const char* line;              // a line the extraction must print
  // Left empty, it means the extraction must fail: the table derives the expected result from it.
  std::map<std::string, std::string> installed;  // on success: the new files under the destination
};

std::vector<FixtureEntry> twentyFiles(const std::string& content) {
  std::vector<FixtureEntry> entries;
  // The index ends the content too, as in "new 15", so files that get mixed up cannot compare
  // equal.
  for (int i = 0; i < 20; ++i) entries.push_back({"bin/f" + std::to_string(i) + ".dll", content + std::to_string(i)});
  return entries;
}

TEST_F(HostilePackageTest, PackagesTable) {
  const std::vector<PackageCase> cases = {
      {"a folder stands where the 16th file goes",
       [](HostilePackageTest& t) {
         // Leaves nineteen old files and, at index 15, a folder under the name of a file in the
         // package. The refusal must leave all nineteen with their old text, not only those after
         // the clash.
         for (int i = 0; i < 20; ++i) {
           fs::create_directories(t.dest() + "/bin");
           if (i == 15) fs::create_directories(t.dest() + "/bin/f15.dll/inner");
           else std::ofstream(t.dest() + "/bin/f" + std::to_string(i) + ".dll") << "old " << i;
         }
         writeArchive(t.path("clash.zip"), ArchiveFormat::Zip, twentyFiles("new "));
         return t.path("clash.zip");
       },
       "(a folder is in the way)", {}},
      {"64 KiB of zeros",
       [](HostilePackageTest& t) {
         std::ofstream(t.path("zeros.zip"), std::ios::binary) << std::string(65536, '\0');
         return t.path("zeros.zip");
       },
       "[extractArchive] Failed to open archive: ", {}},
      {"a valid empty zip",
       [](HostilePackageTest& t) {
         writeArchive(t.path("empty.zip"), ArchiveFormat::Zip, {});
         return t.path("empty.zip");
       },
       "[extractArchive] Failed to open archive: ", {}},
      {"an mtree listing, which would make empty files",
       [](HostilePackageTest& t) {
         std::ofstream(t.path("listing.zip")) << "#mtree\n./Velmoran.aex type=file size=1000\n./bin/core.dll type=file\n";
         return t.path("listing.zip");
       },
       "[extractArchive] Failed to open archive: ", {}},
      {"a tar file cut at an entry boundary",
       [](HostilePackageTest& t) {
         // A tar entry is a 512-byte header followed by content in 512-byte blocks. With 512 bytes
         // of content the first entry ends at 1024, exactly where the cut falls, so no half-read
         // entry gives the damage away.
         writeArchive(t.path("cut.tar"), ArchiveFormat::Tar, {{"Velmoran.aex", std::string(512, 'a')}, {"b.dll", std::string(512, 'b')}});
         fs::resize_file(t.path("cut.tar"), 1024);  // the first entry whole, nothing after it
         return t.path("cut.tar");
       },
       "[extractArchive] Failed to open archive: ", {}},
      {"a whole tar.xz file",
       [](HostilePackageTest& t) {
         // Nothing is damaged here: the format alone is the reason for the refusal.
         writeArchive(t.path("p.tar.xz"), ArchiveFormat::TarXz, {{"Velmoran.aex", "plug-in"}});
         return t.path("p.tar.xz");
       },
       "[extractArchive] Failed to open archive: ", {}},
      {"a zip cut before its central directory",
       [](HostilePackageTest& t) {
         // The two central records take at least 46 + 12 and 46 + 5 bytes and the end record 22,
         // 131 in all. Cutting 200 removes the directory, while the first entry, stored
         // uncompressed, stays whole near the start of the file.
         writeArchive(t.path("short.zip"), ArchiveFormat::ZipStored, {{"Velmoran.aex", std::string(4000, 'p')}, {"b.dll", std::string(4000, 'b')}});
         fs::resize_file(t.path("short.zip"), fs::file_size(t.path("short.zip")) - 200);
         return t.path("short.zip");
       },
       "[extractArchive] Failed to open archive: ", {}},
      {"only names Windows reserves",
       [](HostilePackageTest& t) {
         // Windows drops a trailing dot or space from a name, so the last two would land under
         // another name. With all four entries skipped nothing is left, which must count as a
         // failure and not as an empty success.
         writeArchive(t.path("names.zip"), ArchiveFormat::Zip, {{"NUL", "x"}, {"CON.txt", "x"}, {"dots.", "x"}, {"space ", "x"}});
         return t.path("names.zip");
       },
       "[extractArchive] Archive holds no file to install", {}},
      {"device names of the console and of superscript-numbered ports beside a plug-in",
       [](HostilePackageTest& t) {
         // The names vary in case, extension and folder, so a plain comparison with a list would
         // miss some. Five of the six entries are skipped without failing the package, hence "(1
         // files)".
         writeArchive(t.path("devices.zip"), ArchiveFormat::Zip,
                      {{"CONIN$", "x"}, {"conout$.txt", "x"}, {"bin/COM\xC2\xB9", "x"}, {"bin/lpt\xC2\xB3.dll", "x"},
                       {"Com\xC2\xB2.log", "x"}, {"Velmoran.aex", "plug-in"}});
         return t.path("devices.zip");
       },
       "[extractArchive] 100% - Extraction complete (1 files)",
       {{"Velmoran.aex", "plug-in"}}},
      {"a small zip that unpacks past the limit",
       [](HostilePackageTest& t) {
         // The limit drops to 1048576 bytes while the entry unpacks to 4 << 20 = 4194304. Zeros
         // compress to a tiny zip, so only a check on the unpacked size can catch this.
         installer::settings().extraction.maxUnpackedBytes = 1 << 20;
         writeArchive(t.path("bomb.zip"), ArchiveFormat::Zip, {{"zeros.bin", std::string(4 << 20, '\0')}});
         return t.path("bomb.zip");
       },
       "[extractArchive] Archive unpacks to 4194304 bytes, more than the limit of 1048576 bytes", {}},
      {"declared sizes beyond the free space",
       [](HostilePackageTest& t) {
         // Lifts the size limit out of the way, so that the free space check is the one that
         // refuses.
         installer::settings().extraction.maxUnpackedBytes = UINT64_MAX;
         struct statvfs space {};
         statvfs(t.dest().c_str(), &space);
         const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
         // Just under 4 GiB, so it still fits the 32-bit size fields of a zip without the zip64
         // extension.
         constexpr std::uint32_t kDeclared = 0xF0000000u;
         std::vector<FixtureEntry> entries;
         // The declared total always passes the free space by more than one entry, which leaves
         // room for space freed meanwhile. With 100,000,000,000 bytes free the division gives 24,
         // so 26 entries declare 104,689,827,840 bytes, though each holds only "small".
         for (std::uint64_t i = 0; i < free / kDeclared + 2; ++i) entries.push_back({"part" + std::to_string(i), "small"});
         writeArchive(t.path("huge.zip"), ArchiveFormat::ZipStored, entries);
         setDeclaredZipSizes(t.path("huge.zip"), kDeclared);
         return t.path("huge.zip");
       },
       "[extractArchive] Not enough free space for ", {}},
      {"a sound package beside the user's files",
       [](HostilePackageTest& t) {
         writeArchive(t.path("good.zip"), ArchiveFormat::Zip, {{"Velmoran.aex", "plug-in"}, {"presets/fire.txt", "fire"}});
         return t.path("good.zip");
       },
       "[extractArchive] 100% - Extraction complete (2 files)",
       {{"Velmoran.aex", "plug-in"}, {"presets/fire.txt", "fire"}}},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.name);
    world.clearLines();
    // Must come before make(), since two cases set their own limit there and it would otherwise
    // carry over to the cases after them.
    installer::settings().extraction = installer::ExtractionLimits{};
    const std::string package = c.make(*this);
    // Taken after make(), so that the package and whatever the case prepared in the destination
    // count as the starting state.
    const Tree before = tree();
    const bool ok = installer::extractArchive(package, kDest, nullptr);
    EXPECT_EQ(ok, !c.installed.empty());
    bool printed = false;
    // A substring is enough, because some lines go on with a path or with byte counts that differ
    // between machines.
    for (const std::string& line : world.lines()) printed = printed || line.find(c.line) != std::string::npos;
    EXPECT_TRUE(printed) << c.line;
    Tree expected = before;
    for (const auto& [file, content] : c.installed) {
      expected[dest() + "/" + file] = content;
      // Adds only the direct parent. A case that installs below two new folders would have to get
      // the upper one into the expected tree as well.
      expected[fs::path(dest() + "/" + file).parent_path().string()] = "<folder>";
    }
    // Nothing but the installed files changed, inside the destination or outside it (the
    // staging folder is gone too).
    EXPECT_EQ(tree(), expected);
    // Clears the clash of the first case. Other installed files stay and are simply part of the
    // next case's starting tree.
    fs::remove_all(dest() + "/bin");
  }
}

// Damaged copies of one package: whatever the damage, progress never passes the count, and a
// failure leaves the folder as it was.
TEST_F(HostilePackageTest, DamagedPackagesNeverReportPastTheirCount) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 6; ++i) entries.push_back({"f" + std::to_string(i) + ".bin", std::string(3000 + i, static_cast<char>('a' + i))});
  writeArchive(path("sound.zip"), ArchiveFormat::Zip, entries);
  const std::string sound = slurp(path("sound.zip"));
  // Signatures of the first central directory record and of the end record; the damages below are
  // placed relative to them.
  const std::size_t central = sound.find(std::string("PK\x01\x02", 4));
  const std::size_t end = sound.find(std::string("PK\x05\x06", 4));
  ASSERT_NE(central, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
  };
  // Offsets follow the zip format: in the end record the entry counts are at 8 and 10 and the
  // directory's offset at 16; in a central record the name starts at 46. The counts are
  // little-endian, so changing the low byte turns 6 entries into 9 or 2.
  const Damage damages[] = {
      {"cut in half", [](std::string& z) { z.resize(z.size() / 2); }},
      {"end record claims more entries", [&](std::string& z) { z[end + 8] = 9; z[end + 10] = 9; }},
      {"end record claims fewer entries", [&](std::string& z) { z[end + 8] = 2; z[end + 10] = 2; }},
      {"a central record's name changed", [&](std::string& z) { z[central + 46] = 'X'; }},
      {"compressed data overwritten", [](std::string& z) { for (std::size_t i = 60; i < 400; ++i) z[i] = static_cast<char>(i * 7); }},
      {"central directory offset moved", [&](std::string& z) { z[end + 16] = static_cast<char>(z[end + 16] + 1); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::string bytes = sound;
    damage.apply(bytes);
    std::ofstream(path("damaged.zip"), std::ios::binary | std::ios::trunc) << bytes;
    const Tree before = tree();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const bool ok = installer::extractArchive(path("damaged.zip"), kDest, [&](std::uint64_t done, std::uint64_t total) {
      calls.emplace_back(done, total);
    });
    for (const auto& [done, total] : calls) EXPECT_LE(done, total);
    for (const std::string& line : world.linesStartingWith("[extractArchive] ")) {
      int percent = 0, done = 0, total = 0;
      // Only progress lines yield three numbers. The closing "100% - Extraction complete" line
      // stops at the dash after one, and error messages yield none.
      if (std::sscanf(line.c_str(), "[extractArchive] %d%% (%d/%d files)", &percent, &done, &total) == 3) {
        EXPECT_LE(percent, 100) << line;
        EXPECT_LE(done, total) << line;
      }
    }
    // Success is not ruled out, since some damage may leave the package readable; only a failure
    // has to leave the tree unchanged.
    if (!ok) {
      EXPECT_EQ(tree(), before);
    }
    // Files installed by one damaged copy must not be there for the next. This also drops the
    // preset from SetUp, so only the first damage runs beside it.
    fs::remove_all(dest());
    fs::create_directories(dest());
    world.clearLines();
  }
}

TEST_F(HostilePackageTest, CancelStopsInsideALargeEntry) {
  // 4 MiB in one entry, so that many blocks are still to come after the first.
  const std::uint64_t size = 4ull << 20;
  writeArchive(path("large.zip"), ArchiveFormat::Zip, {{"large.bin", std::string(static_cast<std::size_t>(size), '\0')}, {"after.txt", "after"}});
  const Tree before = tree();
  // The cancel comes once the entry's first block is written, so the entry has more to go.
  int blocks = 0;
  installer::setExtractBlockHookForTests([&](const std::string& entry) {
    // Every block of the entry is counted but only the first requests the cancel, so one block
    // written too many makes the count 2.
    if (entry == "large.bin" && ++blocks == 1) installer::requestCancel();
  });
  const bool ok = installer::extractArchive(path("large.zip"), kDest, nullptr);
  installer::setExtractBlockHookForTests(nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(blocks, 1) << "no block after the cancel";
  EXPECT_TRUE(world.hasLine("[extractArchive] Cancelled"));
  // Stopped before the entry ended: no progress line for it, and nothing installed.
  EXPECT_TRUE(world.linesStartingWith("[extractArchive] 50% (1/2 files)").empty());
  EXPECT_EQ(tree(), before);
}

// A move that fails after others went through: everything is put back, the old files included.
TEST(FolderMerge, FailedMoveRestoresEverything) {
  InstallerWorld world;
  const fs::path staged = world.root + "/staged", dest = world.root + "/dest";
  fs::create_directories(staged / "sub");
  fs::create_directories(dest / "sub");
  // These ten have no counterpart in the destination, so nothing must be set aside for them. Only
  // sub/old.txt replaces a file, and its move is the one that fails.
  for (int i = 0; i < 10; ++i) std::ofstream(staged / ("new" + std::to_string(i))) << "new " << i;
  std::ofstream(staged / "sub" / "old.txt") << "replacement";
  std::ofstream(dest / "sub" / "old.txt") << "old";
  std::ofstream(dest / "kept.txt") << "kept";
  // Setting the old file aside cannot work: the aside folder is gone once it is open.
  fs::create_directories(world.root + "/aside");
  const win::Folder stagedFolder(::open(staged.c_str(), O_RDONLY | O_DIRECTORY));
  const win::Folder destFolder(::open(dest.c_str(), O_RDONLY | O_DIRECTORY));
  const win::Folder aside(::open((world.root + "/aside").c_str(), O_RDONLY | O_DIRECTORY));
  // Has to follow the open: the handle stays valid, but no file can be created in or moved into a
  // removed folder.
  fs::remove(world.root + "/aside");
  // Taken after the removal, or the missing aside folder would show as a difference.
  const Tree before = world.tree();
  const installer::MergeOutcome outcome =
      installer::mergeAllOrNothing({stagedFolder.fd(), destFolder.fd(), aside.fd(), dest.string()});
  // Undone, because the moves back do not need the aside folder: the one old file never left its
  // place.
  EXPECT_EQ(outcome.result, installer::MergeResult::Undone);
  EXPECT_EQ(world.tree(), before);
  EXPECT_EQ(world.linesStartingWith("[extractArchive] Failed to move into place: ").size(), 1u);
}

}  // namespace
