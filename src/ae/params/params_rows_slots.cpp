// The "Colliders" group with four collider slots (534-575) and the "Forces" group with eight
// force slots (576-745).
#include "src/ae/params/params_rows.h"

namespace smoke::rows {

namespace {

// Holds the collider and force rows as compile-time tables, each slot written once and repeated by
// visitParamRows, four times for colliders and eight for forces. The rows that open and close the
// two outer groups are separate tables, because they are visited once, before and after the
// repeated slots. Row order decides the host index, and the static checks tie each slot table to
// its field numbers and length.
constexpr int32_t kFixed = kNoTimeVary | kNoInterp;

// Index 534 is one below kColliderParamBase, so collider slot 0 starts right after this row.
constexpr Row kCollidersStart[] = {
    /* 534 */ groupStart("Colliders", 2500).with(kCollapsed),
};

// Collider slot 0; slot k adds 10 * k to each id. The slot builder names field 0.
constexpr SlotRow kCollider[] = {
    {0, 10, groupStart(nullptr, 2501).with(kCollapsed)},
    {1, 10, popup("Shape", 2502, Choices::ColliderShape, 1)},
    {2, 10, layer("3D Layer | 3D Object", 2507)},
    {3, 10, popup("Model Display", 2509, 4, 2, "Off|Wireframe|Phong|Phong + Wire")},
    {4, 10, point3d("Position", 2503, 50, 50, 0)},
    {5, 10, point3d("Half-Size / Radius", 2504, 10, 10, 10)},
    {6, 10, checkbox("Kill Density", 2505, false)},
    {7, 10, fslider("Velocity Boost", 2506, 1, 0, 5, 0, 5, 2)},
    {8, 10, checkbox("Holdout", 2508, false)},
    {9, 10, groupEnd(52501)},
};

// Four slots of 10 rows from 535 end at 574, so these two rows take 575 and 576 and force slot 0
// starts at 577. The end must come first, or "Forces" would nest inside "Colliders".
constexpr Row kCollidersEndForcesStart[] = {
    /* 575 */ groupEnd(52500),
    /* 576 */ groupStart("Forces", 3699).with(kCollapsed),
};

// Force slot 0; slot k adds 32 * k to each id. The slot builder names field 0 "Force k+1".
constexpr SlotRow kForce[] = {
    {0, 32, groupStart(nullptr, 3700).with(kCollapsed)},
    {1, 32, popup("Type", 3701, Choices::ForceType, 1).with(kSupervise)},
    {2, 32, point3d("Position", 3703, 50, 50, 0)},
    {3, 32, point3d("Direction / Axis", 3704, 0, -1, 0)},
    {4, 32, fslider("Strength", 3705, 0, -8000, 8000, -2000, 2000, 2)},
    {5, 32, fslider("Size (px)", 3706, 200, 0, 2000, 0, 2000, 0)},
    {6, 32, fslider("Falloff (px)", 3707, 0, 0, 4000, 0, 2000, 0)},
    {7, 32, fslider("Frequency", 3708, 2, 0.1, 40, 1, 10, 2)},
    {8, 32, slider("Detail", 3709, 3, 1, 6, 1, 6)},
    {9, 32, fslider("Animation Speed", 3710, 1, 0, 5, 0, 5, 2)},
    {10, 32, fslider("Random Intensity", 3719, 1, 0, 1, 0, 1, 2)},
    {11, 32, slider("Random Seed", 3720, 0, 0, 9999, 0, 100)},
    {12, 32, noData("Preview", 3721).with(kFixed).custom(232, 72)},
    {13, 32, popup("Limit To", 3711, Choices::ForceGate, 1)},
    {14, 32, fslider("Threshold", 3712, 0.5, 0, 1, 0, 1, 2)},
    {15, 32, fslider("Feather", 3713, 0.1, 0, 1, 0, 1, 2)},
    {16, 32, checkbox("Limit to Region", 3718, false)},
    {17, 32, fslider("Region Radius (px)", 3714, 200, 1, 4000, 1, 2000, 0)},
    {18, 32, fslider("Region Feather (px)", 3715, 50, 0, 2000, 0, 1000, 0)},
    {19, 32, checkbox("Preview Gate", 3716, false)},
    {20, 32, groupEnd(53700)},
};

// Eight slots of 21 rows from 577 end at 744, so this row lands at 745.
constexpr Row kForcesEnd[] = {
    /* 745 */ groupEnd(53699),
};

// Taking the array by reference keeps its length N, so one check serves both slot tables.
template <std::size_t N>
constexpr bool fieldsInOrder(const SlotRow (&rows)[N]) {
  // Row i must carry field i; a swapped or repeated row fails here.
  for (std::size_t i = 0; i < N; ++i)
    if (rows[i].field != static_cast<int>(i)) return false;
  return true;
}
// The length is checked separately because a table cut short is still in order. The 10 has to
// match kColliderParamStride.
static_assert(fieldsInOrder(kCollider) && std::size(kCollider) == 10);
// The 21 has to match kForceParamStride, or forceParam would point into the wrong slot from slot 1
// on.
static_assert(fieldsInOrder(kForce) && std::size(kForce) == 21);

}  // namespace

std::span<const Row> collidersStartRows() { return kCollidersStart; }
std::span<const SlotRow> colliderSlotRows() { return kCollider; }
std::span<const Row> collidersEndForcesStartRows() { return kCollidersEndForcesStart; }
std::span<const SlotRow> forceSlotRows() { return kForce; }
std::span<const Row> forcesEndRows() { return kForcesEnd; }

}  // namespace smoke::rows
