// Large packages in 2 to 4 ranged transfers at once, joined into the download file.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "installer/app/cancellation.h"
#include "installer/app/console.h"
#include "installer/app/downloader.h"
#include "installer/app/file_paths.h"
#include "installer/app/transfer_common.h"
#include "platform/win/drive_paths.h"

namespace installer {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the threads of one parallel download; owned by downloadParallel until all joined.
struct ParallelState {
  std::string url;
  std::uint64_t total = 0;
  int n = 0;
  // Index i means the same chunk in paths, counters and success.
  std::vector<std::string> paths;
  // Bytes stored so far by each chunk's current attempt. An array rather than a vector grown in
  // place, because atomics can be neither copied nor moved.
  std::unique_ptr<std::atomic<std::uint64_t>[]> counters;
  // char rather than bool: vector<bool> packs flags into shared bytes, so two workers setting
  // neighbouring flags would race.
  std::vector<char> success;  // one writer each (its worker), read after the joins
  // Ends the monitor; set after the workers are joined.
  std::atomic<bool> stop{false};
  // Set once the download cannot succeed (a thread did not start): the chunks already running
  // stop at their next progress call instead of running to their end.
  std::atomic<bool> abandoned{false};
};

// "bytes <start>-<end>/<total>" naming exactly the requested range of a file of the length the
// probe reported. A different (or unknown) total means the probe and the ranged answers
// describe different files, so the chunks cannot make the whole one.
bool contentRangeMatches(const std::string& value, std::uint64_t start, std::uint64_t end, std::uint64_t total) {
  std::uint64_t first = 0, last = 0, length = 0;
  int consumed = 0;
  if (std::sscanf(value.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64 "%n", &first, &last, &length, &consumed) != 3) {
    return false;
  }
  return static_cast<std::size_t>(consumed) == value.size() && first == start && last == end && length == total;
}

// Failed may be tried again; Inconsistent ends the worker at once.
enum class ChunkResult { Done, Failed, Inconsistent };

// State of one attempt, handed to the libcurl callbacks as their user pointer. A callback can only
// abort the transfer, which libcurl reports with a general error code, so each one records its
// reason here for downloadChunk to read afterwards.
struct ChunkTransfer {
  std::FILE* file = nullptr;
  std::atomic<std::uint64_t>* counter = nullptr;
  CURL* handle = nullptr;
  ByteRange range;
  std::uint64_t fileTotal = 0;
  std::uint64_t expectedLength = 0;
  std::uint64_t written = 0;
  bool rangeChecked = false;
  bool wrongRange = false;
  long status = 0;  // status of the answer that carried the body
  bool wrongStatus = false;
  bool writeFailed = false;
  bool tooLong = false;
  bool cancelled = false;
  const std::atomic<bool>* abandoned = nullptr;
  bool stopped = false;  // by `abandoned`
  std::string contentRange;
};

// The body's first bytes tell whether the server honoured the range; a whole-file answer is
// stopped there instead of being fetched once per chunk.
size_t onChunkData(char* data, size_t size, size_t count, void* user) {
  auto* chunk = static_cast<ChunkTransfer*>(user);
  const size_t length = size * count;
  // Zero means not asked yet; the status is read once, at the first block of the body.
  if (chunk->status == 0) curl_easy_getinfo(chunk->handle, CURLINFO_RESPONSE_CODE, &chunk->status);
  if (chunk->status != 206) {
    chunk->wrongStatus = true;
    return 0;
  }
  // The headers are in by the first body bytes: a range of another file stops here.
  if (!chunk->rangeChecked) {
    chunk->rangeChecked = true;
    if (!contentRangeMatches(chunk->contentRange, chunk->range.start, chunk->range.end, chunk->fileTotal)) {
      chunk->wrongRange = true;
      return 0;
    }
  }
  // Tested before writing, so the file never exceeds its range: with 100 bytes expected and 90
  // written, a block of 20 is refused whole.
  if (chunk->written + length > chunk->expectedLength) {
    chunk->tooLong = true;
    return 0;
  }
  const size_t stored = std::fwrite(data, 1, length, chunk->file);
  // Counts what stdio accepted, which may still sit in its buffer; a failure to flush it shows up
  // at fclose.
  chunk->written += stored;
  chunk->counter->fetch_add(stored);
  if (stored != length) {
    chunk->writeFailed = true;
    return 0;
  }
  return length;
}

// libcurl calls this once per header line. The name is compared in lower case because header names
// are case-insensitive, and its 14 characters include the colon. A later Content-Range replaces an
// earlier one. Returning anything but the full length would abort the transfer.
size_t onChunkHeader(char* data, size_t size, size_t count, void* user) {
  auto* chunk = static_cast<ChunkTransfer*>(user);
  const size_t length = size * count;
  const std::string line(data, length);
  static constexpr char kName[] = "content-range:";
  if (line.size() > 14) {
    std::string head = line.substr(0, 14);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == kName) {
      std::string value = line.substr(14);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(value.begin());
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
      chunk->contentRange = value;
    }
  }
  return length;
}

