// Rules that need no server or window: digests, entry paths, drive paths, script escaping,
// native arguments, chunk ranges, page folders and progress arithmetic.
#include "installer/analytics/sha256.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "installer/app/downloader.h"
#include "installer/app/entry_paths.h"
#include "installer/app/file_digest.h"
#include "installer/app/file_paths.h"
#include "installer/app/installation.h"
#include "installer/app/installer_page.h"
#include "installer/app/natives.h"
#include "installer/app/page_bridge.h"
#include "installer/app/settings.h"
#include "platform/win/drive_paths.h"
#include "test_support.h"

namespace {

// Checks rules whose outcome shows in a return value, a small file or a log line, often through a
// table of inputs and expected results. Where an input can be refused, the refusal is part of the
// result: nullopt for paths, web addresses and missing files, a Skip verdict for archive entries,
// 0 for a chunk count. Tests that touch files, the environment or the shared installer::settings()
// create an InstallerWorld before doing so, while the others call the function directly.
TEST(FileDigest, KnownVectorsWholeAndInPieces) {
  EXPECT_EQ(PostHog::detail::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(PostHog::detail::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in one 64-byte block for SHA-256's padding and length, so a
  // second block is needed.
  EXPECT_EQ(PostHog::detail::sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million 'a' fed in uneven pieces crosses every block boundary case.
  PostHog::detail::Sha256 hash;
  // 997 is 15 blocks of 64 plus 37, and 37 is odd, so successive pieces start at every possible
  // offset within a block. The loop feeds 1003 whole pieces and a last one of 9 bytes.
  const std::string piece(997, 'a');
  std::size_t left = 1000000;
  while (left > 0) {
    const std::size_t take = std::min(left, piece.size());
    hash.update(piece.data(), take);
    left -= take;
  }
  EXPECT_EQ(PostHog::detail::toHex(hash.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(FileDigest, FileDigestAndComparison) {
  InstallerWorld world;
  const std::string path = world.temp + "/file.bin";
  std::ofstream(path, std::ios::binary) << "abc";
  EXPECT_EQ(installer::fileSha256(path), PostHog::detail::sha256Hex("abc"));
  // A file that cannot be read has no digest, which keeps it apart from an empty file, whose
  // digest is the first vector above.
  EXPECT_EQ(installer::fileSha256(world.temp + "/missing"), std::nullopt);
  const std::string digest = PostHog::detail::sha256Hex("abc");
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(installer::digestMatches(digest, digest));
  EXPECT_TRUE(installer::digestMatches(upper, digest));
  // 63 digits that all occur in the right digest still do not match: the length counts as well.
  EXPECT_FALSE(installer::digestMatches(digest.substr(1), digest));
  EXPECT_FALSE(installer::digestMatches(PostHog::detail::sha256Hex("abd"), digest));
}

TEST(EntryPaths, ConfinedPathTable) {
  struct Case {
    const char* entry;
    std::optional<std::string> expected;
  };
  // Backslashes count as separators, and empty or "." segments are dropped, so "./dir//a.txt"
  // gives "dir/a.txt". A whole ".." segment is refused even where the path would stay inside, as
  // in "dir/..", but "..file" is an ordinary name. A colon is refused both as a drive and as a
  // stream. Device names are tested in every folder, ignoring a space before the extension:
  // "bin/Conin$ .log" is refused. The literal "\xB9" "0" is split because a hex escape would
  // otherwise swallow the 0.
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {"dir/sub/a.txt", "dir/sub/a.txt"},
      {"dir\\sub\\a.txt", "dir/sub/a.txt"},
      {"./dir//a.txt", "dir/a.txt"},
      {"/etc/passwd", std::nullopt},
      {"\\evil.txt", std::nullopt},
      {"../evil.txt", std::nullopt},
      {"dir/../../evil.txt", std::nullopt},
      {"dir\\..\\..\\evil.txt", std::nullopt},
      {"dir/..", std::nullopt},
      {"C:/evil.txt", std::nullopt},
      {"C:evil.txt", std::nullopt},
      {"file.txt:stream", std::nullopt},
      {"bad\x01name", std::nullopt},
      {"line\nbreak", std::nullopt},
      {"..file", "..file"},
      {".", std::nullopt},
      // The console's devices and the ports numbered with superscript digits, in any case and
      // with or without an extension.
      {"CONIN$", std::nullopt},
      {"conout$.txt", std::nullopt},
      {"bin/Conin$ .log", std::nullopt},
      {"COM\xC2\xB9", std::nullopt},
      {"com\xC2\xB2.dll", std::nullopt},
      {"presets/LPT\xC2\xB3.preset", std::nullopt},
      {"lpt\xC2\xB9", std::nullopt},
      {"CONIN", "CONIN"},
      {"CONIN$x", "CONIN$x"},
      {"COM\xC2\xB9" "0", "COM\xC2\xB9" "0"},
      {"COM\xE2\x81\xB4", "COM\xE2\x81\xB4"},  // superscript four: no port
  };
  for (const Case& c : cases) EXPECT_EQ(installer::confinedPath(c.entry), c.expected) << c.entry;
}

TEST(EntryPaths, PlanSkipsMetadataFoldersLinksAndEscapingHardLinks) {
  using installer::EntryKind;
  using installer::EntryVerdict;
  EXPECT_EQ(installer::planEntry(nullptr, EntryKind::File, nullptr).verdict, EntryVerdict::SkipNoName);
  EXPECT_EQ(installer::planEntry("__MACOSX/._a", EntryKind::File, nullptr).verdict, EntryVerdict::SkipMacMetadata);
  EXPECT_EQ(installer::planEntry("x/.DS_Store", EntryKind::File, nullptr).verdict, EntryVerdict::SkipMacMetadata);
  EXPECT_EQ(installer::planEntry("dir/", EntryKind::Folder, nullptr).verdict, EntryVerdict::SkipFolder);
  EXPECT_EQ(installer::planEntry("link", EntryKind::SymbolicLink, nullptr).verdict, EntryVerdict::SkipLink);
  EXPECT_EQ(installer::planEntry("fifo", EntryKind::Other, nullptr).verdict, EntryVerdict::SkipSpecial);
  // The entry's own name is harmless; the link target alone makes it unsafe, since it has to pass
  // the same confinement.
  EXPECT_EQ(installer::planEntry("hl", EntryKind::File, "../outside").verdict, EntryVerdict::SkipUnsafe);
  const auto link = installer::planEntry("b.txt", EntryKind::File, "dir\\a.txt");
  EXPECT_EQ(link.verdict, EntryVerdict::CopyHardLink);
  // The target comes back in its cleaned form, with forward slashes, not as the archive wrote it.
  EXPECT_EQ(link.linkTarget, "dir/a.txt");
}

TEST(DrivePaths, WindowsPathsLandUnderTheDriveRoot) {
  // Changes a root shared by the whole process. The results are compared as text, so the folder
  // need not exist.
  win::setDriveRoot("/srv/drives");
  EXPECT_EQ(win::hostPath("C:/Program Files/Adobe"), "/srv/drives/C/Program Files/Adobe");
  // The drive letter is put in upper case and loses its colon, so "c:" and "C:" reach the same
  // folder.
  EXPECT_EQ(win::hostPath("c:\\Temp\\a.log"), "/srv/drives/C/Temp/a.log");
  EXPECT_EQ(win::hostPath("D:"), "/srv/drives/D");
  // A path without a drive keeps its place, but its backslashes are still turned.
  EXPECT_EQ(win::hostPath("/home/u\\.fernwaycollective\\x.log"), "/home/u/.fernwaycollective/x.log");
  EXPECT_EQ(win::hostPath("C:relative"), "C:relative");  // not a drive root path: left as it is
}

TEST(TempFolder, BackslashesBecomeForwardSlashes) {
  InstallerWorld world;
  world.env.set("TEMP", "C:\\Users\\someone\\AppData\\Local\\Temp");
  // Only the separators change; the drive letter stays, as mapping to the host is the separate
  // work of hostPath.
  EXPECT_EQ(installer::getTempDir(), "C:/Users/someone/AppData/Local/Temp");
}

TEST(CreateDirectory, MakesEveryMissingParentAndAcceptsExisting) {
  InstallerWorld world;
  EXPECT_TRUE(installer::createDirectory("C:/ProgramData/Quorbalt/a/b"));
  EXPECT_TRUE(std::filesystem::is_directory(world.drives + "/C/ProgramData/Quorbalt/a/b"));
  EXPECT_TRUE(installer::createDirectory("C:/ProgramData/Quorbalt/a/b"));
  // An ordinary file stands where a parent folder is needed. The stream opens a host path, hence
  // world.drives, while createDirectory takes the Windows form.
  std::ofstream(world.drives + "/C/file") << "x";
  EXPECT_FALSE(installer::createDirectory("C:/file/sub"));
  EXPECT_TRUE(world.hasLine("[createDirectory] Failed to create: C:/file/sub"));
}

TEST(PageBridge, EscapesOnlyWhatEndsASingleQuotedString) {
  // The backslash is escaped along with the quote, because one at the end of the text would
  // otherwise escape the closing quote. Line breaks become \n and \r, since a raw one cannot stand
  // in such a string. Double quotes and the UTF-8 bytes of é pass unchanged.
  EXPECT_EQ(installer::escapeJsString("it's a \\path\\\nline2\r\"quoted\" é"),
            "it\\'s a \\\\path\\\\\\nline2\\r\"quoted\" é");
  EXPECT_EQ(installer::escapeJsString(""), "");
}

TEST(Natives, WebAddressesOnly) {
  struct Case {
    const char* request;
    std::optional<std::string> expected;
  };
  // The scheme is matched in any case but returned as written, and a host must follow it. In the
  // raw strings \n is still two characters; parsing the JSON turns it into a real line break,
  // which is refused like the spaces.
  const Case cases[] = {
      {R"j(["https://velmoran.example/support"])j", "https://velmoran.example/support"},
      {R"j(["HTTP://velmoran.example"])j", "HTTP://velmoran.example"},
      {R"j(["javascript:alert(1)"])j", std::nullopt},
      {R"j(["file:///etc/passwd"])j", std::nullopt},
      {R"j(["ftp://velmoran.example"])j", std::nullopt},
      {R"j(["https://"])j", std::nullopt},
      {R"j(["https:///path"])j", std::nullopt},
      {R"j(["https://a.example/x y"])j", std::nullopt},
      {R"j([" https://a.example"])j", std::nullopt},
      {R"j(["https://a.example\n--flag"])j", std::nullopt},
      {R"j(["x", "https://a.example"])j", std::nullopt},  // only the first argument counts
      {R"j("https://a.example")j", std::nullopt},         // not an array
      {R"j([42])j", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(installer::webAddressArgument(c.request), c.expected) << c.request;
}

TEST(Natives, InstallChoiceFromTheArgument) {
  EXPECT_TRUE(installer::installChoice("[true]"));
  EXPECT_FALSE(installer::installChoice("[false]"));
  // An absent argument means yes, whether the array or the whole request is empty. A value that is
  // present but not a boolean, such as "no", means no.
  EXPECT_TRUE(installer::installChoice("[]"));
  EXPECT_TRUE(installer::installChoice(""));
  EXPECT_FALSE(installer::installChoice(R"j(["no"])j"));
}

TEST(ParallelRanges, ChunkRangesCoverTheFileExactly) {
  const std::uint64_t mib150 = 150ull << 20;
  // Starts are the index times size / count, and ends are inclusive: 157286400 / 3 = 52428800, so
  // chunk 0 ends one byte before chunk 1 starts.
  EXPECT_EQ(installer::chunkRange(mib150, 3, 0).start, 0u);
  EXPECT_EQ(installer::chunkRange(mib150, 3, 0).end, 52428799u);
  EXPECT_EQ(installer::chunkRange(mib150, 3, 1).start, 52428800u);
  EXPECT_EQ(installer::chunkRange(mib150, 3, 1).end, 104857599u);
  EXPECT_EQ(installer::chunkRange(mib150, 3, 2).start, 104857600u);
  EXPECT_EQ(installer::chunkRange(mib150, 3, 2).end, 157286399u);
  // The last chunk takes the remainder.
  EXPECT_EQ(installer::chunkRange(1000, 3, 1).end, 665u);
  // 1000 / 3 gives 333, so the first two chunks hold 333 bytes each and the last holds 334, from
  // 666 to 999.
  EXPECT_EQ(installer::chunkRange(1000, 3, 2).start, 666u);
  EXPECT_EQ(installer::chunkRange(1000, 3, 2).end, 999u);
}

TEST(ParallelRanges, ChunkCountBySizeAndRangeSupport) {
  const std::int64_t mib = 1 << 20;
  struct Case {
    std::int64_t length;
    bool ranges;
    int chunks;
  };
  // A count of 0 means a single stream. The cases fit one chunk for each full 50 MiB, from 100 MiB
  // up and with at most four: 120 gives 2, 160 gives 3, 2048 gives 4. No range support or a
  // negative length gives 0 whatever else holds.
  const Case cases[] = {{99 * mib, true, 0},  {100 * mib, true, 2}, {120 * mib, true, 2},  {160 * mib, true, 3},
                        {210 * mib, true, 4}, {2048 * mib, true, 4}, {500 * mib, false, 0}, {-1, true, 0}};
  for (const Case& c : cases) EXPECT_EQ(installer::parallelChunkCount(c.length, c.ranges), c.chunks) << c.length;
}

TEST(Installation, OverallPercentOfComponents) {
  EXPECT_EQ(installer::componentPercent(0, 1000, 0, 2), 0);
  EXPECT_EQ(installer::componentPercent(1000, 1000, 0, 2), 50);
  EXPECT_EQ(installer::componentPercent(0, 1000, 1, 2), 50);
  // Each component has an equal share whatever its size: one finished and half of the second is
  // 1.5 / 2, or 75.
  EXPECT_EQ(installer::componentPercent(500, 1000, 1, 2), 75);
  EXPECT_EQ(installer::componentPercent(1000, 1000, 1, 2), 100);
  // A total of 0 must not be divided by; the 5 bytes done are ignored and only the finished
  // component counts, 1 / 3.
  EXPECT_EQ(installer::componentPercent(5, 0, 1, 3), 33);
}

TEST(Installation, ComponentListFollowsLocationsAndGpuChoice) {
  InstallerWorld world;
  // A reference to the shared settings, which buildComponentList reads; its only argument is the
  // GPU choice.
  installer::Settings& s = installer::settings();
  s.adobeFolder = "C:/A";
  s.dataFolder = "C:/D";
  s.adobePackage.url = "https://host/a.zip";
  s.gpuPackage1.url = "https://host/g1.zip";
  s.gpuPackage2.url = "https://host/g2.zip";
  // Name and folder are joined into one string so that a single comparison covers both, as well as
  // the order.
  auto names = [](const std::vector<installer::Component>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name + "@" + c.destDir);
    return out;
  };
  EXPECT_EQ(names(installer::buildComponentList(false)), std::vector<std::string>{"Adobe plugin@C:/A"});
  EXPECT_EQ(names(installer::buildComponentList(true)),
            (std::vector<std::string>{"Adobe plugin@C:/A", "GPU acceleration (1/2)@C:/D", "GPU acceleration (2/2)@C:/D"}));
}

TEST(InstallerPage, FoldersInBackslashFormWithTheAdobeLineShortened) {
  // The flag asks for the shortened form, in which "..." replaces "Common\Plug-ins\7.0".
  EXPECT_EQ(installer::displayFolder("C:/Program Files/Adobe/Common/Plug-ins/7.0/MediaCore/Quorbalt/Velmoran", true),
            "C:\\Program Files\\Adobe\\...\\MediaCore\\Quorbalt\\Velmoran\\");
  EXPECT_EQ(installer::displayFolder("C:/Program Files/Common Files/OFX/Plugins", false),
            "C:\\Program Files\\Common Files\\OFX\\Plugins\\");
  // A slash already at the end is not doubled.
  EXPECT_EQ(installer::displayFolder("C:/ProgramData/Quorbalt/", false), "C:\\ProgramData\\Quorbalt\\");
}

TEST(InstallerPage, SettingsCannotBreakOutOfThePageScript) {
  InstallerWorld world;
  // The address goes into a single-quoted script string, the site name into markup, and each needs
  // its own escaping.
  installer::settings().supportUrl = "https://x.example/'</script><script>alert(1)//";
  installer::settings().siteName = "<b>Site</b>";
  const std::string page = installer::installerHtml();
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  // Escaping the quote is not enough, because an HTML parser ends a script at "</script" even
  // inside a string. Writing "<" as \x3c hides the tag from the parser while the script still
  // reads the same text.
  EXPECT_NE(page.find("\\'\\x3c/script>\\x3cscript>alert(1)//"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;Site&lt;/b&gt;"), std::string::npos);
}

}  // namespace
