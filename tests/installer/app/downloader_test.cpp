// The download routes and the single-stream transfer against the loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "archive_fixtures.h"
#include "download_server.h"
#include "installer/analytics/sha256.h"
#include "installer/app/archive_extract.h"
#include "installer/app/downloader.h"
#include "installer/app/file_digest.h"
#include "installer/app/installer_log.h"
#include "installer/app/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The installer gets this Windows path as it stands, while the tests look at the result through
// world.host().
constexpr const char* kPluginFolder = "C:/Program Files/Adobe/Common/Plug-ins/7.0/MediaCore/Quorbalt/Velmoran";

// The lines that show which route was taken.
std::vector<std::string> routeLines(const InstallerWorld& world) {
  std::vector<std::string> route;
  for (const std::string& line : world.lines()) {
    for (const char* prefix : {"[download] Trying", "[download] Success", "[download] Failed, trying", "[download] Detected",
                               "[download] First redirect", "[downloadAndExtractZip] All"}) {
      // Searching backwards from position 0 can only match at the start, so this asks whether the
      // line begins with the prefix.
      if (line.rfind(prefix, 0) == 0) route.push_back(line);
    }
  }
  return route;
}

// The helpers are public because the functions in the route table are not members, yet call them
// through a reference to the fixture.
class DownloaderTest : public ::testing::Test {
 public:
  void SetUp() override {
    freshServer();
    package = world.root + "/package.zip";
    // Both packages hold a file of the same name but with different bytes, so the installed
    // content shows which package was used, and their digests differ.
    writeArchive(package, ArchiveFormat::Zip, {{"Velmoran.aex", "plug-in bytes"}, {"presets/fire.txt", "fire"}});
    otherPackage = world.root + "/other.zip";
    writeArchive(otherPackage, ArchiveFormat::Zip, {{"Velmoran.aex", "not the released bytes"}});
  }

  // A server that offers nothing yet, with the settings pointing at it. It speaks https, as
  // release locations do: their redirects are followed only to https.
  void freshServer() {
    // The old server is shut down first. The new one listens on a port of its own, so the settings
    // have to be pointed at it again and locations built earlier no longer hold.
    serverHolder.reset();
    serverHolder = std::make_unique<DownloadServer>(Scheme::Https);
    world.pointAt(server());
  }
  DownloadServer& server() { return *serverHolder; }
  const DownloadServer& server() const { return *serverHolder; }

  Resource packageResource() const {
    Resource resource;
    resource.filePath = package;
    return resource;
  }

  std::string codeHostUrl() const { return server().url() + "/code-host" + kReleasePath; }
  // A proxied location is this prefix followed by the complete original URL, scheme included; the
  // cases register their resources under just that path.
  std::string proxyA() const { return server().url() + "/proxy-a/"; }
  std::string proxyB() const { return server().url() + "/proxy-b/"; }

  std::string installedPlugin() const { return world.readFile(world.host(kPluginFolder) + "/Velmoran.aex"); }
  // Taken from the archive written in SetUp(), so the expected digest follows the fixture and
  // needs no constant to be kept up to date.
  std::string packageDigest() const { return *installer::fileSha256(package); }

  InstallerWorld world;
  std::unique_ptr<DownloadServer> serverHolder;
  std::string package;
  std::string otherPackage;
};

// One row of the route table. The location and the expected lines are functions because both
// contain the server's port, which is known only once the row's own server is running.
struct RouteCase {
  const char* name;
  // Registers what the server offers; returns the location to install from.
  std::function<std::string(DownloaderTest&)> setUp;
  std::function<std::vector<std::string>(DownloaderTest&)> expectedRoute;
  bool succeeds;
};

