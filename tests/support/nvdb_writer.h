#pragma once
// The tests' one writer of NanoVDB grid buffers and ".nvdb" files: sparse trees of f32, 16-bit
// quantised, half, RGBA8 or Vec3f leaves, laid out breadth first as the format's own tools do;
// grids of root tiles alone; files of one or more segments. What it writes reads as sound: a
// test that wants a damaged grid damages the bytes afterwards (put, or the words it hands on).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "solver/sparse/NanoVdbLayout.h"

namespace nvdbw {

// One active voxel. Float, quantised and half grids store `value`; RGBA8 grids store `colour`
// (red in the low byte), Vec3f grids `vector`.
struct Voxel {
  int32_t x, y, z;
  float value = 0;
  uint32_t colour = 0;
  std::array<float, 3> vector{};
};

struct GridSpec {
  std::string name = "density";
  uint32_t type = nvdb_layout::kTypeFloat;  // kTypeFloat, kTypeFp16, kTypeHalf, kTypeRgba8 or kTypeVec3f
  std::vector<Voxel> voxels;
  double mat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // index -> world, row-major
  double vec[3] = {0, 0, 0};
  float background = 0;
  // The root's index box, min xyz then max xyz (inclusive); the voxels' box when not given.
  std::optional<std::array<int32_t, 6>> rootBox;
  // Each leaf's box: that of its active voxels, as the format's tools write it (the emitter
  // allocates the blocks it touches), or, when false, the leaf's origin with no extent, which the
  // volume-file tests were written against (their allocation covers the origins' blocks only).
  bool activeLeafBoxes = false;
};

// The 512 voxels of the leaf at `origin` (multiples of 8), each as `at(i, j, k)` gives it for its
// slot inside the leaf (the position it returns is replaced).
std::vector<Voxel> fullLeaf(const std::array<int32_t, 3>& origin, const std::function<Voxel(int, int, int)>& at);

// Where buildGrid puts the root node: right after the grid and tree headers.
inline constexpr uint64_t kRootAt = nvdb_layout::kGridAndTreeSize;

// A complete, sound grid buffer.
std::vector<uint8_t> buildGrid(const GridSpec& spec);

// A grid of root value tiles only (no nodes below the root): tile i covers the upper-node region
// at (4096·x, 4096·y, 4096·z) of its key and holds `value`, active when `active`. The root box is
// `lo`..`hi` as given (it may be empty or far larger than the tiles).
struct ValueTile {
  int32_t x, y, z;  // in upper-node units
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

}  // namespace nvdbw
