// Which field of smoke::SmokeParams is which effect parameter: the global fields, the global
// popups the record keeps zero-based, the fields of an emitter slot and the collider values.
// The keyframe sections, the live sync and the commit walk these tables; every offset is a byte
// offset into the record, whose raw bytes travel in the exchange files.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace smoke {

enum class ParamKind : uint32_t { Float = 0, Int = 1, Colour = 2, Point = 3 };

struct ParamKey {
  uint64_t offset;
  uint32_t index;
  ParamKind kind;
};

// Host value = record value + 1.
struct RemappedPopup {
  uint64_t offset;
  uint64_t index;
  const char* name;
};

// Offsets within one emitter slot; the parameter of slot k is 10 + 100 k + field.
struct EmitterFieldKey {
  int32_t field;
  uint64_t offset;
  ParamKind kind;
  uint64_t groupBase;  // ties the single-float components of a rotation to one group
  const char* name;
};

constexpr uint64_t kEmitterSlotBytes = 1664;
constexpr uint64_t kColliderSlotOffset = 6916;
constexpr uint64_t kColliderSlotBytes = 44;
constexpr uint64_t kColliderPositionOffset = 4;
constexpr uint64_t kColliderHalfSizeOffset = 16;
constexpr uint64_t kColliderBoostOffset = 32;
constexpr uint64_t kSmokeGradientCountOffset = 144;  // within an emitter slot
constexpr uint64_t kSmokeGradientStopsOffset = 148;
constexpr uint64_t kFireGradientCountOffset = 8080;
constexpr uint64_t kFireGradientStopsOffset = 8084;

extern const std::array<ParamKey, 127> kParamKeys;
extern const std::array<RemappedPopup, 7> kRemappedGlobalPopups;
extern const std::array<EmitterFieldKey, 53> kEmitterFieldKeys;
// Three per collider k: position, box half-size, velocity boost.
extern const std::array<uint32_t, 12> kColliderParamIds;

// The record offset a collider parameter of kColliderParamIds row `row` pairs with.
uint64_t colliderParamOffset(int row);
ParamKind colliderParamKind(int row);

// Emitter fields the record keeps zero-based ("Type", "Emission").
constexpr bool emitterFieldIsRemappedPopup(int32_t field) { return field == 2 || field == 51; }

}  // namespace smoke
