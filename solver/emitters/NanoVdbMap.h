#pragma once
// The soundness of a NanoVDB grid's single-precision index-to-world map, shared by the emitter's
// header check and the volume feed. The kernels map positions to index space through the stored
// inverse alone, so an inverse that is not finite, or that does not undo the forward matrix,
// would place or poison every sample; such a grid is refused instead.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "solver/sparse/NanoVdbLayout.h"

namespace nvdb_layout
{

// Null when the forward matrix, its inverse and the translation are finite and the inverse
// times the forward matrix is the identity to within single-precision rounding; else a short
// reason. `f32At(offset)` reads the float at a byte offset of the grid.
template <typename ReadFloat> const char* mapFault(ReadFloat f32At)
{
    float m[9], n[9];
    for (int i = 0; i < 9; ++i)
    {
        m[i] = f32At(kMapMatF + 4u * uint64_t(i));
        n[i] = f32At(kMapInvMatF + 4u * uint64_t(i));
        if (!std::isfinite(m[i]) || !std::isfinite(n[i]))
            return "index-to-world map is not finite";
    }
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(f32At(kMapVecF + 4u * uint64_t(i))))
            return "index-to-world map is not finite";
    // Both products are dimensionless, so one tolerance serves any voxel size.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            const double p =
                double(n[3 * r]) * m[c] + double(n[3 * r + 1]) * m[3 + c] + double(n[3 * r + 2]) * m[6 + c];
            const double want = r == c ? 1.0 : 0.0;
            if (!(std::fabs(p - want) <= 1e-3))
                return "inverse map does not invert its forward map";
        }
    return nullptr;
}

// The same for a grid held as 32-bit words; words past the end read 0 (a map of zeros is
// refused as not inverting).
inline const char* mapFaultOfWords(const uint32_t* words, uint64_t wordCount)
{
    return mapFault([&](uint64_t offset) {
        const uint64_t i = offset / 4u;
        const uint32_t w = i < wordCount ? words[i] : 0u;
        float f;
        std::memcpy(&f, &w, sizeof f);
        return f;
    });
}

} // namespace nvdb_layout
