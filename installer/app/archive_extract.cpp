// The downloaded package into its install folder: tested, counted, written into a staging
// folder, and moved into place only when every file was written whole.
#include "installer/app/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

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

// A reader of every filter and format on the archive; null with the error text on failure.
Reader openReader(const std::string& archivePath, std::string& error) {
  Reader reader(archive_read_new());
  if (!reader) {
    error = "out of memory";
    return nullptr;
  }
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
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

// Pass 1: the entries that will be written; -1 when the archive cannot be read through.
int countEntries(archive* reader) {
  int count = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const HeaderRead read = nextHeader(reader, &entry);
    if (read == HeaderRead::End) return count;
    if (read == HeaderRead::Failed) return -1;
    const EntryPlan plan = planOf(entry);
    if (isWritten(plan.verdict)) ++count;
  }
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

// A fresh folder beside the destination, so that moving its content into place is a rename.
std::string createStaging(const std::string& destDir) {
  std::string pattern = win::hostPath(destDir) + ".extract-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return {};
  return buffer.data();
}

struct Pass2 {
  archive* reader = nullptr;
  std::string destDir;  // as the caller wrote it, for messages
  std::string staging;  // host path
  int count = 0;
  int written = 0;
  int errors = 0;
  int lastLoggedPercent = -1;
  const ProgressFn* progress = nullptr;
};

// The entry's data into the file; false after a write or read error (printed).
bool copyData(Pass2& pass, int descriptor, const std::string& path) {
  std::vector<char> block(kDataBlockSize);
  for (;;) {
    const la_ssize_t got = archive_read_data(pass.reader, block.data(), block.size());
    if (got == 0) return true;
    if (got < 0) {
      printErr("[extractArchive] Failed to read data: " + path + " (" + readerError(pass.reader) + ")");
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

void writeEntry(Pass2& pass, const EntryPlan& plan) {
  const std::string shown = printablePath(plan.path);
  const std::string target = pass.destDir + "/" + shown;
  const fs::path hostTarget = fs::path(pass.staging) / plan.path;
  std::error_code error;
  fs::create_directories(hostTarget.parent_path(), error);
  if (plan.verdict == EntryVerdict::CopyHardLink) {
    archive_read_data_skip(pass.reader);
    fs::copy_file(fs::path(pass.staging) / plan.linkTarget, hostTarget, fs::copy_options::overwrite_existing, error);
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
  bool ok = copyData(pass, descriptor, shown);
  if (::close(descriptor) != 0 && ok) {
    printErr("[extractArchive] Write error: " + shown);
    ok = false;
  }
  if (!ok) ++pass.errors;
  ++pass.written;
}

void reportEntry(Pass2& pass) {
  if (pass.count <= 0) return;
  if (*pass.progress) (*pass.progress)(static_cast<std::uint64_t>(pass.written), static_cast<std::uint64_t>(pass.count));
  const int percent = pass.written * 100 / pass.count;
  if (percent >= pass.lastLoggedPercent + 10 || pass.lastLoggedPercent < 0) {
    printOut("[extractArchive] " + std::to_string(percent) + "% (" + std::to_string(pass.written) + "/" +
             std::to_string(pass.count) + " files)");
    pass.lastLoggedPercent = percent;
  }
}

// Pass 2 into the staging folder; false when the archive could not be read through, a file
// could not be written whole, or the installation was cancelled.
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
    writeEntry(pass, plan);
    reportEntry(pass);
  }
  if (pass.errors > 0) {
    printErr("[extractArchive] " + std::to_string(pass.errors) + " files could not be written; nothing was installed");
    return false;
  }
  return true;
}

// Moves the staged files over the destination's; files the archive does not hold stay. A link
// in the destination is replaced, never followed.
bool mergeInto(const fs::path& from, const fs::path& to) {
  std::error_code error;
  for (const fs::directory_entry& item : fs::directory_iterator(from, error)) {
    const fs::path dest = to / item.path().filename();
    const fs::file_status destStatus = fs::symlink_status(dest, error);
    const bool destIsFolder = fs::is_directory(destStatus);
    if (item.is_directory(error)) {
      if (destIsFolder) {
        if (!mergeInto(item.path(), dest)) return false;
        continue;
      }
      if (fs::exists(destStatus)) fs::remove(dest, error);  // a file or a link where the folder goes
    } else if (destIsFolder) {
      printErr("[extractArchive] Failed to move into place: " + dest.string() + " (a folder is in the way)");
      return false;
    }
    error.clear();
    fs::rename(item.path(), dest, error);
    if (error) {
      printErr("[extractArchive] Failed to move into place: " + dest.string() + " (" + error.message() + ")");
      return false;
    }
  }
  if (error) {
    printErr("[extractArchive] Failed to read staged files: " + from.string() + " (" + error.message() + ")");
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
  Reader counter = openReader(archivePath, error);
  if (!counter) {
    printErr("[extractArchive] Failed to open archive: " + error);
    return false;
  }
  const int count = countEntries(counter.get());
  counter.reset();
  if (count < 0) return false;
  printOut("[extractArchive] Archive contains " + std::to_string(count) + " extractable entries");

  Reader reader = openReader(archivePath, error);
  if (!reader) {
    printErr("[extractArchive] Failed to open archive for extraction: " + error);
    return false;
  }
  Pass2 pass;
  pass.reader = reader.get();
  pass.destDir = destDir;
  pass.staging = createStaging(destDir);
  pass.count = count;
  pass.progress = &progress;
  if (pass.staging.empty()) {
    printErr("[extractArchive] Failed to create a staging folder beside " + destDir);
    return false;
  }
  const bool ok = writeEntries(pass) && mergeInto(pass.staging, win::hostPath(destDir));
  reader.reset();
  removeTree(pass.staging);
  if (!ok) return false;
  printOut("[extractArchive] 100% - Extraction complete (" + std::to_string(pass.written) + " files)");
  return true;
}

}  // namespace installer
