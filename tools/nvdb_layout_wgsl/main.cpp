// Build step: prints the NanoVDB layout constants of solver/sparse/NanoVdbLayout.h as WGSL, so
// that the emitter's kernels read grids with the same numbers as its CPU side and the reader.
// Usage: velmoran_nvdb_layout_wgsl <output.wgsl>
#include "solver/sparse/NanoVdbLayout.h"

#include <cstdio>
#include <string>

using namespace nvdb_layout;

namespace {

void scalar(std::string& out, const char* name, uint64_t value) {
  out += "const " + std::string(name) + ": u32 = " + std::to_string(value) + "u;\n";
}

template <class F>
void perType(std::string& out, const char* name, F field) {
  out += "const " + std::string(name) + " = array<u32, " + std::to_string(kGridTypeCount) + ">(";
  for (uint32_t t = 0; t < kGridTypeCount; ++t) {
    out += (t ? ", " : "") + std::to_string(uint64_t(field(nodeLayout(t)))) + "u";
  }
  out += ");\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.wgsl>\n", argv[0]);
    return 2;
  }
  std::string out = "// NanoVdbLayout: generated from solver/sparse/NanoVdbLayout.h; do not edit.\n";
  scalar(out, "NVDB_GRID_MAGIC_WORD1", kMagicLegacy >> 32);
  scalar(out, "NVDB_GRID_VERSION", kGridVersion);
  scalar(out, "NVDB_GRID_SIZE", kGridSize);
  scalar(out, "NVDB_MAP_MAT_F", kMapMatF);
  scalar(out, "NVDB_MAP_INV_MAT_F", kMapInvMatF);
  scalar(out, "NVDB_MAP_VEC_F", kMapVecF);
  scalar(out, "NVDB_GRID_TYPE", kGridType);
  scalar(out, "NVDB_GRID_HEADER_SIZE", kGridHeaderSize);
  scalar(out, "NVDB_TREE_ROOT_OFFSET", kTreeRootOffsetAbs);
  scalar(out, "NVDB_ROOT_BBOX_MIN", kRootBBox);
  scalar(out, "NVDB_ROOT_BBOX_MAX", kRootBBox + 12);
  scalar(out, "NVDB_ROOT_TILE_COUNT", kRootTableSize);
  scalar(out, "NVDB_TILE_KEY", kTileKey);
  scalar(out, "NVDB_TILE_CHILD", kTileChild);
  scalar(out, "NVDB_UPPER_VALUE_MASK", internalValueMask(kUpperLog2));
  scalar(out, "NVDB_UPPER_CHILD_MASK", internalChildMask(kUpperLog2));
  scalar(out, "NVDB_LOWER_VALUE_MASK", internalValueMask(kLowerLog2));
  scalar(out, "NVDB_LOWER_CHILD_MASK", internalChildMask(kLowerLog2));
  scalar(out, "NVDB_LEAF_FLAGS_WORD", kLeafBBoxDif);
  scalar(out, "NVDB_LEAF_QUANT_MINIMUM", kLeafQuantMinimum);
  scalar(out, "NVDB_LEAF_QUANT_QUANTUM", kLeafQuantQuantum);
  scalar(out, "NVDB_UPPER_TOTAL", kUpperTotal);
  scalar(out, "NVDB_LOWER_TOTAL", kLowerTotal);
  scalar(out, "NVDB_FPN_FLAGS_SHIFT", kFpNFlagsShift);
  scalar(out, "NVDB_TYPE_FLOAT", kTypeFloat);
  scalar(out, "NVDB_TYPE_VEC3F", kTypeVec3f);
  scalar(out, "NVDB_TYPE_RGBA8", kTypeRgba8);
  scalar(out, "NVDB_TYPE_FP4", kTypeFp4);
  scalar(out, "NVDB_TYPE_FP8", kTypeFp8);
  scalar(out, "NVDB_TYPE_FP16", kTypeFp16);
  scalar(out, "NVDB_TYPE_FPN", kTypeFpN);
  scalar(out, "NVDB_TYPE_VEC4F", kTypeVec4f);
  scalar(out, "NVDB_GRID_TYPE_COUNT", kGridTypeCount);
  perType(out, "NVDB_SUPPORTED", [](const NodeLayout& l) { return l.supported ? 1u : 0u; });
  perType(out, "NVDB_ROOT_BACKGROUND", [](const NodeLayout& l) { return l.rootBackground; });
  perType(out, "NVDB_ROOT_HEADER_SIZE", [](const NodeLayout& l) { return l.rootHeaderSize; });
  perType(out, "NVDB_ROOT_TILE_VALUE", [](const NodeLayout& l) { return l.rootTileValue; });
  perType(out, "NVDB_ROOT_TILE_SIZE", [](const NodeLayout& l) { return l.rootTileSize; });
  perType(out, "NVDB_UPPER_TABLE", [](const NodeLayout& l) { return l.upperTable; });
  perType(out, "NVDB_LOWER_TABLE", [](const NodeLayout& l) { return l.lowerTable; });
  perType(out, "NVDB_INTERNAL_ENTRY_SIZE", [](const NodeLayout& l) { return l.internalEntrySize; });
  perType(out, "NVDB_LEAF_VALUES", [](const NodeLayout& l) { return l.leafValues; });
  perType(out, "NVDB_LEAF_VALUE_SIZE", [](const NodeLayout& l) { return l.leafValueSize; });
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
