// The solver's WebGPU compute context as the host reaches it: the interface table, creation,
// frames, the WebGPU objects behind solver handles, the pool controls, and the process-wide
// extension settings (added forces, colliders, clips, emitter extras) with their records.
//
// The extension records are byte layouts shared with WGSL uniform structs: scalars are 32-bit,
// a FlowFloat3 is always followed by a 4-byte field, and the offsets asserted below bind both
// sides.
#pragma once

#include "platform/webgpu/webgpu.h"
#include "solver/runtime/FlowContext.h"

#include <cstddef>

extern "C" {

// ---- context lifecycle, frames and handles ----

FlowContextInterface* FlowGetContextInterface_wgpu();

// The toggles the context expects of its device, to chain into the device descriptor when the
// device is created (WGPUDeviceDescriptor::nextInChain); the record is static. With
// fillNewResources every new texture and buffer starts filled with nonzero bytes instead, so that
// a test shows a read of memory nothing wrote.
const WGPUChainedStruct* FlowContextWgpu_deviceToggles(FlowBool32 fillNewResources);

// Null when either argument is null. The device and queue are borrowed and must outlive the context.
FlowContext* FlowContextWgpu_create(WGPUDevice device, WGPUQueue queue);
// Starts compiling every kernel of the solver on the library's worker threads, so that the
// operators' pipeline creations that follow (a grid's) find them compiled or nearly so. Results
// are those of a plain creation; a kernel that fails is compiled and reported again when asked for.
void FlowContextWgpu_prefetchSolverPipelines(FlowContext* context);
// Submits the frame's recorded work.
void FlowContextWgpu_flush(FlowContext* context);
// Flushes, recycles the frame's transients, evicts idle pool entries and advances the frame.
void FlowContextWgpu_beginFrame(FlowContext* context);
void FlowContextWgpu_destroy(FlowContext* context);

WGPUComputePipeline FlowContextWgpu_getComputePipelineHandle(FlowComputePipeline* pipeline);
WGPUTexture FlowContextWgpu_getTextureHandle(FlowTexture* texture);
WGPUTextureView FlowContextWgpu_getTextureView(FlowTexture* texture);
WGPUBuffer FlowContextWgpu_getBufferHandle(FlowBuffer* buffer);
WGPUTexture FlowContextWgpu_getTransientTexture(FlowTextureTransient* transient);
WGPUTextureView FlowContextWgpu_getTransientTextureView(FlowTextureTransient* transient);
WGPUBuffer FlowContextWgpu_getTransientBufferHandle(FlowBufferTransient* transient);
// The described size of the transient's buffer (before rounding), not the size requested.
FlowUint64 FlowContextWgpu_getTransientBufferSize(FlowBufferTransient* transient);
// The WebGPU format actually created (after the storage substitution).
FlowUint FlowContextWgpu_getTransientTextureFormat(FlowTextureTransient* transient);
FlowUint FlowContextWgpu_getTransientTextureWidth(FlowTextureTransient* transient);
FlowUint FlowContextWgpu_getTransientTextureHeight(FlowTextureTransient* transient);

// ---- transient pools ----

// 0 = no limit; takes effect at the next pool growth.
void FlowContextWgpu_setPoolBudget(FlowContext* context, FlowUint64 bufferBudget, FlowUint64 textureBudget);
// Destroys every pool-owned entry not referred to by a transient of the current frame.
void FlowContextWgpu_drainPools(FlowContext* context);

// The folder of the backend's diagnostic files (the host passes its log folder). With
// FLOW_LOG_TEX set, texture creations are appended to "flow-tex.log" there; without a folder
// that log stays off. Process-wide, like the switches.
void FlowContextWgpu_setLogFolder(const char* folder);
// Each output may be null; a null context writes zeros.
void FlowContextWgpu_getPoolStats(FlowContext* context, FlowUint64* bufferBytes, FlowUint64* textureBytes,
                                  FlowUint* bufferCount, FlowUint* textureCount);

// ---- memory of destroyed resources ----

// The device frees a destroyed buffer or texture only once work submitted after the destroy has
// run, so a grid made right after another was destroyed would hold both until its first frame
// ends. Submits the recorded work and an empty command buffer and waits for the device, which
// then has freed everything destroyed before the call.
void FlowContextWgpu_releaseDestroyed(FlowContext* context);
// The described bytes of the buffers and textures destroyed through the context since its last
// release: what the device may still hold. 0 for a null context.
FlowUint64 FlowContextWgpu_getDestroyedBytes(FlowContext* context);

} // extern "C"

