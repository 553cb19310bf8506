// Servers that lie or loop: a redirect loop, a body without length cut at an entry boundary,
// and a header probe whose length is short of what the ranged answers say. Every case checks
// the result and every file on disk inside and outside the destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "archive_fixtures.h"
#include "download_server.h"
#include "installer/analytics/sha256.h"
#include "installer/app/downloader.h"
#include "installer/app/file_digest.h"
#include "installer/app/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// What the server offers and the digest the installation is given for it.
struct Offer {
  std::string url;
  std::string sha256 = std::string(64, 'a');
};

struct NetworkCase {
  const char* name;
  // Registers what the server offers; returns the location to install from.
  std::function<Offer(DownloadServer&, InstallerWorld&)> serve;
  std::vector<std::string> lines;                // lines the installation must print
  std::map<std::string, std::string> installed;  // on success: the new files under the destination
  std::size_t maxRequests;                       // the server may see at most this many requests
  Scheme scheme = Scheme::Http;
};

std::string writePackage(InstallerWorld& world, const std::string& name, const std::vector<FixtureEntry>& entries) {
  const std::string path = world.root + "/" + name;
  writeArchive(path, ArchiveFormat::ZipStored, entries);
  return path;
}

std::string digestOf(const std::string& path) { return *installer::fileSha256(path); }

TEST(HostileNetwork, ServersTable) {
  const std::vector<NetworkCase> cases = {
      {"a redirect loop",
       [](DownloadServer& server, InstallerWorld&) {
         Resource loop;
         loop.redirectTo = server.url() + "/loop";
         server.add("/loop", loop);
         return Offer{server.url() + "/loop"};
       },
       {"[download] Failed: Maximum (10) redirects followed"},
       {},
       40,
       Scheme::Https},
      {"a body without length whose connection closes at an entry boundary",
       [](DownloadServer& server, InstallerWorld& world) {
         Resource package;
         package.filePath = writePackage(world, "cut.zip", {{"Velmoran.aex", std::string(5000, 'p')}, {"b.dll", std::string(5000, 'b')}});
         const std::string bytes = slurp(package.filePath);
         package.truncateAfter = bytes.find(std::string("PK\x03\x04", 4), 4);  // the second entry's header
         package.omitLength = true;
         server.add("/cut.zip", package);
         // The digest of what arrives, so that the archive's own test is the one that stops it.
         return Offer{server.url() + "/cut.zip", PostHog::detail::sha256Hex(bytes.substr(0, package.truncateAfter))};
       },
       {"[extractArchive] Failed to open archive: "},
       {},
       10},
      {"a probe length short of the total every ranged answer states",
       [](DownloadServer& server, InstallerWorld& world) {
         Resource package;
         package.filePath = writePackage(world, "big.zip",
                                         {{"runtime/big.bin", "", FixtureEntry::Type::File, "", 104 * kMiB, 21},
                                          {"Velmoran.aex", "plug-in"},
                                          {"presets/fire.txt", "fire"}});
         package.headLength = static_cast<std::int64_t>(fs::file_size(package.filePath) - kMiB);
         server.add("/big.zip", package);
         return Offer{server.url() + "/big.zip", digestOf(package.filePath)};
       },
       {"[chunked] Parallel download failed, falling back to single-thread",
        "[extractArchive] 100% - Extraction complete (3 files)"},
       {{"runtime/big.bin", "<" + std::to_string(104 * kMiB) + " bytes>"}, {"Velmoran.aex", "plug-in"}, {"presets/fire.txt", "fire"}},
       12},
      {"a slow endless body without any length",
       [](DownloadServer& server, InstallerWorld&) {
         installer::settings().limits.totalTimeoutSeconds = 3;
         Resource endless;
         endless.generatedSize = std::uint64_t{1} << 30;
         endless.dripBytesPerSecond = 1100;  // above the low-speed limit, so only the time bound ends it
         endless.omitLength = true;
         server.add("/endless.zip", endless);
         return Offer{server.url() + "/endless.zip"};
       },
       {"[download] Failed: stopped at the time limit of 3s"},
       {},
       4},
      {"a fast endless body when no length is known",
       [](DownloadServer& server, InstallerWorld&) {
         installer::settings().limits.maxUnknownLengthBytes = 256 * 1024;
         Resource endless;
         endless.generatedSize = std::uint64_t{1} << 30;
         endless.omitLength = true;
         server.add("/endless.zip", endless);
         return Offer{server.url() + "/endless.zip"};
       },
       {"[download] Failed: stopped at the size limit of 262144 bytes"},
       {},
       4},
      {"a body without length that runs past the probe's length",
       [](DownloadServer& server, InstallerWorld&) {
         Resource longer;
         longer.generatedSize = 4 * kMiB;
         longer.omitLength = true;
         longer.headLength = 5000;
         server.add("/longer.zip", longer);
         return Offer{server.url() + "/longer.zip"};
       },
       {"[download] Failed: stopped at the size limit of 5000 bytes"},
       {},
       4},
  };
  for (const NetworkCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadServer server(c.scheme);
    InstallerWorld world;
    world.pointAt(server);
    const std::string dest = world.host(kDest);
    fs::create_directories(world.root + "/outside");
    std::ofstream(world.root + "/outside/sentinel.txt") << "sentinel";
    fs::create_directories(dest);
    std::ofstream(dest + "/user.txt") << "the user's file";
    const Offer offer = c.serve(server, world);
    const auto before = world.tree();

    const bool ok = installer::downloadAndExtractZip(offer.url, kDest, "Adobe plugin", nullptr, offer.sha256);
    EXPECT_EQ(ok, !c.installed.empty());
    for (const std::string& expectedLine : c.lines) {
      bool printed = false;
      for (const std::string& line : world.lines()) printed = printed || line.find(expectedLine) != std::string::npos;
      EXPECT_TRUE(printed) << expectedLine;
    }
    auto expected = before;
    for (const auto& [file, content] : c.installed) {
      for (fs::path folder = fs::path(dest + "/" + file).parent_path(); folder.string().size() > dest.size(); folder = folder.parent_path()) {
        expected[folder.string()] = "<folder>";
      }
      expected[dest + "/" + file] = content;
    }
    // The installer's own log in the profile is the one thing written besides the package.
    auto after = world.tree();
    std::erase_if(after, [&](const auto& item) { return item.first.rfind(world.profile + "/", 0) == 0; });
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(world.tempEntries().empty()) << "no download or chunk file is left";
    EXPECT_LE(server.requests().size(), c.maxRequests);
    if (ok) {
      EXPECT_TRUE(fileMatchesGenerated(dest + "/runtime/big.bin", 21, 104 * kMiB));
    }
  }
}

