#pragma once
// The entry names of a zip file exactly as its central directory stores them. The archive
// library hands names over recomposed (a decomposed accent becomes a composed one), so two
// entries that Windows holds apart could land on one file; extraction takes the stored bytes
// from here instead.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace installer {

struct StoredZipName {
  std::uint64_t localHeaderOffset = 0;
  std::string name;  // the Unicode path field's name when the entry has a valid one
};

// Every central-directory entry's stored name, in the order of their local headers (the order
// in which the archive library reads them). Nothing when the central directory cannot be read.
std::optional<std::vector<StoredZipName>> readStoredZipNames(const std::string& hostPath);

}  // namespace installer
