#pragma once
// Files that an elevated process opens in folders another user may own: a link, a pipe or a
// device planted under the expected name is never followed, waited on or written through.
#include <cstddef>
#include <optional>
#include <string>

namespace win {

enum class KeepPart { Start, End };

// The content of a regular file, at most maxBytes of it: its start or its end (cut is set when
// the file held more). Nothing when the path is a link, not a regular file, or cannot be read.
// Never blocks on a pipe.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, bool* cut = nullptr,
                                           KeepPart keep = KeepPart::Start);

// As readRegularFile, for a descriptor opened without blocking; the descriptor is closed.
std::optional<std::string> readRegularDescriptor(int fd, std::size_t maxBytes, bool* cut, KeepPart keep);

// A new empty file put in place of whatever the path held (a link is replaced, never
// followed); the open descriptor for writing, or -1. Safe inside a fault handler.
int createReplacingFile(const char* path, unsigned mode);

// The bytes as the file's new content, through createReplacingFile; false on any failure.
// Safe inside a fault handler.
bool replaceFileContents(const char* path, const char* data, std::size_t size, unsigned mode);

// The same for the file name inside an open folder.
int createReplacingFileAt(int dirFd, const char* name, unsigned mode);
bool replaceFileContentsAt(int dirFd, const char* name, const char* data, std::size_t size, unsigned mode);

}  // namespace win