TEST_F(DownloaderTest, RoutesTable) {
  const RouteCase cases[] = {
      {"code host, direct",
       [](DownloaderTest& t) {
         // The package is on offer at the original location, so a single attempt is enough. The
         // direct route logs no success line, and the proxies must not show up.
         t.server().add("/code-host" + std::string(kReleasePath), t.packageResource());
         return t.codeHostUrl();
       },
       [](DownloaderTest&) { return std::vector<std::string>{"[download] Trying direct connection..."}; }, true},
      {"code host, second proxy only",
       [](DownloaderTest& t) {
         // The original location and the first proxy have nothing and answer 404, which forces the
         // download through the whole sequence up to the second proxy.
         t.server().add("/proxy-b/" + t.codeHostUrl(), t.packageResource());
         return t.codeHostUrl();
       },
       [](DownloaderTest& t) {
         return std::vector<std::string>{"[download] Trying direct connection...",
                                         "[download] Failed, trying next mirror...",
                                         "[download] Trying proxy: " + t.proxyA(),
                                         "[download] Failed, trying next mirror...",
                                         "[download] Trying proxy: " + t.proxyB(),
                                         "[download] Success via proxy: " + t.proxyB()};
       },
       true},
      {"code host, nothing anywhere",
       [](DownloaderTest& t) { return t.codeHostUrl(); },
       [](DownloaderTest& t) {
         // The same sequence with a third failure. The closing line comes from the function around
         // the routes and must appear once, after the last proxy.
         return std::vector<std::string>{"[download] Trying direct connection...",
                                         "[download] Failed, trying next mirror...",
                                         "[download] Trying proxy: " + t.proxyA(),
                                         "[download] Failed, trying next mirror...",
                                         "[download] Trying proxy: " + t.proxyB(),
                                         "[download] Failed, trying next mirror...",
                                         "[downloadAndExtractZip] All download attempts failed"};
       },
       false},
      {"model hub, mirror",
       [](DownloaderTest& t) {
         // Only the mirror has the package, under the same path below its own root, so the direct
         // attempt fails first.
         t.server().add("/hub-mirror/models/pkg.zip", t.packageResource());
         return t.server().url() + "/model-hub/models/pkg.zip";
       },
       [](DownloaderTest& t) {
         return std::vector<std::string>{"[download] Trying direct HuggingFace connection...",
                                         "[download] Trying HuggingFace mirror: " + t.server().url().substr(8) + "/hub-mirror",
                                         "[download] Success via HuggingFace mirror"};
       },
       true},
      {"redirect to the code host, then its proxy",
       [](DownloaderTest& t) {
         // The location itself belongs to no known host; only the target of its redirect tells the
         // installer which proxies to use.
         Resource redirect;
         redirect.redirectTo = t.codeHostUrl();
         t.server().add("/latest.zip", redirect);
         t.server().add("/proxy-a/" + t.codeHostUrl(), t.packageResource());
         return t.server().url() + "/latest.zip";
       },
       [](DownloaderTest& t) {
         // After a redirect to the code host no direct attempt is expected in the log: the first
         // proxy follows at once.
         return std::vector<std::string>{"[download] First redirect: " + t.codeHostUrl(), "[download] Detected GitHub redirect",
                                         "[download] Trying GitHub proxy: " + t.proxyA(),
                                         "[download] Success via GitHub proxy"};
       },
       true},
      {"redirect to the model hub, then the mirror",
       [](DownloaderTest& t) {
         Resource redirect;
         redirect.redirectTo = t.server().url() + "/model-hub/m.zip";
         // The redirect works but its target is missing, so the direct attempt that this route
         // makes first fails and the mirror gets its turn.
         t.server().add("/model.zip", redirect);
         t.server().add("/hub-mirror/m.zip", t.packageResource());
         return t.server().url() + "/model.zip";
       },
       [](DownloaderTest& t) {
         // Unlike the direct mirror route above, this one logs the mirror's full URL, with scheme
         // and file.
         return std::vector<std::string>{"[download] First redirect: " + t.server().url() + "/model-hub/m.zip",
                                         "[download] Detected HuggingFace redirect, trying direct first...",
                                         "[download] Trying HuggingFace mirror: " + t.server().url() + "/hub-mirror/m.zip",
                                         "[download] Success via HuggingFace mirror"};
       },
       true},
      {"plain location, once",
       [](DownloaderTest& t) {
         // A location that is neither a known host nor a redirect is fetched without any route
         // line, hence the empty list.
         t.server().add("/plain.zip", t.packageResource());
         return t.server().url() + "/plain.zip";
       },
       [](DownloaderTest&) { return std::vector<std::string>{}; }, true},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    world.clearLines();
    // Without this the plug-in of the row before would still be there, and a failed download would
    // look like an installed one.
    fs::remove_all(world.host(kPluginFolder));
    freshServer();
    // Has to follow freshServer(), since it registers resources on the new server and builds the
    // location from its port.
    const std::string url = c.setUp(*this);
    EXPECT_EQ(installer::downloadAndExtractZip(url, kPluginFolder, "Adobe plugin", nullptr, packageDigest()), c.succeeds);
    // Compares the whole list, so an extra attempt or a changed order fails as well as a missing
    // line.
    EXPECT_EQ(routeLines(world), c.expectedRoute(*this));
    EXPECT_EQ(installedPlugin(), c.succeeds ? "plug-in bytes" : "");
    // The message after the macro is evaluated only when the expectation fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(world.tempEntries().empty()) << world.tempEntries().front();
  }
}

