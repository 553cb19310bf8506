// The folder of one test program's run. Made before the first test, it stands in for the user's
// own folders for the whole run: HOME, the XDG data, config, state and cache folders and the
// temporary folder (TMPDIR, and TEST_TMPDIR, which ::testing::TempDir() reads first) all point
// into it, so nothing a test writes lands in the user's ~/.local/share or in the machine's /tmp,
// and two runs of the same program at once never meet. The process that made it removes it,
// whatever is left in it, when the process ends (after the static destructors of everything
// made since, so a line logged at exit does not make its folder anew); a death-test child or a
// forked child ends without touching it. VELMORAN_KEEP_TEST_FOLDER=1 keeps it and names it on
// standard error, to look at what a run left.
//
// Children started by a test inherit the folders. Mesa's shader cache stays where the user's
// environment put it (MESA_SHADER_CACHE_DIR is set to it), so compiled shaders are still shared
// between the runs of the suite.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Sets the run up; `program` is argv[0] (its file name goes into the folder's name). In a
// death-test child (`deathTestChild`), which inherits the parent's variables, it does nothing.
// Called once, at the start of main.
void beginTestRun(const char* program, bool deathTestChild);

// True when argv holds gtest's internal flag of a re-executed death-test child.
bool isDeathTestChild(int argc, char** argv);

// The run's folder and its temporary folder (empty before beginTestRun, and in a death-test
// child, which reads TMPDIR instead).
const std::filesystem::path& runFolder();
std::filesystem::path temporaryFolder();
// The run's XDG data folder, where the plug-in's logger puts its folder (XDG_DATA_HOME as the
// run set it; in a death-test child, as inherited).
std::filesystem::path dataFolder();

// Removes a folder and all below it, making read-only folders in it writable first; true when
// nothing is left.
bool removeTree(const std::filesystem::path& folder);

}  // namespace testsupport