// A package asked for over https that is redirected to plain http would arrive in clear, open
// to anyone on the way: the redirect is refused and named, whether the installer follows it or
// finds it by probing, and the plain server never hears a request.
TEST(HostileNetwork, RedirectFromHttpsToPlainHttpIsRefused) {
  struct Case {
    const char* name;
    // Registers the redirects on the https server; returns the location and the refused target.
    std::function<std::pair<std::string, std::string>(DownloadServer& https, DownloadServer& plain)> serve;
  };
  const Case cases[] = {
      {"straight to plain http",
       [](DownloadServer& https, DownloadServer& plain) {
         Resource away;
         away.redirectTo = plain.url() + "/pkg.zip";
         https.add("/pkg.zip", away);
         return std::pair{https.url() + "/pkg.zip", away.redirectTo};
       }},
      {"after an https hop",
       [](DownloadServer& https, DownloadServer& plain) {
         Resource hop, away;
         hop.redirectTo = https.url() + "/moved.zip";
         away.redirectTo = plain.url() + "/pkg.zip";
         https.add("/pkg.zip", hop);
         https.add("/moved.zip", away);
         return std::pair{https.url() + "/pkg.zip", away.redirectTo};
       }},
      {"to a plain-http model hub, whose mirror is never tried",
       [](DownloadServer& https, DownloadServer& plain) {
         installer::settings().modelHubHost = plain.url().substr(7) + "/model-hub";
         installer::settings().modelHubMirrorHost = plain.url().substr(7) + "/hub-mirror";
         Resource away;
         away.redirectTo = plain.url() + "/model-hub/pkg.zip";
         https.add("/latest.zip", away);
         return std::pair{https.url() + "/latest.zip", away.redirectTo};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadServer https(Scheme::Https);
    DownloadServer plain;
    InstallerWorld world;
    world.pointAt(https);
    const std::string package = writePackage(world, "pkg.zip", {{"Velmoran.aex", "plug-in"}});
    Resource served;
    served.filePath = package;
    for (const char* path : {"/pkg.zip", "/model-hub/pkg.zip", "/hub-mirror/pkg.zip"}) plain.add(path, served);
    const auto [url, refused] = c.serve(https, plain);
    const auto before = world.tree();

    EXPECT_FALSE(installer::downloadAndExtractZip(url, kDest, "Adobe plugin", nullptr, digestOf(package)));
    bool named = false;
    for (const std::string& line : world.lines()) {
      named = named || line.find("refused redirect to " + refused + ": only https locations are followed") !=
                           std::string::npos;
    }
    EXPECT_TRUE(named) << "a failure line names " << refused;
    EXPECT_TRUE(plain.requests().empty()) << plain.requests().front().method << " " << plain.requests().front().path;
    auto after = world.tree();
    std::erase_if(after, [&](const auto& item) { return item.first.rfind(world.profile + "/", 0) == 0; });
    EXPECT_EQ(after, before);
    EXPECT_TRUE(world.tempEntries().empty());
  }
}

}  // namespace
