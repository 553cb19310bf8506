#pragma once
// A small writer of NanoVDB grid buffers and ".nvdb" files for the reader's tests: sparse trees
// of f32 or 16-bit quantised leaves, laid out breadth first as the format's own tools do, and
// files of one or more segments.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "solver/emitters/NanoVdbLayout.h"

namespace nvdbw {

struct Voxel {
  int32_t x, y, z;
  float value;
};

struct GridSpec {
  std::string name = "density";
  uint32_t type = nvdb_layout::kTypeFloat; // kTypeFloat or kTypeFp16
  std::vector<Voxel> voxels;
  double mat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // index -> world, row-major
  double vec[3] = {0, 0, 0};
};

// A complete, sound grid buffer.
std::vector<uint8_t> buildGrid(const GridSpec& spec);

// A grid of root value tiles only (no nodes below the root): tile i covers the upper-node region
// at (4096·x, 4096·y, 4096·z) of its key and holds `value`, active when `active`. The root box is
// `lo`..`hi` as given (it may be empty or far larger than the tiles).
struct ValueTile {
  int32_t x, y, z; // in upper-node units
  float value;
  bool active = true;
};
std::vector<uint8_t> tileGrid(const std::vector<ValueTile>& tiles, const int32_t lo[3], const int32_t hi[3]);

// One grid as a file stores it.
struct FileGrid {
  std::string name;
  std::vector<uint8_t> buffer;
  uint64_t voxelCount = 0;
  uint16_t codec = 0;
};
FileGrid fileGrid(const GridSpec& spec);
// A grid of `n` voxels along x from the origin, all of value `v`.
FileGrid simpleGrid(const std::string& name, int n = 4, float v = 1.0f);

// One segment: header, metadata and names, then the grid buffers.
std::vector<uint8_t> segment(const std::vector<FileGrid>& grids, uint64_t magic = nvdb_layout::kMagicFile,
                             uint16_t codec = 0, uint32_t version = nvdb_layout::kWriteVersion);
// One segment per grid, back to back, as the format's tools write several grids.
std::vector<uint8_t> segmentPerGrid(const std::vector<FileGrid>& grids, uint64_t magic = nvdb_layout::kMagicFile);

std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> toBytes(const std::vector<uint32_t>& words);
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

template <typename T>
T get(const std::vector<uint8_t>& b, uint64_t off) {
  T v;
  __builtin_memcpy(&v, b.data() + off, sizeof(T));
  return v;
}
template <typename T>
void put(std::vector<uint8_t>& b, uint64_t off, T v) {
  __builtin_memcpy(b.data() + off, &v, sizeof(T));
}

} // namespace nvdbw
