// The downloaded package into its install folder: tested, planned, written into a staging
// folder, and moved into place only when every file was written whole.
#include "installer/app/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "installer/app/cancellation.h"
#include "installer/app/console.h"
#include "installer/app/entry_paths.h"
#include "installer/app/file_paths.h"
#include "installer/app/folder_merge.h"
#include "installer/app/installer_log.h"
#include "installer/app/settings.h"
#include "installer/app/zip_names.h"
#include "platform/win/drive_paths.h"
#include "platform/win/folder_handles.h"

namespace installer {
namespace {

constexpr std::size_t kOpenBlockSize = 10240;
constexpr std::size_t kDataBlockSize = 65536;

std::function<void(const std::string&)> g_blockHook;  // a test's, see setExtractBlockHookForTests

// The staging folder beside the destination: its name's mark and random letters, and the
// folders of the new files and of what they replace.
constexpr const char* kStagingMark = ".extract-";
constexpr int kStagingLetters = 6;
constexpr const char* kStagedFiles = "files";
constexpr const char* kReplacedFiles = "replaced";

struct ReaderDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

std::string readerError(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unknown error";
}

// Entry names are UTF-8 whatever the process locale says. The names written are the stored
// bytes (zip_names.h); the reading thread still gets a UTF-8 locale of its own while a reader is
// in use, so that the archive library's view of each name, checked against the stored one, is
// not lost to what the C locale cannot show.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() : own_(newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (own_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(own_);
  }
  ~Utf8ThreadLocale() {
    if (own_ == static_cast<locale_t>(nullptr)) return;
    uselocale(previous_);
    freelocale(own_);
  }
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  locale_t own_;
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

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

// The names as the archive stores them, handed out in reading order.
struct StoredNames {
  std::vector<StoredZipName> names;
  std::size_t next = 0;
};

bool isAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The reader turns the backslashes of some names into forward slashes; so does the plan.
std::string withForwardSlashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// The entry's plan from its stored name, which must be the one the reader is at: an ASCII name
// reads the same both ways. Nothing when they disagree (the archive is damaged).
std::optional<EntryPlan> planOf(archive_entry* entry, StoredNames& stored) {
  if (stored.next >= stored.names.size()) return std::nullopt;
  const std::string& name = stored.names[stored.next++].name;
  const char* readerName = archive_entry_pathname_utf8(entry);
  if (isAscii(name) && (readerName == nullptr || withForwardSlashes(name) != withForwardSlashes(readerName))) {
    return std::nullopt;
  }
  const char* link = archive_entry_hardlink_utf8(entry);
  if (link == nullptr && archive_entry_hardlink(entry) != nullptr) {
    EntryPlan plan;
    plan.verdict = EntryVerdict::BadName;
    return plan;
  }
  return planEntry(name.c_str(), kindOf(entry), link);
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

void printDisagreement() { printErr("[extractArchive] Archive names disagree with its central directory: it is damaged"); }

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
bool planArchive(archive* reader, StoredNames stored, ArchivePlan& result) {
  archive_entry* entry = nullptr;
  for (;;) {
    const HeaderRead read = nextHeader(reader, &entry);
    if (read == HeaderRead::End) {
      if (stored.next == stored.names.size()) return true;
      printDisagreement();
      return false;
    }
    if (read == HeaderRead::Failed) return false;
    const auto planned = planOf(entry, stored);
    if (!planned) {
      printDisagreement();
      return false;
    }
    EntryPlan plan = *planned;
    if (plan.verdict == EntryVerdict::BadName) {
      const std::string& name = stored.names[stored.next - 1].name;
      printErr("[extractArchive] Entry name is not UTF-8 text: " + printablePath(name) + "; the archive is damaged");
      return false;
    }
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

// Windows holds names that differ only in case as one: a package with two such entries (or two
// such folders on their way) would install differently there than it reads, so it is damaged.
bool namesDistinctOnWindows(const ArchivePlan& plan) {
  std::map<std::string, std::string> spellings;  // folded path -> the first spelling seen
  for (const PlannedFile& file : plan.files) {
    const std::string& path = file.plan.path;
    for (std::size_t end = path.find('/'); ; end = path.find('/', end + 1)) {
      const std::string prefix = end == std::string::npos ? path : path.substr(0, end);
      const auto folded = caseFolded(prefix);
      if (folded) {
        const auto [at, added] = spellings.emplace(*folded, prefix);
        if (!added && at->second != prefix) {
          printErr("[extractArchive] Entries \"" + printablePath(at->second) + "\" and \"" + printablePath(prefix) +
                   "\" differ only in case and are one file on Windows; the archive is damaged");
          return false;
        }
      }
      if (end == std::string::npos) break;
    }
  }
  return true;
}

// A path for the page: past kShownPathBytes its middle gives way to an ellipsis, cut between
// characters.
constexpr std::size_t kShownPathBytes = 300;

std::string shownInPage(const std::string& path) {
  if (path.size() <= kShownPathBytes) return path;
  auto characterStart = [&](std::size_t at) {
    while (at > 0 && (static_cast<unsigned char>(path[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  const std::size_t head = characterStart(kShownPathBytes / 2);
  const std::size_t tail = characterStart(path.size() - kShownPathBytes / 3);
  return path.substr(0, head) + "\xE2\x80\xA6" + path.substr(tail);
}

// Every file fits the Windows path limit at the longest path it may be written at: the folder
// of replaced files in the staging folder beside the destination. Checked before anything is
// written, so that a package Windows could not hold replaces nothing; the page says which path.
bool pathsFitWindows(const ArchivePlan& plan, const std::string& destDir, ExtractionReport* report) {
  const std::size_t limit = settings().extraction.windowsPathLimit;
  const std::string staged =
      destDir + kStagingMark + std::string(kStagingLetters, 'x') + "/" + kReplacedFiles + "/";
  const std::size_t base = windowsPathLength(staged);
  for (const PlannedFile& file : plan.files) {
    const std::size_t length = base + windowsPathLength(file.plan.path);
    if (length < limit) continue;  // the limit counts the terminating NUL
    const std::string path = destDir + "/" + printablePath(file.plan.path);
    const std::string installed = std::to_string(windowsPathLength(path)) + " characters, " +
                                  std::to_string(length);
    const std::string most = std::to_string(limit - 1) + " at most";
    printErr("[extractArchive] Path too long for Windows: " + path + " (" + installed + " as staged, " + most +
             "); nothing was installed");
    if (report != nullptr) {
      report->refused = "the path of one of its files is too long for Windows: " + shownInPage(path) + " (" +
                        installed + " while it is being installed; Windows takes " + most + ")";
    }
    return false;
  }
  return true;
}

// The plan fits the unpacking limit and the free space beside the destination.
bool planFits(const ArchivePlan& plan, const std::string& destDir, int destFd) {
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
  if (::fstatvfs(destFd, &space) == 0) {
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

// The install folder and the folder that holds it, opened folder by folder from the drive
// without following a link, and made where missing.
struct Destination {
  win::Folder parent;
  win::Folder folder;
  std::string leaf;
};

void reportUnusable(const std::string& path, int error) {
  if (error == ELOOP) printErr("[extractArchive] Refused: " + path + " is a link, not a folder");
  else if (error == ENOTDIR) printErr("[extractArchive] Refused: " + path + " is not a folder");
  else printErr("[createDirectory] Failed to create: " + path);
}

bool openDestination(std::string destDir, Destination& destination) {
  while (destDir.size() > 1 && (destDir.back() == '/' || destDir.back() == '\\')) destDir.pop_back();
  const std::size_t slash = destDir.find_last_of("/\\");
  const std::string parentPath = slash == std::string::npos ? std::string(".") : destDir.substr(0, slash);
  destination.leaf = slash == std::string::npos ? destDir : destDir.substr(slash + 1);
  win::FolderOpen parent = win::openWindowsFolder(parentPath, true);
  if (!parent.folder.isOpen()) {
    reportUnusable(parent.failedPath, parent.error);
    return false;
  }
  destination.parent = std::move(parent.folder);
  const int parentFd = destination.parent.fd();
  if (::mkdirat(parentFd, destination.leaf.c_str(), 0755) != 0 && errno != EEXIST) {
    reportUnusable(destDir, errno);
    return false;
  }
  destination.folder = win::Folder(win::openChildFolder(parentFd, destination.leaf.c_str()));
  if (!destination.folder.isOpen()) {
    reportUnusable(destDir, errno);
    return false;
  }
  return true;
}

// A fresh folder beside the destination, so that moving its content into place is a rename:
// "files" holds the new files, "replaced" what they replace until the merge is through.
struct Staging {
  std::string name;  // in the destination's parent
  std::string shown;
  win::Folder base, files, replaced;
};

bool createStaging(const Destination& destination, const std::string& destDir, Staging& staging) {
  std::random_device entropy;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = destination.leaf + kStagingMark;
    for (int i = 0; i < kStagingLetters; ++i) name += kLetters[entropy() % (sizeof(kLetters) - 1)];
    // Private to this process: no one else may look in or add to it.
    if (::mkdirat(destination.parent.fd(), name.c_str(), 0700) == 0) {
      staging.name = name;
      break;
    }
    if (errno != EEXIST) return false;
  }
  if (staging.name.empty()) return false;
  staging.shown = destDir + kStagingMark + staging.name.substr(staging.name.size() - kStagingLetters);
  staging.base = win::Folder(win::openChildFolder(destination.parent.fd(), staging.name.c_str()));
  const int base = staging.base.fd();
  if (base >= 0 && ::mkdirat(base, kStagedFiles, 0755) == 0 && ::mkdirat(base, kReplacedFiles, 0700) == 0) {
    staging.files = win::Folder(win::openChildFolder(base, kStagedFiles));
    staging.replaced = win::Folder(win::openChildFolder(base, kReplacedFiles));
  }
  if (!staging.files.isOpen() || !staging.replaced.isOpen()) {
    win::removeTreeAt(destination.parent.fd(), staging.name.c_str());
    return false;
  }
  return true;
}

struct Pass2 {
  archive* reader = nullptr;
  StoredNames names;
  const ArchivePlan* plan = nullptr;
  std::string destDir;  // as the caller wrote it, for messages
  int staging = -1;     // the folder of the new files
  int count = 0;
  int next = 0;  // the planned file the next written entry must be
  int written = 0;
  int errors = 0;
  int lastLoggedPercent = -1;
  std::uint64_t unpacked = 0;  // bytes written so far, against the unpacking limit
  bool stopped = false;        // cancelled, over the limit or damaged: nothing more is read
  const ProgressFn* progress = nullptr;
};

bool writeAll(int descriptor, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(descriptor, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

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
    if (!writeAll(descriptor, block.data(), static_cast<std::size_t>(got))) {
      printErr("[extractArchive] Write error: " + path);
      return false;
    }
    if (g_blockHook) g_blockHook(path);
  }
}

// The folder of a relative path inside the staging folder (made where missing) and its last part.
win::Folder stagedFolderOf(int staging, const std::string& path, bool create, std::string& leaf) {
  const std::size_t slash = path.find_last_of('/');
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  return win::Folder(win::openFolderBelowAt(staging, folder.c_str(), create, 0755));
}

// A hard link's bytes: a copy of the staged file it names.
bool copyStagedFile(int staging, const std::string& from, int descriptor) {
  std::string leaf;
  const win::Folder folder = stagedFolderOf(staging, from, false, leaf);
  if (!folder.isOpen()) return false;
  const int source = ::openat(folder.fd(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0) return false;
  std::vector<char> block(kDataBlockSize);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(source, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!writeAll(descriptor, block.data(), static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
  }
  ::close(source);
  return ok;
}

void writeEntry(Pass2& pass, const PlannedFile& file) {
  const EntryPlan& plan = file.plan;
  const std::string shown = printablePath(plan.path);
  const std::string target = pass.destDir + "/" + shown;
  std::string leaf;
  const win::Folder folder = stagedFolderOf(pass.staging, plan.path, true, leaf);
  const int descriptor = folder.isOpen() ? ::openat(folder.fd(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644) : -1;
  if (descriptor < 0) {
    printErr("[extractArchive] Failed to create file: " + target);
    archive_read_data_skip(pass.reader);
    ++pass.errors;
    return;
  }
  bool ok = true;
  if (plan.verdict == EntryVerdict::CopyHardLink) {
    archive_read_data_skip(pass.reader);
    ok = copyStagedFile(pass.staging, plan.linkTarget, descriptor);
    if (!ok) printErr("[extractArchive] Failed to create file: " + target + " (link to " + printablePath(plan.linkTarget) + ")");
  } else {
    ok = copyData(pass, descriptor, shown, file.declaredSize);
  }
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
    const auto planned = planOf(entry, pass.names);
    if (!planned) {
      printDisagreement();
      return false;
    }
    const EntryPlan& plan = *planned;
    if (!isWritten(plan.verdict)) {
      if (plan.verdict == EntryVerdict::SkipUnsafe) {
        printErr("[extractArchive] Skipped entry outside the destination: " + printablePath(pass.names.names[pass.names.next - 1].name));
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

// What is left when the merge could not be undone: where the replaced files are kept.
void keepForRecovery(const Staging& staging, const MergeOutcome& outcome, ExtractionReport* report) {
  const std::string kept = staging.shown + "/" + kReplacedFiles;
  const std::string text = "Installation incomplete: " + std::to_string(outcome.originalsNotBack) +
                           " replaced files could not be put back and " + std::to_string(outcome.newLeftInPlace) +
                           " new files could not be taken out; the replaced files are kept in " + kept;
  printErr("[extractArchive] " + text);
  writeLogLine("[ERROR] ", text);
  if (report != nullptr) {
    report->incomplete = true;
    report->keptAt = kept;
  }
}

}  // namespace

bool extractArchive(const std::string& archivePath, const std::string& destDir, const ProgressFn& progress,
                    ExtractionReport* report) {
  printOut("[extractArchive] Extracting " + archivePath + " to " + destDir);
  if (!preflight(archivePath)) return false;
  Destination destination;
  if (!openDestination(destDir, destination)) {
    printErr("[extractArchive] Failed to create destination directory");
    return false;
  }
  const Utf8ThreadLocale utf8Names;
  std::string error;
  Reader planner = openReader(archivePath, error);
  if (!planner) {
    printErr("[extractArchive] Failed to open archive: " + error);
    return false;
  }
  const auto storedNames = readStoredZipNames(win::hostPath(archivePath));
  if (!storedNames) {
    printErr("[extractArchive] Failed to open archive: its central directory cannot be read");
    return false;
  }
  ArchivePlan plan;
  const bool planned = planArchive(planner.get(), StoredNames{*storedNames, 0}, plan);
  planner.reset();
  if (!planned) return false;
  const int count = static_cast<int>(plan.files.size());
  printOut("[extractArchive] Archive contains " + std::to_string(count) + " extractable entries");
  if (!pathsFitWindows(plan, destDir, report) || !namesDistinctOnWindows(plan) ||
      !planFits(plan, destDir, destination.folder.fd())) {
    return false;
  }

  Reader reader = openReader(archivePath, error);
  if (!reader) {
    printErr("[extractArchive] Failed to open archive for extraction: " + error);
    return false;
  }
  Staging staging;
  if (!createStaging(destination, destDir, staging)) {
    printErr("[extractArchive] Failed to create a staging folder beside " + destDir);
    return false;
  }
  Pass2 pass;
  pass.reader = reader.get();
  pass.names = StoredNames{*storedNames, 0};
  pass.plan = &plan;
  pass.destDir = destDir;
  pass.staging = staging.files.fd();
  pass.count = count;
  pass.progress = &progress;
  const bool written = writeEntries(pass);
  reader.reset();
  MergeOutcome merged;
  merged.result = MergeResult::Undone;
  if (written) {
    merged = mergeAllOrNothing({staging.files.fd(), destination.folder.fd(), staging.replaced.fd(), destDir});
  }
  // The replaced files stay where they are unless every one of them is back.
  if (merged.result == MergeResult::Incomplete) {
    keepForRecovery(staging, merged, report);
    return false;
  }
  win::removeTreeAt(destination.parent.fd(), staging.name.c_str());
  if (merged.result != MergeResult::Moved) return false;
  printOut("[extractArchive] 100% - Extraction complete (" + std::to_string(pass.written) + " files)");
  return true;
}

void setExtractBlockHookForTests(std::function<void(const std::string& entryPath)> hook) {
  g_blockHook = std::move(hook);
}

}  // namespace installer
