#pragma once
// Extraction of a downloaded package into its install folder.
#include <string>

#include "installer/app/downloader.h"

namespace installer {

// Tests the file (size, not an HTML page), then writes every selected entry under destDir
// (forward slashes). progress receives (written, count) after each written entry. False when
// the file fails its tests, the archive cannot be read through, or any file could not be
// written whole; destDir then holds nothing new.
bool extractArchive(const std::string& archivePath, const std::string& destDir, const ProgressFn& progress);

}  // namespace installer
