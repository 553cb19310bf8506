#pragma once
// Archives made by the tests with the archive library's write side.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FixtureEntry {
  enum class Type { File, Folder, SymbolicLink, HardLink };
  FixtureEntry(std::string entryPath, std::string content = "", Type entryType = Type::File, std::string target = "",
               std::uint64_t generated = 0, std::uint64_t generatorSeed = 0)
      : path(std::move(entryPath)), data(std::move(content)), type(entryType), linkTarget(std::move(target)),
        generatedSize(generated), seed(generatorSeed) {}
  std::string path;
  std::string data;
  Type type = Type::File;
  std::string linkTarget;           // links only
  std::uint64_t generatedSize = 0;  // > 0: data generated from seed (see DownloadServer)
  std::uint64_t seed = 0;
};

enum class ArchiveFormat { Zip, ZipStored, Tar, TarXz };

void writeArchive(const std::string& path, ArchiveFormat format, const std::vector<FixtureEntry>& entries);

// Rewrites the uncompressed size that every entry of a zip file declares (central directory and
// local headers alike).
void setDeclaredZipSizes(const std::string& path, std::uint32_t size);
