#pragma once
// The plug-in's own reader of NanoVDB volume files (".nvdb" containers and raw grid buffers).
// A load keeps the chosen density, temperature and flame-mask grids as the raw words of their
// grid buffers, which the GPU emitter reads as they are; only headers are interpreted.
// Diagnostics ("[nvdb] ", "[nvdb-loader] ") go through the plug-in's logger.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The reader's working record of one grid's metadata.
struct GridMeta {
  uint64_t gridSize = 0;
  uint64_t voxelCount = 0;
  uint16_t codec = 0;
  char name[64] = {};
};

// What one load produced; callers make a fresh one for every load.
struct NanoVdbGrid {
  std::vector<uint32_t> densityWords;
  std::string path;
  std::string densityName;
  bool loaded = false;
  std::vector<uint32_t> temperatureWords;
  std::string temperatureName;
  bool hasTemperature = false;
  std::vector<uint32_t> flamesWords;
  std::string flamesName;
  bool hasFlames = false;
};

// Loads `path` into `out`. `msg` (may be null) is emptied first and always receives a one-line
// status. True only when a density grid was loaded.
bool nanovdb_load(const char* path, NanoVdbGrid& out, char* msg = nullptr, std::size_t msgSize = 0);

bool name_matches_smoke(const char* name);
int name_score_temperature(const char* name);

// Outcome of the value-range diagnostic of one grid buffer.
struct GridValueRange {
  bool measured = false; // false: not a grid, or not a 32-bit float grid
  uint32_t gridType = 0;
  float minimum = 0, maximum = 0, mean = 0;
  int active = 0, inactive = 0, stride = 0;
  int badOffsets = 0;     // samples whose descent met a node offset outside the buffer
  bool truncated = false; // the lattice was cut short to bound the work
};

// Samples the grid's index box on a lattice, walking the tree, and prints the value range of
// the active voxels; `scaleName` is the parameter the hint line suggests raising.
GridValueRange dump_grid_value_range(const std::vector<uint32_t>& words, const char* label,
                                     const char* scaleName);

// The values of a float grid at world points, each from the voxel nearest the point (through
// the grid's inverse map); 0 where no active voxel is. Empty when the words hold no sound float
// grid.
std::vector<float> sample_grid_at_world(const std::vector<uint32_t>& words,
                                        const std::vector<std::array<float, 3>>& points);
// The diagnostic for the density grid and, when present, the temperature grid.
void nanovdb_dump_density_range(const NanoVdbGrid& grid);
