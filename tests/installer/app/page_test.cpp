// The installer page in the real window: its views, its natives and what native code posts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "archive_fixtures.h"
#include "download_server.h"
#include "installer/analytics/posthog.h"
#include "installer/app/file_digest.h"
#include "installer/app/installer_log.h"
#include "installer/app/installer_main.h"
#include "installer/app/page_bridge.h"
#include "installer/app/settings.h"
#include "page_driver.h"
#include "platform/win/elevation.h"
#include "platform/win/shell_open.h"
#include "test_support.h"

namespace {

// With no active view the expression throws in the page and the result is an "error: ..." text, so
// a comparison fails and shows the reason.
std::string activeView(PageDriver& page) { return page.eval("document.querySelector('.page.active').id"); }
// textContent ignores styling: line breaks come back as stored, CSS text-transform has no effect
// and hidden elements are read too.
std::string text(PageDriver& page, const std::string& id) {
  return page.eval("document.getElementById('" + id + "').textContent");
}

// Gives each test its own server, installer world and driver. Members are destroyed in reverse
// order: the driver drops its window hook first, and the server outlives the world that was
// pointed at it.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override { world.pointAt(server); }
  void TearDown() override {
    // Both replacements are process-wide and may refer to locals of the test body, so neither may
    // stay for the next test.
    win::setTokenElevationQuery(nullptr);
    win::setShellOpenHandler(nullptr);
  }
  DownloadServer server;
  InstallerWorld world;
  PageDriver page;
};

TEST_F(PageTest, WithoutRightsTheWelcomeViewWarnsAndInstallStillStarts) {
  // Set before run(), so that the answer is in place when the page starts.
  win::setTokenElevationQuery([] { return std::optional<bool>(false); });
  const int code = page.run([&](PageDriver& p) {
    ASSERT_TRUE(p.waitReady());
    EXPECT_EQ(activeView(p), "page-welcome");
    // The warning may come after the page's ready report, so it is awaited rather than read once.
    ASSERT_TRUE(p.waitFor("document.querySelectorAll('.admin-warn').length === 1", std::chrono::seconds(10)));
    EXPECT_EQ(p.eval("document.querySelector('#components-card .admin-warn').textContent"),
              "Not running as administrator. Installation may fail.");
    EXPECT_EQ(p.eval("document.title"), "Velmoran — Installer");
    EXPECT_EQ(p.eval("getComputedStyle(document.querySelector('.brand')).textTransform"), "lowercase");
    EXPECT_TRUE(p.screenshot("welcome-not-elevated.png"));
    // eval returns only after the page has answered, so the box is clear before the click is
    // posted. The log check after the run then shows that this choice reached the native side.
    p.eval("document.getElementById('cuda-checkbox').checked = false");
    p.click("#install-button");
    // No package location is configured in this world.
    ASSERT_TRUE(p.waitFor("document.getElementById('page-error').classList.contains('active')", std::chrono::seconds(20)));
    EXPECT_EQ(text(p, "error-detail"), "Download URLs not configured yet. Plugin ZIPs will be available soon.");
    // Closes through the page's own button; the tests of a cancelled run use closeFrame() instead.
    p.click("#close-button");
  });
  EXPECT_EQ(code, 0);
  const std::string log = installer::readLogFile();
  EXPECT_NE(log.find("] [MAIN] installCuda = false\n"), std::string::npos) << log;
  // No installation_started here: the missing package location ends the attempt before that event.
  EXPECT_EQ(server.eventNames(), (std::vector<std::string>{"installer_opened", "installation_failed", "installer_log"}));
}

