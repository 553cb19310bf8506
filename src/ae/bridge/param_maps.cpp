// The tables of record offsets, parameter indices and kinds for the global fields, emitter
// slots and collider rows.
#include "src/ae/bridge/param_maps.h"

namespace smoke {

namespace {
// Pairs byte offsets in the parameter record with host parameter indices, so that code walking the
// tables can carry values across without naming single fields. Global entries hold offsets from
// the start of the record, emitter entries hold offsets from the start of their slot, and collider
// offsets are computed from a row number rather than stored. Popups that the record counts from
// zero need a shift by one: the global ones have a table of their own, while the emitter ones sit
// among the other fields and are picked out by emitterFieldIsRemappedPopup. Everything here is
// constant, so no order of calls matters.
constexpr ParamKind F = ParamKind::Float;
constexpr ParamKind I = ParamKind::Int;
// A colour or a point takes twelve bytes of the record, a float or an int four: the colour at 7824
// runs up to the next entry at 7836.
constexpr ParamKind C = ParamKind::Colour;
constexpr ParamKind P = ParamKind::Point;
}  // namespace

// The global fields, {record offset, parameter index, kind}.
const std::array<ParamKey, 127> kParamKeys = {{
    {6656, 419, F}, {6660, 420, F}, {6664, 421, I}, {6668, 422, F}, {6676, 425, F}, {6680, 426, F}, {6684, 427, I},
    {6688, 442, F}, {6692, 443, F}, {6696, 444, I}, {6700, 445, F}, {6704, 449, F}, {6708, 450, F}, {6712, 451, I},
    {6716, 452, F}, {6720, 453, F}, {6724, 457, F}, {6728, 458, F}, {6732, 459, F}, {6736, 524, F}, {6740, 525, F},
    {6744, 526, F}, {6748, 527, F}, {6756, 529, F}, {6760, 530, F}, {6764, 531, I}, {6768, 462, F}, {6772, 463, F},
    {6776, 464, F}, {6788, 465, I}, {6780, 466, I}, {6784, 467, F}, {6792, 483, F}, {6796, 484, F}, {6800, 485, F},
    {6804, 486, F}, {6808, 487, I}, {6812, 488, I}, {6816, 489, I}, {6820, 491, I}, {6852, 498, F}, {6856, 499, F},
    {6860, 502, F}, {6864, 505, F}, {6868, 508, F}, {6872, 509, F}, {6876, 510, I}, {6880, 513, P}, {6892, 514, F},
    {6896, 515, F}, {6900, 516, F}, {6904, 519, F}, {6908, 520, F}, {6912, 521, F}, {7796, 748, F}, {7800, 749, F},
    {7804, 750, F}, {7808, 782, I}, {7812, 783, P}, {7824, 784, C}, {7836, 785, F}, {7840, 786, C}, {7852, 787, F},
    {7856, 790, I}, {7860, 791, I}, {7864, 792, F}, {7868, 793, C}, {7880, 810, F}, {7884, 811, F}, {8412, 814, I},
    {7888, 815, F}, {8416, 816, F}, {8424, 820, I}, {8428, 821, I}, {6828, 822, I}, {6832, 8, I}, {6824, 492, I},
    {6848, 493, F}, {6836, 818, I}, {7900, 472, F}, {7904, 473, F}, {7908, 474, F}, {7912, 475, F}, {7916, 476, F},
    {7920, 477, F}, {7924, 478, F}, {7928, 479, F}, {7932, 480, F}, {7992, 766, F}, {7996, 767, I}, {8000, 768, I},
    {8004, 769, F}, {8008, 770, F}, {8012, 771, F}, {8016, 772, F}, {8020, 773, F}, {8024, 774, F}, {8028, 775, C},
    {8040, 776, F}, {8044, 777, C}, {8056, 778, C}, {8068, 779, C}, {7936, 412, F}, {7940, 413, F}, {7944, 414, F},
    {7948, 415, I}, {7956, 431, F}, {7960, 432, F}, {7964, 433, F}, {7972, 436, F}, {7976, 437, F}, {7980, 438, F},
    {7984, 439, F}, {8340, 753, F}, {8344, 754, F}, {8348, 755, F}, {8352, 756, F}, {8356, 759, F}, {8360, 760, F},
    {8368, 801, I}, {8372, 802, I}, {8376, 803, I}, {8380, 804, F}, {8384, 805, F}, {8388, 806, F}, {8392, 807, I},
    {8396, 797, F}
}};

// None of these offsets or indices appears in kParamKeys, so a walk over the global fields has to
// cover both tables. A popup listed in both would be carried twice, once without the shift.
// Example: a record value of 0 at offset 6672 is host value 1 of parameter 424, and host value 3
// goes back as 2.
const std::array<RemappedPopup, 7> kRemappedGlobalPopups = {{
    {6672, 424, "Turbulence Limit"},
    {6752, 528, "Vorticity Limit"},
    {7896, 6, "Render Mode"},
    {7988, 763, "Fire Palette"},
    {7952, 430, "Velocity Shape"},
    {8364, 795, "Render Engine"},
    {8400, 798, "Tonemap"},
}};

// {field, offset within the slot, kind, group base, name}.
const std::array<EmitterFieldKey, 53> kEmitterFieldKeys = {{
    {5, 8, P, 8, "Position"},
    {6, 20, F, 20, "Radius"},
    {7, 24, P, 24, "Box Half-Size"},
    {8, 36, F, 36, "Cylinder Height"},
    {9, 40, F, 40, "Torus Tube"},
    {10, 44, P, 44, "Velocity"},
    {13, 60, F, 60, "Rotation"},
    {14, 64, F, 60, "Rotation"},
    {15, 68, F, 60, "Rotation"},
    {17, 72, F, 72, "Inherit Motion"},
    {18, 100, F, 100, "Smoke"},
    {19, 104, F, 104, "Temperature"},
    {21, 108, C, 108, "Color Low"},
    {22, 120, C, 120, "Color Mid"},
    {23, 132, C, 132, "Color High"},
    {25, 404, F, 404, "Couple Smoke"},
    {26, 408, F, 408, "Couple Temp"},
    {27, 412, F, 412, "Couple Vel"},
    {30, 424, F, 424, "Mesh Scale (px/unit)"},
    {31, 428, F, 428, "Mesh Rotation"},
    {32, 432, F, 428, "Mesh Rotation"},
    {33, 436, F, 428, "Mesh Rotation"},
    {40, 460, F, 460, "Velocity Inheritance"},
    {41, 464, F, 464, "Surface Thickness"},
    {43, 476, F, 476, "Outward Velocity"},
    {46, 480, F, 480, "Collider Push"},
    {48, 492, F, 492, "Layer Depth"},
    {1, 0, I, 0, "Enabled"},
    {2, 4, I, 4, "Type"},
    {11, 56, I, 56, "Velocity World Space"},
    {53, 552, F, 552, "Rate"},
    {54, 556, F, 556, "Burst"},
    {55, 560, F, 560, "Life Min"},
    {56, 564, F, 564, "Life Max"},
    {57, 568, F, 568, "Size Min"},
    {58, 572, F, 572, "Size Max"},
    {59, 576, F, 576, "Size End"},
    {60, 580, F, 580, "Speed Min"},
    {61, 584, F, 584, "Speed Max"},
    {62, 588, F, 588, "Spread (deg)"},
    {63, 592, F, 592, "Particle Inherit"},
    {64, 596, F, 596, "Gravity"},
    {65, 600, F, 600, "Drag"},
    {66, 604, F, 604, "Turbulence Amp"},
    {67, 608, F, 608, "Turbulence Scale"},
    {68, 612, F, 612, "Fade Over Life"},
    {69, 616, F, 616, "Seed"},
    {76, 1648, F, 1648, "VDB Smoke Scale"},
    {77, 1652, F, 1652, "VDB Temp Scale"},
    {78, 1656, F, 1656, "VDB Density Gamma"},
    {79, 1660, F, 1660, "VDB Playback Speed"},
    {51, 544, I, 544, "Emission"},
    {75, 1644, I, 1644, "VDB Frame Offset"},
}};

// Row = 3 * collider + component, and the ids of one collider lie 10 above those of the one
// before. colliderParamOffset and colliderParamKind rely on this order, so a new row must keep the
// groups of three.
const std::array<uint32_t, 12> kColliderParamIds = {539, 540, 542, 549, 550, 552, 559, 560, 562, 569, 570, 572};

// `row` must be an index into kColliderParamIds, 0 to 11. The quotient by 3 picks the collider
// slot and the remainder the value within it. Row 7 is collider 2, component 1: 6916 + 44 * 2 + 16
// = 7020, which pairs with parameter 560.
uint64_t colliderParamOffset(int row) {
  static constexpr uint64_t kWithin[3] = {kColliderPositionOffset, kColliderHalfSizeOffset, kColliderBoostOffset};
  return kColliderSlotOffset + kColliderSlotBytes * static_cast<uint64_t>(row / 3) + kWithin[row % 3];
}

// The third value of each collider, rows 2, 5, 8 and 11, is the single-float boost; the other two
// are points.
ParamKind colliderParamKind(int row) { return row % 3 == 2 ? ParamKind::Float : ParamKind::Point; }

}  // namespace smoke
