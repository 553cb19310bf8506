// Parallel ranged downloads: the choice, the byte ranges asked for, retries and fall-backs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>

#include "download_server.h"
#include "installer/app/downloader.h"
#include "installer/app/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the installer's downloader against a DownloadServer and judges it by three traces: the
// requests the server recorded, the log lines the world holds, and the files left on disk. The
// download tests register a Resource whose fields set the size, the content seed and the way the
// server misbehaves. They then call downloadFile, which chooses between chunks and one stream, or
// downloadParallel, which is handed the size and chunk count. SetUp has to point the world at the
// server before any of this. The last test makes no request and exercises the joining of parts
// alone.
class ParallelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { world.pointAt(server); }

  // Chunks are fetched on separate threads, so their requests arrive in no fixed order and are
  // sorted here. The sort compares text, not numbers: "bytes=104857600-..." comes before
  // "bytes=52428800-...", and expected lists must be written that way.
  std::vector<std::string> rangesAsked(const std::string& path) const {
    std::vector<std::string> ranges;
    for (const RecordedRequest& request : server.requestsFor("GET", path)) ranges.push_back(request.range);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }

  // Searches subfolders too; rfind with position 0 matches only names that begin with the prefix.
  bool chunkFilesLeft() const {
    for (const auto& entry : fs::recursive_directory_iterator(world.temp)) {
      if (entry.path().filename().string().rfind("chunk_", 0) == 0) return true;
    }
    return false;
  }

  // Declared before the world, so it is built first and destroyed last: the world never outlives
  // the server it points at.
  DownloadServer server;
  InstallerWorld world;
};

TEST_F(ParallelDownloadTest, LargeFileComesInThreeRangesAndMatchesTheSource) {
  Resource body;
  body.generatedSize = 150 * kMiB;
  body.seed = 11;
  server.add("/big.bin", body);
  const std::string outPath = world.temp + "/brennacott_download.tmp";
  std::uint64_t lastDone = 0, lastTotal = 0;
  ASSERT_TRUE(installer::downloadFile(server.url() + "/big.bin", outPath, "Adobe plugin",
                                      [&](std::uint64_t done, std::uint64_t total) {
                                        lastDone = done;
                                        lastTotal = total;
                                      }));
  EXPECT_TRUE(world.hasLine("[chunked] Using 3 parallel chunks for 150 MB file"));
  EXPECT_TRUE(world.hasLine("[chunked] Starting 3-chunk download, 150 MB total"));
  EXPECT_TRUE(world.hasLine("[chunked] All chunks complete, downloaded 150 MB"));
  EXPECT_TRUE(world.hasLine("[concatenate] Total: 150 MB"));
  EXPECT_EQ(server.requestsFor("HEAD", "/big.bin").size(), 1u);
  // 150 MiB is 157286400 bytes, so each of three chunks has 52428800. Range ends are inclusive,
  // hence 52428799 for the first.
  EXPECT_EQ(rangesAsked("/big.bin"),
            (std::vector<std::string>{"bytes=0-52428799", "bytes=104857600-157286399", "bytes=52428800-104857599"}));
  EXPECT_TRUE(fileMatchesGenerated(outPath, 11, 150 * kMiB));
  EXPECT_EQ(lastTotal, 150 * kMiB);
  // The last progress report need not reach the total; it must only not exceed it.
  EXPECT_LE(lastDone, lastTotal);
  EXPECT_FALSE(chunkFilesLeft());
}

TEST_F(ParallelDownloadTest, FileUnderOneHundredMebibytesGoesSingleStream) {
  Resource body;
  body.generatedSize = 99 * kMiB;
  body.seed = 12;
  server.add("/mid.bin", body);
  const std::string outPath = world.temp + "/brennacott_download.tmp";
  ASSERT_TRUE(installer::downloadFile(server.url() + "/mid.bin", outPath, "", nullptr));
  EXPECT_TRUE(world.hasLine("[chunked] File too small or no range support (99 MB), using single-thread"));
  // One GET whose range is empty: the server honours ranges here, so the size alone decides.
  EXPECT_EQ(rangesAsked("/mid.bin"), std::vector<std::string>{""});
  EXPECT_TRUE(fileMatchesGenerated(outPath, 12, 99 * kMiB));
}

TEST_F(ParallelDownloadTest, ServerThatIgnoresRangesFallsBackToOneStream) {
  Resource body;
  body.generatedSize = 150 * kMiB;
  body.seed = 13;
  body.ignoreRange = true;
  server.add("/liar.bin", body);
  const std::string outPath = world.temp + "/brennacott_download.tmp";
  ASSERT_TRUE(installer::downloadFile(server.url() + "/liar.bin", outPath, "", nullptr));
  for (int i = 0; i < 3; ++i) {
    const std::string chunk = "[chunked] Chunk " + std::to_string(i);
    // Three attempts for each chunk: the first request, then retries 1 and 2. The 3 in "retry 1/3"
    // therefore counts attempts, not retries. Accepting a 200 would put the whole file into every
    // part.
    EXPECT_EQ(world.countLines(chunk + ": server returned HTTP 200 instead of 206 — range not supported"), 3);
    EXPECT_TRUE(world.hasLine(chunk + ": retry 1/3"));
    EXPECT_TRUE(world.hasLine(chunk + ": retry 2/3"));
    EXPECT_TRUE(world.hasLine(chunk + ": all retries exhausted"));
    EXPECT_TRUE(world.hasLine(chunk + " failed"));
  }
  EXPECT_TRUE(world.hasLine("[chunked] Parallel download failed, falling back to single-thread"));
  EXPECT_TRUE(fileMatchesGenerated(outPath, 13, 150 * kMiB));
  EXPECT_FALSE(chunkFilesLeft());
}

