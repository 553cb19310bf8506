// The tests' NanoVDB writer: sparse trees by the node layout of their grid type, grids of root
// tiles, file segments.
#include "tests/support/nvdb_writer.h"

#include <algorithm>
#include <array>
#include <bit>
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

// Clears the low `total` bits of each coordinate, giving the lowest corner of the node that holds
// it. On two's complement this rounds down for negative values too: with total 3, 13 becomes 8 and
// -1 becomes -8.
Coord originOf(const Coord& c, uint32_t total) {
  const int32_t mask = ~int32_t((1u << total) - 1u);
  return {c[0] & mask, c[1] & mask, c[2] & mask};
}

// The index box of what a node holds (inverted while empty).
struct Box {
  Coord lo{INT_MAX, INT_MAX, INT_MAX}, hi{INT_MIN, INT_MIN, INT_MIN};
  // The first coordinate replaces both inverted corners, so no separate empty flag is needed. Both
  // corners are inclusive.
  void add(const Coord& c) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
  }
};

// The nodes of one tree level in sorted order: their index in the level and their box.
struct Node {
  // Set only once all voxels are grouped, by walking the map in key order; a node's byte position
  // is its level's start plus this index times the node size.
  int index = 0;
  Box box;
};
using Level = std::map<Coord, Node>;

// Inverts a row-major 3 x 3 matrix as its adjugate over the determinant. `inv` must not overlap
// `m`, which is still read while `inv` is being written. Only a determinant of exactly zero is
// refused.
void invert(const double* m, double* inv) {
  const double det =
      m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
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

// IEEE half of a float, rounded to nearest; values below the half range flush to zero.
uint16_t toHalf(float f) {
  const uint32_t u = std::bit_cast<uint32_t>(f);
  const uint32_t sign = (u >> 16) & 0x8000u;
  if (std::isnan(f)) return uint16_t(sign | 0x7e00u);
  const float a = std::fabs(f);
  // 65520 lies halfway between 65504, the largest finite half, and 65536, so values from there on
  // round to infinity.
  if (a >= 65520.0f) return uint16_t(sign | 0x7c00u);
  // The bound is 2^-14, the smallest normal half; no subnormal halves are written, and the sign of
  // a flushed value is kept.
  if (a < 6.103515625e-05f) return uint16_t(sign);
  int e = 0;
  const float m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
  // For 1.5, frexp gives m = 0.75 and e = 1, so the mantissa is 512, the biased exponent is 15 and
  // the result 0x3e00. If the mantissa rounds up to 1024, the addition below raises the exponent
  // by one and leaves a zero mantissa. Ties round away from zero, not to even.
  const uint32_t mantissa = uint32_t(std::lround((m * 2.0f - 1.0f) * 1024.0f));
  return uint16_t(sign | ((uint32_t(e + 14) << 10) + mantissa));  // a carry into the exponent is right
}

// `mask` is the byte offset of the bit mask in `b`. Bits count from the lowest bit of each byte,
// which matches little-endian mask words: n = 10 sets bit 2 of the second byte.
void setBit(std::vector<uint8_t>& b, uint64_t mask, uint32_t n) { b[mask + n / 8] |= uint8_t(1u << (n % 8)); }

// Takes 24 bytes: the three lower coordinates, then the three upper ones from byte 12.
void writeBox(std::vector<uint8_t>& b, uint64_t at, const Coord& lo, const Coord& hi) {
  for (int a = 0; a < 3; ++a) {
    put<int32_t>(b, at + 4 * a, lo[a]);
    put<int32_t>(b, at + 12 + 4 * a, hi[a]);
  }
}

// Both precisions of the map, and the voxel size as the length of each index axis in the world.
void writeMap(std::vector<uint8_t>& b, const GridSpec& s) {
  double inv[9];
  // The inverse is worked out once in double and then narrowed, so the float copy does not gather
  // its own rounding errors. A singular matrix throws here and ends the whole build.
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
    // Entries i, 3 + i and 6 + i form column i of the row-major matrix, the world step for one
    // step along index axis i. A column of (0, 3, 4) gives a voxel size of 5.
    put<double>(b, kGridVoxelSize + 8 * i, std::hypot(s.mat[i], s.mat[3 + i], s.mat[6 + i]));
  }
  put<float>(b, kMapTaperF, 1.0f);
  put<double>(b, kMapTaperD, 1.0);
}

