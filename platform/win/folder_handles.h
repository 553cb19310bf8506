#pragma once
// Folders that an elevated process reaches through folders another user may own: every folder
// below a trusted root is opened by itself, never through a link, and the work is then done
// relative to the open folder, so a part swapped for a link afterwards changes nothing.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/win/safe_files.h"

namespace win {

// An open folder, closed when it goes.
class Folder {
 public:
  Folder() = default;
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder();
  Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens root (the system's own folder: followed as it stands) and then each part of below
// (separated by forward slashes or backslashes) without following a link. create: missing
// parts are made with the mode. The descriptor, or -1 with errno (ELOOP for a link, ENOTDIR for
// a file where a folder goes, EINVAL for a ".." part). With failedAt set, the length of below
// up to and including the part that failed is stored there. Allocates nothing: safe inside a
// fault handler.
int openFolderBelow(const char* root, const char* below, bool create, unsigned mode, std::size_t* failedAt = nullptr);

// The same from an open folder, which stays open and is never climbed out of.
int openFolderBelowAt(int rootFd, const char* below, bool create, unsigned mode, std::size_t* failedAt = nullptr);

struct FolderOpen {
  Folder folder;
  int error = 0;            // errno of the failure; 0 when open
  std::string failedPath;   // root + the parts up to the one that failed
};

// The folder of a Windows path: the drive's folder is the trusted root ("C:/" on Windows),
// every folder below it is opened without following links. A path without a drive is walked
// the same way from the file system's root (or, when relative, from the working folder).
FolderOpen openWindowsFolder(const std::string& windowsPath, bool create);

// root followed, then below without links, as openFolderBelow.
FolderOpen openFolderBelow(const std::string& root, const std::string& below, bool create);

// One sub-folder of an open folder, without following a link; -1 with errno when it is none.
int openChildFolder(int parentFd, const char* name);

// Whether name in the folder still is the folder that was opened as childFd (not swapped for
// a link or another folder since).
bool stillNames(int parentFd, const char* name, int childFd);

// Removes name from the folder, and when it is a folder everything in it, never following a
// link; true when it is gone.
bool removeTreeAt(int parentFd, const char* name);

// Creates name in the folder as a new file that must not exist yet (never following a link);
// the descriptor for writing, or -1.
int createFileAt(int dirFd, const char* name, unsigned mode);

// The content of the regular file name in the folder (a link, pipe or device is refused), read
// as readRegularFile reads a path.
std::optional<std::string> readRegularFileAt(int dirFd, const char* name, std::size_t maxBytes, bool* cut,
                                             KeepPart keep);

// Paths whose trusted root is not known: the folder of the path is opened folder by folder from
// the file system's root (or the working folder for a relative path) without following any
// link, and the file is then reached relative to it.

// The folder holding path's last part, and that part in *leaf (pointing into path); -1 with
// errno. Allocates nothing: safe inside a fault handler.
int openParentNoLinks(const char* path, const char** leaf);

// replaceFileContentsAt in that folder. Safe inside a fault handler.
bool replaceFileContentsNoLinks(const char* path, const char* data, std::size_t size, unsigned mode);

// Removes the file (a link there is removed, not followed); true when it is gone.
bool removeFileNoLinks(const std::string& path);

// readRegularFileAt in that folder.
std::optional<std::string> readRegularFileNoLinks(const std::string& path, std::size_t maxBytes, bool* cut = nullptr,
                                                  KeepPart keep = KeepPart::Start);

}  // namespace win
