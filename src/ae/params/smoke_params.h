// smoke::SmokeParams: every effect parameter at one time in one flat record. Its raw bytes travel
// in the real-time exchange files, so the layout below is a file format: 8436 bytes,
// little-endian, no padding, every field at a fixed offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace smoke {

// One gradient colour stop as the record keeps it (position last).
struct GradientStop {
  float r;
  float g;
  float b;
  float x;
};

constexpr int kMaxGradientStops = 16;
constexpr int kVdbPathBytes = 1024;

struct ForceSlot {
  int32_t type;            // 0 None, 1 Turbulence, 2 Pressure, 3 Attract/Repel, 4 Tornado, 5 Directional, 6 Drag, 7 Shred
  float position[3];       // px, full resolution
  float direction[3];      // direction or axis
  float strength;
  float size;              // px
  float falloff;           // px
  float frequency;
  int32_t octaves;
  float speed;
  float randomIntensity;
  int32_t seed;
  int32_t gateMode;
  float gateThreshold;
  float gateFeather;
  int32_t regionEnabled;
  float regionRadius;      // px
  float regionFeather;     // px
  int32_t previewGate;
};

// An emitter slot's `type`: its "Type" popup's value less one.
enum EmitterShape : int32_t {
  kEmitterSphere = 0,
  kEmitterBox = 1,
  kEmitterCylinder = 2,
  kEmitterTorus = 3,
  kEmitterLayerOrMesh = 4,
  kEmitterVdb = 5,
};

struct SmokeParams {
  struct EmitterSlot {
    int32_t enabled;
    int32_t type;                 // EmitterShape
    float position[3];            // composition pixels, full resolution
    float radius;
    float halfSize[3];            // box half size, not scaled by downsampling
    float cylinderHeight;
    float torusTube;
    float velocity[3];            // px/s, full resolution
    int32_t velocityIgnoresRotation;
    float rotation[3];            // degrees about x, y, z
    float inheritMotion;
    float prevPosition[3];        // position one time step earlier
    float prevRotation[3];
    float smoke;
    float temperature;
    float colorThin[3];
    float colorMid[3];
    float colorThick[3];
    int32_t smokeGradientCount;   // 0 = no gradient
    GradientStop smokeGradient[kMaxGradientStops];
    float smokeStrength;
    float temperatureStrength;
    float velocityStrength;
    int32_t meshEmitSmoke;
    int32_t meshCollidePush;      // retired switch
    float meshPixelsPerUnit;
    float meshRotation[3];        // degrees
    float meshScale;
    int32_t meshSourceUnits;      // 0 m, 1 cm, 2 mm, 3 in, 4 ft
    int32_t meshUpAxis;           // 0 Y up, 1 Z up
    int32_t meshFlipZ;
    int32_t meshFlipY;
    float meshInheritMotion;
    float meshSurfaceThickness;
    float meshMotionSubsteps;
    int32_t meshDetail;           // raw popup value 1 Full .. 5 Lowest
    float meshOutwardPush;
    float meshPushStrength;
    int32_t modelDisplay;         // 0 Off, 1 Wireframe, 2 Phong, 3 Phong + Wire
    int32_t meshHoldout;
    float meshExtrudeDepth;
    float maskAmount;
    float maskFrequency;
    int32_t maskOctaves;
    float maskSoftness;
    float maskSpeed;
    float bumpAmount;
    float bumpInvSize;            // 1 / Bump Size
    float bumpSpeed;
    float burstStart;             // frames
    float burstDuration;
    float burstInterval;
    int32_t burstLoop;
    int32_t emitParticles;
    int32_t fireMode;             // 0 smoke, 1 fire, 2 both
    float particleRate;
    float particleBurstCount;
    float particleLifeMin;
    float particleLifeMax;
    float particleSizeMin;
    float particleSizeMax;
    float particleSizeEnd;
    float particleSpeedMin;
    float particleSpeedMax;
    float particleSpread;
    float particleInheritMotion;
    float particleGravity;
    float particleDrag;
    float particleTurbulence;
    float particleTurbulenceScale;
    float particleFade;
    float particleSeed;
    char vdbPath[kVdbPathBytes];  // zero-terminated; empty = no file
    int32_t vdbFrameOffset;
    float vdbSmokeScale;
    float vdbTemperatureScale;
    float vdbDensityGamma;
    float vdbPlaybackSpeed;
  };

  struct ColliderSlot {
    int32_t shape;         // 0 Off, 1 Sphere, 2 Box, 3 Layer/Mesh
    float position[3];     // px, full resolution
    float halfSize[3];     // half size, or radius in x; not scaled
    int32_t killDensity;
    float velocityBoost;
    int32_t holdout;
    int32_t modelDisplay;
  };

  EmitterSlot emitters[4];

