/*
 * Builds NanoVDB grid buffers and container files in memory, field by field. buildGrid sorts
 * voxels into leaves, derives the lower and upper nodes above them, works out where each level
 * starts, then fills headers, root tiles, child links and leaves in one zeroed buffer. tileGrid
 * makes the variant that ends at the root. fileGrid and simpleGrid pair a buffer with the name and
 * voxel count its record needs; segment and segmentPerGrid join such pairs into file bytes, which
 * writeFile stores.
 */
#include "nvdb_writer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace nvdbw {

using namespace nvdb_layout;
using Coord = std::array<int32_t, 3>;

namespace {

// Clears the low `total` bits of each coordinate to get the corner of the enclosing node. This
// rounds towards minus infinity, so negative voxels land in the right node: with total = 3, x = -3
// gives -8 and x = 9 gives 8.
Coord originOf(const Voxel& v, uint32_t total) {
  const int32_t mask = ~int32_t((1u << total) - 1u);
  return {v.x & mask, v.y & mask, v.z & mask};
}
Coord originOf(const Coord& c, uint32_t total) {
  const int32_t mask = ~int32_t((1u << total) - 1u);
  return {c[0] & mask, c[1] & mask, c[2] & mask};
}

// Adjugate divided by determinant, row-major. Only a determinant of exactly zero throws.
void invert(const double* m, double* inv) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (det == 0) throw std::runtime_error("singular map");
  inv[0] = (m[4] * m[8] - m[5] * m[7]) / det;
  inv[1] = (m[2] * m[7] - m[1] * m[8]) / det;
  inv[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  inv[3] = (m[5] * m[6] - m[3] * m[8]) / det;
  inv[4] = (m[0] * m[8] - m[2] * m[6]) / det;
  inv[5] = (m[2] * m[3] - m[0] * m[5]) / det;
  inv[6] = (m[3] * m[7] - m[4] * m[6]) / det;
  inv[7] = (m[1] * m[6] - m[0] * m[7]) / det;
  inv[8] = (m[0] * m[4] - m[1] * m[3]) / det;
}

// Bit n sits in byte n / 8, counted from the low bit: n = 10 sets bit 2 of byte 1.
void setBit(std::vector<uint8_t>& b, uint64_t mask, uint32_t n) { b[mask + n / 8] |= uint8_t(1u << (n % 8)); }

void writeBox(std::vector<uint8_t>& b, uint64_t at, const Coord& lo, const Coord& hi) {
  for (int a = 0; a < 3; ++a) {
    put<int32_t>(b, at + 4 * a, lo[a]);
    put<int32_t>(b, at + 12 + 4 * a, hi[a]);
  }
}

void writeMap(std::vector<uint8_t>& b, const GridSpec& s) {
  double inv[9];
  invert(s.mat, inv);
  for (int i = 0; i < 9; ++i) {
    put<float>(b, kMapMatF + 4 * i, float(s.mat[i]));
    put<float>(b, kMapInvMatF + 4 * i, float(inv[i]));
    put<double>(b, kMapMatD + 8 * i, s.mat[i]);
    put<double>(b, kMapInvMatD + 8 * i, inv[i]);
  }
  for (int i = 0; i < 3; ++i) {
    put<float>(b, kMapVecF + 4 * i, float(s.vec[i]));
    put<double>(b, kMapVecD + 8 * i, s.vec[i]);
    put<double>(b, kGridVoxelSize + 8 * i, 1.0);
  }
  put<float>(b, kMapTaperF, 1.0f);
  put<double>(b, kMapTaperD, 1.0);
}

// All of `vox` must lie in the leaf at `origin`, and `vox` must not be empty, or the infinities
// below would be stored as its range. buildGrid creates a leaf only when a voxel falls in it.
void writeLeaf(std::vector<uint8_t>& b, uint64_t at, uint32_t type, const Coord& origin, const std::vector<Voxel>& vox) {
  for (int a = 0; a < 3; ++a) put<int32_t>(b, at + kLeafBBoxMin + 4 * a, origin[a]);
  float mn = INFINITY, mx = -INFINITY;
  for (const Voxel& v : vox) {
    mn = std::min(mn, v.value);
    mx = std::max(mx, v.value);
  }
  // The leaf's own range is split into 65535 steps, so its minimum gets code 0 and its maximum
  // code 65535. If all values are equal the quantum is 1, which avoids a division by zero and
  // gives each voxel code 0.
  const float quantum = mx > mn ? (mx - mn) / 65535.0f : 1.0f;
  for (const Voxel& v : vox) {
    const uint32_t n = leafIndex(v.x, v.y, v.z);
    setBit(b, at + kLeafValueMask, n);
    if (type == kTypeFp16)
      put<uint16_t>(b, at + kLeafValues + 2 * n, uint16_t(std::lround((v.value - mn) / quantum)));
    else
      put<float>(b, at + kLeafValues + 4 * n, v.value);
  }
  // A code is turned back into a value as minimum + code * quantum, so both must be stored beside
  // the codes.
  if (type == kTypeFp16) {
    put<float>(b, at + kLeafQuantMinimum, mn);
    put<float>(b, at + kLeafQuantQuantum, quantum);
  } else {
    put<float>(b, at + kLeafStats, mn);
    put<float>(b, at + kLeafStats + 4, mx);
  }
}

} // namespace

