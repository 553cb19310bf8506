#pragma once
// Numbered series of NanoVDB files (smoke_0001.nvdb, smoke_0002.nvdb, ...) played as one
// animated volume.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/ae/vdb/nanovdb_reader.h"

struct NanoVdbSequenceEntry {
  int32_t frame = 0;
  std::string path;
};

struct NanoVdbSequence {
  std::vector<NanoVdbSequenceEntry> entries; // by frame, ties by file name
  std::string prefix;
  std::string extension;
  int32_t digits = 0;
};

// The series `path` belongs to; empty unless at least two files of it exist.
NanoVdbSequence nanovdb_detect_sequence(const std::string& path);

// Loads entry `index` of the series; "seq idx oob" for an index past the end.
bool nanovdb_load_sequence_frame(const NanoVdbSequence& seq, std::size_t index, NanoVdbGrid& out,
                                 char* msg, std::size_t msgSize);
