// The viewer's search and launch against a fake viewer that records what it was given.
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "bridge_fixture.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/bridge/viewer_launch.h"
#include "tests/support/scoped_environment.h"

using namespace bridge_test;

namespace {

// Runs the plug-in's viewer search and launch for real, with an executable that writes down its
// arguments, working folder and environment. A test installs that viewer where the search should
// find it or names it in an environment variable, launches it with a token, waits for the record
// file because the viewer is a separate process, and compares the record's lines by prefix. The
// token ties a launch together: the expected snapshot, commit and live paths are all derived from
// it. Later tests cover failed spawns, commits coming back and the sweep of old session folders.
std::vector<std::string> recordLines(const fs::path& record, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(readText(record));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

class LaunchTest : public BridgeTest {
 protected:
  // The fake viewer as `name` in `folder` (made), executable.
  fs::path install(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path exe = folder / name;
    fs::copy_file(VELMORAN_FAKE_VIEWER, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }
  // Returns whether the viewer was started, not whether it has finished writing its record, so
  // callers wait for that file. The record's name carries the token, which keeps a second launch
  // in one test from being satisfied by the first one's file. The variable is set before the
  // launch because the viewer inherits the environment. Density is set to 4 so that a commit can
  // be recognised when it is read back.
  bool launch(uint64_t token, bool* legacy = nullptr) {
    record = root / ("record_" + std::to_string(token) + ".txt");
    env.set("FAKE_VIEWER_RECORD", record.c_str());
    smoke::SmokeParams p = smoke::defaultParams();
    p.density = 4.f;
    smoke::HostCamera cam;
    return smoke::launchRealtimeSim(p, 320, 180, 24.0, cam, 1, 24, 48, {}, {}, {}, token, legacy);
  }
  ScopedEnvironment env;  // what a test sets goes back when it ends
  fs::path record;
};

}  // namespace

// A command line put through a shell without quoting would split this folder at its spaces, expand
// $HOME and trip over the quote. The recorded arguments must equal the computed paths exactly.
TEST_F(LaunchTest, ViewerInAFolderWithQuotesDollarsAndSpacesGetsItsArgumentsUnchanged) {
  const fs::path plugin = root / "Plug'in $HOME dir";
  const fs::path exe = install(plugin / "Velmoran Realtime", "velmoran_realtime");
  smoke::setPluginModuleDirForTest(plugin.string());
  // Starts as the opposite of the expected answer, so the check shows that the launch wrote it.
  bool legacy = true;
  ASSERT_TRUE(launch(0x42, &legacy));
  EXPECT_FALSE(legacy);
  ASSERT_TRUE(waitForFile(record));
  const std::vector<std::string> args = recordLines(record, "arg=");
  const std::vector<std::string> want = {
      "--load",      smoke::realtimeSnapshotPathFor(0x42, false), "--commit-out", smoke::realtimeCommitPathFor(0x42),
      "--live-out",  smoke::realtimeLivePathFor(0x42),            "--ae-in",      smoke::realtimeAeToViewerPathFor(0x42)};
  EXPECT_EQ(args, want);
  // Without an override the viewer runs in the folder of its own executable.
  EXPECT_EQ(recordLines(record, "cwd="), std::vector<std::string>{exe.parent_path().string()});
  EXPECT_EQ(recordLines(record, "template="), std::vector<std::string>{"(unset)"});
  EXPECT_EQ(recordLines(record, "streams_null="), std::vector<std::string>{"1"});
  EXPECT_EQ(recordLines(record, "session_leader="), std::vector<std::string>{"1"});
  const auto snapshot = readBytes(smoke::realtimeSnapshotPathFor(0x42, false));
  // The size check also guards the copy below, which reads the eight token bytes at offset 16.
  ASSERT_EQ(snapshot.size(), 9912u);
  uint64_t token = 0;
  std::memcpy(&token, snapshot.data() + 16, 8);
  EXPECT_EQ(token, 0x42u);
}

TEST_F(LaunchTest, SearchOrderProtocolsAndWhatDoesNotCountAsAViewer) {
  const fs::path plugin = root / "plugin";
  smoke::setPluginModuleDirForTest(plugin.string());
  EXPECT_EQ(smoke::findRealtimeViewer().path, "") << "nothing there";
  EXPECT_FALSE(launch(1));

  // A folder usually carries execute permission as well, so testing that bit alone would accept
  // it.
  fs::create_directories(plugin / "Realtime" / "velmoran_realtime");  // a folder is no viewer
  writeText(plugin / "velmoran_realtime", "not executable");
  EXPECT_EQ(smoke::findRealtimeViewer().path, "");

  const fs::path legacy = install(plugin, "devav_odid_uvov");
  EXPECT_EQ(smoke::findRealtimeViewer().path, legacy.string());
  EXPECT_TRUE(smoke::findRealtimeViewer().legacyText);
  const fs::path helpers = install(root / "Helpers", "Velmoran Standalone");
  EXPECT_EQ(smoke::findRealtimeViewer().path, legacy.string()) << "beside the plug-in before Helpers";
  // Candidates are removed or added one at a time, so each answer shows the next place in the
  // order: the plug-in's folder first, then Helpers once nothing usable is left beside the
  // plug-in.
  fs::remove(legacy);
  EXPECT_EQ(smoke::findRealtimeViewer().path, helpers.string());
  const fs::path native = install(plugin, "Velmoran Standalone");
  EXPECT_EQ(smoke::findRealtimeViewer().path, native.string());

  // The override wins over the installed viewers. Its file name also picks the protocol: this one
  // counts as native despite its capitals and suffix, while plain "viewer" gets the text snapshot.
  const fs::path dev = install(root / "dev", "Velmoran_Realtime_dev");
  env.set("VELMORAN_REALTIME_EXE", dev.c_str());
  EXPECT_EQ(smoke::findRealtimeViewer().path, dev.string());
  EXPECT_FALSE(smoke::findRealtimeViewer().legacyText);
  const fs::path other = install(root / "dev", "viewer");
  env.set("VELMORAN_REALTIME_EXE", other.c_str());
  EXPECT_TRUE(smoke::findRealtimeViewer().legacyText);
  env.set("VELMORAN_REALTIME_EXE", (root / "missing").c_str());
  EXPECT_EQ(smoke::findRealtimeViewer().path, native.string()) << "a missing override falls back";
}

// A legacy viewer gets four arguments only, with no live file and no file for changes from the
// host, so the commit is its one way to send edits back.
TEST_F(LaunchTest, LegacyViewerGetsTheTextSnapshotAndACommitPath) {
  const fs::path exe = install(root / "dev", "viewer");
  env.set("VELMORAN_REALTIME_EXE", exe.c_str());
  bool legacy = false;
  ASSERT_TRUE(launch(7, &legacy));
  EXPECT_TRUE(legacy);
  ASSERT_TRUE(waitForFile(record));
  const std::vector<std::string> want = {"--load", smoke::realtimeSnapshotPathFor(7, true), "--commit-out",
                                         smoke::realtimeCommitPathFor(7)};
  EXPECT_EQ(recordLines(record, "arg="), want);
  EXPECT_EQ(readText(smoke::realtimeSnapshotPathFor(7, true)).rfind("# Velmoran Realtime Sim snapshot", 0), 0u);
}

// The executable sits in the bundle's MacOS folder, with the panel page beside it and the template
// in the neighbouring Resources folder. The launch has to find both from the executable's path,
// even though the working folder is overridden.
TEST_F(LaunchTest, PanelWorkingFolderAndTemplate) {
  const fs::path bundle = root / "Viewer.app" / "Contents";
  const fs::path exe = install(bundle / "MacOS", "velmoran_realtime");
  writeText(bundle / "Resources" / "ffx_template_alt.ffx", "template");
  writeText(bundle / "MacOS" / "realtime-panel.html", "<html/>");
  fs::create_directories(root / "work");
  env.set("VELMORAN_REALTIME_EXE", exe.c_str());
  env.set("VELMORAN_REALTIME_PANEL", "Off");  // only the five listed spellings turn it off
  env.set("VELMORAN_REALTIME_CWD", (root / "work").c_str());
  ASSERT_TRUE(launch(8));
  ASSERT_TRUE(waitForFile(record));
  const auto args = recordLines(record, "arg=");
  // Keeps the index two from the end in range if the panel arguments are absent.
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "--panel");
  EXPECT_EQ(args.back(), (bundle / "MacOS" / "realtime-panel.html").string());
  EXPECT_EQ(recordLines(record, "cwd="), std::vector<std::string>{(root / "work").string()});
  EXPECT_EQ(recordLines(record, "template="),
            std::vector<std::string>{(bundle / "Resources" / "ffx_template_alt.ffx").string()});

  // An explicit page still reaches the viewer with the panel switched off, and it is not checked
  // for existence, as this path is not created here.
  env.set("VELMORAN_REALTIME_PANEL", "off");
  env.set("VELMORAN_REALTIME_PANEL_HTML", "/pages/panel.html");  // passed as it is
  fs::remove(bundle / "Resources" / "ffx_template_alt.ffx");
  ASSERT_TRUE(launch(9));
  ASSERT_TRUE(waitForFile(record));
  EXPECT_EQ(recordLines(record, "arg=").back(), "/pages/panel.html");
  EXPECT_EQ(recordLines(record, "template="), std::vector<std::string>{"(unset)"});
}

TEST_F(LaunchTest, WithoutLiveSyncOnlyTheCommitPathIsGiven) {
  const fs::path exe = install(root / "dev", "velmoran_realtime");
  env.set("VELMORAN_REALTIME_EXE", exe.c_str());
  // The switch is read once per process: the case runs in a child with the variable set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  env.set("VELMORAN_NO_LIVE_SYNC", "1");
  // In the threadsafe style the child runs this test again from its start, so the viewer and the
  // variables are set up there too before the block runs. The block only builds the command and
  // starts no viewer; exit code 0 stands for four arguments and live sync off.
  EXPECT_EXIT(
      {
        const auto cmd = smoke::viewerCommand({exe.string(), false}, "/snap.bin", 3);
        const bool ok = cmd.args.size() == 4 && cmd.args[2] == "--commit-out";
        ::_exit(ok && !smoke::liveSyncEnabled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LaunchTest, ASpawnThatFailsIsReportedAndArmsNothing) {
  const fs::path exe = root / "dev" / "velmoran_realtime";
  writeScript(exe, "");
  writeText(exe, "#!/nonexistent/interpreter\n");
  // The execute permission lets the search accept the file, so the failure comes from starting it:
  // the interpreter on its first line does not exist.
  fs::permissions(exe, fs::perms::owner_all);
  env.set("VELMORAN_REALTIME_EXE", exe.c_str());
  EXPECT_FALSE(launch(11));
}

TEST_F(LaunchTest, ACommitOfTheFakeViewerComesBackWithItsToken) {
  const fs::path exe = install(root / "dev", "velmoran_realtime");
  env.set("VELMORAN_REALTIME_EXE", exe.c_str());
  env.set("FAKE_VIEWER_WRITE", "commit");
  ASSERT_TRUE(launch(0x99));
  // Only the record is waited for, so the fake viewer must have its commit in place by the time
  // the record appears.
  ASSERT_TRUE(waitForFile(record));
  // The token check below takes just a path, so the token it compares with has to come from the
  // armed session.
  smoke::armRealtimeSession({1, 2, 0, 3}, 0x99, smoke::defaultParams(), false);
  EXPECT_TRUE(smoke::realtimeCommitTokenMatches(smoke::realtimeCommitPathFor(0x99)));
  smoke::SmokeParams back{};
  ASSERT_TRUE(smoke::decodeRealtimeParams(readBytes(smoke::realtimeCommitPathFor(0x99)), back));
  EXPECT_EQ(back.density, 4.f);
  // A second launch has its own folder: the first viewer's commit stays where it is.
  ASSERT_TRUE(launch(0x100));
  EXPECT_TRUE(fs::exists(smoke::realtimeCommitPathFor(0x99)));
}

// Another process's start-up sweep: the folder of a session whose viewer may still bring edits
// back is kept however old its files are; once the session has ended, its files go.
TEST_F(LaunchTest, TheStartUpSweepLeavesALiveSessionsFilesAlone) {
  const fs::path exe = install(root / "dev", "velmoran_realtime");
  env.set("VELMORAN_REALTIME_EXE", exe.c_str());
  ASSERT_TRUE(launch(0x51));
  ASSERT_TRUE(waitForFile(record));
  const fs::path commit = smoke::realtimeCommitPathFor(0x51);
  writeText(commit, "the viewer's edits");
  const fs::path folder = commit.parent_path();
  // Makes both the files and the folder look old, so that age alone cannot be what spares them in
  // the first sweep.
  auto ageAll = [&] {
    for (const auto& e : fs::directory_iterator(folder)) age(e.path(), 90);
    age(folder, 90);
  };
  ageAll();
  smoke::sweepStaleRealtimeFiles();
  EXPECT_EQ(readText(commit), "the viewer's edits");
  EXPECT_TRUE(fs::exists(smoke::realtimeSnapshotPathFor(0x51, false)));
  // The launch left this session's lock held, and releasing it is what ends the session for the
  // sweep. The files are aged again afterwards, so the lock is the difference between the two
  // sweeps.
  smoke::releaseRealtimeSessionLock(0x51);
  ageAll();
  smoke::sweepStaleRealtimeFiles();
  EXPECT_FALSE(fs::exists(folder)) << "an ended session's folder goes";
}
