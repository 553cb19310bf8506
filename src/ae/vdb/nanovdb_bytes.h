#pragma once
// Bounds-checked little-endian access to NanoVDB buffers, and the structural check that every
// grid passes before the reader hands it on. Internal to the NanoVDB reader sources.
#include <bit>
#include <cstdint>
#include <cstring>

#include "solver/sparse/NanoVdbLayout.h"

static_assert(std::endian::native == std::endian::little, "the NanoVDB buffers are read in place");

namespace nvdb_detail {

// True when [off, off + len) lies inside a buffer of `size` bytes, without overflow.
inline bool rangeFits(uint64_t off, uint64_t len, uint64_t size) { return off <= size && len <= size - off; }

// The buffer a step of the reader works on, for the calling thread: every rd and wr falls
// inside the innermost scope, or is refused (a read gives zero, a write is dropped) and
// counted. The reader checks each offset it follows before it reads there, so nothing is
// refused unless a check is missing: tests and the fuzz replayer assert the count stays put.
// Outside any scope (a writer building a buffer of its own) every access goes through.
struct ScopeBounds {
  uintptr_t begin = 0;
  uintptr_t end = UINTPTR_MAX;
};
inline thread_local ScopeBounds t_scope;
inline thread_local uint64_t t_refused = 0;

class BufferScope {
 public:
  BufferScope(const uint8_t* p, uint64_t size) : saved_(t_scope) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    t_scope = {begin, begin + size};
  }
  ~BufferScope() { t_scope = saved_; }
  BufferScope(const BufferScope&) = delete;
  BufferScope& operator=(const BufferScope&) = delete;

 private:
  ScopeBounds saved_;
};

// Accesses refused on this thread so far.
inline uint64_t refusedAccesses() { return t_refused; }

inline bool inScope(const uint8_t* p, uint64_t off, uint64_t len) {
  const ScopeBounds& s = t_scope;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uint64_t room = at >= s.begin && at <= s.end ? s.end - at : 0;
  if (at >= s.begin && at <= s.end && off <= room && len <= room - off) return true;
  ++t_refused;
  return false;
}

template <typename T>
inline T rd(const uint8_t* p, uint64_t off) {
  T v{};
  if (inScope(p, off, sizeof(T))) std::memcpy(&v, p + off, sizeof(T));
  return v;
}
template <typename T>
inline void wr(uint8_t* p, uint64_t off, T v) {
  if (inScope(p, off, sizeof(T))) std::memcpy(p + off, &v, sizeof(T));
}

// "NanoVDB0" or "NanoVDB1" in the first eight bytes.
inline bool hasGridMagic(const uint8_t* p, uint64_t size) {
  if (size < 8) return false;
  return (rd<uint64_t>(p, 0) & ~nvdb_layout::kMagicLastDigitBit) == nvdb_layout::kMagicLegacy;
}

// Version words that a writer of the format could have produced.
inline bool plausibleVersion(uint32_t v) {
  const uint32_t major = nvdb_layout::versionMajor(v);
  return major >= 1 && major < 256;
}

// `base + off` as a node start that leaves room for `nodeSize` bytes inside `bound` and does not
// reach back into the grid and tree headers.
inline bool childAt(uint64_t base, int64_t off, uint64_t nodeSize, uint64_t bound, uint64_t& out) {
  const uint64_t mag = off < 0 ? uint64_t(0) - uint64_t(off) : uint64_t(off);
  uint64_t pos;
  if (off < 0) {
    if (mag > base) return false;
    pos = base - mag;
  } else {
    if (mag > bound) return false;
    pos = base + mag;
  }
  if (pos < nvdb_layout::kGridAndTreeSize || !rangeFits(pos, nodeSize, bound)) return false;
  out = pos;
  return true;
}

// Byte size of one leaf of a grid type whose nodes hold f32 statistics; 0 when not fixed or
// not known (the internal nodes and the root then still have the f32 layout when
// `hasFloatNodes` says so).
uint64_t leafSizeOfType(uint32_t gridType);
bool hasFloatNodes(uint32_t gridType);

// Structural check of one grid buffer of `size` bytes whose magic was already accepted: the
// header's own size, the root offset, the root table and the tree's node offsets must all lie
// inside. Returns null when sound, else a short reason.
const char* checkGridBuffer(const uint8_t* p, uint64_t size);

// Where the root node begins, or 0 when its box does not fit inside `size`.
uint64_t rootStart(const uint8_t* p, uint64_t size);

}  // namespace nvdb_detail
