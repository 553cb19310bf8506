// The host cache purge against a scripted host answer, and the disk-cache deletion rule: only
// the regular files lying directly in "Disk Cache*" folders that lie directly in the named
// folder go; the root, the home folder and anything reached through a link are left alone.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/ae/api/suite_handler.h"
#include "platform/ae/host/host.h"
#include "src/ae/diagnostics/logger.h"
#include "src/helpers/ae_cache_purge.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// The tests cover the deletion on real folders, the parsing of the script's reply, and the whole
// purge through a scripted host. CacheFolder lays out files that must go and files that must stay;
// HostPurge adds the host and feeds it replies naming that folder, so a reply leads to real
// deletions. The reply has two fields split by "|": ram_ok or ram_err=, then path= or path_err=.
// The host records each script it gets and the tests compare it with this text exactly, so a
// change to the helper's script has to be made here too.
const char* const kScript =
    "var result = '';try {  app.purge(PurgeTarget.IMAGE_CACHES);  app.purge(PurgeTarget.SNAPSHOT_CACHES);  result = "
    "'ram_ok|';} catch(e) { result = 'ram_err=' + e.toString() + '|'; }try {  var p = app.preferences.getPrefAsString("
    "    'Disk Cache Controls', 'Folder 7', PREFType.PREF_Type_MACHINE_SPECIFIC  );  result += 'path=' + p;} catch(e) "
    "{ result += 'path_err=' + e.toString(); }result;";

// Creates missing parent folders first, so trees can be listed by their files alone.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "cache bytes";
}

// Gives each test its own scratch folder, with XDG_DATA_HOME pointing into it. The tree is not
// built here, as some tests need a different one.
class CacheFolder : public ::testing::Test {
 protected:
  // Has to stay the first member: the members after it take their paths from it when constructed,
  // and it is destroyed after them.
  testsupport::ScratchFolder scratch_{"velmoran_cache_purge"};
  ScopedEnvironment xdg_{"XDG_DATA_HOME", (scratch_.path() / "data").c_str()};
  fs::path cache_ = scratch_.path() / "cache";
  fs::path outside_ = scratch_.path() / "outside";

  // Files that must survive every purge of cache_, and the three that a purge removes.
  std::vector<fs::path> kept_, removed_;

  void buildTree() {
    // "Disk Cache" without a suffix counts as a match as well, not only numbered folders.
    removed_ = {cache_ / "Disk Cache 12" / "a.aecache", cache_ / "Disk Cache 12" / "b.bin",
                cache_ / "Disk Cache" / "exact.bin"};
    // Each path misses the rule in its own way: a level too deep, a folder name without the full
    // prefix, a file loose in the cache folder itself, a matching folder that is nested, and files
    // outside the cache folder.
    kept_ = {cache_ / "Disk Cache 12" / "sub" / "c.bin", cache_ / "Other" / "x.bin", cache_ / "loose.bin",
             cache_ / "Nested" / "Disk Cache 3" / "deep.bin", cache_ / "Disk Cac" / "short.bin",
             outside_ / "victim.bin", outside_ / "Disk Cache 5" / "victim.bin"};
    for (const auto& p : removed_) touch(p);
    for (const auto& p : kept_) touch(p);
    // This link lies directly in a matching folder, but it is no regular file, so both it and its
    // target must stay. The next link has a matching name but leads to a folder elsewhere.
    fs::create_symlink(outside_ / "victim.bin", cache_ / "Disk Cache 12" / "link-out");
    fs::create_directory_symlink(outside_, cache_ / "Disk Cache Link");
    // Added only after the touch loop; touching these paths earlier would have created plain files
    // and folders where the links belong.
    kept_.push_back(cache_ / "Disk Cache 12" / "link-out");
    kept_.push_back(cache_ / "Disk Cache Link" / "victim.bin");
  }

  void expectKept() const {
    // symlink_status does not follow a link at the end of the path, so link-out has to be there
    // itself; its target is a separate entry of kept_.
    for (const auto& p : kept_) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  }
};

