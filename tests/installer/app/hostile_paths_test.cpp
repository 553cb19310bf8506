// Attacks on the paths the installer writes: a link in place of the install folder or of a
// folder above it, a folder swapped for a link between the merge's check and its moves, a merge
// whose renames start failing, names only Unicode or Windows' case rules tell apart, and a link
// in place of the log's folder. Every case keeps a sentinel outside the destination and
// compares a listing of the whole disk before and after.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "archive_fixtures.h"
#include "installer/app/archive_extract.h"
#include "installer/app/folder_merge.h"
#include "installer/app/installer_log.h"
#include "installer/app/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

class HostilePathsTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(outside());
    std::ofstream(outside() + "/sentinel.txt") << "sentinel";
    std::ofstream(outside() + "/Velmoran.aex") << "a file of someone else";
  }
  void TearDown() override {
    installer::setMergeRenameForTests(nullptr);
    installer::setMergePlannedHookForTests(nullptr);
  }

  std::string dest() const { return world.host(kDest); }
  std::string outside() const { return world.root + "/outside"; }
  std::string package(const std::string& name, const std::vector<FixtureEntry>& entries) const {
    writeArchive(world.temp + "/" + name, ArchiveFormat::Zip, entries);
    return world.temp + "/" + name;
  }
  bool printed(const std::string& text) const {
    for (const std::string& line : world.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The listing without the staging folder that lives beside the destination during a merge.
  Tree treeWithoutStaging() const {
    Tree listing = world.tree();
    std::erase_if(listing, [](const auto& item) { return item.first.find(".extract-") != std::string::npos; });
    return listing;
  }
  // Every file content anywhere under the root, the temporary folder excepted.
  std::multiset<std::string> contents() const {
    std::multiset<std::string> found;
    for (const auto& [path, content] : world.tree()) {
      if (content != "<folder>") found.insert(content);
    }
    return found;
  }

  InstallerWorld world;
};

TEST_F(HostilePathsTest, DestinationReachedThroughALinkIsRefused) {
  struct Case {
    const char* name;
    const char* destDir;  // where the package goes
    const char* linked;   // the folder on its way that is a link to the outside folder
  };
  const Case cases[] = {
      {"the install folder itself", kDest, kDest},
      {"its parent, below the data folder", "C:/ProgramData/Quorbalt/Velmoran", kDest},
      {"a folder right below the drive", kDest, "C:/ProgramData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.clearLines();
    fs::remove_all(world.drives + "/C");
    const std::string linked = world.host(c.linked);
    fs::create_directories(fs::path(linked).parent_path());
    fs::create_directory_symlink(outside(), linked);
    const std::string archive = package("p.zip", {{"Velmoran.aex", "plug-in"}, {"presets/fire.preset", "fire"}});
    const Tree before = world.tree();
    EXPECT_FALSE(installer::extractArchive(archive, c.destDir, nullptr));
    EXPECT_TRUE(printed(std::string("[extractArchive] Refused: ") + c.linked + " is a link, not a folder"));
    EXPECT_EQ(world.tree(), before);
    EXPECT_EQ(world.readFile(outside() + "/Velmoran.aex"), "a file of someone else");
  }
}

TEST_F(HostilePathsTest, SubfolderSwappedForALinkAfterTheCheckMakesTheMoveFail) {
  fs::create_directories(dest() + "/presets");
  std::ofstream(dest() + "/presets/user.preset") << "the user's preset";
  const std::string archive =
      package("p.zip", {{"Velmoran.aex", "plug-in"}, {"presets/fire.preset", "fire"}, {"presets/user.preset", "new"}});
  Tree afterSwap;
  installer::setMergePlannedHookForTests([&] {
    fs::rename(dest() + "/presets", dest() + "/presets.moved");
    fs::create_directory_symlink(outside(), dest() + "/presets");
    afterSwap = treeWithoutStaging();
  });
  EXPECT_FALSE(installer::extractArchive(archive, kDest, nullptr));
  EXPECT_TRUE(printed("(a folder on the way was replaced)"));
  ASSERT_FALSE(afterSwap.empty());
  EXPECT_EQ(world.tree(), afterSwap) << "nothing moved, inside the destination or through the link; no staging left";
  EXPECT_FALSE(fs::exists(outside() + "/fire.preset"));
}

// The folder turns unwritable midway: from the seventh rename on, every rename fails, the
// rollback's own included.
std::atomic<int> g_renames{0};
int renameFailingFromTheSeventh(int fromDir, const char* from, int toDir, const char* to) {
  if (++g_renames >= 7) {
    errno = EACCES;
    return -1;
  }
  return ::renameat(fromDir, from, toDir, to);
}

TEST_F(HostilePathsTest, RollbackThatFailsKeepsEveryOriginalAndSaysWhere) {
  std::vector<FixtureEntry> entries;
  fs::create_directories(dest() + "/bin");
  for (int i = 0; i < 8; ++i) {
    const std::string name = "bin/f" + std::to_string(i) + ".dll";
    std::ofstream(dest() + "/" + name) << "old " << i;
    entries.push_back({name, "new " + std::to_string(i)});
  }
  std::ofstream(dest() + "/user.txt") << "the user's file";
  const std::string archive = package("p.zip", entries);
  const std::multiset<std::string> before = contents();
  g_renames = 0;
  installer::setMergeRenameForTests(renameFailingFromTheSeventh);
  installer::ExtractionReport report;
  EXPECT_FALSE(installer::extractArchive(archive, kDest, nullptr, &report));
  installer::setMergeRenameForTests(nullptr);

  EXPECT_TRUE(report.incomplete);
  EXPECT_TRUE(printed("[extractArchive] Installation incomplete: "));
  EXPECT_TRUE(printed("the replaced files are kept in " + report.keptAt));
  EXPECT_NE(installer::readLogFile().find("[ERROR] Installation incomplete: "), std::string::npos);
  // Every old file is somewhere: in the install folder or in the folder the report names.
  const std::multiset<std::string> after = contents();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(after.count("old " + std::to_string(i)), 1u) << i;
  EXPECT_EQ(after.count("the user's file"), 1u);
  EXPECT_EQ(after.count("sentinel"), 1u);
  EXPECT_TRUE(fs::is_directory(world.host(report.keptAt)));
  EXPECT_FALSE(fs::is_empty(world.host(report.keptAt)));
  for (const std::string& text : before) EXPECT_GE(after.count(text), before.count(text)) << text;
}

TEST_F(HostilePathsTest, NonAsciiNamesAreInstalledExactly) {
  const std::string nfc = "presets/Caf\xC3\xA9.preset";
  const std::string nfd = "presets/Cafe\xCC\x81.preset";
  const std::string cjk = "\xC3\x9C" "bung/\xE6\x97\xA5\xE6\x9C\xAC.txt";
  const std::string archive =
      package("p.zip", {{"Velmoran.aex", "plug-in"}, {nfc, "composed"}, {nfd, "decomposed"}, {cjk, "text"}});
  Tree expected = world.tree();
  expected[dest()] = "<folder>";
  expected[dest() + "/Velmoran.aex"] = "plug-in";
  expected[dest() + "/presets"] = "<folder>";
  expected[dest() + "/" + nfc] = "composed";
  expected[dest() + "/" + nfd] = "decomposed";
  expected[dest() + "/\xC3\x9C" "bung"] = "<folder>";
  expected[dest() + "/" + cjk] = "text";
  fs::create_directories(world.drives + "/C/ProgramData");
  expected[world.drives + "/C"] = "<folder>";
  expected[world.drives + "/C/ProgramData"] = "<folder>";
  EXPECT_TRUE(installer::extractArchive(archive, kDest, nullptr));
  EXPECT_TRUE(printed("[extractArchive] 100% - Extraction complete (4 files)"));
  EXPECT_EQ(world.tree(), expected);
}

TEST_F(HostilePathsTest, EntryThatPassesTheFilterButCannotBeWrittenFailsTheInstall) {
  struct Case {
    const char* name;
    std::vector<FixtureEntry> entries;
    const char* line;
  };
  const std::string longName(300, 'n');  // past what a file system holds in one name
  // Long paths allowed: the name, not the Windows path limit, is what fails here.
  installer::settings().extraction.windowsPathLimit = 32767;
  const Case cases[] = {
      {"a name that is no UTF-8", {{"Velmoran.aex", "plug-in"}, {"presets/bad\xFF.preset", "x"}},
       "[extractArchive] Entry name is not UTF-8 text: "},
      {"a name too long for the file system", {{"Velmoran.aex", "plug-in"}, {"presets/" + longName, "x"}},
       "[extractArchive] Failed to create file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.clearLines();
    fs::create_directories(dest());
    const std::string archive = package("p.zip", c.entries);
    const Tree before = world.tree();
    EXPECT_FALSE(installer::extractArchive(archive, kDest, nullptr));
    EXPECT_TRUE(printed(c.line)) << c.line;
    EXPECT_EQ(world.tree(), before);
  }
}

// A relative path of `length` UTF-16 units: folders of ten units each, then a file name.
std::string deepPath(std::size_t length, const std::string& folder = "folder-ab/") {
  std::string path;
  std::size_t units = 0;
  for (; units + 18 <= length; units += 10) path += folder;
  return path + std::string(length - units, 'f');
}

// Windows takes paths up to its limit, terminating NUL included: 260, or 32767 for a program
// whose manifest declares it long-path aware. Every file is checked where it is written at the
// longest, in the staging folder beside the destination ("<dest>.extract-XXXXXX/replaced/",
// 48 characters here), before anything is written: a package that does not fit replaces nothing.
TEST_F(HostilePathsTest, PathsPastTheWindowsLimitAreRefusedBeforeAnythingIsReplaced) {
  constexpr std::size_t kStaged = 48;
  const std::string umlauts = "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4/";  // 10 units, 19 bytes
  struct Case {
    const char* name;
    std::size_t limit;
    std::string path;
    bool installs;
  };
  const Case cases[] = {
      {"at the classic limit", 260, deepPath(259 - kStaged), true},
      {"one past the classic limit", 260, deepPath(260 - kStaged), false},
      {"counted in UTF-16 units, not bytes", 260, deepPath(259 - kStaged, umlauts), true},
      {"past the classic limit, long paths declared", 32767, deepPath(1000), true},
      {"a 60 KB path, long paths declared", 32767, deepPath(60000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.clearLines();
    fs::remove_all(dest());
    fs::create_directories(dest());
    std::ofstream(dest() + "/Velmoran.aex") << "old plug-in";
    installer::settings().extraction.windowsPathLimit = c.limit;
    const std::string archive = package("p.zip", {{"Velmoran.aex", "new plug-in"}, {c.path, "deep"}});
    const Tree before = world.tree();
    installer::ExtractionReport report;
    EXPECT_EQ(installer::extractArchive(archive, kDest, nullptr, &report), c.installs);
    if (c.installs) {
      EXPECT_EQ(world.readFile(dest() + "/" + c.path), "deep");
      EXPECT_EQ(world.readFile(dest() + "/Velmoran.aex"), "new plug-in");
      EXPECT_EQ(report.refused, "");
    } else {
      const std::string path = std::string(kDest) + "/" + c.path;
      const std::string lengths = "(" + std::to_string(path.size()) + " characters, " +
                                  std::to_string(kStaged + c.path.size());
      EXPECT_TRUE(printed("[extractArchive] Path too long for Windows: " + path + " " + lengths + " as staged, " +
                          std::to_string(c.limit - 1) + " at most); nothing was installed"));
      EXPECT_EQ(world.tree(), before);
      // The page names the path, its middle elided when it is long, and its lengths.
      const std::string reason = "the path of one of its files is too long for Windows: ";
      ASSERT_EQ(report.refused.rfind(reason, 0), 0u) << report.refused;
      const std::string end = " " + lengths + " while it is being installed; Windows takes " +
                              std::to_string(c.limit - 1) + " at most)";
      ASSERT_GT(report.refused.size(), reason.size() + end.size());
      EXPECT_EQ(report.refused.substr(report.refused.size() - end.size()), end);
      const std::string shown = report.refused.substr(reason.size(), report.refused.size() - reason.size() - end.size());
      if (path.size() <= 300) {
        EXPECT_EQ(shown, path);
      } else {
        EXPECT_LE(shown.size(), 300u);
        EXPECT_EQ(shown.substr(0, 150), path.substr(0, 150));
        EXPECT_EQ(shown.substr(150, 3), "\xE2\x80\xA6");
        EXPECT_EQ(shown.substr(153), path.substr(path.size() - 100));
      }
    }
  }
}

TEST_F(HostilePathsTest, NamesThatDifferOnlyInCaseAreADamagedPackage) {
  const std::vector<std::vector<std::string>> cases = {
      {"Velmoran.aex", "VELMORAN.AEX"},
      {"presets/Fire.preset", "Presets/fire.preset"},
      {"presets/a.preset", "Presets/b.preset"},                 // one folder on Windows
      {"presets/\xC3\xA4.preset", "presets/\xC3\x84.preset"},   // a-umlaut in both cases
      {"presets/\xCF\x83.preset", "presets/\xCE\xA3.preset"},   // small and capital sigma
  };
  for (const auto& names : cases) {
    SCOPED_TRACE(names[1]);
    world.clearLines();
    fs::create_directories(dest());
    std::vector<FixtureEntry> entries{{"readme.txt", "readme"}};
    for (const std::string& name : names) entries.push_back({name, name});
    const std::string archive = package("p.zip", entries);
    const Tree before = world.tree();
    EXPECT_FALSE(installer::extractArchive(archive, kDest, nullptr));
    EXPECT_TRUE(printed("differ only in case and are one file on Windows; the archive is damaged"));
    EXPECT_EQ(world.tree(), before);
  }
  // Names that only look alike stay apart.
  world.clearLines();
  const std::string archive = package("ok.zip", {{"presets/Fire.preset", "1"}, {"presets/Fire.preset.bak", "2"}});
  EXPECT_TRUE(installer::extractArchive(archive, kDest, nullptr));
}

TEST_F(HostilePathsTest, LogFolderReachedThroughALinkIsRefused) {
  struct Case {
    const char* name;
    std::function<void(HostilePathsTest&)> plant;  // makes the log's folder (or one above) a link
  };
  const Case cases[] = {
      {"the profile's log folder",
       [](HostilePathsTest& t) { fs::create_directory_symlink(t.outside(), t.world.profile + "/.fernwaycollective"); }},
      {"the fallback folder below the drive",
       [](HostilePathsTest& t) {
         t.world.env.set("USERPROFILE", nullptr);
         t.world.env.set("HOME", nullptr);
         fs::create_directories(t.world.drives + "/C");
         fs::create_directory_symlink(t.outside(), t.world.drives + "/C/Temp");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installer::closeLogStream();
    c.plant(*this);
    std::ofstream(outside() + "/velmoran-installer.log") << "someone else's log\n";
    std::ofstream(outside() + "/fernwaycollective-velmoran-installer.log") << "someone else's log\n";
    const Tree before = world.tree();
    installer::writeLogLine("[MAIN] ", "Velmoran Installer starting");
    EXPECT_EQ(installer::readLogFile(), "");
    EXPECT_EQ(world.tree(), before);
    fs::remove(world.profile + "/.fernwaycollective");
    fs::remove(world.drives + "/C/Temp");
  }
}

// What this process has read from files so far, as the kernel counts it.
std::uint64_t bytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

// A log with a hole far larger than anything kept: only its end is read, and no NUL byte of the
// hole comes back.
TEST_F(HostilePathsTest, LogFileOfAHugeSparseFileGivesOnlyItsTextualEnd) {
  installer::writeLogLine("[MAIN] ", "Velmoran Installer starting");
  const std::string log = world.profile + "/.fernwaycollective/velmoran-installer.log";
  {
    std::fstream file(log, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((std::streamoff{4} << 30));
    file << "[12:00:00] [MAIN] after the hole\n";
  }
  const std::uint64_t readBefore = bytesReadByThisProcess();
  const std::string text = installer::readLogFile();
  EXPECT_LT(bytesReadByThisProcess() - readBefore, 2 * installer::kMaxLogFileBytes) << "only the end is read";
  EXPECT_LE(text.size(), installer::kMaxLogFileBytes);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text, "[12:00:00] [MAIN] after the hole\n");
}

}  // namespace