// ---- extension-settings records ----

#define FLOW_MAX_COLLIDERS 8

inline constexpr FlowUint kFlowMaxGeometricForces = 8u;
inline constexpr FlowUint kFlowMaxDisturbanceSlots = 3u;
inline constexpr FlowUint kFlowMaxShreddingSlots = 3u;
inline constexpr FlowUint kFlowMaxEmitterNoiseMaskSlots = 8u;
inline constexpr FlowUint kFlowMaxEmitterBoxInstances = 64u;
inline constexpr FlowUint kFlowMaxTypedForces = 8u;

// Noise force, pressure force and each disturbance slot.
struct FlowNoiseForceExtern
{
    FlowUint enabled;  // 0 = pass not dispatched
    FlowUint curlMode; // 0 raw fractal noise, 1 curl of noise, 2 additional pressure
    FlowUint octaves;  // used clamped to 1..8
    FlowUint seed;
    float scale;
    float lacunarity;
    float gain;
    float amplitude; // the divergence rate in mode 2
    float simTime;
    float timeScale;
    float deltaTime;
    float pad3; // random intensity 0..1, mode 2 only
    FlowFloat3 bias;
    float pad4;
    float constantMask;
    float velocityMask;
    float densityMask;
    float temperatureMask;
    float smokeMask;
    float gateMode;
    float gateThreshold;
    float gateFeather;
    FlowFloat3 cellSize;
    float gateScale;
};
static_assert(sizeof(FlowNoiseForceExtern) == 112);
static_assert(offsetof(FlowNoiseForceExtern, scale) == 16 && offsetof(FlowNoiseForceExtern, simTime) == 32);
static_assert(offsetof(FlowNoiseForceExtern, bias) == 48 && offsetof(FlowNoiseForceExtern, constantMask) == 64);
static_assert(offsetof(FlowNoiseForceExtern, gateMode) == 84 && offsetof(FlowNoiseForceExtern, cellSize) == 96);
static_assert(offsetof(FlowNoiseForceExtern, gateScale) == 108);

// One typed force: six groups of four floats.
struct FlowForceGpu
{
    FlowFloat4 centerAndType;      // xyz centre, w type (nearest integer)
    FlowFloat4 axisAndStrength;    // xyz direction or axis, w strength
    FlowFloat4 sizeFalloffFreqOct; // size, falloff, frequency, octaves
    FlowFloat4 animGate;           // animation speed, gate mode, threshold, feather
    FlowFloat4 gateScaleRegion;    // gate scale, region radius, region feather, enabled
    FlowFloat4 extraA;             // random intensity, random seed, reserved
};
static_assert(sizeof(FlowForceGpu) == 96 && offsetof(FlowForceGpu, extraA) == 80);

struct FlowForcesExtern
{
    float deltaTime;
    float simTime;
    FlowUint numForces; // read as min(numForces, 8)
    FlowUint enabled;
    FlowFloat3 cellSize;
    float pad3;
    FlowForceGpu forces[kFlowMaxTypedForces];
};
static_assert(sizeof(FlowForcesExtern) == 800);
static_assert(offsetof(FlowForcesExtern, cellSize) == 16 && offsetof(FlowForcesExtern, forces) == 32);

struct FlowVorticityGate
{
    float gateMode;
    float gateThreshold;
    float gateFeather;
    float gateScale;
};
static_assert(sizeof(FlowVorticityGate) == 16);

struct FlowWindForceParams
{
    FlowUint enabled;
    FlowUint octaves;
    FlowUint seed;
    FlowUint pad3;
    FlowFloat3 direction;
    float speed;
    FlowFloat3 randomization;
    float chaos;
    float chaosScale;
    float animSpeed;
    float simTime;
    float deltaTime;
    FlowFloat3 cellSize;
    float pad4;
};
static_assert(sizeof(FlowWindForceParams) == 80);
static_assert(offsetof(FlowWindForceParams, direction) == 16 && offsetof(FlowWindForceParams, randomization) == 32);
static_assert(offsetof(FlowWindForceParams, chaosScale) == 48 && offsetof(FlowWindForceParams, cellSize) == 64);

