// The downloaded package into its install folder: tested, planned, written into a staging
// folder, and moved into place only when every file was written whole.
#include "installer/app/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "installer/app/cancellation.h"
#include "installer/app/console.h"
#include "installer/app/entry_paths.h"
#include "installer/app/file_paths.h"
#include "installer/app/folder_merge.h"
#include "installer/app/settings.h"
#include "platform/win/drive_paths.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOpenBlockSize = 10240;
constexpr std::size_t kDataBlockSize = 65536;

struct ReaderDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

std::string readerError(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unknown error";
}

// Packages are zip files, read through their central directory: no other format or filter
// is tried, so zeros, an empty tar, a listing that makes empty files or a cut download never
// pass for a package.
Reader openReader(const std::string& archivePath, std::string& error) {
  Reader reader(archive_read_new());
  if (!reader) {
    error = "out of memory";
    return nullptr;
  }
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_filename(reader.get(), win::hostPath(archivePath).c_str(), kOpenBlockSize) != ARCHIVE_OK) {
    error = readerError(reader.get());
    return nullptr;
  }
  return reader;
}

EntryKind kindOf(archive_entry* entry) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return EntryKind::File;
    case AE_IFDIR: return EntryKind::Folder;
    case AE_IFLNK: return EntryKind::SymbolicLink;
    default: return EntryKind::Other;
  }
}

EntryPlan planOf(archive_entry* entry) {
  return planEntry(archive_entry_pathname(entry), kindOf(entry), archive_entry_hardlink(entry));
}

enum class HeaderRead { Entry, End, Failed };

// End of the archive and a read failure are told apart: a damaged archive never passes.
HeaderRead nextHeader(archive* reader, archive_entry** entry) {
  const int result = archive_read_next_header(reader, entry);
  if (result == ARCHIVE_EOF) return HeaderRead::End;
  if (result == ARCHIVE_OK) return HeaderRead::Entry;
  if (result == ARCHIVE_WARN) {
    printErr("[extractArchive] Warning: " + readerError(reader));
    return HeaderRead::Entry;
  }
  printErr("[extractArchive] Failed to read archive: " + readerError(reader));
  return HeaderRead::Failed;
}

// What pass 1 found: the files to write in archive order, with the sizes they declare.
struct PlannedFile {
  EntryPlan plan;
  std::uint64_t declaredSize = UINT64_MAX;  // unknown: only the total limit bounds it
};

struct ArchivePlan {
  std::vector<PlannedFile> files;
  std::uint64_t declaredTotal = 0;
};

// Pass 1: the files that will be written; false when the archive cannot be read through.
bool planArchive(archive* reader, ArchivePlan& result) {
  archive_entry* entry = nullptr;
  for (;;) {
    const HeaderRead read = nextHeader(reader, &entry);
    if (read == HeaderRead::End) return true;
    if (read == HeaderRead::Failed) return false;
    EntryPlan plan = planOf(entry);
    if (!isWritten(plan.verdict)) continue;
    std::uint64_t declared = UINT64_MAX;
    if (archive_entry_size_is_set(entry)) {
      const la_int64_t size = archive_entry_size(entry);
      declared = size > 0 ? static_cast<std::uint64_t>(size) : 0;
      // Saturating: declared sizes near the top of the range must not wrap the total.
      result.declaredTotal = declared > UINT64_MAX - result.declaredTotal ? UINT64_MAX : result.declaredTotal + declared;
    }
    result.files.push_back({std::move(plan), declared});
  }
}

// The plan fits the unpacking limit and the free space beside the destination.
bool planFits(const ArchivePlan& plan, const std::string& destDir) {
  if (plan.files.empty()) {
    printErr("[extractArchive] Archive holds no file to install");
    return false;
  }
  const std::uint64_t limit = settings().extraction.maxUnpackedBytes;
  if (plan.declaredTotal > limit) {
    printErr("[extractArchive] Archive unpacks to " + std::to_string(plan.declaredTotal) +
             " bytes, more than the limit of " + std::to_string(limit) + " bytes");
    return false;
  }
  struct statvfs space {};
  if (::statvfs(win::hostPath(destDir).c_str(), &space) == 0) {
    const std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (plan.declaredTotal > available) {
      printErr("[extractArchive] Not enough free space for " + destDir + ": the archive unpacks to " +
               std::to_string(plan.declaredTotal) + " bytes, " + std::to_string(available) + " are free");
      return false;
    }
  }
  return true;
}