std::vector<uint8_t> buildGrid(const GridSpec& spec) {
  if (spec.type != kTypeFloat && spec.type != kTypeFp16) throw std::runtime_error("unsupported type");
  // Nodes of each level in sorted order; the tree is stored breadth first.
  std::map<Coord, std::vector<Voxel>> leaves;
  // Each vector keeps list order, so when a coordinate is listed twice writeLeaf lets the later
  // value win.
  for (const Voxel& v : spec.voxels) leaves[originOf(v, kLeafTotal)].push_back(v);
  std::map<Coord, int> lowers, uppers;
  // Keying by parent origin creates a parent once, however many children it has.
  for (const auto& [o, _] : leaves) lowers[originOf(o, kLowerTotal)] = 0;
  for (const auto& [o, _] : lowers) uppers[originOf(o, kUpperTotal)] = 0;
  const uint64_t leafSize = spec.type == kTypeFp16 ? kLeafFp16Size : kLeafFloatSize;

  // Each level starts where the one before it ends. Leaves come last, and only their size depends
  // on the value type.
  const uint64_t root = kGridAndTreeSize;
  const uint64_t upper0 = root + kRootHeaderSize + uppers.size() * kRootTileSize;
  const uint64_t lower0 = upper0 + uppers.size() * kUpperSize;
  const uint64_t leaf0 = lower0 + lowers.size() * kLowerSize;
  const uint64_t total = leaf0 + leaves.size() * leafSize;
  std::vector<uint8_t> b(total, 0);
  int i = 0;
  // Map order becomes storage order. Node positions and child links below both rest on these
  // indices, so they are set before any node is written.
  for (auto& [o, idx] : uppers) idx = i++;
  i = 0;
  for (auto& [o, idx] : lowers) idx = i++;

  // Starts inverted so that the first voxel sets both corners. Without voxels it stays inverted,
  // which marks an empty box.
  Coord lo{INT_MAX, INT_MAX, INT_MAX}, hi{INT_MIN, INT_MIN, INT_MIN};
  for (const Voxel& v : spec.voxels) {
    const Coord c{v.x, v.y, v.z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
  }

  // Grid and tree headers.
  put<uint64_t>(b, kGridMagic, kMagicGrid);
  put<uint32_t>(b, kGridVersion, kWriteVersion);
  put<uint32_t>(b, kGridCount, 1);
  put<uint64_t>(b, kGridSize, total);
  std::memcpy(b.data() + kGridName, spec.name.data(), std::min<std::size_t>(spec.name.size(), 255));
  writeMap(b, spec);
  put<uint32_t>(b, kGridClass, kClassFogVolume);
  put<uint32_t>(b, kGridType, spec.type);
  // Levels run from leaves (0) up to the root (3), and offsets count from the tree header, not
  // from the buffer's start. The single root has no entry in the counts.
  const uint64_t starts[4] = {leaf0, lower0, upper0, root};
  const uint64_t counts[3] = {leaves.size(), lowers.size(), uppers.size()};
  for (int l = 0; l < 4; ++l) put<int64_t>(b, kTree + kTreeNodeOffset + 8 * l, int64_t(starts[l] - kTree));
  for (int l = 0; l < 3; ++l) put<uint32_t>(b, kTree + kTreeNodeCount + 4 * l, uint32_t(counts[l]));
  put<uint64_t>(b, kTree + kTreeVoxelCount, spec.voxels.size());

  // Root and its tiles.
  writeBox(b, root + kRootBBox, lo, hi);
  put<uint32_t>(b, root + kRootTableSize, uint32_t(uppers.size()));
  for (const auto& [o, idx] : uppers) {
    const uint64_t tile = root + kRootHeaderSize + uint64_t(idx) * kRootTileSize;
    put<uint64_t>(b, tile + kTileKey, rootKey(o[0], o[1], o[2]));
    // A child offset is relative to the node that holds the link: the root here, the parent node
    // in the two loops below.
    put<int64_t>(b, tile + kTileChild, int64_t(upper0 + uint64_t(idx) * kUpperSize - root));
    // Internal nodes get the whole grid's box, a valid bound but not a tight one.
    writeBox(b, upper0 + uint64_t(idx) * kUpperSize, lo, hi);
  }
  for (const auto& [o, idx] : lowers) {
    const uint64_t node = lower0 + uint64_t(idx) * kLowerSize;
    const uint64_t parent = upper0 + uint64_t(uppers.at(originOf(o, kUpperTotal))) * kUpperSize;
    const uint32_t n = upperIndex(o[0], o[1], o[2]);
    // The mask bit says that slot n of the table holds a child offset rather than a value, so the
    // two are written together.
    setBit(b, parent + internalChildMask(kUpperLog2), n);
    put<int64_t>(b, parent + internalTable(kUpperLog2) + 8 * n, int64_t(node - parent));
    writeBox(b, node, lo, hi);
  }
  i = 0;
  for (const auto& [o, vox] : leaves) {
    const uint64_t node = leaf0 + uint64_t(i++) * leafSize;
    const uint64_t parent = lower0 + uint64_t(lowers.at(originOf(o, kLowerTotal))) * kLowerSize;
    const uint32_t n = lowerIndex(o[0], o[1], o[2]);
    setBit(b, parent + internalChildMask(kLowerLog2), n);
    put<int64_t>(b, parent + internalTable(kLowerLog2) + 8 * n, int64_t(node - parent));
    writeLeaf(b, node, spec.type, o, vox);
  }
  return b;
}

std::vector<uint8_t> tileGrid(const std::vector<ValueTile>& tiles, const int32_t lo[3], const int32_t hi[3]) {
  const uint64_t root = kGridAndTreeSize;
  const uint64_t total = align32(root + kRootHeaderSize + tiles.size() * kRootTileSize);
  std::vector<uint8_t> b(total, 0);
  put<uint64_t>(b, kGridMagic, kMagicGrid);
  put<uint32_t>(b, kGridVersion, kWriteVersion);
  put<uint32_t>(b, kGridCount, 1);
  put<uint64_t>(b, kGridSize, total);
  GridSpec identity;
  writeMap(b, identity);
  put<uint32_t>(b, kGridClass, kClassFogVolume);
  put<uint32_t>(b, kGridType, kTypeFloat);
  // 24 is slot 3, the root. The lower levels keep zero offsets and counts because they have no
  // nodes.
  put<int64_t>(b, kTree + kTreeNodeOffset + 24, int64_t(root - kTree));
  writeBox(b, root + kRootBBox, Coord{lo[0], lo[1], lo[2]}, Coord{hi[0], hi[1], hi[2]});
  put<uint32_t>(b, root + kRootTableSize, uint32_t(tiles.size()));
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const ValueTile& t = tiles[i];
    const uint64_t at = root + kRootHeaderSize + i * kRootTileSize;
    // Scales node units to voxel indices, so x = -1 becomes -4096. The tile's child offset stays
    // 0, which makes it a value tile.
    put<uint64_t>(b, at + kTileKey,
                  rootKey(t.x * (1 << kUpperTotal), t.y * (1 << kUpperTotal), t.z * (1 << kUpperTotal)));
    put<uint32_t>(b, at + kTileState, t.active ? 1u : 0u);
    put<float>(b, at + kTileValue, t.value);
  }
  return b;
}

