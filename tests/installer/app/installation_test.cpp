// The installer log, the installation sequence and its analytics events, without a window.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive_fixtures.h"
#include "download_server.h"
#include "installer/app/analytics_calls.h"
#include "installer/app/file_digest.h"
#include "installer/app/folder_merge.h"
#include "installer/app/install_lock.h"
#include "installer/app/installation.h"
#include "installer/app/installer_log.h"
#include "installer/app/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The log's lines without their time stamps.
std::vector<std::string> logTexts() {
  std::vector<std::string> texts;
  std::istringstream log(installer::readLogFile());
  for (std::string line; std::getline(log, line);) texts.push_back(line.size() > 11 ? line.substr(11) : line);
  return texts;
}

nlohmann::json eventNamed(const DownloadServer& server, const std::string& name) {
  for (const std::string& body : server.eventBodies()) {
    const nlohmann::json event = nlohmann::json::parse(body);
    if (event["event"] == name) return event;
  }
  return nullptr;
}

TEST(InstallerLog, LineFormatAndANewFileEveryRun) {
  InstallerWorld world;
  installer::writeLogLine("[MAIN] ", "Velmoran Installer starting");
  installer::writeLogLine("[MAIN] ", "installCuda = true");
  const std::string path = world.profile + "/.fernwaycollective/velmoran-installer.log";
  EXPECT_EQ(installer::logFilePath(), world.profile + "\\.fernwaycollective\\velmoran-installer.log");
  const std::string first = world.readFile(path);
  EXPECT_TRUE(std::regex_match(first, std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\] \\[MAIN\\] Velmoran Installer starting\n"
                                                 "\\[\\d\\d:\\d\\d:\\d\\d\\] \\[MAIN\\] installCuda = true\n")))
      << first;
  EXPECT_EQ(installer::readLogFile(), first);
  installer::closeLogStream();  // the next run
  installer::writeLogLine("[ERROR] ", "second run");
  EXPECT_EQ(logTexts(), std::vector<std::string>{"[ERROR] second run"});
}

TEST(InstallerLog, FallbackPathWithoutAProfile) {
  InstallerWorld world;
  world.env.set("USERPROFILE", nullptr);
  world.env.set("HOME", nullptr);
  EXPECT_EQ(installer::logFilePath(), "C:\\Temp\\fernwaycollective-velmoran-installer.log");
  installer::writeLogLine("[MAIN] ", "no profile");
  EXPECT_NE(world.readFile(world.drives + "/C/Temp/fernwaycollective-velmoran-installer.log").find("[MAIN] no profile"),
            std::string::npos);
}

