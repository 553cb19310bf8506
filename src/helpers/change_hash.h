// The plug-in's change-detection hash: 64-bit FNV-1a with its own offset basis (not the
// published one). Simulation hashes, bake identities, mesh contents and bake keys all run
// through it, so baked files depend on these two constants.
#pragma once

#include <cstddef>
#include <cstdint>

namespace smoke {

inline constexpr std::uint64_t kChangeHashBasis = 0x14650fb0739d0383ull;
inline constexpr std::uint64_t kChangeHashPrime = 0x100000001b3ull;

// Folds `size` bytes into `hash`, byte by byte in memory order.
inline std::uint64_t changeHashBytes(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kChangeHashPrime;
  return hash;
}

}  // namespace smoke