// Stores one voxel in the leaf's value table for the types that keep plain values. 16-bit
// quantised leaves don't come through here, because their codes need the leaf's minimum and
// quantum.
void writeLeafValue(std::vector<uint8_t>& b, uint64_t at, const NodeLayout& l, uint32_t type, uint32_t n,
                    const Voxel& v) {
  const uint64_t value = at + l.leafValues + n * l.leafValueSize;
  switch (type) {
    case kTypeFloat: put<float>(b, value, v.value); break;
    case kTypeHalf: put<uint16_t>(b, value, toHalf(v.value)); break;
    case kTypeRgba8: put<uint32_t>(b, value, v.colour); break;
    case kTypeVec3f:
      for (int a = 0; a < 3; ++a) put<float>(b, value + 4 * a, v.vector[a]);
      break;
  }
}

// A leaf's voxels, its box (see GridSpec::activeLeafBoxes) and its statistics: f32 minimum and
// maximum, or the minimum and quantum of its 16-bit codes.
void writeLeaf(std::vector<uint8_t>& b, uint64_t at, const GridSpec& spec, const Coord& origin,
               const std::vector<Voxel>& vox) {
  const uint32_t type = spec.type;
  const NodeLayout l = nodeLayout(type);
  // The range is taken from the scalar `value` whatever the type, but it is stored only for float
  // and quantised leaves. Callers pass at least one voxel, so the infinities are replaced.
  float mn = INFINITY, mx = -INFINITY;
  Box box;
  for (const Voxel& v : vox) {
    mn = std::min(mn, v.value);
    mx = std::max(mx, v.value);
    box.add({v.x, v.y, v.z});
  }
  for (int a = 0; a < 3; ++a) {
    // With active boxes the leaf stores its lowest voxel and the extent to its highest, which fits
    // a byte because a leaf spans 8 voxels per axis. Voxels at x = 10 and 13 give a minimum of 10
    // and a difference of 3. Otherwise the box is just the origin with zero extent.
    put<int32_t>(b, at + kLeafBBoxMin + 4 * a, spec.activeLeafBoxes ? box.lo[a] : origin[a]);
    b[at + kLeafBBoxDif + a] = spec.activeLeafBoxes ? uint8_t(box.hi[a] - box.lo[a]) : uint8_t(0);
  }
  // Spreads the leaf's range over the codes 0 to 65535: with values from 1 to 3, 1 becomes code 0
  // and 3 becomes 65535. A leaf of equal values gets quantum 1, which avoids a division by zero
  // and makes every code 0.
  const float quantum = mx > mn ? (mx - mn) / 65535.0f : 1.0f;
  for (const Voxel& v : vox) {
    const uint32_t n = leafIndex(v.x, v.y, v.z);
    setBit(b, at + kLeafValueMask, n);
    if (type == kTypeFp16)
      put<uint16_t>(b, at + kLeafValues + 2 * n, uint16_t(std::lround((v.value - mn) / quantum)));
    else
      writeLeafValue(b, at, l, type, n, v);
  }
  if (type == kTypeFp16) {
    put<float>(b, at + kLeafQuantMinimum, mn);
    put<float>(b, at + kLeafQuantQuantum, quantum);
  } else if (type == kTypeFloat) {
    put<float>(b, at + l.leafMinimum, mn);
    put<float>(b, at + l.leafMaximum, mx);
  }
}

