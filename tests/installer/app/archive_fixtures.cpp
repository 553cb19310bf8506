/*
 * Builds the zip and tar archives that the installer tests unpack, and can afterwards falsify the
 * sizes a zip declares. writeArchive() picks format and filter, then writes each entry as a header
 * followed by its data, taken from memory or generated block by block. setDeclaredZipSizes() works
 * on a finished file and patches its bytes in place, so it has to run after writeArchive().
 */
#include "archive_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "download_server.h"

void writeArchive(const std::string& path, ArchiveFormat format, const std::vector<FixtureEntry>& entries) {
  // Names are written as modern tools write them: UTF-8, marked so in the archive, byte for byte.
  locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Changes the locale of this thread only. The previous one is put back before the new one is
  // freed, since a locale in use must not be freed.
  const locale_t previous = uselocale(utf8);
  archive* writer = archive_write_new();
  if (format == ArchiveFormat::TarXz || format == ArchiveFormat::Tar) {
    archive_write_set_format_pax_restricted(writer);
    if (format == ArchiveFormat::TarXz) archive_write_add_filter_xz(writer);
  } else {
    archive_write_set_format_zip(writer);
    if (format == ArchiveFormat::ZipStored) archive_write_set_options(writer, "zip:compression=store");
  }
  if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(std::string("cannot write fixture: ") + archive_error_string(writer));
  }
  for (const FixtureEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    // As bytes of the thread's UTF-8 locale: taken as they are (the UTF-8 setter would recompose
    // decomposed accents).
    archive_entry_copy_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (item.type) {
      case FixtureEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size belongs to the header, so it must be known before any data is written. A
        // generated size wins over the entry's data.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.generatedSize > 0 ? item.generatedSize : item.data.size()));
        break;
      case FixtureEntry::Type::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case FixtureEntry::Type::SymbolicLink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.linkTarget.c_str());
        break;
      case FixtureEntry::Type::HardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.linkTarget.c_str());
        // A hard link only names its target, so it declares no bytes and gets no data below.
        archive_entry_set_size(entry, 0);
        break;
    }
    archive_write_header(writer, entry);
    if (item.type == FixtureEntry::Type::File) {
      if (item.generatedSize > 0) {
        // Large entries pass through one 1 MiB block instead of being held in memory. An entry of
        // 2.5 MiB goes out as 1, 1 and 0.5 MiB, and the running offset keeps the byte sequence
        // unbroken across blocks.
        std::string block(1 << 20, '\0');
        for (std::uint64_t offset = 0; offset < item.generatedSize;) {
          const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), item.generatedSize - offset));
          for (std::size_t i = 0; i < count; ++i) block[i] = static_cast<char>(DownloadServer::generatedByte(item.seed, offset + i));
          archive_write_data(writer, block.data(), count);
          offset += count;
        }
      } else {
        archive_write_data(writer, item.data.data(), item.data.size());
      }
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  uselocale(previous);
  freelocale(utf8);
}

void setDeclaredZipSizes(const std::string& path, std::uint32_t size) {
  std::string bytes;
  {
    // The inner scope closes the reading stream before the same file is truncated and rewritten.
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The local headers say the same, so the two agree.
  const std::pair<std::string, std::size_t> records[] = {{std::string("PK\x01\x02", 4), 24}, {std::string("PK\x03\x04", 4), 22}};
  // The uncompressed size sits 24 bytes into a central directory record and 22 bytes into a local
  // header, counted from the signature.
  for (const auto& [signature, offset] : records) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
      // Zip numbers are little-endian: 0x01020304 is stored as 04 03 02 01.
      for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
