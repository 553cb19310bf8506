// The whole program: the real window loads its page, Install downloads the package from the
// loopback server in parallel ranges, verifies it, extracts it into the mapped plug-in folder
// and shows the complete view; the analytics endpoint records the run's events in order.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_fixtures.h"
#include "download_server.h"
#include "installer/app/file_digest.h"
#include "installer/app/installer_log.h"
#include "installer/app/settings.h"
#include "page_driver.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs one installation from a click on the page to the files on disk, then checks what each side
// recorded. The order matters: the package is written first, its digest is taken from that
// finished file, and address and digest go into the shared settings before the page runs. Control
// stays inside the page run until the Done button ends the program, so the disk, server and log
// checks see a finished installation. The plug-in is 110 MiB, 115343360 bytes, large enough for
// the download to be split.
constexpr std::uint64_t kPluginSize = 110ull << 20;

TEST(EndToEnd, InstallFromThePageDownloadsVerifiesAndExtracts) {
  DownloadServer server;
  InstallerWorld world;
  world.pointAt(server);
  const std::string package = world.root + "/velmoran-adobe-win.zip";
  // The number 21 seeds the generated plug-in content, and the same seed and size must go to the
  // comparison after the installation.
  writeArchive(package, ArchiveFormat::ZipStored,
               {{"Velmoran.aex", "", FixtureEntry::Type::File, "", kPluginSize, 21},
                {"presets/fire.preset", "fire preset"},
                {"__MACOSX/._Velmoran.aex", "resource fork"}});
  Resource release;
  release.filePath = package;
  server.add("/code-host" + std::string(kReleasePath), release);
  installer::Settings& settings = installer::settings();
  settings.adobePackage.url = server.url() + "/code-host" + kReleasePath;
  settings.adobePackage.sha256 = *installer::fileSha256(package);

  PageDriver page;
  // A failed ASSERT inside the lambda only leaves the lambda, so the checks after the run still
  // execute.
  const int code = page.run([&](PageDriver& p) {
    ASSERT_TRUE(p.waitReady());
    EXPECT_EQ(p.eval("checkElevated()"), "true");
    EXPECT_EQ(p.eval("document.querySelectorAll('.admin-warn').length"), "0");
    EXPECT_TRUE(p.screenshot("welcome.png"));
    p.click("#install-button");
    ASSERT_TRUE(p.waitFor("document.getElementById('page-complete').classList.contains('active')", std::chrono::seconds(180)));
    EXPECT_EQ(p.eval("document.getElementById('phase-text').textContent"), "Done");
    EXPECT_EQ(p.eval("document.getElementById('progress-fill').style.width"), "100%");
    EXPECT_EQ(p.eval("document.getElementById('gpu-driver-alert').classList.contains('hidden')"), "false");
    EXPECT_TRUE(p.screenshot("complete.png"));
    p.click("#done-button");  // waits for the analytics queue, then ends the program
  });
  EXPECT_EQ(code, 0);

  const std::string folder = world.host(settings.adobeFolder);
  EXPECT_TRUE(fileMatchesGenerated(folder + "/Velmoran.aex", 21, kPluginSize));
  EXPECT_EQ(slurp(folder + "/presets/fire.preset"), "fire preset");
  EXPECT_FALSE(fs::exists(folder + "/__MACOSX"));
  // The shift turns bytes into whole MiB; the small entries and zip headers add less than one, so
  // 110 is expected.
  EXPECT_TRUE(world.hasLine("[chunked] Using 2 parallel chunks for " + std::to_string(fs::file_size(package) >> 20) + " MB file"));
  // One request per chunk: a repeated or additional GET for the package would break the count.
  EXPECT_EQ(server.requestsFor("GET", "/code-host" + std::string(kReleasePath)).size(), 2u);
  EXPECT_EQ(world.linesStartingWith("[download] SHA-256 verified: ").size(), 1u);
  EXPECT_TRUE(world.tempEntries().empty());
  // The whole list is compared, so a missing, repeated or reordered event fails.
  EXPECT_EQ(server.eventNames(),
            (std::vector<std::string>{"installer_opened", "installation_started", "installation_completed", "installer_log"}));
  const std::string log = installer::readLogFile();
  for (const char* line : {"[MAIN] Velmoran Installer starting", "[MAIN] installCuda = true",
                           "[MAIN] Installation started with 1 components", "[MAIN] Installation completed successfully"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

}  // namespace