// A non-zero return makes libcurl abort the transfer. Cancellation is tested first, so it is the
// reason reported when the download has been abandoned as well.
int onChunkProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* chunk = static_cast<ChunkTransfer*>(user);
  if (cancelRequested()) {
    chunk->cancelled = true;
    return 1;
  }
  if (!chunk->abandoned->load()) return 0;
  chunk->stopped = true;
  return 1;
}


// Removes what an earlier attempt left under this name before creating the file anew. If fdopen
// fails, no FILE owns the descriptor, so it is closed by hand.
std::FILE* openChunkFile(const std::string& path) {
  std::remove(win::hostPath(path).c_str());
  const int descriptor = createFileExclusive(path);
  if (descriptor < 0) return nullptr;
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) ::close(descriptor);
  return file;
}

// Makes one attempt at one chunk. Done leaves a closed file holding exactly the range; any failure
// after the file is created removes it, so a retry starts from nothing.
ChunkResult downloadChunk(const ParallelState& state, const ByteRange& bytes, int i) {
  const std::string& url = state.url;
  const std::string& chunkPath = state.paths[static_cast<std::size_t>(i)];
  const std::uint64_t total = state.total;
  std::atomic<std::uint64_t>& counter = state.counters[i];
  const std::uint64_t start = bytes.start, end = bytes.end;
  const std::string tag = "[chunked] Chunk " + std::to_string(i) + ": ";
  ChunkTransfer chunk;
  chunk.file = openChunkFile(chunkPath);
  if (chunk.file == nullptr) {
    printErr(tag + "failed to create file: " + chunkPath);
    return ChunkResult::Failed;
  }
  // setvbuf does not take ownership: this memory must outlive the fclose below, and the buffer
  // must be set before the first write.
  auto buffer = std::make_unique<char[]>(1 << 20);
  std::setvbuf(chunk.file, buffer.get(), _IOFBF, 1 << 20);
  chunk.handle = curl_easy_init();
  if (chunk.handle == nullptr) {
    std::fclose(chunk.file);
    std::remove(win::hostPath(chunkPath).c_str());
    printErr(tag + "failed to init curl");
    return ChunkResult::Failed;
  }
  chunk.counter = &counter;
  chunk.abandoned = &state.abandoned;
  chunk.range = bytes;
  chunk.fileTotal = total;
  // Both ends are inclusive: bytes 0-99 are 100 bytes.
  chunk.expectedLength = end - start + 1;
  const std::string range = std::to_string(start) + "-" + std::to_string(end);
  // libcurl keeps a pointer to this buffer, so it must live as long as the handle does.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(chunk.handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(chunk.handle, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(chunk.handle, CURLOPT_WRITEFUNCTION, onChunkData);
  curl_easy_setopt(chunk.handle, CURLOPT_WRITEDATA, &chunk);
  curl_easy_setopt(chunk.handle, CURLOPT_HEADERFUNCTION, onChunkHeader);
  curl_easy_setopt(chunk.handle, CURLOPT_HEADERDATA, &chunk);
  // Progress lines come from the monitor; this callback only carries the cancel request.
  curl_easy_setopt(chunk.handle, CURLOPT_XFERINFOFUNCTION, onChunkProgress);
  curl_easy_setopt(chunk.handle, CURLOPT_XFERINFODATA, &chunk);
  // Progress callbacks are off by default in libcurl; without this line neither a cancel nor an
  // abandoned download would stop the chunk through onChunkProgress.
  curl_easy_setopt(chunk.handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(chunk.handle, CURLOPT_ERRORBUFFER, errorBuffer);
  applyDownloadOptions(chunk.handle);

  CURLcode result = curl_easy_perform(chunk.handle);
  // Closing flushes up to 1 MiB still buffered, so a full disk may be noticed only here. An
  // earlier transfer error is kept, as it is the first cause.
  if (std::fclose(chunk.file) != 0 && result == CURLE_OK) {
    chunk.writeFailed = true;
    result = CURLE_WRITE_ERROR;
  }
  long status = chunk.status;
  // With an empty body onChunkData never ran, so the status is asked from the handle, before its
  // cleanup.
  if (status == 0) curl_easy_getinfo(chunk.handle, CURLINFO_RESPONSE_CODE, &status);
  const std::string errorText = result != CURLE_OK ? transferErrorText(chunk.handle, result, errorBuffer) : "";
  curl_easy_cleanup(chunk.handle);

  auto fail = [&](const std::string& message, ChunkResult result = ChunkResult::Failed) {
    printErr(tag + message);
    std::remove(win::hostPath(chunkPath).c_str());
    return result;
  };
  // Status and range are judged before the curl result because a refusal in onChunkData also ends
  // as a curl error. A 200 answer thus reads as "range not supported" rather than as a failed
  // write.
  if (chunk.wrongStatus || (result == CURLE_OK && status != 206)) {
    return fail("server returned HTTP " + std::to_string(status) + " instead of 206 — range not supported");
  }
  // The second half covers an answer without a body, whose range onChunkData never checked.
  if (chunk.wrongRange || (result == CURLE_OK && !contentRangeMatches(chunk.contentRange, start, end, total))) {
    return fail("server answered range \"" + chunk.contentRange + "\" for bytes " + range + " of " +
                    std::to_string(total),
                ChunkResult::Inconsistent);
  }
  // The recorded reasons come first; libcurl's own text is used when no callback and no fclose
  // explained the error.
  if (result != CURLE_OK) {
    if (chunk.cancelled) return fail("download failed: cancelled");
    if (chunk.stopped) return fail("stopped: another chunk could not start");
    if (chunk.tooLong) return fail("download failed: more bytes than the range holds");
    if (chunk.writeFailed) return fail("download failed: failed to write " + chunkPath);
    return fail("download failed: " + errorText);
  }
  // A transfer can end without a curl error and still be short; a short chunk would shift
  // everything joined after it.
  if (chunk.written != chunk.expectedLength) {
    return fail("received " + std::to_string(chunk.written) + " of " + std::to_string(chunk.expectedLength) +
                " bytes");
  }
  return ChunkResult::Done;
}

// Makes up to three attempts on one thread, always for the same range. The success flag is set on
// Done alone, so every other way out, including the silent returns on cancellation, leaves the
// chunk counted as failed.
void chunkWorker(ParallelState& state, int i) {
  const ByteRange range = chunkRange(state.total, state.n, i);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) {
      if (cancelRequested() || state.abandoned) return;
      printErr("[chunked] Chunk " + std::to_string(i) + ": retry " + std::to_string(attempt - 1) + "/3");
      // Drops the failed attempt's bytes, which would otherwise be counted twice in the progress
      // sum. Reported progress can therefore go backwards.
      state.counters[i].store(0);
    }
    const ChunkResult result = downloadChunk(state, range, i);
    if (result == ChunkResult::Done) {
      state.success[static_cast<std::size_t>(i)] = 1;
      return;
    }
    // Asking again would get the same answer about another file.
    if (result == ChunkResult::Inconsistent || state.abandoned) return;
  }
  printErr("[chunked] Chunk " + std::to_string(i) + ": all retries exhausted");
}