struct FlowGeometricForce
{
    FlowUint forceType;  // 0 off, 1 Line, 2 Point, 3 Toroidal
    FlowUint activeSlot; // 0 = skipped
    float strength;
    float radius;
    FlowFloat3 position;
    float falloff;
    FlowFloat3 direction;
    float tangential;
    float radial;
    float deltaTime;
    float pad3;
    float pad4;
    FlowFloat3 cellSize;
    float pad5;
};
static_assert(sizeof(FlowGeometricForce) == 80);
static_assert(offsetof(FlowGeometricForce, position) == 16 && offsetof(FlowGeometricForce, direction) == 32);
static_assert(offsetof(FlowGeometricForce, radial) == 48 && offsetof(FlowGeometricForce, cellSize) == 64);

// Repacked by the pressure operator; never copied whole into a shader.
struct FlowCollider
{
    FlowUint shapeType;       // 0 none, 1 sphere, 2 box, 3 half-space, 4 open tube along Y
    FlowUint activeSlot;      // 0 = ignored
    FlowUint velocityInherit; // nonzero: the solid imposes its velocity
    FlowUint killsDensity;
    FlowFloat3 position;
    float velocityBoost;
    FlowFloat3 halfSize; // see the shape type: half extents, radius, plane normal or tube sizes
    float reserved;
    FlowFloat3 velocity;
    float pad0;
    FlowFloat3 cellSize;
    float pad1;
};
static_assert(sizeof(FlowCollider) == 80);
static_assert(offsetof(FlowCollider, position) == 16 && offsetof(FlowCollider, halfSize) == 32);
static_assert(offsetof(FlowCollider, velocity) == 48 && offsetof(FlowCollider, cellSize) == 64);

struct FlowShreddingSlot
{
    FlowUint enabled;
    FlowUint octaves;
    FlowUint seed;
    FlowUint pad3;
    float scale;
    float lacunarity;
    float gain;
    float amplitude; // radians per second at weight 1
    float simTime;
    float timeScale;
    float deltaTime;
    float pad4;
    float constantMask;
    float velocityMask;
    float densityMask;
    float temperatureMask;
    float smokeMask;
    float pad5;
    float pad6;
    float pad7;
    FlowFloat3 cellSize;
    float pad8;
};
static_assert(sizeof(FlowShreddingSlot) == 96);
static_assert(offsetof(FlowShreddingSlot, constantMask) == 48 && offsetof(FlowShreddingSlot, smokeMask) == 64);
static_assert(offsetof(FlowShreddingSlot, cellSize) == 80);

struct FlowVelocityDrag
{
    FlowUint enabled;
    FlowUint pad3;
    FlowUint pad4;
    FlowUint pad5;
    float strength;
    float base;
    float smokeCoeff;
    float temperatureCoeff;
    float velocityCoeff;
    float deltaTime;
    float pad6;
    float pad7;
};
static_assert(sizeof(FlowVelocityDrag) == 48 && offsetof(FlowVelocityDrag, strength) == 16);
static_assert(offsetof(FlowVelocityDrag, deltaTime) == 36);

// Axis-aligned box in world units; read on the CPU.
struct FlowVolumeClip
{
    FlowUint enabled; // nonzero = clip
    FlowUint reserved0;
    FlowUint reserved1;
    FlowUint reserved2;
    FlowFloat3 center;
    float reserved3;
    FlowFloat3 halfExtents;
    float reserved4;
};
static_assert(sizeof(FlowVolumeClip) == 48 && offsetof(FlowVolumeClip, center) == 16);
static_assert(offsetof(FlowVolumeClip, halfExtents) == 32);

// Inside where a*x + b*y + c*z + d >= 0 for every plane (plus the margin).
struct FlowFrustumClip
{
    FlowUint enabled;
    float margin;
    FlowUint reserved0;
    FlowUint reserved1;
    FlowFloat4 planes[6];
};
static_assert(sizeof(FlowFrustumClip) == 112 && offsetof(FlowFrustumClip, margin) == 4);
static_assert(offsetof(FlowFrustumClip, planes) == 16);