TEST_F(ParallelDownloadTest, ChunkThatFailsOnceIsRetriedAndTheDownloadSucceeds) {
  Resource body;
  // The 5 extra bytes make the division uneven: 3145733 bytes give two chunks of 1048577 and a
  // last one of 1048579.
  body.generatedSize = 3 * kMiB + 5;
  body.seed = 14;
  body.failFirst = 1;
  server.add("/flaky.bin", body);
  const std::string outPath = world.temp + "/out.bin";
  // Called directly because downloadFile would use a single stream for a file this small.
  ASSERT_TRUE(installer::downloadParallel(server.url() + "/flaky.bin", outPath, "", 3 * kMiB + 5, 3, nullptr));
  EXPECT_EQ(world.linesStartingWith("[chunked] Chunk ").size(), 2u);  // its failure line and one retry line
  EXPECT_EQ(world.errLines().size(), 2u);
  bool retried = false;
  // Which chunk meets the one failing answer depends on thread timing, so a retry by any of the
  // three counts.
  for (int i = 0; i < 3; ++i) retried = retried || world.hasLine("[chunked] Chunk " + std::to_string(i) + ": retry 1/3");
  EXPECT_TRUE(retried);
  EXPECT_TRUE(fileMatchesGenerated(outPath, 14, 3 * kMiB + 5));
  EXPECT_EQ(server.requestsFor("GET", "/flaky.bin").size(), 4u);
}

TEST_F(ParallelDownloadTest, ShortChunksFailTheWholeDownloadAndLeaveNothing) {
  Resource body;
  body.generatedSize = 3 * kMiB;
  // Each answer ends after 1000 bytes where a chunk needs 1048576; joining such parts would leave
  // a 3000-byte file that looks finished.
  body.truncateAfter = 1000;
  server.add("/short.bin", body);
  const std::string outPath = world.temp + "/out.bin";
  EXPECT_FALSE(installer::downloadParallel(server.url() + "/short.bin", outPath, "", 3 * kMiB, 3, nullptr));
  EXPECT_TRUE(world.hasLine("[chunked] Chunk 0 failed"));
  EXPECT_FALSE(fs::exists(outPath));
  EXPECT_FALSE(chunkFilesLeft());
}

// Chunk 1's thread fails to start while the server holds chunk 0 part-way through its body:
// the download fails without waiting for chunk 0, which stops and is not asked again. The held
// answer never ends by itself (no stall limit reaches it); the wait for the result allows a
// machine many times slower, and the answer is let go whatever happened.
TEST_F(ParallelDownloadTest, AThreadThatCannotStartStopsTheChunksAlreadyRunning) {
  installer::settings().limits.lowSpeedSeconds = 3600;
  auto hold = std::make_shared<AnswerHold>();
  Resource body;
  body.generatedSize = 3 * kMiB;
  body.hold = hold;
  // 64 KiB of chunk 0's 1 MiB, so the hold begins in the middle of the body.
  body.holdBytes = 64 * 1024;
  server.add("/held.bin", body);
  const std::atomic<bool> never{false};
  // The hook gets the chunk's index, and returning lets that thread start. The exception is the
  // kind std::thread throws when the system has no thread to give. The lambda refers to locals of
  // this test, so the hook is cleared before they go out of scope.
  installer::setChunkThreadStartHookForTests([&](int i) {
    if (i != 1) return;
    hold->awaitHeld(1, never);  // chunk 0 is running
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  const std::string outPath = world.temp + "/out.bin";
  // Runs on its own thread so that this one can time the wait; a deferred task would not start
  // until get().
  std::future<bool> result = std::async(std::launch::async, [&] {
    return installer::downloadParallel(server.url() + "/held.bin", outPath, "", 3 * kMiB, 3, nullptr);
  });
  const bool endedWhileHeld = result.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  // Must come before get(), which would otherwise block on a download still waiting for the held
  // answer. The checks follow later so that none can skip this release.
  hold->release();
  const bool succeeded = result.get();
  installer::setChunkThreadStartHookForTests(nullptr);
  EXPECT_TRUE(endedWhileHeld) << "the failed download waited for the chunk already running";
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(world.linesStartingWith("[chunked] Failed to start a download thread: ").size(), 1u);
  EXPECT_TRUE(world.hasLine("[chunked] Chunk 0: stopped: another chunk could not start"));
  EXPECT_FALSE(world.hasLine("[chunked] Chunk 0: retry 1/3"));
  EXPECT_EQ(server.requestsFor("GET", "/held.bin").size(), 1u) << "chunk 0 once, the others never";
  EXPECT_FALSE(fs::exists(outPath));
  EXPECT_FALSE(chunkFilesLeft());
}

TEST_F(ParallelDownloadTest, JoiningStopsAtAMissingPartAndRemovesTheOutput) {
  const std::string a = world.temp + "/a", b = world.temp + "/b", joined = world.temp + "/joined";
  std::ofstream(a, std::ios::binary) << "first";
  EXPECT_FALSE(installer::concatenate({a, b}, joined));
  EXPECT_TRUE(world.hasLine("[concatenate] Failed to open part file: " + b));
  EXPECT_FALSE(fs::exists(joined));
  std::ofstream(b, std::ios::binary) << "second";
  // Reads the first part again, so the failed join must have left it in place.
  ASSERT_TRUE(installer::concatenate({a, b}, joined));
  EXPECT_EQ(slurp(joined), "firstsecond");
  EXPECT_TRUE(world.hasLine("[concatenate] Part 2/2 complete"));
}

}  // namespace