TEST_F(PageTest, PostedProgressErrorsAndCompletionShowExactlyAsWritten) {
  // Quotes, backslashes and line breaks would end or change a JavaScript string literal if they
  // were posted unescaped, so the three texts carry them all between them.
  const std::string phase = "Installing 'Adobe' plugin...\nstep \\ two";
  const std::string detail = "Downloading \"quoted\"\r\nnext";
  const std::string error = "It's \"broken\":\nC:\\Temp\\x — see log";
  const int code = page.run([&](PageDriver& p) {
    ASSERT_TRUE(p.waitReady());
    // The eval round trip makes sure the progress view is showing before the first native post.
    p.eval("showPage('progress')");
    installer::notifyProgress(phase, 42, detail);
    // The width serves as the sign that the post has arrived; the phase and detail are compared
    // only after it.
    ASSERT_TRUE(p.waitFor("document.getElementById('progress-fill').style.width === '42%'", std::chrono::seconds(10)));
    EXPECT_EQ(text(p, "phase-text"), phase);
    EXPECT_EQ(text(p, "progress-detail"), detail);
    EXPECT_TRUE(p.screenshot("progress.png"));
    installer::notifyProgress("Installing Adobe plugin...", 60, "");  // an empty detail keeps the last one
    // Waiting for 60% proves that the second post was handled, so the old detail below was kept
    // and is not just a text still to be replaced.
    ASSERT_TRUE(p.waitFor("document.getElementById('progress-fill').style.width === '60%'", std::chrono::seconds(10)));
    EXPECT_EQ(text(p, "phase-text"), "Installing Adobe plugin...");
    EXPECT_EQ(text(p, "progress-detail"), detail);

    installer::notifyError(error);
    ASSERT_TRUE(p.waitFor("document.getElementById('page-error').classList.contains('active')", std::chrono::seconds(10)));
    EXPECT_EQ(text(p, "error-detail"), error);
    EXPECT_TRUE(p.screenshot("error-escaped.png"));

    installer::notifyComplete();
    ASSERT_TRUE(p.waitFor("document.getElementById('page-complete').classList.contains('active')", std::chrono::seconds(10)));
    EXPECT_EQ(text(p, "path-adobe"), "C:\\Program Files\\Adobe\\...\\MediaCore\\Quorbalt\\Velmoran\\");
    EXPECT_EQ(text(p, "path-ofx"), "C:\\Program Files\\Common Files\\OFX\\Plugins\\");
    EXPECT_EQ(text(p, "path-data"), "C:\\ProgramData\\Quorbalt\\");
    // The page never started an installation, so no GPU choice was kept.
    EXPECT_EQ(p.eval("document.getElementById('gpu-driver-alert').classList.contains('hidden')"), "true");
  });
  EXPECT_EQ(code, 0);
  // The log takes the message as it is, with its line break, not in the form escaped for the page.
  EXPECT_NE(installer::readLogFile().find("] [ERROR] " + error + "\n"), std::string::npos);
}

// A scenario whose wait failed ends its run within seconds, however far the window got: not
// yet open, or open with its page still loading. Closing needs nothing from the page.
TEST_F(PageTest, AScenarioThatEndsBeforeThePageIsReadyStillEndsTheRun) {
  // Two runs on one driver: the first asks for the close without waiting for a window, the second
  // once the window exists but perhaps before its page has loaded. The second relies on run()
  // clearing the flags of the first.
  EXPECT_EQ(page.run([](PageDriver&) {}), 0);
  EXPECT_EQ(page.run([](PageDriver& p) { ASSERT_TRUE(p.waitWindow()); }), 0);
  // Shows that WinMain really started, since an exit code of 0 alone would not tell.
  const std::string log = installer::readLogFile();
  EXPECT_NE(log.find("[MAIN] Velmoran Installer starting"), std::string::npos) << log;
}

TEST_F(PageTest, LinksOpenOnlyWebAddresses) {
  installer::settings().siteUrl = "https://velmoran.example/";
  // Not a web address, so the click on the help link must add nothing to the opened list.
  installer::settings().supportUrl = "javascript:alert(1)";
  std::mutex mutex;
  std::vector<std::string> opened;
  // Records the targets instead of opening them. The handler is called while the window runs and
  // the list is read by the test body, hence the mutex.
  win::setShellOpenHandler([&](const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex);
    opened.push_back(target);
    return true;
  });
  page.run([&](PageDriver& p) {
    ASSERT_TRUE(p.waitReady());
    // openUrl yields null whether it opens the address or refuses it, so only the recorded list
    // tells the two apart.
    EXPECT_EQ(p.eval("openUrl('https://velmoran.example/docs')"), "null");
    EXPECT_EQ(p.eval("openUrl('x \"https://evil.example\" y')"), "null");  // no text between quotes counts
    EXPECT_EQ(p.eval("openUrl('https://ok.example', 'https://second.example')"), "null");
    EXPECT_EQ(p.eval("openUrl()"), "null");
    p.click("#site-link");
    p.click("#help-link");
    EXPECT_EQ(p.eval("checkElevated()"), "true");  // the last native call settles after the clicks
  });
  std::lock_guard<std::mutex> lock(mutex);
  // Of the six attempts three remain: the plain address, the first argument of the two-argument
  // call, and the site link. The text with a quoted address, the empty call and the javascript:
  // link leave no entry.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://velmoran.example/docs", "https://ok.example", "https://velmoran.example/"}));
}