// Called with the chunk index just before each worker starts. A hook that throws std::system_error
// takes the same path as a thread that could not start.
std::function<void(int)>& threadStartHook() {
  static std::function<void(int)> hook;
  return hook;
}

// Counters are read one after another while workers add to them, so the sum is approximate during
// the download and settled once the workers are joined.
std::uint64_t sumCounters(const ParallelState& state) {
  std::uint64_t sum = 0;
  for (int i = 0; i < state.n; ++i) sum += state.counters[i].load();
  return sum;
}

// Polls the counters about every 300 ms and calls progress on the monitor's own thread, not the
// caller's. It sees stop only between polls, so joining it can take one sleep longer.
void monitorChunkProgress(ParallelState& state, const std::string& name, const ProgressFn& progress) {
  const std::string prefix = name.empty() ? std::string() : name + ": ";
  const auto start = Clock::now();
  auto lastLine = start;
  for (;;) {
    if (state.stop) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uint64_t sum = sumCounters(state);
    if (progress && state.total > 0) progress(sum, state.total);
    const auto now = Clock::now();
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // Average since the start, not the current rate: 150 MiB after 10 seconds gives 15.0.
    const double speed = elapsedMs > 0 ? static_cast<double>(sum) / 1048576.0 / (static_cast<double>(elapsedMs) / 1000.0) : 0.0;
    // One nanosecond under ten seconds, compared with >, so a line is printed at the first poll
    // ten seconds or more after the last one.
    if (now - lastLine > std::chrono::nanoseconds(9999999999LL)) {
      printOut("[chunked] " + prefix + std::to_string(state.total > 0 ? sum * 100 / state.total : 0) + "% (" +
               formatMb(static_cast<double>(sum)) + "/" + formatMb(static_cast<double>(state.total)) + " MB, " +
               formatOneDecimal(speed) + " MB/s)");
      lastLine = now;
    }
  }
}

