// The structural check of one grid buffer: header size, root reached inside the buffer, and
// every node offset within it, before anything reads the grid's values.
#include "src/ae/vdb/nanovdb_bytes.h"

namespace nvdb_detail {

using namespace nvdb_layout;

bool hasFloatNodes(uint32_t gridType) {
  return gridType == kTypeFloat || gridType == kTypeFp4 || gridType == kTypeFp8 ||
         gridType == kTypeFp16 || gridType == kTypeFpN;
}

uint64_t leafSizeOfType(uint32_t gridType) {
  switch (gridType) {
  case kTypeFloat: return kLeafFloatSize;
  case kTypeFp16: return kLeafFp16Size;
  case kTypeFp8: return kLeafFp8Size;
  case kTypeFp4: return kLeafFp4Size;
  default: return 0; // FpN leaves vary in size; other types are not laid out here
  }
}

uint64_t rootStart(const uint8_t* p, uint64_t size) {
  if (size < kGridAndTreeSize) return 0;
  const BufferScope grid(p, size);
  uint64_t root = 0;
  if (!childAt(kTree, rd<int64_t>(p, kTreeRootOffsetAbs), kRootHeaderMin, size, root)) return 0;
  return root;
}

const char* checkGridBuffer(const uint8_t* p, uint64_t size) {
  static const char* const kBadHeader = "bad grid header";
  static const char* const kBadOffsets = "node offsets outside grid";
  if (size < kGridAndTreeSize) return kBadHeader;
  const BufferScope grid(p, size);
  const uint64_t own = rd<uint64_t>(p, kGridSize);
  if (own < kGridAndTreeSize || own > size) return kBadHeader;

  const uint32_t type = rd<uint32_t>(p, kGridType);
  const bool floatNodes = hasFloatNodes(type);
  const uint64_t root = rootStart(p, own);
  if (root == 0) return kBadOffsets;
  const uint64_t tiles = rd<uint32_t>(p, root + kRootTableSize);
  const uint64_t header = floatNodes ? kRootHeaderSize : kRootHeaderMin;
  if (!rangeFits(root, header, own) || !rangeFits(root + header, tiles * kRootTileSize, own))
    return kBadOffsets;

  // Leaf, lower and upper node arrays: each must start (and, where its node size is known, end)
  // inside the grid.
  const uint64_t nodeSize[3] = {floatNodes ? leafSizeOfType(type) : 0, floatNodes ? kLowerSize : 0,
                                floatNodes ? kUpperSize : 0};
  for (int level = 0; level < 3; ++level) {
    const uint64_t count = rd<uint32_t>(p, kTree + kTreeNodeCount + 4 * level);
    if (count == 0) continue;
    const int64_t off = rd<int64_t>(p, kTree + kTreeNodeOffset + 8 * level);
    uint64_t start = 0;
    const uint64_t span = nodeSize[level] ? count * nodeSize[level] : 1;
    if (!childAt(kTree, off, span, own, start)) return kBadOffsets;
  }
  return nullptr;
}

} // namespace nvdb_detail
