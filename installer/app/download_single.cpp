// One package in one HTTP stream into the download file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "installer/app/cancellation.h"
#include "installer/app/console.h"
#include "installer/app/downloader.h"
#include "installer/app/file_paths.h"
#include "installer/app/settings.h"
#include "installer/app/transfer_common.h"
#include "platform/win/drive_paths.h"

namespace installer {
namespace {

using Clock = std::chrono::steady_clock;

// State shared by downloadSingle and the two libcurl callbacks, which get its address as their
// user pointer. A callback can only stop the transfer with a bare return value, so it first sets a
// flag here, and downloadSingle reads the flags afterwards to name the cause.
struct SingleTransfer {
  std::FILE* file = nullptr;
  const ProgressFn* progress = nullptr;
  std::string name;
  int lastLoggedPercent = -1;
  Clock::time_point start;
  Clock::time_point lastLine;
  bool lineLogged = false;
  // Bytes fwrite accepted, which may still sit in the stream's buffer; the size bound and the
  // final length check both use this count.
  std::uint64_t written = 0;
  std::uint64_t maxBytes = 0;
  long maxSeconds = 0;
  bool writeFailed = false;
  bool cancelled = false;
  bool tooLarge = false;  // ended by the size bound
  bool tooLong = false;   // ended by the time bound
};

// A short write aborts the transfer: a package with a hole must never look complete.
size_t onData(char* data, size_t size, size_t count, void* user) {
  // libcurl treats a return value other than the length it offered as a write error and ends the
  // transfer, so returning 0 for a non-empty block is the way to stop.
  auto* transfer = static_cast<SingleTransfer*>(user);
  const size_t length = size * count;
  // A body without a length is bounded here: the transfer library only checks announced ones.
  if (transfer->written + length > transfer->maxBytes) {
    transfer->tooLarge = true;
    return 0;
  }
  const size_t stored = std::fwrite(data, 1, length, transfer->file);
  transfer->written += stored;
  if (stored != length) {
    transfer->writeFailed = true;
    return 0;
  }
  return length;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// libcurl calls this during the transfer, also while no data arrives, so cancelling and the time
// bound work on a stalled connection. A non-zero return aborts the transfer.
int onProgress(void* user, curl_off_t total, curl_off_t current, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<SingleTransfer*>(user);
  if (cancelRequested()) {
    transfer->cancelled = true;
    return 1;
  }
  // A steady trickle passes the low-speed limit; the whole transfer still has an end.
  if (Clock::now() - transfer->start >= std::chrono::seconds(transfer->maxSeconds)) {
    transfer->tooLong = true;
    return 1;
  }
  // An unknown total arrives as 0 and must leave here, before the division below. Small bodies get
  // no progress report either, but the cancel and time checks above still cover them.
  if (total <= 10240) return 0;
  if (*transfer->progress) (*transfer->progress)(static_cast<std::uint64_t>(current), static_cast<std::uint64_t>(total));
  const int percent = static_cast<int>(current * 100 / total);
  const auto now = Clock::now();
  // With the start value -1 the first step falls due at 9 percent; once 9 is logged, the next is
  // due at 19.
  const bool percentDue = percent >= transfer->lastLoggedPercent + 10;
  const bool timeDue = transfer->lineLogged && now - transfer->lastLine >= std::chrono::seconds(10);
  // The first call to get this far logs whatever its percentage; later ones need a ten-point step
  // or ten seconds since the last line.
  if (!percentDue && transfer->lineLogged && !timeDue) return 0;
  const double elapsed = secondsSince(transfer->start);
  const double speed = elapsed >= 0.001 ? static_cast<double>(current) / 1048576.0 / elapsed : 0.0;
  printOut("[download] " + (transfer->name.empty() ? std::string() : transfer->name + ": ") + std::to_string(percent) +
           "% (" + formatMb(static_cast<double>(current)) + "/" + formatMb(static_cast<double>(total)) + " MB, " +
           formatOneDecimal(speed) + " MB/s)");
  // A line printed for time alone leaves the step mark alone: after steps at 9 and a timed line at
  // 14, the next step is still due at 19.
  if (percentDue) transfer->lastLoggedPercent = percent;
  transfer->lineLogged = true;
  transfer->lastLine = now;
  return 0;
}

std::FILE* openDownloadFile(const std::string& outPath) {
  // Exclusive creation fails on an existing name, so a leftover at this path has to go first.
  std::remove(win::hostPath(outPath).c_str());
  const int descriptor = createFileExclusive(outPath);
  if (descriptor < 0) return nullptr;
  std::FILE* file = ::fdopen(descriptor, "wb");
  // Once fdopen succeeds the stream owns the descriptor and fclose closes it; on failure it is
  // still ours to close.
  if (file == nullptr) ::close(descriptor);
  return file;
}

}  // namespace

bool downloadSingle(const std::string& url, const std::string& outPath, const std::string& name,
                    const ProgressFn& progress, std::uint64_t maxBytes) {
  ensureTransferLibrary();
  SingleTransfer transfer;
  transfer.file = openDownloadFile(outPath);
  if (transfer.file == nullptr) {
    printErr("[download] Failed to create temp file: " + outPath);
    return false;
  }
  // The stream uses this memory until fclose, so the buffer must outlive every path that closes
  // the file.
  auto buffer = std::make_unique<char[]>(1 << 20);
  std::setvbuf(transfer.file, buffer.get(), _IOFBF, 1 << 20);
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    std::fclose(transfer.file);
    std::remove(win::hostPath(outPath).c_str());
    printErr("[download] Failed to initialize curl");
    return false;
  }
  // Only a pointer to the caller's function is kept; that is enough because curl_easy_perform
  // blocks until the transfer ends.
  transfer.progress = &progress;
  transfer.name = name;
  transfer.maxBytes = maxBytes > 0 ? maxBytes : settings().limits.maxUnknownLengthBytes;
  transfer.maxSeconds = settings().limits.totalTimeoutSeconds;
  transfer.start = transfer.lastLine = Clock::now();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  // libcurl leaves progress calls off by default; without this line onProgress would not run, and
  // neither cancelling nor its time bound would work.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  applyDownloadOptions(handle);
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.maxBytes));
  // The progress callback ends the transfer at the time bound and says so; the library's own
  // limit stays a second behind as a backstop.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, transfer.maxSeconds + 1);

  CURLcode result = curl_easy_perform(handle);
  // Closing flushes what is still buffered, so a full disk may show only here. An earlier transfer
  // error keeps precedence over a failed close.
  const bool closed = std::fclose(transfer.file) == 0;
  if (result == CURLE_OK && !closed) {
    transfer.writeFailed = true;
    result = CURLE_WRITE_ERROR;
  }
  curl_off_t downloaded = 0, speed = 0, expected = -1;
  double seconds = 0;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
  curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &seconds);
  curl_easy_getinfo(handle, CURLINFO_SPEED_DOWNLOAD_T, &speed);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  // The error text and the figures above are read from the handle, so they must be taken before
  // its cleanup.
  const std::string libraryError = result != CURLE_OK ? transferErrorText(handle, result, errorBuffer) : "";
  curl_easy_cleanup(handle);

  const std::string mb = formatMb(static_cast<double>(downloaded));
  const std::string wholeSeconds = std::to_string(static_cast<long long>(seconds));
  const std::string mbPerSecond = formatMb(static_cast<double>(speed));
  if (result != CURLE_OK) {
    std::string error = libraryError;
    // libcurl reports a low-speed stop and its total timeout with the same code; the elapsed time
    // tells them apart. With a bound of 600 s, a stall ending at 45 s keeps the library's own
    // message.
    const bool timeBound =
        transfer.tooLong || (result == CURLE_OPERATION_TIMEDOUT && seconds >= static_cast<double>(transfer.maxSeconds));
    // The flags replace libcurl's general abort and write-error texts with the actual cause;
    // cancelling is tested first and so wins over the others.
    if (transfer.cancelled) {
      error = "cancelled";
    } else if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      error = "stopped at the size limit of " + std::to_string(transfer.maxBytes) + " bytes";
    } else if (timeBound) {
      error = "stopped at the time limit of " + std::to_string(transfer.maxSeconds) + "s";
    } else if (transfer.writeFailed) {
      error = "failed to write " + outPath;
    }
    printErr("[download] Failed: " + error + " (downloaded: " + mb + " MB" + ", time: " + wholeSeconds + "s" +
             ", avg speed: " + mbPerSecond + " MB/s" + ", stall_timeout: " +
             std::to_string(settings().limits.lowSpeedSeconds) + "s)");
    std::remove(win::hostPath(outPath).c_str());
    return false;
  }
  printOut("[download] Complete: " + mb + " MB in " + wholeSeconds + "s, avg speed: " + mbPerSecond + " MB/s");
  // A completed transfer can still carry an error page as its body, so any status but 200 discards
  // the file.
  if (status != 200) {
    printErr("[download] HTTP error: " + std::to_string(status));
    std::remove(win::hostPath(outPath).c_str());
    return false;
  }
  // A body shorter than its announced length is a broken download, not a package.
  if (expected >= 0 && static_cast<std::uint64_t>(expected) != transfer.written) {
    // An expected length of -1 means none was announced, and the comparison is skipped. Otherwise
    // 1000 announced and 990 written ends here.
    printErr("[download] Incomplete: received " + std::to_string(transfer.written) + " of " +
             std::to_string(expected) + " bytes");
    std::remove(win::hostPath(outPath).c_str());
    return false;
  }
  return true;
}

}  // namespace installer