// `b` must already have its final size, since that size is recorded as the grid's. `starts` runs
// leaf, lower, upper, root, and `counts` has the same order without the root.
void writeHeaders(std::vector<uint8_t>& b, const GridSpec& spec, const uint64_t starts[4], const uint64_t counts[3]) {
  put<uint64_t>(b, kGridMagic, kMagicGrid);
  put<uint32_t>(b, kGridVersion, kWriteVersion);
  put<uint32_t>(b, kGridCount, 1);
  put<uint64_t>(b, kGridSize, b.size());
  // Copies at most one byte less than the field holds, so a longer name is cut and the zero-filled
  // buffer still ends it.
  std::memcpy(b.data() + kGridName, spec.name.data(), std::min<std::size_t>(spec.name.size(), kGridNameBytes - 1));
  writeMap(b, spec);
  put<uint32_t>(b, kGridClass, kClassFogVolume);
  put<uint32_t>(b, kGridType, spec.type);
  // Node offsets are relative to the tree, not to the start of the grid.
  for (uint32_t l = 0; l < 4; ++l) put<int64_t>(b, kTree + treeNodeOffset(l), int64_t(starts[l] - kTree));
  for (uint32_t l = 0; l < 3; ++l) put<uint32_t>(b, kTree + treeNodeCount(l), uint32_t(counts[l]));
  put<uint64_t>(b, kTree + kTreeVoxelCount, spec.voxels.size());
}

// Links the nodes of `children` into their parents of the level above: child mask and table.
void linkChildren(std::vector<uint8_t>& b, const Level& children, uint64_t child0, uint64_t childSize,
                  const Level& parents, uint64_t parent0, uint64_t parentSize, uint32_t parentLog2,
                  uint32_t parentTotal, uint64_t table, uint64_t entrySize) {
  for (const auto& [o, child] : children) {
    const uint64_t node = child0 + uint64_t(child.index) * childSize;
    // Masking a child's origin with the parent's larger total gives the parent's key, because the
    // parent clears all the bits the child cleared and more. The lookup throws if that parent is
    // not in the map; buildGrid enters every voxel at each level, so it is there.
    const uint64_t parent = parent0 + uint64_t(parents.at(originOf(o, parentTotal)).index) * parentSize;
    // The last argument, parentTotal - parentLog2, is the number of coordinate bits one child
    // covers; the parentLog2 bits above them pick the slot on each axis.
    const uint32_t n = childIndex(o[0], o[1], o[2], parentLog2, parentTotal - parentLog2);
    setBit(b, parent + internalChildMask(parentLog2), n);
    // The table holds the distance in bytes from the parent node itself, not from the table or the
    // grid. It is positive, since each level is stored after its parents.
    put<int64_t>(b, parent + table + n * entrySize, int64_t(node - parent));
  }
}

}  // namespace

// Calls `at` with local coordinates for all 512 voxels, z fastest, then overwrites whatever
// position it returned. The origin should be a multiple of 8 on each axis, or the voxels spread
// over several leaves.
std::vector<Voxel> fullLeaf(const std::array<int32_t, 3>& origin, const std::function<Voxel(int, int, int)>& at) {
  std::vector<Voxel> out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 8; ++k) {
        Voxel v = at(i, j, k);
        v.x = origin[0] + i;
        v.y = origin[1] + j;
        v.z = origin[2] + k;
        out.push_back(v);
      }
  return out;
}