FileGrid fileGrid(const GridSpec& spec) { return {spec.name, buildGrid(spec), spec.voxels.size(), 0}; }

FileGrid simpleGrid(const std::string& name, int n, float v) {
  GridSpec s;
  s.name = name;
  for (int x = 0; x < n; ++x) s.voxels.push_back({x, 0, 0, v});
  return fileGrid(s);
}

std::vector<uint8_t> segment(const std::vector<FileGrid>& grids, uint64_t magic, uint16_t codec, uint32_t version) {
  std::vector<uint8_t> out(kFileHeaderSize, 0);
  put<uint64_t>(out, kFileMagic, magic);
  put<uint32_t>(out, kFileVersion, version);
  put<uint16_t>(out, kFileGridCount, uint16_t(grids.size()));
  put<uint16_t>(out, kFileCodec, codec);
  for (const FileGrid& g : grids) {
    std::vector<uint8_t> meta(kMetaSize, 0);
    put<uint64_t>(meta, kMetaGridSize, g.buffer.size());
    // File size equals grid size because the buffer is stored as it is, even when a codec is
    // named; the codec fields only label it.
    put<uint64_t>(meta, kMetaFileSize, g.buffer.size());
    put<uint64_t>(meta, kMetaVoxelCount, g.voxelCount);
    if (g.buffer.size() > kGridType) put<uint32_t>(meta, kMetaGridType, get<uint32_t>(g.buffer, kGridType));
    // The count includes the terminating zero pushed below, so "density" gives 8.
    put<uint32_t>(meta, kMetaNameSize, uint32_t(g.name.size() + 1));
    put<uint16_t>(meta, kMetaCodec, g.codec);
    put<uint32_t>(meta, kMetaVersion, version);
    out.insert(out.end(), meta.begin(), meta.end());
    out.insert(out.end(), g.name.begin(), g.name.end());
    out.push_back(0);
  }
  for (const FileGrid& g : grids) out.insert(out.end(), g.buffer.begin(), g.buffer.end());
  return out;
}

// Only the magic is passed on, so each segment header says codec 0 even if the grid's own record
// names another codec.
std::vector<uint8_t> segmentPerGrid(const std::vector<FileGrid>& grids, uint64_t magic) {
  std::vector<uint8_t> out;
  for (const FileGrid& g : grids) {
    const std::vector<uint8_t> s = segment({g}, magic);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// Rounds down to whole words: 10 bytes give 2 words and the last 2 bytes are dropped.
std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

std::vector<uint8_t> toBytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b(words.size() * 4);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // Truncation lets tests reuse one path without a longer earlier file leaving its tail behind. A
  // failed open also leaves the stream failed, so the check after the write reports it too.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

} // namespace nvdbw
