#pragma once
// Extraction of a downloaded package into its install folder.
#include <functional>
#include <string>

#include "installer/app/downloader.h"

namespace installer {

// Tests the file (size, not an HTML page), reads it as a zip file (no other format), then
// writes every selected entry under destDir (forward slashes). progress receives (written,
// count) after each written entry, never past count. False when the file fails its tests, the
// archive cannot be read through or holds no file to install, would unpack past the limit of
// the settings or the free space, any file could not be written whole, or the installation was
// cancelled; destDir is then as it was, unless report says the failure left it incomplete.
// destDir and every folder above it up to the drive must be folders, never links.
struct ExtractionReport {
  bool incomplete = false;  // the merge failed midway and could not be wholly undone
  std::string keptAt;       // then: the folder that keeps the replaced files
  std::string refused;      // non-empty: why the package was refused before any of it was written
};
bool extractArchive(const std::string& archivePath, const std::string& destDir, const ProgressFn& progress,
                    ExtractionReport* report = nullptr);

// Test seam: a call with the entry's path after each block of its data is written (null: none).
void setExtractBlockHookForTests(std::function<void(const std::string& entryPath)> hook);

}  // namespace installer
