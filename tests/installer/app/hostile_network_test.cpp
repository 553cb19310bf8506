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
#include "installer/app/downloader.h"
#include "installer/app/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDest = "C:/ProgramData/Quorbalt";
constexpr std::uint64_t kMiB = 1 << 20;

struct NetworkCase {
  const char* name;
  // Registers what the server offers; returns the location to install from.
  std::function<std::string(DownloadServer&, InstallerWorld&)> serve;
  std::vector<std::string> lines;                // lines the installation must print
  std::map<std::string, std::string> installed;  // on success: the new files under the destination
  std::size_t maxRequests;                       // the server may see at most this many requests
};

std::string writePackage(InstallerWorld& world, const std::string& name, const std::vector<FixtureEntry>& entries) {
  const std::string path = world.root + "/" + name;
  writeArchive(path, ArchiveFormat::ZipStored, entries);
  return path;
}

TEST(HostileNetwork, ServersTable) {
  const std::vector<NetworkCase> cases = {
      {"a redirect loop",
       [](DownloadServer& server, InstallerWorld&) {
         Resource loop;
         loop.redirectTo = server.url() + "/loop";
         server.add("/loop", loop);
         return server.url() + "/loop";
       },
       {"[download] Failed: Maximum (10) redirects followed"},
       {},
       40},
      {"a body without length whose connection closes at an entry boundary",
       [](DownloadServer& server, InstallerWorld& world) {
         Resource package;
         package.filePath = writePackage(world, "cut.zip", {{"Velmoran.aex", std::string(5000, 'p')}, {"b.dll", std::string(5000, 'b')}});
         const std::string bytes = slurp(package.filePath);
         package.truncateAfter = bytes.find(std::string("PK\x03\x04", 4), 4);  // the second entry's header
         package.omitLength = true;
         server.add("/cut.zip", package);
         return server.url() + "/cut.zip";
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
         return server.url() + "/big.zip";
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
         return server.url() + "/endless.zip";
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
         return server.url() + "/endless.zip";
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
         return server.url() + "/longer.zip";
       },
       {"[download] Failed: stopped at the size limit of 5000 bytes"},
       {},
       4},
  };
  for (const NetworkCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadServer server;
    InstallerWorld world;
    world.pointAt(server);
    const std::string dest = world.host(kDest);
    fs::create_directories(world.root + "/outside");
    std::ofstream(world.root + "/outside/sentinel.txt") << "sentinel";
    fs::create_directories(dest);
    std::ofstream(dest + "/user.txt") << "the user's file";
    const std::string url = c.serve(server, world);
    const auto before = world.tree();

    const bool ok = installer::downloadAndExtractZip(url, kDest, "Adobe plugin", nullptr);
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

}  // namespace