// The profile is the user's while the installer runs elevated: whatever stands under the log's
// name is replaced by a new file, and nothing behind it is written, truncated or waited on.
TEST(InstallerLog, PlantedLogIsReplacedNeverWrittenThrough) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& log, const std::string& sentinel);
  };
  const Case cases[] = {
      {"a link to another file", [](const std::string& log, const std::string& sentinel) { fs::create_symlink(sentinel, log); }},
      {"a hard link to another file", [](const std::string& log, const std::string& sentinel) { fs::create_hard_link(sentinel, log); }},
      {"a pipe nobody reads", [](const std::string& log, const std::string&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const std::string& log, const std::string&) { fs::create_symlink("/dev/zero", log); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerWorld world;
    const std::string log = world.profile + "/.fernwaycollective/velmoran-installer.log";
    const std::string sentinel = world.root + "/sentinel.txt";
    std::ofstream(sentinel) << "keep me";
    fs::create_directories(fs::path(log).parent_path());
    c.plant(log, sentinel);
    installer::writeLogLine("[MAIN] ", "Velmoran Installer starting");
    EXPECT_EQ(world.readFile(sentinel), "keep me");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
    EXPECT_EQ(logTexts(), std::vector<std::string>{"[MAIN] Velmoran Installer starting"});
  }
}

// A second installer started while the first still runs keeps the first one's log: it leaves
// the file as it is, keeps its own lines to standard error and sends no log of its own. Once
// the first has ended, the next line starts a new log as every run does.
TEST(InstallerLog, SecondInstallerKeepsTheRunningOnesLog) {
  InstallerWorld world;
  int started[2], release[2];
  ASSERT_EQ(::pipe(started), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {  // the installer that runs first: it logs, then runs until told to end
    ::close(started[0]);
    ::close(release[1]);
    installer::writeLogLine("[MAIN] ", "Velmoran Installer starting");
    installer::writeLogLine("[MAIN] ", "installCuda = true");
    char byte = 1;
    const bool told = ::write(started[1], &byte, 1) == 1;
    const bool ended = told && ::read(release[0], &byte, 1) == 0;
    ::_exit(ended ? 0 : 1);
  }
  ::close(started[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 1);
  const std::string log = world.profile + "/.fernwaycollective/velmoran-installer.log";
  const std::string running = world.readFile(log);
  installer::writeLogLine("[MAIN] ", "Velmoran Installer starting");
  installer::writeLogLine("[ERROR] ", "second installer");
  EXPECT_EQ(world.readFile(log), running);
  EXPECT_NE(running.find("] [MAIN] installCuda = true\n"), std::string::npos) << running;
  EXPECT_EQ(installer::readLogFile(), "");
  EXPECT_EQ(world.countLines("[MAIN] Another installer is running and writes " + installer::logFilePath() +
                             "; this one keeps its log lines to standard error"),
            1);
  ::close(release[1]);
  int status = -1;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(started[0]);
  installer::writeLogLine("[MAIN] ", "after the first");
  EXPECT_EQ(logTexts(), std::vector<std::string>{"[MAIN] after the first"});
}

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.pointAt(server);
    package = world.root + "/package.zip";
    writeArchive(package, ArchiveFormat::Zip, {{"Velmoran.aex", "plug-in"}, {"Velmoran.dll", "runtime"}});
  }
  void TearDown() override { installer::shutdownAnalytics(); }

  // The package (or the resource) at the Adobe location, with its digest set as a release sets it.
  void offerPackage(Resource resource = {}) {
    if (resource.filePath.empty() && resource.body.empty() && resource.generatedSize == 0) resource.filePath = package;
    server.add("/code-host" + std::string(kReleasePath), resource);
    installer::settings().adobePackage.url = server.url() + "/code-host" + kReleasePath;
    installer::settings().adobePackage.sha256 =
        resource.filePath.empty() ? std::string(64, 'a') : *installer::fileSha256(resource.filePath);
  }

  DownloadServer server;
  InstallerWorld world;
  std::string package;
};

TEST_F(InstallationTest, SuccessfulRunInstallsAndReportsInOrder) {
  offerPackage();
  installer::initAnalytics();
  installer::runInstallation(true);
  installer::shutdownAnalytics();  // sends what is queued
  EXPECT_EQ(server.eventNames(),
            (std::vector<std::string>{"installation_started", "installation_completed", "installer_log"}));
  EXPECT_EQ(eventNamed(server, "installation_started")["properties"]["component_count"], "1");
  const std::string log = eventNamed(server, "installer_log")["properties"]["log"];
  EXPECT_NE(log.find("[MAIN] Installation completed successfully\n"), std::string::npos);
  EXPECT_EQ(world.readFile(world.host(installer::settings().adobeFolder) + "/Velmoran.aex"), "plug-in");
  EXPECT_EQ(logTexts(), (std::vector<std::string>{"[MAIN] Installation started with 1 components",
                                                  "[MAIN] Installation completed successfully"}));
}

// A build that sets no digest for a package installs nothing of it: the page says why.
TEST_F(InstallationTest, PackageWithoutADigestIsRefusedAndThePageSaysWhy) {
  offerPackage();
  installer::settings().adobePackage.sha256.clear();
  installer::initAnalytics();
  installer::runInstallation(true);
  installer::shutdownAnalytics();
  const std::string error = "Failed to install Adobe plugin. Nothing was installed because this build sets no "
                            "SHA-256 digest for its package.";
  EXPECT_EQ(eventNamed(server, "installation_failed")["properties"]["error"], error);
  EXPECT_TRUE(server.requestsFor("GET", "/code-host" + std::string(kReleasePath)).empty());
  EXPECT_TRUE(server.requestsFor("HEAD", "/code-host" + std::string(kReleasePath)).empty());
  EXPECT_FALSE(fs::exists(world.host(installer::settings().adobeFolder)));
  EXPECT_EQ(logTexts(), (std::vector<std::string>{
                            "[ERROR] Package of Adobe plugin refused: this build sets no SHA-256 digest for its package",
                            "[ERROR] " + error}));
}

// A release installs all the packages it can check or none: one later package without a usable
// digest refuses the run before the installation lock and the first download, so the packages
// before it replace nothing. Packages not chosen are not asked for a digest.
TEST(ReleaseDigests, OnePackageWithoutAUsableDigestChangesNothing) {
  struct Case {
    const char* name;
    std::string runtimeDigest;  // "<valid>": the runtime package's own
    std::string gpuDigest;      // the first GPU package's; it is never served
    bool installCuda;
    std::string error;  // empty: the run installs both packages
  };
  const std::string noDigest = "this build sets no SHA-256 digest for its package";
  const Case cases[] = {
      {"the later package without a digest", "", "", false,
       "Failed to install Runtime libraries. Nothing was installed because " + noDigest + "."},
      {"the later package's digest one digit short", std::string(63, 'a'), "", false,
       "Failed to install Runtime libraries. Nothing was installed because the SHA-256 digest this build sets "
       "for its package is not 64 hexadecimal digits."},
      {"a GPU package without a digest, GPU chosen", "<valid>", "", true,
       "Failed to install GPU acceleration (1/2). Nothing was installed because " + noDigest + "."},
      {"a GPU package without a digest, GPU not chosen", "<valid>", "", false, ""},
  };
  const std::string runtimePath = "/code-host/Brennacott/Releases/releases/download/Velmoran_v0.5.1/velmoran-runtime-win.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadServer server;
    InstallerWorld world;
    world.pointAt(server);
    installer::Settings& s = installer::settings();
    const std::string adobeZip = world.root + "/adobe.zip", runtimeZip = world.root + "/runtime.zip";
    writeArchive(adobeZip, ArchiveFormat::Zip, {{"Velmoran.aex", "new plug-in"}});
    writeArchive(runtimeZip, ArchiveFormat::Zip, {{"runtime/velmoran-core.dll", "runtime"}});
    Resource adobeRelease, runtimeRelease;
    adobeRelease.filePath = adobeZip;
    runtimeRelease.filePath = runtimeZip;
    server.add("/code-host" + std::string(kReleasePath), adobeRelease);
    server.add(runtimePath, runtimeRelease);
    s.adobePackage = {server.url() + "/code-host" + kReleasePath, *installer::fileSha256(adobeZip)};
    s.runtimePackage = {server.url() + runtimePath, c.runtimeDigest == "<valid>" ? *installer::fileSha256(runtimeZip) : c.runtimeDigest};
    s.gpuPackage1 = {server.url() + "/code-host/gpu-1.zip", c.gpuDigest};
    const std::string adobe = world.host(s.adobeFolder);
    fs::create_directories(adobe);
    std::ofstream(adobe + "/Velmoran.aex") << "old plug-in";
    auto outsideProfile = [&] {
      auto tree = world.tree();
      std::erase_if(tree, [&](const auto& item) { return item.first.rfind(world.profile + "/", 0) == 0; });
      return tree;
    };
    installer::initAnalytics();  // its crash folder is made here
    const auto before = outsideProfile();
    installer::runInstallation(c.installCuda);
    installer::shutdownAnalytics();
    if (c.error.empty()) {
      EXPECT_EQ(world.readFile(adobe + "/Velmoran.aex"), "new plug-in");
      EXPECT_EQ(world.readFile(world.host(s.dataFolder) + "/runtime/velmoran-core.dll"), "runtime");
      EXPECT_EQ(server.eventNames().back(), "installer_log");
      EXPECT_EQ(eventNamed(server, "installation_started")["properties"]["component_count"], "2");
      continue;
    }
    // Refused like a build without locations: no lock file, no request, no file replaced.
    EXPECT_EQ(outsideProfile(), before);
    EXPECT_TRUE(server.requestsFor("GET", "/code-host" + std::string(kReleasePath)).empty());
    EXPECT_TRUE(server.requestsFor("HEAD", "/code-host" + std::string(kReleasePath)).empty());
    EXPECT_TRUE(server.requestsFor("HEAD", runtimePath).empty());
    EXPECT_EQ(server.eventNames(), (std::vector<std::string>{"installation_failed", "installer_log"}));
    EXPECT_EQ(eventNamed(server, "installation_failed")["properties"]["error"], c.error);
    const auto texts = logTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("[ERROR] Package of ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1], "[ERROR] " + c.error);
  }
}

TEST_F(InstallationTest, FailedComponentBecomesAnErrorAndItsEvents) {
  installer::settings().adobePackage.url = server.url() + "/code-host" + kReleasePath;  // 404 everywhere
  installer::settings().adobePackage.sha256 = std::string(64, 'a');
  installer::initAnalytics();
  installer::runInstallation(false);
  installer::shutdownAnalytics();
  EXPECT_EQ(server.eventNames(), (std::vector<std::string>{"installation_started", "installation_failed", "installer_log"}));
  const nlohmann::json failed = eventNamed(server, "installation_failed")["properties"];
  EXPECT_EQ(failed["error"], "Failed to install Adobe plugin.");
  EXPECT_EQ(failed["component"], "installer");
  EXPECT_EQ(logTexts(), (std::vector<std::string>{"[MAIN] Installation started with 1 components",
                                                  "[ERROR] Failed to install Adobe plugin."}));
  EXPECT_TRUE(world.tempEntries().empty());
}

// A development build may lack the analytics endpoint or key: it installs as usual, sends
// nothing, and its log says once that analytics is off and which setting is missing.
TEST_F(InstallationTest, BuildWithoutAnalyticsSettingsSaysOnceInTheLogThatAnalyticsIsOff) {
  struct Case {
    const char* name;
    std::string host, key;
    std::string line;  // the log's analytics line
  };
  const std::string noHost = "no analytics endpoint (VELMORAN_ANALYTICS_HOST)";
  const std::string noKey = "no analytics project key (VELMORAN_ANALYTICS_KEY)";
  const Case cases[] = {
      {"neither", "", "", "[analytics] Analytics off: this build sets " + noHost + " and " + noKey},
      {"no endpoint", "", "test-key", "[analytics] Analytics off: this build sets " + noHost},
      {"no key", server.url(), "", "[analytics] Analytics off: this build sets " + noKey},
  };
  offerPackage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installer::closeLogStream();  // each case is a run of its own, with a new log
    installer::settings().analyticsHost = c.host;
    installer::settings().analyticsKey = c.key;
    installer::initAnalytics();
    installer::trackEvent("installer_opened");
    installer::runInstallation(true);
    installer::shutdownAnalytics();
    EXPECT_EQ(logTexts(), (std::vector<std::string>{c.line, "[MAIN] Installation started with 1 components",
                                                    "[MAIN] Installation completed successfully"}));
    EXPECT_TRUE(server.eventNames().empty());
  }
}

