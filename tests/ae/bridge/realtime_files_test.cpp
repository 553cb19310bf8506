// The parameter file's layout and readers' acceptance, the private exchange folder, atomic
// writes, reads that never block or follow links, and the start-up sweep.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstring>
#include <limits>

#include "bridge_fixture.h"
#include "src/ae/params/smoke_params.h"

using namespace bridge_test;

// Fixes the header byte by byte: magic at 0, version at 4, payload size at 8, token at 16. The 24
// header bytes and the 8436 of the payload make up the 8460 of the file.
TEST_F(BridgeTest, ParameterFileRoundTripsAndReadersRefuseWhatIsNotOne) {
  smoke::SmokeParams p = smoke::defaultParams();
  p.density = 3.25f;
  const auto bytes = smoke::encodeRealtimeParams(p, 0x1122334455667788ull);
  ASSERT_EQ(bytes.size(), 8460u);
  EXPECT_EQ(std::memcmp(bytes.data(), "VMRS", 4), 0);
  uint32_t version;
  uint64_t payload, token;
  // Copied out with memcpy because the byte buffer gives no promise of alignment for wider
  // integers.
  std::memcpy(&version, bytes.data() + 4, 4);
  std::memcpy(&payload, bytes.data() + 8, 8);
  std::memcpy(&token, bytes.data() + 16, 8);
  EXPECT_EQ(version, 2u);
  EXPECT_EQ(payload, 8436u);
  EXPECT_EQ(token, 0x1122334455667788ull);

  smoke::SmokeParams back{};
  uint64_t got = 0;
  // Works on a copy, as the refusal cases below start again from the untouched bytes.
  auto longer = bytes;
  longer.insert(longer.end(), 100, 0xEE);  // a keyframe section after the record is ignored
  ASSERT_TRUE(smoke::decodeRealtimeParams(longer, back, &got));
  EXPECT_EQ(back.density, 3.25f);
  EXPECT_EQ(got, 0x1122334455667788ull);

  // Each case overwrites one byte and then cuts the file to size, so it differs from a valid file
  // in one respect only.
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    size_t size;
  };
  // The two length cases write the 'V' that is already there, so only the length is wrong. In the
  // payload case the size 8436 (0x20F4) becomes 0x2001, or 8193, on a little-endian machine.
  for (const Case& c : {Case{"magic", 0, 'X', 8460}, Case{"version", 4, 3, 8460}, Case{"payload size", 8, 1, 8460},
                        Case{"short", 0, 'V', 8459}, Case{"header only", 0, 'V', 24}}) {
    auto bad = bytes;
    bad[c.offset] = c.value;
    bad.resize(c.size);
    EXPECT_FALSE(smoke::decodeRealtimeParams(bad, back)) << c.what;
  }
}