TEST_F(CacheFolder, OnlyFilesDirectlyInDirectDiskCacheFoldersGo) {
  buildTree();
  // The count equals the size of removed_: two files in "Disk Cache 12" and one in "Disk Cache".
  EXPECT_EQ(ae_cache::deleteDiskCacheFiles(cache_.string()), 3);
  for (const auto& p : removed_) EXPECT_FALSE(fs::exists(p)) << p;
  expectKept();
  EXPECT_TRUE(fs::is_directory(cache_ / "Disk Cache 12")) << "folders stay";
  EXPECT_EQ(ae_cache::deleteDiskCacheFiles(cache_.string() + "/"), 0) << "a second purge finds nothing";
}

TEST_F(CacheFolder, RefusedFoldersKeepEveryFile) {
  const fs::path real = scratch_.path() / "real";
  const fs::path home = scratch_.path() / "home";
  // Every folder holds a file that fits the deletion rule, so only the way the folder is named, or
  // its being the home folder, can keep that file.
  for (const fs::path& dir : {cache_, real / "cache", home}) touch(dir / "Disk Cache 1" / "f.bin");
  fs::create_directory_symlink(cache_, scratch_.path() / "link-to-cache");
  fs::create_directory_symlink(real, scratch_.path() / "link-parent");
  // Makes the scratch folder the home folder, so the home rule is tested without touching the
  // user's own.
  ScopedEnvironment homeEnv("HOME", home.c_str());

  // Several entries are other spellings of the same place: "/./" still means the home folder, and
  // "/tmp/.." resolves to the root. Comparing plain text would miss them.
  const std::string cases[] = {
      (scratch_.path() / "link-to-cache").string(),          // the folder itself is a link
      (scratch_.path() / "link-to-cache").string() + "/",    // ... named with a trailing separator
      (scratch_.path() / "link-parent" / "cache").string(),  // reached through a linked parent
      home.string(),                                       // the home folder
      home.string() + "/./",
      "/////",                                             // the root
      "/tmp/..",
  };
  for (const std::string& folder : cases) EXPECT_EQ(ae_cache::deleteDiskCacheFiles(folder), 0) << folder;
  // The returned 0 alone would not prove that the files are still there.
  for (const fs::path& dir : {cache_, real / "cache", home}) EXPECT_TRUE(fs::exists(dir / "Disk Cache 1" / "f.bin")) << dir;
}

// An empty name, a very short one, a missing folder and a plain file all give 0 and not an
// exception.
TEST_F(CacheFolder, ShortOrMissingFoldersDeleteNothing) {
  EXPECT_EQ(ae_cache::deleteDiskCacheFiles(""), 0);
  EXPECT_EQ(ae_cache::deleteDiskCacheFiles("abcd"), 0);
  EXPECT_EQ(ae_cache::deleteDiskCacheFiles((scratch_.path() / "missing").string()), 0);
  touch(scratch_.path() / "plain-file");
  EXPECT_EQ(ae_cache::deleteDiskCacheFiles((scratch_.path() / "plain-file").string()), 0);
}

