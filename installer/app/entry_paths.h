#pragma once
// Which archive entries extraction writes, and where: every written path stays inside the
// destination folder.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

enum class EntryKind { File, Folder, SymbolicLink, HardLink, Other };

enum class EntryVerdict {
  Write,           // a file to write at `path`
  CopyHardLink,    // a file whose bytes are those of the earlier entry `linkTarget`
  SkipNoName,
  SkipMacMetadata, // "__MACOSX" folders and ".DS_Store" files
  SkipFolder,      // folders are made for the files in them
  SkipLink,        // symbolic links are never written
  SkipSpecial,     // devices, pipes, sockets
  SkipUnsafe,      // a path that would leave the folder or that the file system cannot hold
  BadName,         // a name that is no UTF-8 text: the archive is damaged
};

struct EntryPlan {
  EntryVerdict verdict = EntryVerdict::SkipNoName;
  std::string path;        // the confined relative path (Write, CopyHardLink)
  std::string linkTarget;  // the confined relative path of the link's target (CopyHardLink)
};

// The entry's relative path with forward slashes and without "." or empty parts; nothing when
// it is absolute, carries a drive or stream colon, a ".." part or a control character, or
// names what Windows cannot hold (a device name such as "NUL", "CON.txt", "CONIN$" or "COM\u00B9",
// a name ending in a dot or a space, a character of <>"|?*).
std::optional<std::string> confinedPath(std::string_view entryPath);

// pathName null: the entry has none. hardLinkTarget non-null: the entry is a hard link.
EntryPlan planEntry(const char* pathName, EntryKind kind, const char* hardLinkTarget);

bool isWritten(EntryVerdict verdict);

// Whether the bytes are well-formed UTF-8.
bool isUtf8(std::string_view text);

// The length Windows gives the UTF-8 path: its UTF-16 code units (a code point past U+FFFF
// takes two).
std::size_t windowsPathLength(std::string_view utf8);

// The text with Unicode case folded, so that names Windows holds as one compare equal; nothing
// when the text is no UTF-8.
std::optional<std::string> caseFolded(std::string_view utf8);

// The path with control characters shown as '?', for console lines.
std::string printablePath(std::string_view path);

}  // namespace installer