// The sphere emitter's shader reads only the first 80 bytes.
struct FlowEmitterNoiseMaskExtern
{
    FlowUint enabled;
    FlowUint octaves;
    FlowUint seed;
    FlowUint invert;
    float scale;
    float lacunarity;
    float gain;
    float threshold;
    float softness;
    float animSpeed;
    float simTime;
    float pad0;
    FlowFloat3 bias;
    float pad1;
    float bumpAmplitude;
    float bumpScale;
    float bumpAnimSpeed;
    float bumpPad1;
    FlowUint shapeMode;
    FlowUint shapePad0;
    FlowUint shapePad1;
    FlowUint shapePad2;
    FlowFloat3 shapeCenter;
    float shapeSoftness;
    FlowFloat3 shapeHalfSize;
    float shapePad3;
};
static_assert(sizeof(FlowEmitterNoiseMaskExtern) == 128);
static_assert(offsetof(FlowEmitterNoiseMaskExtern, bias) == 48 && offsetof(FlowEmitterNoiseMaskExtern, bumpAmplitude) == 64);
static_assert(offsetof(FlowEmitterNoiseMaskExtern, shapeMode) == 80 && offsetof(FlowEmitterNoiseMaskExtern, shapeCenter) == 96);
static_assert(offsetof(FlowEmitterNoiseMaskExtern, shapeHalfSize) == 112);

struct FlowEmitterPressureNoiseExtern
{
    FlowUint enabled;
    FlowUint isVelocityPass; // overwritten by the emitter per dispatch
    FlowUint octaves;
    FlowUint seed;
    float rate;
    float intensity;
    float scale;
    float animSpeed;
    float simTime;
    float pad0;
    float pad1;
    float pad2;
};
static_assert(sizeof(FlowEmitterPressureNoiseExtern) == 48 && offsetof(FlowEmitterPressureNoiseExtern, rate) == 16);
static_assert(offsetof(FlowEmitterPressureNoiseExtern, simTime) == 32);

struct FlowEmitterVelocityShapeExtern
{
    FlowUint mode; // 0 Uniform, 1 CurlNoise, 2 Toroidal, 3 Radial
    float blend;
    FlowUint curlSeed;
    FlowUint curlOctaves;
    float curlScale;
    float curlAmplitude;
    float curlAnimSpeed;
    float simTime;
    FlowFloat4 torusCenterAndRadius;
    FlowFloat4 torusAxisAndMag;
    FlowFloat4 radialCenterAndMag;
    FlowFloat4 radialFalloffPad;
};
static_assert(sizeof(FlowEmitterVelocityShapeExtern) == 96);
static_assert(offsetof(FlowEmitterVelocityShapeExtern, curlScale) == 16);
static_assert(offsetof(FlowEmitterVelocityShapeExtern, torusCenterAndRadius) == 32);
static_assert(offsetof(FlowEmitterVelocityShapeExtern, radialFalloffPad) == 80);

// Matrices in the shader's order: four columns of four floats.
struct FlowEmitterRigidMotion
{
    FlowFloat4x4 worldToLocal;
    FlowFloat4x4 localToWorldOld;
    FlowFloat4 scaleAndPad; // x = inherit-motion scale, 0 disables
};
static_assert(sizeof(FlowEmitterRigidMotion) == 144 && offsetof(FlowEmitterRigidMotion, localToWorldOld) == 64);
static_assert(offsetof(FlowEmitterRigidMotion, scaleAndPad) == 128);

// ---- extension-settings functions ----
// One copy of each record per process, shared by every context; the context argument is
// ignored. Single records: a null pointer clears the set flag (the bytes stay) and the getter
// returns null while unset. Arrays: the first min(count, capacity) records are stored; a null
// pointer or a zero count stores none, and the getter returns null with a count of 0.