bool preflight(const std::string& archivePath) {
  std::ifstream file(win::hostPath(archivePath), std::ios::binary | std::ios::ate);
  if (!file) {
    printErr("[extractArchive] Cannot open file for validation: " + archivePath);
    return false;
  }
  const std::streamoff size = file.tellg();
  printOut("[extractArchive] File size: " + std::to_string(size) + " bytes");
  if (size <= 3) {
    printErr("[extractArchive] File too small to be a valid archive: " + std::to_string(size) + " bytes");
    return false;
  }
  file.seekg(0);
  char first = 0;
  file.read(&first, 1);
  if (first == '<') {
    printErr("[extractArchive] File appears to be HTML (likely error page from server)");
    return false;
  }
  return true;
}

// A fresh folder beside the destination, so that moving its content into place is a rename:
// "files" holds the new files, "replaced" what they replace until the merge is through.
struct Staging {
  std::string base;
  fs::path files;
  fs::path replaced;
};

Staging createStaging(const std::string& destDir) {
  std::string pattern = win::hostPath(destDir) + ".extract-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return {};
  Staging staging{buffer.data(), fs::path(buffer.data()) / "files", fs::path(buffer.data()) / "replaced"};
  std::error_code error;
  fs::create_directory(staging.files, error);
  if (!error) fs::create_directory(staging.replaced, error);
  if (error) {
    removeTree(staging.base);
    return {};
  }
  return staging;
}

struct Pass2 {
  archive* reader = nullptr;
  const ArchivePlan* plan = nullptr;
  std::string destDir;  // as the caller wrote it, for messages
  fs::path staging;     // host path of the new files
  int count = 0;
  int next = 0;  // the planned file the next written entry must be
  int written = 0;
  int errors = 0;
  int lastLoggedPercent = -1;
  std::uint64_t unpacked = 0;  // bytes written so far, against the unpacking limit
  bool stopped = false;        // cancelled, over the limit or damaged: nothing more is read
  const ProgressFn* progress = nullptr;
};

// The entry's data into the file; false after a write or read error, more data than the entry
// declares, the unpacking limit or a cancel request (printed; the last three stop the pass).
bool copyData(Pass2& pass, int descriptor, const std::string& path, std::uint64_t declaredSize) {
  const std::uint64_t limit = settings().extraction.maxUnpackedBytes;
  std::vector<char> block(kDataBlockSize);
  std::uint64_t entryBytes = 0;
  for (;;) {
    // Checked per block, so that closing the window does not wait for a large entry.
    if (cancelRequested()) {
      printErr("[extractArchive] Cancelled");
      pass.stopped = true;
      return false;
    }
    const la_ssize_t got = archive_read_data(pass.reader, block.data(), block.size());
    if (got == 0) return true;
    if (got < 0) {
      printErr("[extractArchive] Failed to read data: " + path + " (" + readerError(pass.reader) + ")");
      return false;
    }
    entryBytes += static_cast<std::uint64_t>(got);
    pass.unpacked += static_cast<std::uint64_t>(got);
    if (entryBytes > declaredSize || pass.unpacked > limit) {
      printErr("[extractArchive] " + path + " unpacks to more than " +
               (entryBytes > declaredSize ? "the " + std::to_string(declaredSize) + " bytes it declares"
                                          : "the limit of " + std::to_string(limit) + " bytes"));
      pass.stopped = true;
      return false;
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(descriptor, block.data() + done, static_cast<std::size_t>(got) - done);
      if (put <= 0) {
        printErr("[extractArchive] Write error: " + path);
        return false;
      }
      done += static_cast<std::size_t>(put);
    }
  }
}

void writeEntry(Pass2& pass, const PlannedFile& file) {
  const EntryPlan& plan = file.plan;
  const std::string shown = printablePath(plan.path);
  const std::string target = pass.destDir + "/" + shown;
  const fs::path hostTarget = pass.staging / plan.path;
  std::error_code error;
  fs::create_directories(hostTarget.parent_path(), error);
  if (plan.verdict == EntryVerdict::CopyHardLink) {
    archive_read_data_skip(pass.reader);
    fs::copy_file(pass.staging / plan.linkTarget, hostTarget, fs::copy_options::overwrite_existing, error);
    if (error) {
      printErr("[extractArchive] Failed to create file: " + target + " (link to " + printablePath(plan.linkTarget) + ")");
      ++pass.errors;
      return;
    }
    ++pass.written;
    return;
  }
  const int descriptor = ::open(hostTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    printErr("[extractArchive] Failed to create file: " + target);
    archive_read_data_skip(pass.reader);
    ++pass.errors;
    return;
  }
  bool ok = copyData(pass, descriptor, shown, file.declaredSize);
  if (::close(descriptor) != 0 && ok) {
    printErr("[extractArchive] Write error: " + shown);
    ok = false;
  }
  if (!ok) ++pass.errors;
  ++pass.written;
}

