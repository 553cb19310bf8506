// Indices of the effect's parameters in the host's parameter array (index 0 is the input layer),
// the slot arithmetic, and the tags of the arbitrary-data parameters.
#pragma once

#include <cstdint>

namespace smoke {

constexpr int kParamCount = 824;

constexpr int kParamPanel = 1;
constexpr int kParamHelp = 2;
constexpr int kParamPurge = 3;
constexpr int kParamRealtimeEditor = 4;
constexpr int kParamSolverVersion = 5;
constexpr int kParamSimulationMode = 6;
constexpr int kParamVramPreset = 7;
constexpr int kParamViewport = 8;

constexpr int kEmitterParamBase = 10;
constexpr int kEmitterParamStride = 100;
constexpr int kEmitterSlots = 4;

constexpr int kParamTurbPreview = 423;
constexpr int kParamMotionFieldPreview = 435;
constexpr int kParamDetailTurbPreview = 446;
constexpr int kParamMaskPreview = 454;
constexpr int kParamDivergencePreview = 468;
constexpr int kParamSmokeCellSize = 483;
constexpr int kParamMotionCellSize = 484;
constexpr int kParamBlockBudget = 489;
constexpr int kParamSubSteps = 491;

constexpr int kColliderParamBase = 535;
constexpr int kColliderParamStride = 10;
constexpr int kColliderLayerOffset = 2;
constexpr int kColliderSlots = 4;

constexpr int kForceParamBase = 577;
constexpr int kForceParamStride = 21;
constexpr int kForcePreviewOffset = 12;
constexpr int kForceSlots = 8;

constexpr int kParamFirePalette = 763;
constexpr int kParamFirePalettePreview = 764;
constexpr int kParamFireGradient = 765;
constexpr int kParamShadowQuality = 791;
constexpr int kParamWindChaosPreview = 823;

// refconPV of the arbitrary-data parameters; the VDB path parameters carry 0.
constexpr uintptr_t kFireGradArbRefcon = 0xf12e6ad1u;
constexpr uintptr_t kSmokeGradArbRefcon = 0x5304e6a2u;

// Field numbers within an emitter slot: index = kEmitterParamBase + kEmitterParamStride * k + f.
enum class EmitterField : int {
  Enabled = 1,
  Type = 2,
  Layer = 3,
  ModelDisplay = 4,
  Position = 5,
  Radius = 6,
  HalfSize = 7,
  CylinderHeight = 8,
  TorusTube = 9,
  Velocity = 10,
  RotationX = 13,
  RotationY = 14,
  RotationZ = 15,
  Smoke = 18,
  FireMode = 20,  // "Emits": smoke, fire or both
  SmokeGradient = 24,
  ModelScale = 29,
  MeshScale = 30,  // "Scale (px/unit)"
  Emission = 51,
  ParticleRate = 53,
  VdbFile = 72,
  VdbBrowse = 73,
  VdbConvert = 74,
};

constexpr int emitterParam(int slot, int field) { return kEmitterParamBase + kEmitterParamStride * slot + field; }
constexpr int emitterParam(int slot, EmitterField field) { return emitterParam(slot, static_cast<int>(field)); }
constexpr int colliderParam(int slot, int field) { return kColliderParamBase + kColliderParamStride * slot + field; }
constexpr int forceParam(int slot, int field) { return kForceParamBase + kForceParamStride * slot + field; }
// The layer pickers of the emitter and collider slots, which the mesh samplers read.
constexpr int emitterLayerParam(int slot) { return emitterParam(slot, EmitterField::Layer); }
constexpr int colliderLayerParam(int slot) { return colliderParam(slot, kColliderLayerOffset); }

}  // namespace smoke
