#pragma once
// The installer's shared file-system helpers. Paths are written as on Windows (forward slashes,
// drive letters); the file system is reached through the Windows layer's mapping.
#include <string>

namespace installer {

// TEMP with backslashes turned into forward slashes, or "C:/Windows/Temp" when unset.
std::string getTempDir();

// Creates the folder and every missing folder above it; true when it exists afterwards. Every
// folder below the drive is opened without following a link: a link on the way fails it.
bool createDirectory(const std::string& path);

// A new folder, private to this process, in the temporary folder; empty when none could be made.
std::string createPrivateTempDir(const std::string& namePrefix);

// Removes the file or the folder with everything in it; missing paths are fine.
void removeTree(const std::string& path);

// Creates a file that must not exist yet (never following a link); the descriptor, or -1.
int createFileExclusive(const std::string& path);

}  // namespace installer
