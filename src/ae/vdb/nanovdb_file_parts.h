#pragma once
// The container side of the NanoVDB reader: what kind of file a buffer holds, and the walk over
// its segments. Internal to the reader sources.
#include <cstdint>
#include <string>
#include <vector>

#include "src/ae/vdb/nanovdb_reader.h"

namespace nvdb_detail {

// One grid of a container: its metadata and where its buffer lies in the file.
struct GridSlot {
  GridMeta meta;
  uint64_t offset = 0;
};

enum class FileKind { Container, RawGrid, OpenVdb, Unknown };

// Tells a container from a raw grid buffer, an OpenVDB file and anything else. Files of older
// releases begin their segments with the same "NanoVDB0" bytes as older grid buffers; such a
// header is told apart by its fields and by a grid magic exactly where its first grid must begin.
FileKind classifyFile(const uint8_t* d, uint64_t size);

// Reads every segment of a container, one after another, into `slots` (file order, so grid
// indices count across segments). False with the status text on the first fault.
bool readSegments(const uint8_t* d, uint64_t size, const char* path, std::vector<GridSlot>& slots,
                  std::string& status);

// A copy of a name from a file with control characters replaced, for printing.
std::string printable(const char* s);

} // namespace nvdb_detail
