// Telling a file's kind from its bytes, and walking its segments (older releases' included) to
// list the grids each holds, every offset checked against the file.
#include <cstdio>
#include <cstring>

#include "src/ae/vdb/nanovdb_bytes.h"
#include "src/ae/vdb/nanovdb_file_parts.h"
#include "src/ae/vdb/nanovdb_log.h"

namespace nvdb_detail {

using namespace nvdb_layout;

namespace {

// Input is first sorted by its leading eight bytes, and a container is then walked segment by
// segment. Each segment holds a header, metadata records with their names, and then the grid
// buffers, whose start is known only once the last name has been passed. The current file magic is
// accepted on sight, but the legacy one needs further evidence from the header fields, the codec
// or the first grid's magic. Reads at a computed position follow a range check, so a damaged size
// ends in a status message.
inline constexpr uint64_t kSegmentMin = kFileHeaderSize + kMetaSize; // 192

// `fmt` must hold exactly one %llu; text beyond 127 characters is cut.
std::string format(const char* fmt, unsigned long long a) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

// First byte after the metadata records and names of the segment at `pos`; 0 when they leave
// the file.
uint64_t gridsStart(const uint8_t* d, uint64_t size, uint64_t pos, uint32_t count) {
  // Zero can mean failure because a real result lies past at least the file header. One record
  // with a 6-byte name at `pos` 0 gives 192 + 6 = 198.
  uint64_t q = pos + kFileHeaderSize;
  for (uint32_t j = 0; j < count; ++j) {
    if (!rangeFits(q, kMetaSize, size)) return 0;
    const uint32_t nameSize = rd<uint32_t>(d, q + kMetaNameSize);
    q += kMetaSize;
    if (!rangeFits(q, nameSize, size)) return 0;
    q += nameSize;
  }
  return q;
}

// The range test must stay first: the reads after it rely on the whole header being inside the
// file.
bool legacyHeaderFields(const uint8_t* d, uint64_t size, uint64_t pos) {
  return rangeFits(pos, kFileHeaderSize, size) && rd<uint64_t>(d, pos) == kMagicLegacy &&
         plausibleVersion(rd<uint32_t>(d, pos + kFileVersion)) && rd<uint16_t>(d, pos + kFileGridCount) != 0;
}

// An older release's uncompressed segment: header fields and the first grid's magic agree.
bool legacySegmentAt(const uint8_t* d, uint64_t size, uint64_t pos) {
  if (!rangeFits(pos, kSegmentMin, size) || !legacyHeaderFields(d, size, pos)) return false;
  if (rd<uint16_t>(d, pos + kFileCodec) != kCodecNone) return false;
  // Only the first grid's magic is tested here; later grids are bounds-checked by readSegments.
  const uint64_t first = gridsStart(d, size, pos, rd<uint16_t>(d, pos + kFileGridCount));
  return first != 0 && hasGridMagic(d + first, size - first);
}

// An older release's compressed segment; its grids cannot be checked, only its header.
bool legacyCompressedAt(const uint8_t* d, uint64_t size, uint64_t pos) {
  if (!legacyHeaderFields(d, size, pos)) return false;
  const uint16_t codec = rd<uint16_t>(d, pos + kFileCodec);
  return codec == kCodecZip || codec == kCodecBlosc;
}

// Breaks the tie when legacy bytes could also pass for a compressed segment header. The grid's
// stated size must cover its own headers and fit in the bytes present; extra bytes after it are
// tolerated.
bool rawGridLooksSound(const uint8_t* d, uint64_t size) {
  if (size < kGridAndTreeSize || !hasGridMagic(d, size)) return false;
  const uint64_t own = rd<uint64_t>(d, kGridSize);
  return own >= kGridAndTreeSize && own <= size && plausibleVersion(rd<uint32_t>(d, kGridVersion));
}

// A legacy magic with fewer than 192 bytes left still counts as a beginning. With 100 bytes left,
// readSegments then reports a part cut short instead of passing over the bytes as trailing data.
bool segmentBeginsAt(const uint8_t* d, uint64_t size, uint64_t pos) {
  if (!rangeFits(pos, 8, size)) return false;
  const uint64_t magic = rd<uint64_t>(d, pos);
  if (magic == kMagicFile) return true;
  return magic == kMagicLegacy && (legacySegmentAt(d, size, pos) || legacyCompressedAt(d, size, pos) ||
                                   !rangeFits(pos, kSegmentMin, size));
}

// The stored name need not be terminated, so copying stops at a zero byte, at `nameSize` or at 63
// characters, whichever comes first. The caller still advances by the full `nameSize`.
void readName(const uint8_t* src, uint32_t nameSize, char (&name)[64]) {
  std::size_t n = 0;
  while (n < nameSize && n < sizeof name - 1 && src[n] != 0) ++n;
  std::memcpy(name, src, n);
  name[n] = '\0';
}

} // namespace

// Names come from the file, and a line break in one would split a log line. Bytes from 0x80 up are
// kept, which leaves UTF-8 intact; without the unsigned cast they could compare as negative and
// become '?'.
std::string printable(const char* s) {
  std::string out(s ? s : "");
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

FileKind classifyFile(const uint8_t* d, uint64_t size) {
  if (size < 8) return FileKind::Unknown;
  const BufferScope file(d, size);
  if (std::memcmp(d, "Nano", 4) == 0) {
    const uint64_t magic = rd<uint64_t>(d, 0);
    if (magic == kMagicFile) return FileKind::Container;
    if (magic == kMagicLegacy) {
      if (legacySegmentAt(d, size, 0)) return FileKind::Container;
      // A compressed older file is refused by its codec, not mistaken for a broken grid.
      if (legacyCompressedAt(d, size, 0) && !rawGridLooksSound(d, size)) return FileKind::Container;
    }
    // Legacy bytes that did not pass as a segment also end here, where the grid magic decides.
    return hasGridMagic(d, size) ? FileKind::RawGrid : FileKind::Unknown;
  }
  if (rd<uint64_t>(d, 0) == kOpenVdbMagic) return FileKind::OpenVdb;
  return FileKind::Unknown;
}

// The first segment's magic is not tested, so the buffer must already be classified as a
// container. On false, `slots` may keep entries from earlier segments and records whose offset was
// never set, so the caller must not use them.
bool readSegments(const uint8_t* d, uint64_t size, const char* path, std::vector<GridSlot>& slots,
                  std::string& status) {
  const BufferScope file(d, size);
  uint64_t pos = 0;
  unsigned seg = 0;
  while (pos < size) {
    if (seg > 0 && !segmentBeginsAt(d, size, pos)) {
      // Bytes after the last segment that do not start a new one are not read.
      smoke::nvdb::logLine(logger::lvl::debug, "[nvdb-loader] ignoring %llu trailing bytes at off=%llu\n",
                   static_cast<unsigned long long>(size - pos), static_cast<unsigned long long>(pos));
      break;
    }
    if (!rangeFits(pos, kSegmentMin, size)) {
      status = seg == 0 ? "a damaged NanoVDB file (its header is cut short)"
                        : format("a damaged NanoVDB file (part %llu is cut short)", seg + 1);
      return false;
    }
    const uint16_t codec = rd<uint16_t>(d, pos + kFileCodec);
    // One compressed segment refuses the whole file, even after readable ones. The codec of each
    // grid's own record is only stored, not judged here.
    if (codec != kCodecNone) {
      status = "a NanoVDB file stored compressed: export it again without compression";
      smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL %s: file-level codec=%u (need NONE)\n", path, unsigned(codec));
      return false;
    }
    const uint32_t count = rd<uint16_t>(d, pos + kFileGridCount);
    if (count == 0) {
      status = "a NanoVDB file without grids";
      return false;
    }
    if (seg == 0)
      smoke::nvdb::logLine(logger::lvl::debug, "[nvdb] %s: %u grid(s) in file\n", path, unsigned(count));
    else
      smoke::nvdb::logLine(logger::lvl::debug, "[nvdb] %s: segment %u: %u more grid(s)\n", path, seg, unsigned(count));

    // Metadata records, each followed by its name.
    const std::size_t firstSlot = slots.size();
    // The count is a 16-bit field, so a damaged header can reserve at most 65535 slots at a time.
    slots.reserve(firstSlot + count);
    uint64_t q = pos + kFileHeaderSize;
    for (uint32_t j = 0; j < count; ++j) {
      const unsigned long long index = firstSlot + j;
      if (!rangeFits(q, kMetaSize, size)) {
        status = format("a damaged NanoVDB file (the record of grid %llu is cut short)", index + 1);
        return false;
      }
      GridSlot s;
      s.meta.gridSize = rd<uint64_t>(d, q + kMetaGridSize);
      s.meta.voxelCount = rd<uint64_t>(d, q + kMetaVoxelCount);
      s.meta.codec = rd<uint16_t>(d, q + kMetaCodec);
      const uint32_t nameSize = rd<uint32_t>(d, q + kMetaNameSize);
      q += kMetaSize;
      if (!rangeFits(q, nameSize, size)) {
        status = format("a damaged NanoVDB file (the name of grid %llu is cut short)", index + 1);
        return false;
      }
      readName(d + q, nameSize, s.meta.name);
      q += nameSize;
      smoke::nvdb::logLine(logger::lvl::debug, "[nvdb]   grid %llu: name='%s' voxels=%llu size=%llu codec=%u\n", index,
                  printable(s.meta.name).c_str(), static_cast<unsigned long long>(s.meta.voxelCount),
                  static_cast<unsigned long long>(s.meta.gridSize), unsigned(s.meta.codec));
      slots.push_back(s);
    }

    // Grid buffers back to back; each must lie inside the file, eligible or not.
    for (std::size_t i = firstSlot; i < slots.size(); ++i) {
      // The size is a raw 64-bit value from the file; checking it before the addition keeps `q`
      // from wrapping. A 1000-byte grid at 198 puts the next one at 1198.
      if (!rangeFits(q, slots[i].meta.gridSize, size)) {
        status = format("a damaged NanoVDB file (grid %llu is cut short)", i + 1);
        return false;
      }
      slots[i].offset = q;
      q += slots[i].meta.gridSize;
    }
    // `q` has passed at least the header and one record, so the walk moves forward even when the
    // grids state a size of zero.
    pos = q;
    ++seg;
  }
  return true;
}

} // namespace nvdb_detail