  // Global simulation fields.
  float turbulenceStrength;
  float turbulenceFrequency;
  int32_t turbulenceOctaves;
  float turbulenceSpeed;
  int32_t turbulenceGateMode;
  float turbulenceGateThreshold;
  float turbulenceGateFeather;
  int32_t turbulenceGatePreview;
  float detailStrength;
  float detailFrequency;
  int32_t detailOctaves;
  float detailSpeed;
  float maskAmount;
  float maskFrequency;
  int32_t maskOctaves;
  float maskSoftness;
  float maskSpeed;
  float bumpAmount;
  float bumpInvSize;
  float bumpSpeed;
  float vorticityStrength;
  float vorticityDensityBoost;
  float vorticityHeatBoost;
  float vorticityBurnBoost;
  int32_t vorticityGateMode;
  float vorticityGateThreshold;
  float vorticityGateFeather;
  int32_t vorticityGatePreview;
  float pressureRate;
  float pressureNoiseIntensity;
  float pressureNoiseScale;
  int32_t pressureNoiseOctaves;
  float pressureNoiseSpeed;
  int32_t pressureNoiseSeed;
  float densityCellSize;      // px
  float velocityCellSize;     // px
  float densitySharpness;
  float unitScale;            // world scale after the auto-scale step
  int32_t autoScale;
  int32_t referenceHeight;
  int32_t maxBlocks;
  int32_t stepsPerSecond;
  int32_t preRollFrames;
  int32_t draftRender;
  int32_t viewportMode;       // raw popup value: 1 Final, 2 Draft
  int32_t particlePreview;    // raw popup value: 1 Off, 2 No Smoke, 3 With Smoke
  int32_t reserved6840;       // always 1
  int32_t reserved6844;       // always 1
  float modelTimeOffset;      // frames
  float heatRise;
  float smokeWeight;
  float gravity;              // positive pulls down
  float coolingRate;
  float dissolveRate;
  float wispCleanup;
  int32_t dissolvePreview;
  float windDirection[3];
  float windSpeed;
  float windChaos;
  float windChaosFrequency;
  float drag;
  float constantDrag;
  float fastDrag;

  ColliderSlot colliders[4];
  ForceSlot forces[8];

  // Look, render and housekeeping fields.
  float density;
  float lightAbsorption;
  float lightScatter;
  int32_t useHostLights;
  float lightDirection[3];
  float lightColor[3];
  float lightIntensity;
  float ambientColor[3];
  float ambientIntensity;
  int32_t shadowsEnabled;
  int32_t shadowQuality;
  float shadowDarkness;
  float shadowColor[3];
  float depthMin;
  float depthMax;
  float cullingMargin;        // percent
  int32_t solverLevel;        // 0 = "0.1.0" .. 5 = "0.1.5"
  int32_t simulationMode;     // 0 Smoke, 1 Fire
  float ignitionTemperature;
  float flammability;
  float fuelConsumption;
  float heatOutput;
  float smokeOutput;
  float blastExpansion;
  float blastDuration;        // frames
  float fuelAmount;
  float fuelInjectionSpeed;
  float burstStart;           // frames
  float burstDuration;
  float burstInterval;
  int32_t burstLoop;
  int32_t motionFieldEnabled;
  float motionFieldBlend;
  float motionFieldFrequency;
  float motionFieldSpeed;
  int32_t motionFieldOctaves;
  float ringSize;
  float ringStrength;
  float blastStrength;
  float blastFalloff;
  int32_t firePalette;        // 0 Blackbody, 1 Ember Gradient, 2 Custom, 3 Blue Hot
  float fireIntensity;
  int32_t fireCompositing;    // raw popup value: 1 Flame In Smoke, 2 Additive Glow, 3 Solid Flame
  int32_t fireIndependent;
  float fireOpacity;
  float fireTempMin;
  float fireTempMax;
  float fireColorRamp;
  float fireBrightnessRamp;
  float firePhysical;
  float fireTint[3];
  float fireTintMix;
  float fireColorCool[3];
  float fireColorMid[3];
  float fireColorHot[3];
  int32_t fireGradientCount;
  GradientStop fireGradient[kMaxGradientStops];
  float detailNoiseAmount;
  float detailNoiseFrequency;
  float detailNoiseOctaves;
  float detailNoiseSpeed;
  float fadeStart;
  float fadeEnd;
  int32_t renderEngine;       // 0 Raymarch, 1 Path Trace
  int32_t pathSamples;
  int32_t pathBounces;
  int32_t fireGlow;
  float fireGlowRadius;
  float fireGlowStrength;
  float ambientOcclusion;
  int32_t denoise;
  float exposure;
  int32_t tonemap;            // 0 Off .. 7 Lottes
  int32_t reserved8404;       // always 0
  float reserved8408;         // always 0
  int32_t maxRaymarchSteps;
  float raymarchStepSize;
  int32_t raymarchDebugMode;  // always 0
  int32_t disableCache;
  int32_t purgeOnly;
  float modelTime;            // seconds at which 3-D models are sampled
};