// Chunks that have no file are no problem, as the result of remove is ignored. The folder itself
// stays.
void removeChunkFiles(const ParallelState& state) {
  for (const std::string& path : state.paths) std::remove(win::hostPath(path).c_str());
}

// Returns -1 when the file cannot be opened, which never equals the positive total it is compared
// with.
std::int64_t fileSize(const std::string& path) {
  std::FILE* file = std::fopen(win::hostPath(path).c_str(), "rb");
  if (file == nullptr) return -1;
  std::fseek(file, 0, SEEK_END);
  const long long size = ftello(file);
  std::fclose(file);
  return size;
}

// Runs the workers and the monitor; false when a thread could not be started (the threads
// that did start are stopped and joined first).
bool runThreads(ParallelState& state, const std::string& name, const ProgressFn& progress) {
  // Every thread that started must be joined on each path, since destroying a joinable std::thread
  // terminates the program.
  std::thread monitor;
  std::vector<std::thread> workers;
  bool started = true;
  try {
    monitor = std::thread(monitorChunkProgress, std::ref(state), name, std::cref(progress));
    for (int i = 0; i < state.n; ++i) {
      if (threadStartHook()) threadStartHook()(i);
      workers.emplace_back(chunkWorker, std::ref(state), i);
    }
  } catch (const std::system_error& error) {
    printErr(std::string("[chunked] Failed to start a download thread: ") + error.what());
    started = false;
    // Running chunks see this at their next progress call, and workers between attempts see it
    // before retrying, so the joins below need not wait for whole chunks.
    state.abandoned = true;
  }
  // Workers first, then the monitor, so progress is reported until the last chunk ends.
  for (std::thread& worker : workers) worker.join();
  state.stop = true;
  if (monitor.joinable()) monitor.join();
  return started;
}

}  // namespace

void setChunkThreadStartHookForTests(std::function<void(int)> hook) { threadStartHook() = std::move(hook); }

// Splits total into n equal ranges, the last taking the remainder: 10 bytes in 3 chunks give 0-2,
// 3-5 and 6-9. Needs n of at least 1 and total of at least n; with a chunk size of 0 the first end
// would wrap below zero.
ByteRange chunkRange(std::uint64_t total, int n, int i) {
  const std::uint64_t chunkSize = total / static_cast<std::uint64_t>(n);
  ByteRange range;
  range.start = chunkSize * static_cast<std::uint64_t>(i);
  range.end = i == n - 1 ? total - 1 : chunkSize * static_cast<std::uint64_t>(i + 1) - 1;
  return range;
}