void reportEntry(Pass2& pass) {
  if (pass.count <= 0) return;
  // Never past the count of pass 1, whatever the second reading shows.
  const int shown = pass.written < pass.count ? pass.written : pass.count;
  if (*pass.progress) (*pass.progress)(static_cast<std::uint64_t>(shown), static_cast<std::uint64_t>(pass.count));
  const int percent = shown * 100 / pass.count;
  if (percent >= pass.lastLoggedPercent + 10 || pass.lastLoggedPercent < 0) {
    printOut("[extractArchive] " + std::to_string(percent) + "% (" + std::to_string(shown) + "/" +
             std::to_string(pass.count) + " files)");
    pass.lastLoggedPercent = percent;
  }
}

bool differsFromPlan(const Pass2& pass, const EntryPlan& plan) {
  const auto index = static_cast<std::size_t>(pass.next);
  if (index >= pass.plan->files.size()) return true;
  const EntryPlan& planned = pass.plan->files[index].plan;
  return planned.verdict != plan.verdict || planned.path != plan.path || planned.linkTarget != plan.linkTarget;
}

// Pass 2 into the staging folder, entry for entry as pass 1 planned it; false when the archive
// could not be read through or reads differently, a file could not be written whole, or the
// installation was cancelled.
bool writeEntries(Pass2& pass) {
  archive_entry* entry = nullptr;
  for (;;) {
    if (cancelRequested()) {
      printErr("[extractArchive] Cancelled");
      return false;
    }
    const HeaderRead read = nextHeader(pass.reader, &entry);
    if (read == HeaderRead::End) break;
    if (read == HeaderRead::Failed) return false;
    const EntryPlan plan = planOf(entry);
    if (!isWritten(plan.verdict)) {
      if (plan.verdict == EntryVerdict::SkipUnsafe) {
        printErr("[extractArchive] Skipped entry outside the destination: " + printablePath(archive_entry_pathname(entry)));
      }
      archive_read_data_skip(pass.reader);
      continue;
    }
    if (differsFromPlan(pass, plan)) {
      printErr("[extractArchive] Archive reads differently the second time: it is damaged");
      return false;
    }
    writeEntry(pass, pass.plan->files[static_cast<std::size_t>(pass.next++)]);
    if (pass.stopped) return false;
    reportEntry(pass);
  }
  if (pass.next != pass.count) {
    printErr("[extractArchive] Archive reads differently the second time: it is damaged");
    return false;
  }
  if (pass.errors > 0) {
    printErr("[extractArchive] " + std::to_string(pass.errors) + " files could not be written; nothing was installed");
    return false;
  }
  return true;
}

}  // namespace

bool extractArchive(const std::string& archivePath, const std::string& destDir, const ProgressFn& progress) {
  printOut("[extractArchive] Extracting " + archivePath + " to " + destDir);
  if (!preflight(archivePath)) return false;
  if (!createDirectory(destDir)) {
    printErr("[extractArchive] Failed to create destination directory");
    return false;
  }
  std::string error;
  Reader planner = openReader(archivePath, error);
  if (!planner) {
    printErr("[extractArchive] Failed to open archive: " + error);
    return false;
  }
  ArchivePlan plan;
  const bool planned = planArchive(planner.get(), plan);
  planner.reset();
  if (!planned) return false;
  const int count = static_cast<int>(plan.files.size());
  printOut("[extractArchive] Archive contains " + std::to_string(count) + " extractable entries");
  if (!planFits(plan, destDir)) return false;

  Reader reader = openReader(archivePath, error);
  if (!reader) {
    printErr("[extractArchive] Failed to open archive for extraction: " + error);
    return false;
  }
  const Staging staging = createStaging(destDir);
  if (staging.base.empty()) {
    printErr("[extractArchive] Failed to create a staging folder beside " + destDir);
    return false;
  }
  Pass2 pass;
  pass.reader = reader.get();
  pass.plan = &plan;
  pass.destDir = destDir;
  pass.staging = staging.files;
  pass.count = count;
  pass.progress = &progress;
  const bool ok = writeEntries(pass) && mergeAllOrNothing(staging.files, win::hostPath(destDir), staging.replaced);
  reader.reset();
  removeTree(staging.base);
  if (!ok) return false;
  printOut("[extractArchive] 100% - Extraction complete (" + std::to_string(pass.written) + " files)");
  return true;
}

}  // namespace installer