// A record with every byte zero except the built-in defaults.
SmokeParams defaultParams();

// The factor that carries the record's lengths in pixels into the simulation's world: its
// unit scale, or exactly 1 when that is within 1e-4 of 1.
float unitLengthScale(const SmokeParams& params);

static_assert(std::is_trivially_copyable_v<SmokeParams> && std::is_standard_layout_v<SmokeParams>);
static_assert(sizeof(GradientStop) == 16);
static_assert(sizeof(SmokeParams) == 8436);
static_assert(sizeof(SmokeParams::EmitterSlot) == 1664);
static_assert(sizeof(SmokeParams::ColliderSlot) == 44);
static_assert(sizeof(ForceSlot) == 88);

#define SMOKE_AT(T, f, o) static_assert(offsetof(T, f) == (o), #f " moved")
// Record layout.
SMOKE_AT(SmokeParams, emitters, 0);
SMOKE_AT(SmokeParams, turbulenceStrength, 6656);
SMOKE_AT(SmokeParams, turbulenceGatePreview, 6684);
SMOKE_AT(SmokeParams, maskAmount, 6704);
SMOKE_AT(SmokeParams, bumpInvSize, 6728);
SMOKE_AT(SmokeParams, vorticityStrength, 6736);
SMOKE_AT(SmokeParams, pressureRate, 6768);
SMOKE_AT(SmokeParams, pressureNoiseSeed, 6788);
SMOKE_AT(SmokeParams, densityCellSize, 6792);
SMOKE_AT(SmokeParams, unitScale, 6804);
SMOKE_AT(SmokeParams, maxBlocks, 6816);
SMOKE_AT(SmokeParams, draftRender, 6828);
SMOKE_AT(SmokeParams, viewportMode, 6832);
SMOKE_AT(SmokeParams, particlePreview, 6836);
SMOKE_AT(SmokeParams, reserved6840, 6840);
SMOKE_AT(SmokeParams, reserved6844, 6844);
SMOKE_AT(SmokeParams, modelTimeOffset, 6848);
SMOKE_AT(SmokeParams, dissolvePreview, 6876);
SMOKE_AT(SmokeParams, windDirection, 6880);
SMOKE_AT(SmokeParams, windSpeed, 6892);
SMOKE_AT(SmokeParams, fastDrag, 6912);
SMOKE_AT(SmokeParams, colliders, 6916);
SMOKE_AT(SmokeParams, forces, 7092);
SMOKE_AT(SmokeParams, density, 7796);
SMOKE_AT(SmokeParams, useHostLights, 7808);
SMOKE_AT(SmokeParams, lightDirection, 7812);
SMOKE_AT(SmokeParams, lightColor, 7824);
SMOKE_AT(SmokeParams, ambientColor, 7840);
SMOKE_AT(SmokeParams, shadowsEnabled, 7856);
SMOKE_AT(SmokeParams, shadowColor, 7868);
SMOKE_AT(SmokeParams, depthMin, 7880);
SMOKE_AT(SmokeParams, cullingMargin, 7888);
SMOKE_AT(SmokeParams, solverLevel, 7892);
SMOKE_AT(SmokeParams, simulationMode, 7896);
SMOKE_AT(SmokeParams, ignitionTemperature, 7900);
SMOKE_AT(SmokeParams, fuelAmount, 7928);
SMOKE_AT(SmokeParams, fuelInjectionSpeed, 7932);
SMOKE_AT(SmokeParams, burstStart, 7936);
SMOKE_AT(SmokeParams, burstLoop, 7948);
SMOKE_AT(SmokeParams, motionFieldEnabled, 7952);
SMOKE_AT(SmokeParams, motionFieldOctaves, 7968);
SMOKE_AT(SmokeParams, blastFalloff, 7984);
SMOKE_AT(SmokeParams, firePalette, 7988);
SMOKE_AT(SmokeParams, fireCompositing, 7996);
SMOKE_AT(SmokeParams, fireTint, 8028);
SMOKE_AT(SmokeParams, fireColorCool, 8044);
SMOKE_AT(SmokeParams, fireColorHot, 8068);
SMOKE_AT(SmokeParams, fireGradientCount, 8080);
SMOKE_AT(SmokeParams, fireGradient, 8084);
SMOKE_AT(SmokeParams, detailNoiseAmount, 8340);
SMOKE_AT(SmokeParams, renderEngine, 8364);
SMOKE_AT(SmokeParams, denoise, 8392);
SMOKE_AT(SmokeParams, exposure, 8396);
SMOKE_AT(SmokeParams, tonemap, 8400);
SMOKE_AT(SmokeParams, reserved8404, 8404);
SMOKE_AT(SmokeParams, reserved8408, 8408);
SMOKE_AT(SmokeParams, maxRaymarchSteps, 8412);
SMOKE_AT(SmokeParams, raymarchDebugMode, 8420);
SMOKE_AT(SmokeParams, disableCache, 8424);
SMOKE_AT(SmokeParams, purgeOnly, 8428);
SMOKE_AT(SmokeParams, modelTime, 8432);
// Emitter slot layout.
SMOKE_AT(SmokeParams::EmitterSlot, type, 4);
SMOKE_AT(SmokeParams::EmitterSlot, position, 8);
SMOKE_AT(SmokeParams::EmitterSlot, halfSize, 24);
SMOKE_AT(SmokeParams::EmitterSlot, velocity, 44);
SMOKE_AT(SmokeParams::EmitterSlot, velocityIgnoresRotation, 56);
SMOKE_AT(SmokeParams::EmitterSlot, rotation, 60);
SMOKE_AT(SmokeParams::EmitterSlot, inheritMotion, 72);
SMOKE_AT(SmokeParams::EmitterSlot, prevPosition, 76);
SMOKE_AT(SmokeParams::EmitterSlot, prevRotation, 88);
SMOKE_AT(SmokeParams::EmitterSlot, smoke, 100);
SMOKE_AT(SmokeParams::EmitterSlot, colorThin, 108);
SMOKE_AT(SmokeParams::EmitterSlot, colorThick, 132);
SMOKE_AT(SmokeParams::EmitterSlot, smokeGradientCount, 144);
SMOKE_AT(SmokeParams::EmitterSlot, smokeGradient, 148);
SMOKE_AT(SmokeParams::EmitterSlot, smokeStrength, 404);
SMOKE_AT(SmokeParams::EmitterSlot, meshEmitSmoke, 416);
SMOKE_AT(SmokeParams::EmitterSlot, meshPixelsPerUnit, 424);
SMOKE_AT(SmokeParams::EmitterSlot, meshRotation, 428);
SMOKE_AT(SmokeParams::EmitterSlot, meshScale, 440);
SMOKE_AT(SmokeParams::EmitterSlot, meshSourceUnits, 444);
SMOKE_AT(SmokeParams::EmitterSlot, meshMotionSubsteps, 468);
SMOKE_AT(SmokeParams::EmitterSlot, meshDetail, 472);
SMOKE_AT(SmokeParams::EmitterSlot, modelDisplay, 484);
SMOKE_AT(SmokeParams::EmitterSlot, meshExtrudeDepth, 492);
SMOKE_AT(SmokeParams::EmitterSlot, maskAmount, 496);
SMOKE_AT(SmokeParams::EmitterSlot, bumpInvSize, 520);
SMOKE_AT(SmokeParams::EmitterSlot, burstStart, 528);
SMOKE_AT(SmokeParams::EmitterSlot, burstLoop, 540);
SMOKE_AT(SmokeParams::EmitterSlot, emitParticles, 544);
SMOKE_AT(SmokeParams::EmitterSlot, fireMode, 548);
SMOKE_AT(SmokeParams::EmitterSlot, particleRate, 552);
SMOKE_AT(SmokeParams::EmitterSlot, particleSeed, 616);
SMOKE_AT(SmokeParams::EmitterSlot, vdbPath, 620);
SMOKE_AT(SmokeParams::EmitterSlot, vdbFrameOffset, 1644);
SMOKE_AT(SmokeParams::EmitterSlot, vdbPlaybackSpeed, 1660);
// Collider and force slots.
SMOKE_AT(SmokeParams::ColliderSlot, position, 4);
SMOKE_AT(SmokeParams::ColliderSlot, halfSize, 16);
SMOKE_AT(SmokeParams::ColliderSlot, killDensity, 28);
SMOKE_AT(SmokeParams::ColliderSlot, velocityBoost, 32);
SMOKE_AT(SmokeParams::ColliderSlot, holdout, 36);
SMOKE_AT(SmokeParams::ColliderSlot, modelDisplay, 40);
SMOKE_AT(ForceSlot, position, 4);
SMOKE_AT(ForceSlot, direction, 16);
SMOKE_AT(ForceSlot, strength, 28);
SMOKE_AT(ForceSlot, octaves, 44);
SMOKE_AT(ForceSlot, seed, 56);
SMOKE_AT(ForceSlot, gateMode, 60);
SMOKE_AT(ForceSlot, regionEnabled, 72);
SMOKE_AT(ForceSlot, previewGate, 84);
#undef SMOKE_AT

}  // namespace smoke