TEST_F(InstallationTest, RunWithoutLocationsIsRejected) {
  installer::initAnalytics();
  installer::runInstallation(true);
  installer::shutdownAnalytics();
  EXPECT_EQ(server.eventNames(), (std::vector<std::string>{"installation_failed", "installer_log"}));
  EXPECT_EQ(eventNamed(server, "installation_failed")["properties"]["error"],
            "Download URLs not configured yet. Plugin ZIPs will be available soon.");
  EXPECT_EQ(logTexts(), std::vector<std::string>{"[ERROR] Download URLs not configured yet. Plugin ZIPs will be available soon."});
}

TEST_F(InstallationTest, NoLogEventWhenTheLogCannotBeWritten) {
  const std::string blocker = world.root + "/not-a-folder";
  std::ofstream(blocker) << "x";
  world.env.set("USERPROFILE", blocker.c_str());  // the log's folder cannot be made below a file
  installer::initAnalytics();
  installer::runInstallation(true);
  installer::shutdownAnalytics();
  EXPECT_EQ(server.eventNames(), std::vector<std::string>{"installation_failed"});
}

// Two installers at once would interleave their moves: the second finds the lock file in the
// data folder taken, says so and touches nothing; once the first has finished, a run goes through.
TEST_F(InstallationTest, SecondInstallationWhileTheLockIsHeldIsRefused) {
  offerPackage();
  const std::string adobe = world.host(installer::settings().adobeFolder);
  fs::create_directories(world.root + "/outside");
  std::ofstream(world.root + "/outside/sentinel.txt") << "sentinel";
  installer::InstallLock::Failure failure = installer::InstallLock::Failure::None;
  {
    auto held = installer::InstallLock::acquire(installer::settings().dataFolder, failure);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(fs::is_regular_file(world.host(installer::settings().dataFolder) + "/velmoran-installer.lock"));
    installer::initAnalytics();
    auto before = world.tree();
    installer::runInstallation(true);
    installer::shutdownAnalytics();
    EXPECT_EQ(eventNamed(server, "installation_failed")["properties"]["error"],
              "Another installation is running. Wait until it has finished, then try again.");
    auto after = world.tree();
    std::erase_if(after, [&](const auto& item) { return item.first.rfind(world.profile + "/", 0) == 0; });
    std::erase_if(before, [&](const auto& item) { return item.first.rfind(world.profile + "/", 0) == 0; });
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(adobe + "/Velmoran.aex"));
  }
  installer::runInstallation(true);
  EXPECT_EQ(world.readFile(adobe + "/Velmoran.aex"), "plug-in");
}