TEST_F(PageTest, SecondInstallIsRefusedAndClosingCancelsTheRun) {
  Resource drip;
  // 20 << 20 is 20,971,520 bytes; at 50,000 bytes a second the download would take about 419
  // seconds, so it is still under way when the window closes.
  drip.generatedSize = 20 << 20;
  drip.dripBytesPerSecond = 50000;
  server.add("/code-host" + std::string(kReleasePath), drip);
  installer::settings().adobePackage.url = server.url() + "/code-host" + kReleasePath;
  installer::settings().adobePackage.sha256 = std::string(64, 'a');  // never checked: no package arrives
  const int code = page.run([&](PageDriver& p) {
    ASSERT_TRUE(p.waitReady());
    p.click("#install-button");
    ASSERT_TRUE(p.waitFor("document.getElementById('phase-text').textContent === 'Installing Adobe plugin...'",
                          std::chrono::seconds(20)));
    EXPECT_EQ(text(p, "progress-detail"), "Downloading...");
    // Called while the download holds the first installation open; the refusal comes back to the
    // page as false.
    EXPECT_EQ(p.eval("startInstallation(true)"), "false");
    p.closeFrame();
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(world.hasLine("[MAIN] Installation already running; the second request is refused"));
  const std::string log = installer::readLogFile();
  EXPECT_EQ(std::regex_search(log, std::regex("installCuda = ")), true);
  EXPECT_NE(log.find("[MAIN] Installation cancelled: the window was closed"), std::string::npos) << log;
  // A cancelled run is not reported as a failure: neither installation_failed nor installer_log
  // follows.
  EXPECT_EQ(server.eventNames(), (std::vector<std::string>{"installer_opened", "installation_started"}));
  // The partly downloaded package must not be left behind.
  EXPECT_TRUE(world.tempEntries().empty());
}

// An endpoint that takes connections and never answers: every analytics transfer hangs.
class SilentEndpoint {
 public:
  SilentEndpoint() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the system picks a free one at bind; getsockname then reads
    // back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);  // connections complete in the backlog; nothing reads them
    // In and out parameter: the buffer's size going in, the size of the stored address coming out.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentEndpoint() { ::close(listener_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  // In host byte order, as url() prints it.
  int port_ = 0;
};

TEST_F(PageTest, ClosingDuringADownloadWithAHangingEndpointEndsWithinSeconds) {
  SilentEndpoint analytics;
  // Set after SetUp has pointed the world at the server, so that this address is the one in force.
  installer::settings().analyticsHost = analytics.url();
  Resource drip;
  drip.generatedSize = 20 << 20;
  drip.dripBytesPerSecond = 50000;
  server.add("/code-host" + std::string(kReleasePath), drip);
  installer::settings().adobePackage.url = server.url() + "/code-host" + kReleasePath;
  installer::settings().adobePackage.sha256 = std::string(64, 'a');  // never checked: no package arrives
  // Written on the scenario thread and read after run() has joined it, so it needs no lock.
  std::chrono::steady_clock::time_point closed;
  const int code = page.run([&](PageDriver& p) {
    ASSERT_TRUE(p.waitReady());
    p.click("#install-button");
    ASSERT_TRUE(p.waitFor("document.getElementById('phase-text').textContent === 'Installing Adobe plugin...'",
                          std::chrono::seconds(20)));
    // Taken right before the close, so that starting the window and the download does not count.
    // The measured time covers everything up to WinMain's return.
    closed = std::chrono::steady_clock::now();
    p.closeFrame();
  });
  const auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_EQ(code, 0);
  // The installation is cancelled at once and the queue gets one overall deadline, instead of
  // a transfer time-out (10 s) for every queued event; the bound leaves a loaded machine seconds
  // beyond the deadline.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(world.tempEntries().empty());
  // A run cancelled during the download must not even create the plug-in folder.
  EXPECT_FALSE(std::filesystem::exists(world.host(installer::settings().adobeFolder)));
}

TEST_F(PageTest, PackageMissingEverywhereShowsTheComponentError) {
  // The address is configured but answers with no package, so unlike the run without a location
  // this one gets as far as downloading.
  installer::settings().adobePackage.url = server.url() + "/code-host" + kReleasePath;  // nothing is served
  installer::settings().adobePackage.sha256 = std::string(64, 'a');  // never checked: no package arrives
  const int code = page.run([&](PageDriver& p) {
    ASSERT_TRUE(p.waitReady());
    p.click("#install-button");
    ASSERT_TRUE(p.waitFor("document.getElementById('page-error').classList.contains('active')", std::chrono::seconds(30)));
    EXPECT_EQ(text(p, "error-detail"), "Failed to install Adobe plugin.");
    EXPECT_TRUE(p.screenshot("error.png"));
    p.click("#close-button");
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(world.hasLine("[downloadAndExtractZip] All download attempts failed"));
  EXPECT_TRUE(world.tempEntries().empty());
  // The started event comes first here, because the attempt failed only after the installation had
  // begun.
  EXPECT_EQ(server.eventNames(),
            (std::vector<std::string>{"installer_opened", "installation_started", "installation_failed", "installer_log"}));
}

// A package refused for the Windows path limit says, on the page and in the log (copied to
// standard error), which path is too long and by how much. This one fits where it is
// installed, but not in the staging folder beside it, where it is written first.
TEST_F(PageTest, PathPastTheWindowsLimitIsNamedWithItsLength) {
  std::string deep;
  // 17 folders of 10 characters each make 170, and the file name adds 10.
  for (int i = 0; i < 17; ++i) deep += "folder-ab/";
  deep += "fire.cache";  // 180 characters
  const std::string package = world.root + "/velmoran-adobe-win.zip";
  // The first entry has a short path that fits; it is there to show that one path too long holds
  // back the whole package.
  writeArchive(package, ArchiveFormat::Zip, {{"Velmoran.aex", "plug-in"}, {deep, "deep"}});
  Resource release;
  release.filePath = package;
  server.add("/code-host" + std::string(kReleasePath), release);
  installer::Settings& s = installer::settings();
  // The package's real digest, so that the checksum matches and the run gets as far as the path
  // check.
  s.adobePackage = {server.url() + "/code-host" + kReleasePath, *installer::fileSha256(package)};
  // The limit counts the terminating null, which leaves 259 characters for the path: 251 would
  // fit, but the 275 of the staged path do not.
  s.extraction.windowsPathLimit = 260;
  const std::string path = s.adobeFolder + "/" + deep;
  // The messages below contain 251 and 275 as literals. If the length of adobeFolder changes, the
  // test stops here with the number instead of at a long text mismatch.
  ASSERT_EQ(path.size(), 251u);
  const std::string error = "Failed to install Adobe plugin. It was not installed because the path of one of its "
                            "files is too long for Windows: " + path +
                            " (251 characters, 275 while it is being installed; Windows takes 259 at most).";
  const int code = page.run([&](PageDriver& p) {
    ASSERT_TRUE(p.waitReady());
    p.click("#install-button");
    ASSERT_TRUE(p.waitFor("document.getElementById('page-error').classList.contains('active')", std::chrono::seconds(60)));
    EXPECT_EQ(text(p, "error-detail"), error);
    EXPECT_TRUE(p.screenshot("error-path-too-long.png"));
    p.click("#close-button");
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(world.hasLine("[extractArchive] Path too long for Windows: " + path +
                            " (251 characters, 275 as staged, 259 at most); nothing was installed"));
  EXPECT_NE(installer::readLogFile().find("] [ERROR] " + error + "\n"), std::string::npos);
  // Even the entry that fits is absent, so the refusal came before anything reached the plug-in
  // folder.
  EXPECT_FALSE(std::filesystem::exists(world.host(s.adobeFolder) + "/Velmoran.aex"));
}

TEST(WindowlessRun, WithoutADisplayTheProgramStillEndsCleanly) {
  // The threadsafe style runs the statement in a freshly started copy of the test program, so no
  // thread or display connection of earlier tests is carried into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The environment changes and WinMain happen in the child process only. The inner block ends the
  // world's lifetime before _exit, which runs no destructors; the result is kept in clean outside
  // that block. Exit code 0 needs both a WinMain result of 0 and no window handle.
  EXPECT_EXIT(
      {
        bool clean = false;
        {
          InstallerWorld world;
          ::unsetenv("DISPLAY");
          ::unsetenv("WAYLAND_DISPLAY");
          ::setenv("GDK_BACKEND", "x11", 1);
          clean = installer::WinMain() == 0 && installer::windowHandle() == nullptr;
        }
        ::_exit(clean ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