TEST_F(BridgeTest, ExchangeFolderIsPrivateAndALinkInItsPlaceIsRefused) {
  const std::string dir = smoke::realtimeExchangeDir();
  ASSERT_EQ(dir, exchangeDir());
  struct stat st {};
  // lstat describes the name itself. With stat, a link to a folder would pass the check for a
  // directory.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Widened by someone with our rights: tightened again.
  ::chmod(dir.c_str(), 0777);
  // The mode is put right on a later call too, not just when the folder is first made.
  EXPECT_EQ(smoke::realtimeExchangeDir(), dir);
  ::lstat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in its place, or a folder of another user, is never used: a fresh private
  // folder of our own takes its place, and the editor keeps working.
  fs::remove_all(dir);
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", dir);
  const std::string instead = smoke::realtimeExchangeDir();
  ASSERT_NE(instead, "");
  EXPECT_NE(instead, dir);
  ASSERT_EQ(::lstat(instead.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The replacement has to stay stable, because session paths handed out earlier lie inside it.
  EXPECT_EQ(smoke::realtimeExchangeDir(), instead) << "the same folder for the process's life";
  // The first parent is the session's folder and the second the exchange folder, so this shows
  // that session paths follow the replacement.
  EXPECT_EQ(fs::path(smoke::realtimeCommitPathFor(7)).parent_path().parent_path(), fs::path(instead));
  // Removes the link and leaves the folder it points at, which is examined at the end.
  fs::remove(dir);
  fs::create_directory(dir);
  // Giving a folder to another user takes root rights on Linux; without them the test stops here
  // with a failure.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_EQ(smoke::realtimeExchangeDir(), instead);
  // A file here would mean that something had been written through the planted link.
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
  EXPECT_TRUE(fs::is_empty(dir)) << "nothing is written into the other user's folder";
}

TEST_F(BridgeTest, SessionsHaveFoldersOfTheirOwnWithTheFixedNames) {
  EXPECT_EQ(smoke::realtimeSessionDir(0), "") << "token 0 means no session";
  const fs::path a = smoke::realtimeCommitPathFor(0xA);
  const fs::path b = smoke::realtimeCommitPathFor(0xB);
  EXPECT_NE(a.parent_path(), b.parent_path());
  EXPECT_EQ(a.filename(), "velmoran_realtime_commit.txt");
  EXPECT_EQ(fs::path(smoke::realtimeLivePathFor(0xA)).filename(), "velmoran_realtime_live.bin");
  EXPECT_EQ(fs::path(smoke::realtimeAeToViewerPathFor(0xA)).filename(), "velmoran_realtime_ae.bin");
  // The flag chooses between the binary snapshot and the text one, which share a stem and differ
  // in extension.
  EXPECT_EQ(fs::path(smoke::realtimeSnapshotPathFor(0xA, false)).filename(), "velmoran_realtime_params.bin");
  EXPECT_EQ(fs::path(smoke::realtimeSnapshotPathFor(0xA, true)).filename(), "velmoran_realtime_params.txt");
  EXPECT_EQ(a.parent_path().parent_path(), fs::path(exchangeDir()));
}

TEST_F(BridgeTest, AtomicWritesReplaceTheFileNeverWhatALinkPointsAt) {
  const fs::path target = root / "sentinel.txt";
  writeText(target, "keep");
  const fs::path path = fs::path(smoke::realtimeSessionDir(5)) / "velmoran_realtime_ae.bin";
  // The link sits at the very name to be written. An ordinary open for writing would follow it and
  // overwrite the sentinel.
  fs::create_symlink(target, path);
  ASSERT_TRUE(smoke::writeFileAtomically(path.string(), std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(readText(target), "keep");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(readText(path), "new");
  // Only the file itself is left: no temporary names behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  // A missing parent folder is reported as failure and not created on the way.
  EXPECT_FALSE(smoke::writeFileAtomically((root / "missing" / "x").string(), std::vector<uint8_t>{1}));
}

TEST_F(BridgeTest, ReadsRefusePipesLinksAndDevicesAtOnce) {
  const fs::path dir = smoke::realtimeSessionDir(9);
  const fs::path fifo = dir / "velmoran_realtime_commit.txt";
  // A plain blocking open of a pipe for reading waits until a writer appears, so a regression here
  // would show as a hanging test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<uint8_t> out;
  EXPECT_FALSE(smoke::readExchangeFile(fifo.string(), out));  // returns, never waits for a writer
  fs::remove(fifo);
  writeText(root / "secret", "secret");
  // The target is an ordinary readable file, so the refusal can only come from the link.
  fs::create_symlink(root / "secret", fifo);
  EXPECT_FALSE(smoke::readExchangeFile(fifo.string(), out));
  // This device never reaches an end of file, so reading it to the end would not finish.
  EXPECT_FALSE(smoke::readExchangeFile("/dev/zero", out));
  fs::remove(fifo);
  // The counter-check: an ordinary file under the same name is read, so the refusals above were
  // not due to the path.
  writeText(fifo, "abc");
  ASSERT_TRUE(smoke::readExchangeFile(fifo.string(), out));
  EXPECT_EQ(out.size(), 3u);
}

TEST_F(BridgeTest, SweepRemovesOnlyStaleExchangeFilesOfOurOwnFolder) {
  const fs::path dir = smoke::realtimeExchangeDir();
  const fs::path session = smoke::realtimeSessionDir(0x77);
  struct Entry {
    fs::path path;
    int ageSeconds;
    bool removed;
  };
  const fs::path otherUser = root / "tmp" / "velmoran-65534";
  // The ages of 61 and 59 seconds enclose the limit from both sides. The old files that stay have
  // a name without the underscore after "realtime", an unrelated name, or a place outside the
  // private folder.
  const std::vector<Entry> entries = {
      {dir / "velmoran_realtime_params.bin", 61, true},
      {dir / "velmoran_realtime_ae.bin.tmp", 120, true},
      {dir / "velmoran_realtime_live.bin", 59, false},
      {dir / "velmoran_realtimeX", 300, false},
      {dir / "notes.txt", 300, false},
      {session / "velmoran_realtime_commit.txt", 90, true},
      {root / "tmp" / "velmoran_realtime_commit.txt", 300, false},  // outside the private folder
      {otherUser / "velmoran_realtime_commit.txt", 300, false},
  };
  for (const Entry& e : entries) {
    writeText(e.path, "x");
    // Has to follow the write, which sets the modification time to now.
    age(e.path, e.ageSeconds);
  }
  // Has to follow the loop, because creating a file in the folder renews the folder's own
  // modification time.
  age(session, 90);  // no session folder was touched for a while: its session has ended
  smoke::sweepStaleRealtimeFiles();
  for (const Entry& e : entries) EXPECT_EQ(!fs::exists(e.path), e.removed) << e.path;
  EXPECT_FALSE(fs::exists(session)) << "an emptied session folder goes too";
}

// File times as nanoseconds: past the year 2262 (and before 1678) they saturate instead of
// overflowing; a file stamped in 2300 reads as the latest time, when the file system keeps it.
TEST_F(BridgeTest, FileTimesSaturateBeyondTheNanosecondRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  const struct {
    int64_t seconds, nanoseconds, expected;
  } cases[] = {
      {0, 0, 0},
      {1, 5, 1'000'000'005},
      {9'223'372'036, 854'775'807, kMax},       // the last that fits
      {9'223'372'036, 854'775'808, kMax},       // one past it
      {10'413'792'000, 0, kMax},                // 2300
      {-9'223'372'037, 0, kMin},                // before 1678
      {-1, 999'999'999, -1},
  };
  // 9,223,372,036 s and 854,775,807 ns make exactly the largest int64_t, so one nanosecond more
  // would overflow. In the last case -1 s plus 999,999,999 ns gives -1, as the nanoseconds count
  // forward even before 1970.
  for (const auto& c : cases) EXPECT_EQ(smoke::fileTimeNs(c.seconds, c.nanoseconds), c.expected) << c.seconds;
  const fs::path p = root / "tmp" / "late";
  writeText(p, "x");
  // The first entry is the access time and the second the modification time, which is the one
  // compared below.
  const struct timespec times[2] = {{10'413'792'000, 0}, {10'413'792'000, 0}};
  struct stat st{};
  // The time is read back because a file system may accept the call and store a different time.
  // The arithmetic cases above have already run by then, so only the file part is skipped.
  if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0 || ::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec != times[1].tv_sec)
    GTEST_SKIP() << "the file system does not keep a time in 2300";
  int64_t ns = 0;
  ASSERT_TRUE(smoke::exchangeFileWriteNs(p.string(), &ns));
  EXPECT_EQ(ns, kMax);
}
