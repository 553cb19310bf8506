// Global controls (indices 1-9), the emitter slot (fields 0-99, 100 indices per slot) and the end
// of the "Emitters" group (410).
#include "src/ae/params/params_rows.h"

namespace smoke::rows {

namespace {

// Holds the rows at the front of the parameter list as compile-time tables and hands them out as
// spans. Position carries the meaning: visitParamRows walks the global rows, then the emitter rows
// once for each of the four slots, then the closing row, and the host numbers the parameters in
// that order. An emitter row therefore lands at index 10 + 100 * k + field, while its id moves by
// the step stored beside it. The field column does not place a row; it is checked at compile time
// against the row's position.
constexpr int32_t kButton = kSupervise | kNoTimeVary | kNoInterp;
// For rows whose value is one setting for the whole timeline: no keyframes and no interpolation.
// kButton adds supervision to the same pair, so that the host reports a click to the effect.
constexpr int32_t kFixed = kNoTimeVary | kNoInterp;

// The first entry gets index 1 because index 0 is the input layer, so inserting a row here shifts
// every later index. Solver Version carries two different numbers: new instances start at its
// default, choice 6 ("0.1.5"), while a project saved without this parameter gets the value 1
// ("0.1.0") through kOldProject. Viewport has the same flag but no separate value, so both cases
// give choice 1, "Final". The group opened by the last row stays open until index 410.
constexpr Row kGlobal[] = {
    /* 1 */ noData("Velmoran", 999).with(kFixed).custom(380, 195),
    /* 2 */ button("Help", 5900, "Help").with(kButton),
    /* 3 */ button("Purge Velmoran cache", 1100, "Purge").with(kButton),
    /* 4 */ button("Realtime Editor", 2728, "Open Realtime Editor").with(kButton),
    /* 5 */ popup("Solver Version", 2729, Choices::SolverVersion, 6).with(kFixed | kOldProject).value(1),
    /* 6 */ popup("Simulation Mode", 3600, 2, 1, "Smoke|Fire"),
    /* 7 */ popup("VRAM Preset", 2206, 6, 1, "Custom|4 GB|8 GB|16 GB|24 GB|48 GB").with(kSupervise | kFixed),
    /* 8 */ popup("Viewport", 5901, 2, 1, "Final|Draft").with(kFixed | kOldProject),
    /* 9 */ groupStart("Emitters", 2719),
};

// The number of choices is not counted from this text: the row that uses it states 4, and the two
// must change together. Choices count from 1, so the row's default of 2 selects "Wireframe".
constexpr const char* kModelDisplay = "Off|Wireframe|Phong|Phong + Wire";

// Slot 0; slot k adds step * k to each id. Field 0 is named and collapsed by the slot builder,
// and field 1 is on only in slot 0.
constexpr SlotRow kEmitter[] = {
    {0, 64, groupStart(nullptr, 2800)},
    {1, 64, checkbox("Enabled", 2801, true)},
    {2, 64, popup("Type", 2802, Choices::EmitterType, 1).with(kSupervise)},
    {3, 64, layer("3D Layer | 3D Object", 2803)},
    {4, 64, popup("Model Display", 2838, 4, 2, kModelDisplay)},
    {5, 64, point3d("Position", 2804, 50, 50, 0)},
    {6, 64, fslider("Radius", 2805, 100, 1, 1000, 10, 500, 0)},
    {7, 64, point3d("Half-Size (Box)", 2806, 10, 10, 10)},
    {8, 64, fslider("Height (Cylinder)", 2807, 300, 1, 4000, 10, 1000, 0)},
    {9, 64, fslider("Tube Radius (Torus)", 2808, 30, 1, 1000, 5, 300, 0)},
    {10, 64, point3d("Velocity (px/s)", 2809, 0, 0, 0)},
    {11, 64, checkbox("Velocity Ignores Rotation", 2810, false)},
    {12, 8, groupStart("Rotation", 3056).with(kCollapsed)},
    {13, 8, angle("Rotation X", 3057)},
    {14, 8, angle("Rotation Y", 3058)},
    {15, 8, angle("Rotation Z", 3059)},
    {16, 8, groupEnd(53060)},
    {17, 8, fslider("Inherit Motion", 3061, 4, 0, 20, 0, 20, 2)},
    {18, 64, fslider("Smoke", 2811, 1, 0, 5, 0, 5, 2)},
    {19, 64, fslider("Temperature", 2812, 2, 0, 10, 0, 10, 2)},
    {20, 4, popup("Emits", 3152, Choices::FireMode, 3)},
    {21, 64, colour("Smoke Color: Thin", 2813, 128, 128, 128)},
    {22, 64, colour("Smoke Color: Mid", 2814, 128, 128, 128)},
    {23, 64, colour("Smoke Color: Thick", 2815, 128, 128, 128)},
    {24, 4, arbitrary("Smoke Gradient", 3264, Arb::SmokeGradient).custom(300, 52)},
    {25, 64, fslider("Smoke Strength", 2816, 3, 0, 10, 0, 10, 2)},
    {26, 64, fslider("Temperature Strength", 2817, 3, 0, 10, 0, 10, 2)},
    {27, 64, fslider("Velocity Strength", 2818, 2, 0, 10, 0, 10, 2)},
    {28, 64, groupStart("Mesh Alignment", 2819).with(kCollapsed)},
    {29, 64, fslider("Scale", 2820, 1, 0.01, 100, 0.01, 5, 2)},
    {30, 64, fslider("Scale (px/unit)", 2821, 2000, 0.1, 100000, 1, 5000, 1)},
    {31, 64, fslider("Rotate X", 2822, 0, -360, 360, -360, 360, 1)},
    {32, 64, fslider("Rotate Y", 2823, 0, -360, 360, -360, 360, 1)},
    {33, 64, fslider("Rotate Z", 2824, 0, -360, 360, -360, 360, 1)},
    {34, 64, popup("Source Units", 2825, 5, 1, "Meters|Centimeters|Millimeters|Inches|Feet")},
    {35, 64, popup("Source Up Axis", 2826, 2, 1, "Y Axis (glTF / AE)|Z Axis (Blender / Maya)")},
    {36, 64, checkbox("Flip Z Axis", 2827, false)},
    {37, 64, checkbox("Flip Y Axis", 2828, false)},
    {38, 64, groupEnd(52829)},
    {39, 64, groupStart("Mesh Controls", 2830).with(kCollapsed)},
    {40, 64, fslider("Inherit Mesh Motion", 2831, 1, 0, 10, 0, 5, 2)},
    {41, 64, fslider("Surface Thickness (px)", 2832, 30, 0, 200, 0, 100, 1)},
    {42, 64, fslider("Motion Substeps", 2833, 1, 1, 64, 1, 32, 0)},
    {43, 64, fslider("Outward Push", 2834, 0, -2000, 2000, -500, 500, 1)},
    {44, 64, checkbox("Emit Smoke", 2835, true)},
    {45, 64, checkbox("Collide / Push (retired)", 2836, false).invisible()},
    {46, 64, fslider("Push Strength", 2837, 1, 0, 5, 0, 5, 2)},
    {47, 64, checkbox("Holdout", 2839, false)},
    {48, 64, fslider("Extrude Depth (px)", 2840, 50, 0, 2000, 0, 500, 1)},
    {49, 64, popup("Sim Mesh Detail", 2843, 5, 3, "Full|High|Medium|Low|Lowest")},
    {50, 64, groupEnd(52841)},
    {51, 64, popup("Emission", 2844, Choices::Emission, 1).with(kSupervise)},
    {52, 64, groupStart("Particle Controls", 2845).with(kCollapsed)},
    {53, 64, fslider("Rate (per sec)", 2846, 0, 0, 5000, 0, 1500, 1)},
    {54, 64, fslider("Burst Count", 2847, 10, 0, 50000, 0, 5000, 0)},
    {55, 64, fslider("Lifetime Min (s)", 2848, 10, 0.02, 20, 0.02, 8, 2)},
    {56, 64, fslider("Lifetime Max (s)", 2849, 10, 0.02, 20, 0.02, 8, 2)},
    {57, 64, fslider("Size Min (px)", 2850, 30, 0.5, 500, 0.5, 100, 1)},
    {58, 64, fslider("Size Max (px)", 2851, 40, 0.5, 500, 0.5, 100, 1)},
    {59, 64, fslider("Size at End (x)", 2852, 0.4, 0, 4, 0, 2, 2)},
    {60, 64, fslider("Speed Min (px/s)", 2853, 650, 0, 5000, 0, 1000, 1)},
    {61, 64, fslider("Speed Max (px/s)", 2854, 800, 0, 5000, 0, 1000, 1)},
    {62, 64, fslider("Spread (deg)", 2855, 65, 0, 180, 0, 180, 1)},
    {63, 64, fslider("Inherit Emitter Motion", 2856, 0, 0, 2, 0, 2, 2)},
    {64, 64, fslider("Gravity", 2857, 150, -2000, 2000, -1000, 1000, 1)},
    {65, 64, fslider("Drag", 2858, 0.15, 0, 10, 0, 5, 2)},
    {66, 64, fslider("Turbulence", 2859, 40, 0, 2000, 0, 500, 1)},
    {67, 64, fslider("Turbulence Scale", 2860, 0.01, 0.001, 0.1, 0.001, 0.05, 3)},
    {68, 64, fslider("Fade Over Life", 2861, 1, 0, 1, 0, 1, 2)},
    {69, 64, fslider("Seed", 2862, 1, 0, 9999, 0, 9999, 0)},
    {70, 64, groupEnd(52863)},
    {71, 16, groupStart("VDB (beta)", 3088).with(kCollapsed)},
    {72, 16, arbitrary("VDB File", 3089, Arb::VdbPath).notInEffectControls()},
    {73, 16, button("VDB File", 3090, "Browse...").with(kButton)},
    {74, 16, button("Convert VDB", 3096, "Pick .vdb -> .nvdb...").with(kButton)},
    {75, 16, fslider("Frame Offset", 3091, 0, -10000, 10000, -120, 120, 0)},
    {76, 16, fslider("Smoke Scale", 3092, 50, 0, 2000, 0, 500, 0)},
    // Four places: a file in kelvin wants a scale of a few thousandths, which two would show as 0.
    {77, 16, fslider("Temperature Scale", 3093, 5, 0, 100, 0, 20, 4)},
    {78, 16, fslider("Density Gamma", 3094, 1, 0.1, 4, 0.1, 4, 2)},
    {79, 16, fslider("Playback Speed", 3097, 1, 0.01, 16, 0.1, 4, 2)},
    {80, 16, groupEnd(53095)},
    {81, 16, groupStart("Mask Emitter", 3168).with(kCollapsed)},
    {82, 16, fslider("Hole Amount", 3169, 0.4, 0, 1, 0, 1, 2)},
    {83, 16, fslider("Frequency", 3170, 1.5, 0.1, 40, 0.1, 10, 2)},
    {84, 16, slider("Detail", 3171, 3, 1, 6, 1, 6)},
    {85, 16, fslider("Edge Softness", 3172, 0.1, 0, 1, 0, 1, 2)},
    {86, 16, fslider("Animation Speed", 3173, 0, 0, 5, 0, 5, 2)},
    {87, 16, groupEnd(53174)},
    {88, 16, groupStart("Surface Bump", 3175).with(kCollapsed)},
    {89, 16, fslider("Amount", 3176, 0, 0, 300, 0, 150, 1)},
    {90, 16, fslider("Bump Size", 3177, 33, 5, 1000, 10, 200, 0)},
    {91, 16, fslider("Animation Speed", 3178, 0, 0, 5, 0, 5, 2)},
    {92, 16, groupEnd(53179)},
    {93, 8, groupStart("Burst", 3232).with(kCollapsed)},
    {94, 8, fslider("Start At (frames)", 3233, 0, 0, 600, 0, 120, 1)},
    {95, 8, fslider("Burst Duration (frames)", 3234, 0, 0, 600, 0, 60, 1)},
    {96, 8, fslider("Burst Interval (frames)", 3235, 30, 0, 600, 0, 90, 1)},
    {97, 8, checkbox("Loop Burst", 3236, false)},
    {98, 8, groupEnd(53237)},
    {99, 64, groupEnd(52842)},
};

// Walks the table once, comparing each field number with a running count. A swapped, repeated or
// skipped field makes the count disagree at that row.
constexpr bool fieldsInOrder() {
  int f = 0;
  for (const SlotRow& r : kEmitter)
    if (r.field != f++) return false;
  // The loop alone would accept a table that stops early, since fields 0-98 are also in order. The
  // final count rejects that, and 100 has to stay equal to kEmitterParamStride.
  return f == 100;
}
// Every index after a missing row would move down by one, which is why a row out of use, such as
// field 45, keeps its place and is only made invisible. The check does not cover ids. Those stay
// distinct because each step is at least as wide as the block of ids it repeats: the Rotation
// block uses 3056-3061 with step 8, so slot 1 begins at 3064.
static_assert(fieldsInOrder(), "emitter slot rows must list fields 0-99 in order");

// Closes the group opened by global row 9. Four slots of 100 rows from index 10 end at 409, which
// puts this row at 410.
constexpr Row kEmittersEnd[] = {
    /* 410 */ groupEnd(52719),
};

}  // namespace

// The span refers to a constexpr array with static storage, so callers may keep it for the life of
// the program.
std::span<const Row> globalControlRows() { return kGlobal; }
// Gives the rows of slot 0 only, with a null name in field 0. The caller has to step the ids and
// supply the group name for each slot, as visitSlot does.
std::span<const SlotRow> emitterSlotRows() { return kEmitter; }
// Has to be visited after the last emitter slot, or the remaining slots would fall outside the
// "Emitters" group.
std::span<const Row> emittersEndRows() { return kEmittersEnd; }

}  // namespace smoke::rows