extern "C" {

void FlowContextWgpu_setNoiseForceParams(FlowContext* context, const FlowNoiseForceExtern* params);
const FlowNoiseForceExtern* FlowContextWgpu_getNoiseForceParams(FlowContext* context);
void FlowContextWgpu_setPressureForceParams(FlowContext* context, const FlowNoiseForceExtern* params);
const FlowNoiseForceExtern* FlowContextWgpu_getPressureForceParams(FlowContext* context);
void FlowContextWgpu_setForcesParams(FlowContext* context, const FlowForcesExtern* params);
const FlowForcesExtern* FlowContextWgpu_getForcesParams(FlowContext* context);
void FlowContextWgpu_setVorticityGate(FlowContext* context, const FlowVorticityGate* params);
const FlowVorticityGate* FlowContextWgpu_getVorticityGate(FlowContext* context);
void FlowContextWgpu_setWindForceParams(FlowContext* context, const FlowWindForceParams* params);
const FlowWindForceParams* FlowContextWgpu_getWindForceParams(FlowContext* context);
void FlowContextWgpu_setVelocityDrag(FlowContext* context, const FlowVelocityDrag* params);
const FlowVelocityDrag* FlowContextWgpu_getVelocityDrag(FlowContext* context);
void FlowContextWgpu_setVolumeClip(FlowContext* context, const FlowVolumeClip* params);
const FlowVolumeClip* FlowContextWgpu_getVolumeClip(FlowContext* context);
void FlowContextWgpu_setFrustumClip(FlowContext* context, const FlowFrustumClip* params);
const FlowFrustumClip* FlowContextWgpu_getFrustumClip(FlowContext* context);
void FlowContextWgpu_setEmitterNoiseMaskParams(FlowContext* context, const FlowEmitterNoiseMaskExtern* params);
const FlowEmitterNoiseMaskExtern* FlowContextWgpu_getEmitterNoiseMaskParams(FlowContext* context);
void FlowContextWgpu_setEmitterPressureNoiseParams(FlowContext* context, const FlowEmitterPressureNoiseExtern* params);
const FlowEmitterPressureNoiseExtern* FlowContextWgpu_getEmitterPressureNoiseParams(FlowContext* context);
void FlowContextWgpu_setEmitterVelocityShapeParams(FlowContext* context, const FlowEmitterVelocityShapeExtern* params);
const FlowEmitterVelocityShapeExtern* FlowContextWgpu_getEmitterVelocityShapeParams(FlowContext* context);

void FlowContextWgpu_setGeometricForces(FlowContext* context, const FlowGeometricForce* forces, FlowUint count);
const FlowGeometricForce* FlowContextWgpu_getGeometricForces(FlowContext* context, FlowUint* count);
void FlowContextWgpu_setColliders(FlowContext* context, const FlowCollider* colliders, FlowUint count);
const FlowCollider* FlowContextWgpu_getColliders(FlowContext* context, FlowUint* count);
void FlowContextWgpu_setDisturbanceSlots(FlowContext* context, const FlowNoiseForceExtern* slots, FlowUint count);
const FlowNoiseForceExtern* FlowContextWgpu_getDisturbanceSlots(FlowContext* context, FlowUint* count);
void FlowContextWgpu_setShreddingSlots(FlowContext* context, const FlowShreddingSlot* slots, FlowUint count);
const FlowShreddingSlot* FlowContextWgpu_getShreddingSlots(FlowContext* context, FlowUint* count);
void FlowContextWgpu_setEmitterNoiseMaskSlots(FlowContext* context, const FlowEmitterNoiseMaskExtern* slots,
                                              FlowUint count);
const FlowEmitterNoiseMaskExtern* FlowContextWgpu_getEmitterNoiseMaskSlots(FlowContext* context, FlowUint* count);

// Count first; one entry per box-emitter instance, in instance order.
void FlowContextWgpu_setEmitterBoxShapes(FlowContext* context, FlowUint count, const FlowUint* shapeModes);
const FlowUint* FlowContextWgpu_getEmitterBoxShapes(FlowContext* context, FlowUint* count);
void FlowContextWgpu_setEmitterRigidMotion(FlowContext* context, FlowUint count, const FlowEmitterRigidMotion* motions);
const FlowEmitterRigidMotion* FlowContextWgpu_getEmitterRigidMotion(FlowContext* context, FlowUint* count);

// Stored unchanged, no flag; a null buffer disables the debug pass. 80 bytes per block.
void FlowContextWgpu_setVorticityDebugBuffer(FlowContext* context, FlowBuffer* buffer, FlowUint blockCapacity);
FlowBuffer* FlowContextWgpu_getVorticityDebugBuffer(FlowContext* context, FlowUint* blockCapacity);

} // extern "C"