// Builds the grid in two passes: it groups the voxels by node at each level, which fixes the
// counts and so every byte offset, then fills a zeroed buffer of exactly that size. What is never
// written, such as an inactive voxel's value or an empty child slot, stays zero.
std::vector<uint8_t> buildGrid(const GridSpec& spec) {
  const uint32_t t = spec.type;
  if (t != kTypeFloat && t != kTypeFp16 && t != kTypeHalf && t != kTypeRgba8 && t != kTypeVec3f)
    throw std::runtime_error("unsupported type");
  const NodeLayout l = nodeLayout(t);
  // Nodes of each level in sorted order; the tree is stored breadth first.
  std::map<Coord, std::vector<Voxel>> leaves;
  Level lowers, uppers;
  Box all;
  for (const Voxel& v : spec.voxels) {
    const Coord c{v.x, v.y, v.z};
    // Voxels keep their input order within a leaf, so if two share a coordinate the later one's
    // value ends up in the table.
    leaves[originOf(c, kLeafTotal)].push_back(v);
    lowers[originOf(c, kLowerTotal)].box.add(c);
    uppers[originOf(c, kUpperTotal)].box.add(c);
    all.add(c);
  }
  for (Level* level : {&lowers, &uppers}) {
    int i = 0;
    for (auto& [o, node] : *level) node.index = i++;
  }
  // The leaves again as a Level, because linkChildren needs indices while `leaves` holds the
  // voxels. Both maps have the same keys and so the same order.
  Level leafLevel;
  int leafCount = 0;
  for (const auto& [o, _] : leaves) leafLevel[o].index = leafCount++;

  // The root and its tiles come first, then all upper nodes, all lower nodes and all leaves, each
  // level packed without gaps. These offsets must agree with the sizes used in the loops below,
  // which work out each node's position afresh.
  const uint64_t root = kRootAt;
  const uint64_t upper0 = root + l.rootHeaderSize + uppers.size() * l.rootTileSize;
  const uint64_t lower0 = upper0 + uppers.size() * l.upperSize;
  const uint64_t leaf0 = lower0 + lowers.size() * l.lowerSize;
  std::vector<uint8_t> b(leaf0 + leaves.size() * l.leafSize, 0);
  const uint64_t starts[4] = {leaf0, lower0, upper0, root};
  const uint64_t counts[3] = {leaves.size(), lowers.size(), uppers.size()};
  writeHeaders(b, spec, starts, counts);

  // Root and its tiles, one per upper node.
  const std::array<int32_t, 6> rootBox =
      spec.rootBox.value_or(std::array<int32_t, 6>{all.lo[0], all.lo[1], all.lo[2], all.hi[0], all.hi[1], all.hi[2]});
  // A box given in the spec replaces the computed one, even if it does not match the voxels. With
  // neither a given box nor voxels, the inverted empty box is written.
  writeBox(b, root + kRootBBox, {rootBox[0], rootBox[1], rootBox[2]}, {rootBox[3], rootBox[4], rootBox[5]});
  put<uint32_t>(b, root + kRootTableSize, uint32_t(uppers.size()));
  put<float>(b, root + l.rootBackground, spec.background);
  for (const auto& [o, node] : uppers) {
    const uint64_t tile = root + l.rootHeaderSize + uint64_t(node.index) * l.rootTileSize;
    const uint64_t at = upper0 + uint64_t(node.index) * l.upperSize;
    put<uint64_t>(b, tile + kTileKey, rootKey(o[0], o[1], o[2]));
    // The child offset counts from the root node, not from the tile that holds it.
    put<int64_t>(b, tile + kTileChild, int64_t(at - root));
    writeBox(b, at + kInternalBBox, node.box.lo, node.box.hi);
  }
  for (const auto& [o, node] : lowers)
    writeBox(b, lower0 + uint64_t(node.index) * l.lowerSize + kInternalBBox, node.box.lo, node.box.hi);
  // The lower nodes are hung into the upper ones first, then the leaves into the lower ones; the
  // upper nodes are already reached through the root's tiles.
  linkChildren(b, lowers, lower0, l.lowerSize, uppers, upper0, l.upperSize, kUpperLog2, kUpperTotal, l.upperTable,
               l.internalEntrySize);
  linkChildren(b, leafLevel, leaf0, l.leafSize, lowers, lower0, l.lowerSize, kLowerLog2, kLowerTotal, l.lowerTable,
               l.internalEntrySize);
  for (const auto& [o, vox] : leaves) writeLeaf(b, leaf0 + uint64_t(leafLevel.at(o).index) * l.leafSize, spec, o, vox);
  return b;
}