// The lock is taken the way the install folders are reached: a link in place of the data
// folder is refused, and nothing is created where it points.
TEST_F(InstallationTest, LockInADataFolderThatIsALinkIsRefused) {
  offerPackage();
  fs::create_directories(world.root + "/outside");
  std::ofstream(world.root + "/outside/sentinel.txt") << "sentinel";
  const std::string data = world.host(installer::settings().dataFolder);
  fs::create_directories(fs::path(data).parent_path());
  fs::create_directory_symlink(world.root + "/outside", data);
  const auto before = world.tree();
  installer::InstallLock::Failure failure = installer::InstallLock::Failure::None;
  EXPECT_FALSE(installer::InstallLock::acquire(installer::settings().dataFolder, failure).has_value());
  EXPECT_EQ(failure, installer::InstallLock::Failure::Unusable);
  EXPECT_EQ(world.tree(), before);
}

std::atomic<int> g_renameCalls{0};
int renameFailingFromTheThird(int fromDir, const char* from, int toDir, const char* to) {
  if (++g_renameCalls >= 3) {
    errno = EACCES;
    return -1;
  }
  return ::renameat(fromDir, from, toDir, to);
}

// A merge that fails and cannot be undone is a failed and incomplete installation: the page and
// the log say so and where the replaced files are kept.
TEST_F(InstallationTest, RollbackThatFailsIsReportedAsIncomplete) {
  offerPackage();
  const std::string adobe = world.host(installer::settings().adobeFolder);
  fs::create_directories(adobe);
  std::ofstream(adobe + "/Velmoran.aex") << "old plug-in";
  std::ofstream(adobe + "/Velmoran.dll") << "old runtime";
  g_renameCalls = 0;
  installer::setMergeRenameForTests(renameFailingFromTheThird);
  installer::initAnalytics();
  installer::runInstallation(true);
  installer::shutdownAnalytics();
  installer::setMergeRenameForTests(nullptr);
  const std::string error = eventNamed(server, "installation_failed")["properties"]["error"];
  const std::regex message("Failed to install Adobe plugin\\. The installation is incomplete: the replaced files are "
                           "kept in (C:/.*\\.extract-[A-Za-z0-9]{6}/replaced)\\.");
  std::smatch kept;
  ASSERT_TRUE(std::regex_match(error, kept, message)) << error;
  std::set<std::string> keptFiles;
  for (const auto& entry : fs::directory_iterator(world.host(kept[1]))) keptFiles.insert(world.readFile(entry.path()));
  std::set<std::string> installed;
  for (const auto& entry : fs::directory_iterator(adobe)) installed.insert(world.readFile(entry.path()));
  EXPECT_TRUE(keptFiles.count("old plug-in") + installed.count("old plug-in") == 1u);
  EXPECT_TRUE(keptFiles.count("old runtime") + installed.count("old runtime") == 1u);
  EXPECT_NE(installer::readLogFile().find("[ERROR] Installation incomplete: "), std::string::npos);
}

TEST_F(InstallationTest, ClosingDuringADownloadCancelsItAndWaits) {
  Resource drip;
  drip.generatedSize = 10 << 20;
  drip.dripBytesPerSecond = 20000;
  offerPackage(drip);
  installer::initAnalytics();
  ASSERT_TRUE(installer::startInstallationThread(true));
  // The download is under way once its first progress line is out.
  for (int i = 0; i < 200 && world.linesStartingWith("[download] Adobe plugin: ").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(installer::startInstallationThread(true));  // one run at a time
  installer::cancelAndJoinInstallation();
  EXPECT_FALSE(installer::installationRunning());
  installer::shutdownAnalytics();
  EXPECT_EQ(server.eventNames(), std::vector<std::string>{"installation_started"});
  const auto texts = logTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "[MAIN] Installation cancelled: the window was closed");
  EXPECT_TRUE(world.tempEntries().empty());
  EXPECT_FALSE(fs::exists(world.host(installer::settings().adobeFolder) + "/Velmoran.aex"));
}

}  // namespace