TEST(DiskCachePath, TakenAfterTheFirstPathMarkerWithLineEndsTrimmed) {
  struct Case {
    const char* reply;
    const char* path;
  };
  // The blank inside "/a b/c" stays while trailing blanks, CR and LF go. "path_err=" does not
  // contain "path=", so it yields no path, and a path made only of blanks trims to an empty one.
  const Case cases[] = {
      {"ram_ok|path=/Volumes/Cache\n", "/Volumes/Cache"},
      {"ram_ok|path=/a b/c \r\n \n", "/a b/c"},
      {"ram_err=Error: locked|path=/x/y", "/x/y"},
      {"ram_ok|path_err=Error: no such pref", ""},
      {"ram_ok|path=", ""},
      {"ram_ok|path= \r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ae_cache::diskCachePathOf(c.reply), c.path) << c.reply;
}

// Runs the purge against the scripted host with the full tree in place before each test.
class HostPurge : public CacheFolder {
 protected:
  void SetUp() override {
    // Makes plug-in id 1, the default of purge(), known to the host; id 9 stays unknown and is
    // used for the refusal.
    host_.services.registeredPlugins.push_back("Velmoran");
    buildTree();
  }
  ae_cache::PurgeResult purge(AEGP_PluginID id = 1) { return ae_cache::purge(host_.basicSuite(), id); }
  void expectOneScriptAndNoHandles() {
    // Comparing the whole list checks the script text and also that exactly one script ran.
    EXPECT_EQ(host_.services.scripts, std::vector<std::string>{kScript});
    EXPECT_TRUE(host_.services.memory.empty()) << "the reply handle is freed";
  }

  aehost::Host host_;
};

// The memory purge and the disk purge are reported separately: a ram_err reply sets ok to false
// yet the three files still go, while a reply without a path keeps ok true and deletes none.
TEST_F(HostPurge, RepliesDecideWhatIsPurgedAndReported) {
  const std::string cache = cache_.string();
  struct Case {
    std::string reply;
    bool ok;
    std::string path;
    int32_t deleted;
  };
  const Case cases[] = {
      {"ram_ok|path=" + cache + "\n", true, cache, 3},
      {"ram_err=Error: busy|path=" + cache, false, cache, 3},
      {"ram_ok|path_err=Error: no such pref", true, "", 0},
      {"ram_err=Error: busy|path_err=Error: no such pref", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // SetUp or the round before has left a tree, and creating a symlink where one exists would
    // throw. Both folders go, so each round starts from the full set of files.
    fs::remove_all(cache_);
    fs::remove_all(outside_);
    buildTree();
    // Otherwise the scripts of earlier rounds would break the check for exactly one.
    host_.services.scripts.clear();
    host_.services.scriptResult = c.reply;
    const ae_cache::PurgeResult r = purge();
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.diskCachePath, c.path);
    EXPECT_EQ(r.filesDeleted, c.deleted);
    // The message is the reply as received, line feed included; only the path is trimmed.
    EXPECT_EQ(r.message, c.reply);
    // The files must be present exactly when the expected count is 0.
    for (const auto& p : removed_) EXPECT_EQ(fs::exists(p), c.deleted == 0) << p;
    expectKept();
    expectOneScriptAndNoHandles();
  }
}

TEST_F(HostPurge, ARefusedScriptDeletesNothing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    AEGP_PluginID id;
    const char* message;
  };
  // The number in each message comes from a different source: 1 from a script error, 3 from the
  // fault injected into the call, 2 from the host not knowing the plug-in id.
  const Case cases[] = {
      {"script error", [&] { host_.services.scriptError = "SyntaxError"; }, 1, "ExtendScript execution failed, err=1"},
      {"call refused", [&] { host_.calls().failAlways("AEGP_ExecuteScript", 3); }, 1,
       "ExtendScript execution failed, err=3"},
      {"unknown plug-in", [] {}, 9, "ExtendScript execution failed, err=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reply names a valid cache folder, so files would disappear if the purge used it in spite
    // of the error.
    host_.services.scriptResult = "ram_ok|path=" + cache_.string();
    c.arrange();
    const ae_cache::PurgeResult r = purge(c.id);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.diskCachePath.empty());
    EXPECT_EQ(r.filesDeleted, 0);
    for (const auto& p : removed_) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(host_.services.memory.empty()) << "no handle left behind";
    // Both kinds of fault last until cleared and would carry over into the next case.
    host_.services.scriptError.clear();
    host_.calls().clearFaults();
  }
}

TEST_F(HostPurge, AHostWithoutTheUtilitySuiteRaisesTheMissingSuiteError) {
  // Without the suite the call throws instead of returning a result with ok false, and no script
  // reaches the host.
  host_.suites().remove(AEGP_UtilitySuite13::kName, AEGP_UtilitySuite13::kVersion);
  EXPECT_THROW(purge(), AEGP_MissingSuiteError);
  EXPECT_TRUE(host_.services.scripts.empty());
}

// The purge's log lines, level and text, from a forked child logging at debug level.
TEST_F(HostPurge, EachOutcomeLogsItsLine) {
  const fs::path err = scratch_.path() / "stderr.txt";
  const std::string cache = cache_.string();
  fs::create_directory_symlink(cache_, scratch_.path() / "cache-link");
  // The child works on its own copy of host_ and the logger level, so neither changes in this
  // process. The files it deletes are really gone, so only the first purge finds any.
  const int status = testsupport::runInChild(
      [&] {
        logger::set_min_level(logger::lvl::debug);
        host_.services.scriptResult = "ram_ok|path=" + cache + " ";  // a line feed would split the line
        purge();
        host_.services.scriptResult = "ram_ok|path_err=Error: no pref";
        purge();
        host_.services.scriptResult = "ram_ok|path=" + (scratch_.path() / "cache-link").string();
        purge();
        host_.services.scriptResult = "ram_ok|path=" + (scratch_.path() / "gone").string();
        purge();
        // Comes last because the error stays set and would fail every purge after it.
        host_.services.scriptError = "SyntaxError";
        purge();
      },
      err);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> lines;
  for (const std::string& line : testsupport::readLines(err)) {
    const auto level = line.find("] [");
    const auto tag = line.find("[AECachePurge]");
    if (level == std::string::npos || tag == std::string::npos) continue;
    // Cuts out the level with its brackets: if "] [" is found at 10, "[info]" starts at 12 and
    // closes at 17, and 17 - 10 - 1 = 6 characters are taken. Time and other leading fields are
    // dropped, as they differ between runs.
    lines.push_back(line.substr(level + 2, line.find(']', level + 2) - level - 1) + " " + line.substr(tag));
  }
  // The first line keeps the trailing blank of the raw reply, while the paths after it are
  // trimmed. "Disk Cache Link" gets no line of its own, and a refused or missing folder still logs
  // its 0 deleted files.
  const std::vector<std::string> expected = {
      "[debug] [AECachePurge] Script result: ram_ok|path=" + cache + " ",
      "[info] [AECachePurge] Found disk cache dir: " + cache + "/Disk Cache",
      "[info] [AECachePurge] Found disk cache dir: " + cache + "/Disk Cache 12",
      "[info] [AECachePurge] Deleted 3 disk cache files from: " + cache,
      "[debug] [AECachePurge] Script result: ram_ok|path_err=Error: no pref",
      "[warn] [AECachePurge] Could not determine disk cache path",
      "[debug] [AECachePurge] Script result: ram_ok|path=" + (scratch_.path() / "cache-link").string(),
      "[warn] [AECachePurge] Refusing disk cache path: " + (scratch_.path() / "cache-link").string() +
          " (reached through a link)",
      "[info] [AECachePurge] Deleted 0 disk cache files from: " + (scratch_.path() / "cache-link").string(),
      "[debug] [AECachePurge] Script result: ram_ok|path=" + (scratch_.path() / "gone").string(),
      "[warn] [AECachePurge] Cannot open base path: " + (scratch_.path() / "gone").string() +
          " (No such file or directory)",
      "[info] [AECachePurge] Deleted 0 disk cache files from: " + (scratch_.path() / "gone").string(),
      "[err] [AECachePurge] ExtendScript execution failed, err=1",
  };
  std::vector<std::string> sortedFound = lines;  // directory order of the two cache folders is the system's
  // Sorts only the lines at index 1 and 2, so the order of all others is still tested. "Disk
  // Cache" comes before "Disk Cache 12" because it is its prefix.
  std::sort(sortedFound.begin() + 1, sortedFound.begin() + 3);
  EXPECT_EQ(sortedFound, expected);
}

}  // namespace