// The 404 answer carries a body, which a client that ignores the status would save as the
// download.
TEST_F(DownloaderTest, ErrorBodyIsNeverKept) {
  const std::string out = world.temp + "/out.bin";
  Resource missing;
  missing.status = 404;
  missing.body = "<html>no such release</html>";
  server().add("/missing.zip", missing);
  EXPECT_FALSE(installer::downloadSingle(server().url() + "/missing.zip", out, "Adobe plugin", nullptr));
  EXPECT_TRUE(world.hasLine("[download] HTTP error: 404"));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(DownloaderTest, HtmlPageServedAsPackageFailsAndLeavesNothing) {
  // The status stays at 200, so the transfer itself counts as successful and the content has to
  // give the page away.
  Resource page;
  page.body = "<!DOCTYPE html><html><body>Sign in to continue</body></html>";
  page.contentType = "text/html";
  server().add("/page.zip", page);
  // Even with the page's own digest, the extraction's test of the file stops it.
  const std::string pageDigest = PostHog::detail::sha256Hex(page.body);
  EXPECT_FALSE(installer::downloadAndExtractZip(server().url() + "/page.zip", kPluginFolder, "Adobe plugin", nullptr, pageDigest));
  EXPECT_TRUE(world.hasLine("[extractArchive] File appears to be HTML (likely error page from server)"));
  EXPECT_FALSE(fs::exists(world.host(kPluginFolder) + "/Velmoran.aex"));
  EXPECT_TRUE(world.tempEntries().empty());
}

TEST_F(DownloaderTest, TruncatedBodyFails) {
  Resource cut;
  // The server announces 200000 bytes and hangs up after 50000. The announced length is what lets
  // the client notice the loss.
  cut.generatedSize = 200000;
  cut.truncateAfter = 50000;
  server().add("/cut.bin", cut);
  const std::string out = world.temp + "/out.bin";
  EXPECT_FALSE(installer::downloadSingle(server().url() + "/cut.bin", out, "", nullptr));
  EXPECT_EQ(world.linesStartingWith("[download] Failed: ").size(), 1u);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(DownloaderTest, StalledTransferIsAbortedAndSaysItsStallTimeout) {
  // Shortens the stall limit so that the test ends soon. The body comes at 200 bytes a second, 20
  // every 100 ms, so the full 100000 bytes would take about 500 seconds.
  installer::settings().limits.lowSpeedSeconds = 2;
  Resource drip;
  drip.generatedSize = 100000;
  drip.dripBytesPerSecond = 200;
  server().add("/slow.bin", drip);
  const std::string out = world.temp + "/out.bin";
  EXPECT_FALSE(installer::downloadSingle(server().url() + "/slow.bin", out, "", nullptr));
  const auto failed = world.linesStartingWith("[download] Failed: ");
  ASSERT_EQ(failed.size(), 1u);
  // The configured 2 seconds must show up in the message, so a fixed text would not pass.
  EXPECT_NE(failed[0].find(", stall_timeout: 2s)"), std::string::npos) << failed[0];
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(DownloaderTest, ProgressCoversDownloadThenExtractionInThousandths) {
  Resource big;
  big.filePath = world.root + "/big.zip";
  // Stored without compression, the 3 MiB payload crosses the connection at full size, which gives
  // the transfer room to report progress before it ends.
  writeArchive(big.filePath, ArchiveFormat::ZipStored, {{"payload.bin", "", FixtureEntry::Type::File, "", 3 << 20, 7}});
  server().add("/big.zip", big);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  ASSERT_TRUE(installer::downloadAndExtractZip(server().url() + "/big.zip", kPluginFolder, "Adobe plugin",
                                               [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); },
                                               *installer::fileSha256(big.filePath)));
  ASSERT_FALSE(calls.empty());
  std::uint64_t previous = 0;
  bool sawDownload = false;
  // Download and extraction share one scale of 1000. The value may stand still between calls but
  // must not fall, not even where extraction takes over.
  for (const auto& [done, total] : calls) {
    EXPECT_EQ(total, 1000u);
    EXPECT_GE(done, previous);
    previous = done;
    // Values from 1 to 700 are the download's part of the scale. At least one must be seen, or the
    // progress would have started only with the extraction.
    sawDownload = sawDownload || (done > 0 && done <= 700);
  }
  EXPECT_TRUE(sawDownload);
  EXPECT_EQ(calls.back().first, 1000u);
  // Download lines name the component.
  EXPECT_FALSE(world.linesStartingWith("[download] Adobe plugin: ").empty());
}

TEST_F(DownloaderTest, DigestIsCheckedWhicheverRouteDeliversThePackage) {
  Resource wrong;
  wrong.filePath = otherPackage;
  // The direct route delivers an intact archive with the wrong content. Only the digest can tell,
  // and the installer must then go on to the proxy instead of giving up.
  server().add("/code-host" + std::string(kReleasePath), wrong);
  server().add("/proxy-a/" + codeHostUrl(), packageResource());
  const std::string expected = *installer::fileSha256(package);
  ASSERT_TRUE(installer::downloadAndExtractZip(codeHostUrl(), kPluginFolder, "Adobe plugin", nullptr, expected));
  // Exactly one mismatch: the direct package is rejected once and the one from the proxy passes.
  EXPECT_EQ(world.linesStartingWith("[download] SHA-256 mismatch: expected " + expected).size(), 1u);
  EXPECT_TRUE(world.hasLine("[download] Success via proxy: " + proxyA()));
  EXPECT_EQ(installedPlugin(), "plug-in bytes");
  EXPECT_EQ(installer::readLogFile().find("unverified"), std::string::npos);

  // No route with the right bytes: nothing is installed.
  fs::remove_all(world.host(kPluginFolder));
  // The digest has the right form, 64 hexadecimal digits, so the packages are fetched and then
  // rejected for their content on each route that has one. The plug-in from the first half was
  // removed above, so an empty result means nothing was installed.
  EXPECT_FALSE(installer::downloadAndExtractZip(codeHostUrl(), kPluginFolder, "Adobe plugin", nullptr, std::string(64, '0')));
  EXPECT_EQ(installedPlugin(), "");
  EXPECT_TRUE(world.tempEntries().empty());
}

// A package this build has no digest for could be anything: it is refused before a byte of it
// is fetched, and the log says why.
TEST_F(DownloaderTest, PackageWithoutAUsableDigestIsRefusedBeforeItIsFetched) {
  struct Case {
    const char* name;
    std::string digest;
    const char* why;
  };
  const char* kNone = "this build sets no SHA-256 digest for its package";
  const char* kMalformed = "the SHA-256 digest this build sets for its package is not 64 hexadecimal digits";
  // Dropping the first digit leaves 63. Adding a "g" brings the length back to 64, so that row
  // fails only if the characters are checked and not just the length.
  const Case cases[] = {
      {"none", "", kNone},
      {"one digit short", packageDigest().substr(1), kMalformed},
      {"not hexadecimal", packageDigest().substr(1) + "g", kMalformed},
  };
  // The package is on offer, so a refusal cannot be put down to a missing file.
  server().add("/code-host" + std::string(kReleasePath), packageResource());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.clearLines();
    installer::ExtractionReport report;
    EXPECT_FALSE(installer::downloadAndExtractZip(codeHostUrl(), kPluginFolder, "Adobe plugin", nullptr, c.digest, &report));
    // The same reason must reach the caller's report, the download lines and the log file, so the
    // three cannot drift apart.
    EXPECT_EQ(report.refused, c.why);
    EXPECT_TRUE(world.hasLine("[downloadAndExtractZip] Refused: " + std::string(c.why)));
    // The line break in the searched text makes sure that the reason ends the log line.
    EXPECT_NE(installer::readLogFile().find("] [ERROR] Package of Adobe plugin refused: " + std::string(c.why) + "\n"),
              std::string::npos);
    // The server records a request before it answers, and the rows share one server, so a single
    // fetch in any row would show here.
    EXPECT_TRUE(server().requests().empty()) << "nothing was fetched";
    EXPECT_FALSE(fs::exists(world.host(kPluginFolder)));
    EXPECT_TRUE(world.tempEntries().empty());
  }
}

}  // namespace