// Builds a float grid with no nodes below the root, where each tile gives one value to its whole
// region. The caller supplies the box, which is not checked against the tiles.
std::vector<uint8_t> tileGrid(const std::vector<ValueTile>& tiles, const int32_t lo[3], const int32_t hi[3]) {
  const uint64_t root = kGridAndTreeSize;
  const uint64_t total = align32(root + kRootHeaderSize + tiles.size() * kRootTileSize);
  std::vector<uint8_t> b(total, 0);
  put<uint64_t>(b, kGridMagic, kMagicGrid);
  put<uint32_t>(b, kGridVersion, kWriteVersion);
  put<uint32_t>(b, kGridCount, 1);
  put<uint64_t>(b, kGridSize, total);
  // Only the map of this default spec is used; its name, type and voxels never reach the buffer.
  GridSpec identity;
  writeMap(b, identity);
  put<uint32_t>(b, kGridClass, kClassFogVolume);
  put<uint32_t>(b, kGridType, kTypeFloat);
  // Byte 24 is the fourth 8-byte offset, the root's. The three before it, and the node counts,
  // stay zero because there are no lower levels.
  put<int64_t>(b, kTree + kTreeNodeOffset + 24, int64_t(root - kTree));
  writeBox(b, root + kRootBBox, Coord{lo[0], lo[1], lo[2]}, Coord{hi[0], hi[1], hi[2]});
  put<uint32_t>(b, root + kRootTableSize, uint32_t(tiles.size()));
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const ValueTile& t = tiles[i];
    const uint64_t at = root + kRootHeaderSize + i * kRootTileSize;
    // Tile positions count whole root tiles, so they are scaled to voxel coordinates before the
    // key is made. Multiplying also handles negative positions. The child offset is left at zero,
    // which marks a value tile.
    put<uint64_t>(b, at + kTileKey,
                  rootKey(t.x * (1 << kUpperTotal), t.y * (1 << kUpperTotal), t.z * (1 << kUpperTotal)));
    put<uint32_t>(b, at + kTileState, t.active ? 1u : 0u);
    put<float>(b, at + kTileValue, t.value);
  }
  return b;
}

FileGrid fileGrid(const GridSpec& spec) { return {spec.name, buildGrid(spec), spec.voxels.size(), 0}; }

// Lays n voxels of equal value along x from the origin. Up to 8 fit in one leaf; n = 9 starts a
// second at x = 8.
FileGrid simpleGrid(const std::string& name, int n, float v) {
  GridSpec s;
  s.name = name;
  for (int x = 0; x < n; ++x) s.voxels.push_back({x, 0, 0, v});
  return fileGrid(s);
}

// Writes the header, then a metadata record and name for each grid, and only then all grid buffers
// in the same order, so a reader must get through every record before the first buffer. The codecs
// are only recorded: the buffers are stored as given, which is why both sizes in a record are
// equal.
std::vector<uint8_t> segment(const std::vector<FileGrid>& grids, uint64_t magic, uint16_t codec, uint32_t version) {
  std::vector<uint8_t> out(kFileHeaderSize, 0);
  put<uint64_t>(out, kFileMagic, magic);
  put<uint32_t>(out, kFileVersion, version);
  put<uint16_t>(out, kFileGridCount, uint16_t(grids.size()));
  put<uint16_t>(out, kFileCodec, codec);
  for (const FileGrid& g : grids) {
    std::vector<uint8_t> meta(kMetaSize, 0);
    put<uint64_t>(meta, kMetaGridSize, g.buffer.size());
    put<uint64_t>(meta, kMetaFileSize, g.buffer.size());
    put<uint64_t>(meta, kMetaVoxelCount, g.voxelCount);
    if (g.buffer.size() > kGridType) put<uint32_t>(meta, kMetaGridType, get<uint32_t>(g.buffer, kGridType));
    // The length includes the terminating zero appended after the name.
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

// Gives each grid its own header and joins the segments end to end, so a reader finds the next
// header right after a grid's buffer. An empty list gives no bytes at all, whereas `segment` would
// still write a header.
std::vector<uint8_t> segmentPerGrid(const std::vector<FileGrid>& grids, uint64_t magic) {
  std::vector<uint8_t> out;
  for (const FileGrid& g : grids) {
    const std::vector<uint8_t> s = segment({g}, magic);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// Reinterprets the bytes in the host's byte order and drops an incomplete last word: 10 bytes give
// 2 words.
std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

// Undoes toWords for lengths that are a multiple of four.
std::vector<uint8_t> toBytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b(words.size() * 4);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Catches a failed open as well, since writing to a stream with no open file sets its failure
  // state.
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace nvdbw
