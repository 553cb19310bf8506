// Reading a zip's central directory by hand (ZIP64 offsets, the Unicode path field) to get each
// entry's stored name bytes, which the archive library would hand over recomposed.
#include "installer/app/zip_names.h"

#include <algorithm>
#include <fstream>

namespace installer {
namespace {

// Lists a zip's entries by stored name and local header offset without unpacking anything.
// readStoredZipNames has findDirectory locate the central directory from the file's end, reads the
// directory into memory in one piece, and walks its records, with readExtras correcting an entry
// from its extra fields. The result is all or nothing: a directory that cannot be found, read or
// followed to its last counted record gives no list at all.
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kCentralRecord = 0x02014b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;
// Far above any real package's directory; a larger one is not read into memory.
constexpr std::uint64_t kMaxDirectoryBytes = 64u << 20;

// Reads from the highest byte down, so the bytes 34 12 (hex) give 0x1234. There is no bounds
// check: the caller must know that size bytes exist at that position.
std::uint64_t little(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool readAt(std::ifstream& file, std::uint64_t offset, std::size_t size, std::string& out) {
  out.assign(size, '\0');
  // An earlier short read leaves the stream in a failed state, and reads would go on failing
  // without this reset.
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(out.data(), static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(file.gcount()) == size;
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

std::optional<Directory> findDirectory(std::ifstream& file, std::uint64_t fileSize) {
  if (fileSize < kEndRecordSize) return std::nullopt;
  // The archive comment after the end record has a 16-bit length, so the record starts within the
  // last 22 + 65535 bytes.
  const std::uint64_t window = std::min<std::uint64_t>(fileSize, kEndRecordSize + 65535);
  std::string tail;
  if (!readAt(file, fileSize - window, static_cast<std::size_t>(window), tail)) return std::nullopt;
  // Searches backwards from the last position where a whole record fits. With a tail of 22 bytes,
  // at starts at 1 and the body runs once, with 0.
  for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
    if (little(tail, at, 4) != kEndRecord) continue;
    Directory directory{little(tail, at + 16, 4), little(tail, at + 12, 4), little(tail, at + 10, 2)};
    const std::uint64_t endAt = fileSize - window + at;
    // A field filled with ones means that the real value is in the ZIP64 end record.
    const bool zip64 = directory.offset == 0xFFFFFFFFu || directory.size == 0xFFFFFFFFu || directory.count == 0xFFFFu;
    if (zip64 && endAt >= 20) {
      std::string locator, record;
      // The ZIP64 locator is 20 bytes long and sits directly before the end record; its bytes 8 to
      // 15 give the offset of the ZIP64 end record.
      if (!readAt(file, endAt - 20, 20, locator) || little(locator, 0, 4) != kZip64Locator) return std::nullopt;
      if (!readAt(file, little(locator, 8, 8), 56, record) || little(record, 0, 4) != kZip64EndRecord) return std::nullopt;
      directory = {little(record, 48, 8), little(record, 40, 8), little(record, 32, 8)};
    }
    return directory;
  }
  return std::nullopt;
}

// The local header offset from the ZIP64 field when the record's own field is saturated, and the
// Unicode path field's name when it matches the stored name.
void readExtras(const std::string& record, std::size_t at, std::size_t end, StoredZipName& entry) {
  const bool bigUncompressed = little(record, 24, 4) == 0xFFFFFFFFu;
  const bool bigCompressed = little(record, 20, 4) == 0xFFFFFFFFu;
  const bool bigOffset = little(record, 42, 4) == 0xFFFFFFFFu;
  // The checksum covers the name in the record itself, so a copy is kept in case entry.name is
  // replaced during the loop.
  const std::string stored = entry.name;
  while (at + 4 <= end) {
    const auto id = static_cast<std::uint16_t>(little(record, at, 2));
    const std::size_t size = static_cast<std::size_t>(little(record, at + 2, 2));
    const std::size_t data = at + 4;
    if (data + size > end) return;
    if (id == kZip64Extra && bigOffset) {
      // The ZIP64 field holds only the saturated values, sizes before offset. With both sizes
      // saturated the offset starts at byte 16, and the field needs at least 24 bytes.
      const std::size_t skip = (bigUncompressed ? 8 : 0) + (bigCompressed ? 8 : 0);
      if (skip + 8 <= size) entry.localHeaderOffset = little(record, data + skip, 8);
    }
    // The field is a version byte, a four-byte checksum of the stored name, then the UTF-8 name. A
    // checksum that does not match means the name was changed without this field, so the stored
    // name stays.
    if (id == kUnicodePathExtra && size >= 5 && record[data] == 1 &&
        little(record, data + 1, 4) == crc32(stored)) {
      entry.name = record.substr(data + 5, size - 5);
    }
    at = data + size;
  }
}

}  // namespace

std::optional<std::vector<StoredZipName>> readStoredZipNames(const std::string& hostPath) {
  // Opening at the end lets tellg give the file size.
  std::ifstream file(hostPath, std::ios::binary | std::ios::ate);
  if (!file) return std::nullopt;
  const auto fileSize = static_cast<std::uint64_t>(file.tellg());
  const auto directory = findDirectory(file, fileSize);
  if (!directory || directory->size > kMaxDirectoryBytes || directory->offset + directory->size > fileSize) {
    return std::nullopt;
  }
  std::string bytes;
  if (!readAt(file, directory->offset, static_cast<std::size_t>(directory->size), bytes)) return std::nullopt;
  std::vector<StoredZipName> names;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < directory->count; ++i) {
    // A count larger than the records present ends here too, once fewer than 46 bytes remain.
    if (at + kCentralRecordSize > bytes.size() || little(bytes, at, 4) != kCentralRecord) return std::nullopt;
    const std::size_t nameLength = static_cast<std::size_t>(little(bytes, at + 28, 2));
    const std::size_t extraLength = static_cast<std::size_t>(little(bytes, at + 30, 2));
    const std::size_t commentLength = static_cast<std::size_t>(little(bytes, at + 32, 2));
    const std::size_t next = at + kCentralRecordSize + nameLength + extraLength + commentLength;
    if (next > bytes.size()) return std::nullopt;
    StoredZipName entry;
    entry.localHeaderOffset = little(bytes, at + 42, 4);
    entry.name = bytes.substr(at + kCentralRecordSize, nameLength);
    // readExtras uses positions relative to the start of the record, hence the separate copy.
    const std::string record = bytes.substr(at, next - at);
    readExtras(record, kCentralRecordSize + nameLength, kCentralRecordSize + nameLength + extraLength, entry);
    names.push_back(std::move(entry));
    at = next;
  }
  // The order becomes that of the local headers in the file; entries with equal offsets keep their
  // directory order.
  std::stable_sort(names.begin(), names.end(), [](const StoredZipName& a, const StoredZipName& b) {
    return a.localHeaderOffset < b.localHeaderOffset;
  });
  return names;
}

}  // namespace installer