bool downloadParallel(const std::string& url, const std::string& outPath, const std::string& name,
                      std::int64_t total, int n, const ProgressFn& progress) {
  // Keeps chunkRange's preconditions: every chunk gets at least one byte.
  if (total <= 0 || n < 1 || total < n) return false;
  ensureTransferLibrary();
  printOut("[chunked] Starting " + std::to_string(n) + "-chunk download, " + std::to_string(total / 1048576) +
           " MB total");
  // May live on this stack because runThreads joins every thread before it returns.
  ParallelState state;
  state.url = url;
  state.total = static_cast<std::uint64_t>(total);
  state.n = n;
  state.counters = std::make_unique<std::atomic<std::uint64_t>[]>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) state.counters[i].store(0);
  state.success.assign(static_cast<std::size_t>(n), 0);
  // The chunk folder sits beside the download file, inside the run's private folder.
  const std::string folder = outPath.substr(0, outPath.find_last_of('/')) + "/brennacott_chunks";
  createDirectory(folder);
  // Filled before any thread starts and only read afterwards, so the workers need no lock. The
  // order is that of the byte ranges, which concatenate relies on.
  for (int i = 0; i < n; ++i) state.paths.push_back(folder + "/chunk_" + std::to_string(i));

  const bool started = runThreads(state, name, progress);
  bool anyFailed = !started;
  for (int i = 0; i < n; ++i) {
    // A worker that never started has its flag still at 0, so it is listed as failed too.
    if (!state.success[i]) {
      printErr("[chunked] Chunk " + std::to_string(i) + " failed");
      anyFailed = true;
    }
  }
  if (anyFailed) {
    // One missing chunk discards all of them; outPath has not been touched yet.
    removeChunkFiles(state);
    return false;
  }
  printOut("[chunked] All chunks complete, downloaded " + std::to_string(sumCounters(state) / 1048576) + " MB");
  // Chunks and joined file exist together here, so the disk needs room for about twice the
  // package.
  const bool joined = concatenate(state.paths, outPath);
  removeChunkFiles(state);
  if (!joined) {
    printErr("[chunked] Failed to concatenate chunks");
    return false;
  }
  // Compares the size on disk with the probed length; a wrong joined file is removed, so false
  // leaves no partial download behind.
  const std::int64_t size = fileSize(outPath);
  if (size != total) {
    printErr("[chunked] Joined file has " + std::to_string(size) + " bytes, expected " + std::to_string(total));
    std::remove(win::hostPath(outPath).c_str());
    return false;
  }
  return true;
}

// Appends the parts in the order given and leaves them in place for the caller to delete. On
// failure or cancellation the output is closed and removed.
bool concatenate(const std::vector<std::string>& parts, const std::string& outPath) {
  const std::string count = std::to_string(parts.size());
  printOut("[concatenate] Combining " + count + " parts into " + outPath);
  std::remove(win::hostPath(outPath).c_str());
  const int descriptor = createFileExclusive(outPath);
  std::FILE* out = descriptor >= 0 ? ::fdopen(descriptor, "wb") : nullptr;
  if (out == nullptr) {
    if (descriptor >= 0) ::close(descriptor);
    printErr("[concatenate] Failed to create output file: " + outPath);
    return false;
  }
  // Closes before removing, because Windows does not normally delete a file that stdio still holds
  // open.
  auto abandon = [&](const std::string& message) {
    printErr(message);
    std::fclose(out);
    std::remove(win::hostPath(outPath).c_str());
    return false;
  };
  constexpr std::size_t kBlock = 16u << 20;
  auto buffer = std::make_unique<char[]>(kBlock);
  std::uint64_t total = 0;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    std::FILE* in = std::fopen(win::hostPath(parts[index]).c_str(), "rb");
    if (in == nullptr) return abandon("[concatenate] Failed to open part file: " + parts[index]);
    for (;;) {
      // Tested before each block, so a cancel waits for at most one 16 MiB read and write.
      if (cancelRequested()) {
        std::fclose(in);
        return abandon("[concatenate] Cancelled");
      }
      const std::size_t got = std::fread(buffer.get(), 1, kBlock, in);
      if (got > 0 && std::fwrite(buffer.get(), 1, got, out) != got) {
        std::fclose(in);
        return abandon("[concatenate] Failed to write output file: " + outPath);
      }
      total += got;
      // A short read means the end or an error, which ferror tells apart below. A part of exactly
      // 16 MiB takes a second round that reads 0 bytes.
      if (got < kBlock) break;
    }
    const bool readFailed = std::ferror(in) != 0;
    std::fclose(in);
    if (readFailed) return abandon("[concatenate] Failed to read part file: " + parts[index]);
    printOut("[concatenate] Part " + std::to_string(index + 1) + "/" + count + " complete");
  }
  // Buffered data may fail to reach the disk only now. abandon cannot be used here, as it would
  // close the file a second time.
  if (std::fclose(out) != 0) {
    printErr("[concatenate] Failed to write output file: " + outPath);
    std::remove(win::hostPath(outPath).c_str());
    return false;
  }
  printOut("[concatenate] Total: " + std::to_string(total / 1048576) + " MB");
  return true;
}

}  // namespace installer
