// The table of record fields by name, offset and type, and a record printed field by field.
#include "src/ae/params/params_fields.h"

#include <cstring>
#include <sstream>
#include <type_traits>

namespace smoke {

namespace {

using T = RecordFieldType;

// A table entry before it is placed in the record. `offset` counts from the start of the struct
// that declares the field, so one emitter entry serves every slot; addAll adds the slot's own
// start. `name` points at a string literal made by FIELD and needs no owner.
struct Local {
  const char* name;
  uint32_t offset;
  T type;
  // Number of elements, not bytes: 1 for a scalar, 3 for a float[3], the buffer size for text and
  // the capacity for gradient stops.
  uint32_t count;
};

// Array extents are stripped first, so float and float[3] both map to F32. The last branch takes
// whatever is not int32_t, float or char as gradient stops, so a field of a new type needs its own
// branch here and its own case in formatRecord.
template <class M>
constexpr T typeOf() {
  using E = std::remove_all_extents_t<M>;
  if constexpr (std::is_same_v<E, int32_t>) return T::I32;
  else if constexpr (std::is_same_v<E, float>) return T::F32;
  else if constexpr (std::is_same_v<E, char>) return T::Chars;
  else return T::Stops;
}
// Looks at the outermost extent alone, which is enough for one-dimensional arrays. A
// two-dimensional field would be listed with its row count.
template <class M>
constexpr uint32_t countOf() {
  return std::is_array_v<M> ? static_cast<uint32_t>(std::extent_v<M>) : 1u;
}

// Takes name, offset, type and element count from the member itself, so a field that is moved,
// retyped or resized keeps a correct entry. What remains manual is adding a new member to one of
// the lists below; without that it does not show up in the printed record.
#define FIELD(S, f) Local{#f, static_cast<uint32_t>(offsetof(S, f)), typeOf<decltype(S::f)>(), countOf<decltype(S::f)>()}

using E = SmokeParams::EmitterSlot;
using C = SmokeParams::ColliderSlot;
using F = ForceSlot;
using P = SmokeParams;

// Offsets here count from the start of one emitter slot. The order of the entries sets the order
// of the printed lines and need not match the struct's layout.
const Local kEmitter[] = {
    FIELD(E, enabled), FIELD(E, type), FIELD(E, position), FIELD(E, radius), FIELD(E, halfSize),
    FIELD(E, cylinderHeight), FIELD(E, torusTube), FIELD(E, velocity), FIELD(E, velocityIgnoresRotation),
    FIELD(E, rotation), FIELD(E, inheritMotion), FIELD(E, prevPosition), FIELD(E, prevRotation), FIELD(E, smoke),
    FIELD(E, temperature), FIELD(E, colorThin), FIELD(E, colorMid), FIELD(E, colorThick),
    FIELD(E, smokeGradientCount), FIELD(E, smokeGradient), FIELD(E, smokeStrength), FIELD(E, temperatureStrength),
    FIELD(E, velocityStrength), FIELD(E, meshEmitSmoke), FIELD(E, meshCollidePush), FIELD(E, meshPixelsPerUnit),
    FIELD(E, meshRotation), FIELD(E, meshScale), FIELD(E, meshSourceUnits), FIELD(E, meshUpAxis), FIELD(E, meshFlipZ),
    FIELD(E, meshFlipY), FIELD(E, meshInheritMotion), FIELD(E, meshSurfaceThickness), FIELD(E, meshMotionSubsteps),
    FIELD(E, meshDetail), FIELD(E, meshOutwardPush), FIELD(E, meshPushStrength), FIELD(E, modelDisplay),
    FIELD(E, meshHoldout), FIELD(E, meshExtrudeDepth), FIELD(E, maskAmount), FIELD(E, maskFrequency),
    FIELD(E, maskOctaves), FIELD(E, maskSoftness), FIELD(E, maskSpeed), FIELD(E, bumpAmount), FIELD(E, bumpInvSize),
    FIELD(E, bumpSpeed), FIELD(E, burstStart), FIELD(E, burstDuration), FIELD(E, burstInterval), FIELD(E, burstLoop),
    FIELD(E, emitParticles), FIELD(E, fireMode), FIELD(E, particleRate), FIELD(E, particleBurstCount),
    FIELD(E, particleLifeMin), FIELD(E, particleLifeMax), FIELD(E, particleSizeMin), FIELD(E, particleSizeMax),
    FIELD(E, particleSizeEnd), FIELD(E, particleSpeedMin), FIELD(E, particleSpeedMax), FIELD(E, particleSpread),
    FIELD(E, particleInheritMotion), FIELD(E, particleGravity), FIELD(E, particleDrag), FIELD(E, particleTurbulence),
    FIELD(E, particleTurbulenceScale), FIELD(E, particleFade), FIELD(E, particleSeed), FIELD(E, vdbPath),
    FIELD(E, vdbFrameOffset), FIELD(E, vdbSmokeScale), FIELD(E, vdbTemperatureScale), FIELD(E, vdbDensityGamma),
    FIELD(E, vdbPlaybackSpeed),
};

// These offsets already count from the start of the record, so buildFields adds them with base 0
// and no prefix. Reserved fields are listed too, which makes their contents show in the printout.
const Local kGlobal[] = {
    FIELD(P, turbulenceStrength), FIELD(P, turbulenceFrequency), FIELD(P, turbulenceOctaves), FIELD(P, turbulenceSpeed),
    FIELD(P, turbulenceGateMode), FIELD(P, turbulenceGateThreshold), FIELD(P, turbulenceGateFeather),
    FIELD(P, turbulenceGatePreview), FIELD(P, detailStrength), FIELD(P, detailFrequency), FIELD(P, detailOctaves),
    FIELD(P, detailSpeed), FIELD(P, maskAmount), FIELD(P, maskFrequency), FIELD(P, maskOctaves), FIELD(P, maskSoftness),
    FIELD(P, maskSpeed), FIELD(P, bumpAmount), FIELD(P, bumpInvSize), FIELD(P, bumpSpeed), FIELD(P, vorticityStrength),
    FIELD(P, vorticityDensityBoost), FIELD(P, vorticityHeatBoost), FIELD(P, vorticityBurnBoost),
    FIELD(P, vorticityGateMode), FIELD(P, vorticityGateThreshold), FIELD(P, vorticityGateFeather),
    FIELD(P, vorticityGatePreview), FIELD(P, pressureRate), FIELD(P, pressureNoiseIntensity),
    FIELD(P, pressureNoiseScale), FIELD(P, pressureNoiseOctaves), FIELD(P, pressureNoiseSpeed),
    FIELD(P, pressureNoiseSeed), FIELD(P, densityCellSize), FIELD(P, velocityCellSize), FIELD(P, densitySharpness),
    FIELD(P, unitScale), FIELD(P, autoScale), FIELD(P, referenceHeight), FIELD(P, maxBlocks), FIELD(P, stepsPerSecond),
    FIELD(P, preRollFrames), FIELD(P, draftRender), FIELD(P, viewportMode), FIELD(P, particlePreview),
    FIELD(P, reserved6840), FIELD(P, reserved6844), FIELD(P, modelTimeOffset), FIELD(P, heatRise),
    FIELD(P, smokeWeight), FIELD(P, gravity), FIELD(P, coolingRate), FIELD(P, dissolveRate), FIELD(P, wispCleanup),
    FIELD(P, dissolvePreview), FIELD(P, windDirection), FIELD(P, windSpeed), FIELD(P, windChaos),
    FIELD(P, windChaosFrequency), FIELD(P, drag), FIELD(P, constantDrag), FIELD(P, fastDrag),
};

// Relative to one collider slot, repeated by buildFields for each of them.
const Local kCollider[] = {
    FIELD(C, shape), FIELD(C, position), FIELD(C, halfSize), FIELD(C, killDensity),
    FIELD(C, velocityBoost), FIELD(C, holdout), FIELD(C, modelDisplay),
};

// Relative to one force slot. ForceSlot stands outside SmokeParams, but its slots lie in the
// record's `forces` array, which supplies the base.
const Local kForce[] = {
    FIELD(F, type), FIELD(F, position), FIELD(F, direction), FIELD(F, strength), FIELD(F, size), FIELD(F, falloff),
    FIELD(F, frequency), FIELD(F, octaves), FIELD(F, speed), FIELD(F, randomIntensity), FIELD(F, seed),
    FIELD(F, gateMode), FIELD(F, gateThreshold), FIELD(F, gateFeather), FIELD(F, regionEnabled),
    FIELD(F, regionRadius), FIELD(F, regionFeather), FIELD(F, previewGate),
};

// The second list of record-level fields, also with base 0. It is separate from kGlobal so that
// its lines come after the colliders and forces.
const Local kLook[] = {
    FIELD(P, density), FIELD(P, lightAbsorption), FIELD(P, lightScatter), FIELD(P, useHostLights),
    FIELD(P, lightDirection), FIELD(P, lightColor), FIELD(P, lightIntensity), FIELD(P, ambientColor),
    FIELD(P, ambientIntensity), FIELD(P, shadowsEnabled), FIELD(P, shadowQuality), FIELD(P, shadowDarkness),
    FIELD(P, shadowColor), FIELD(P, depthMin), FIELD(P, depthMax), FIELD(P, cullingMargin), FIELD(P, solverLevel),
    FIELD(P, simulationMode), FIELD(P, ignitionTemperature), FIELD(P, flammability), FIELD(P, fuelConsumption),
    FIELD(P, heatOutput), FIELD(P, smokeOutput), FIELD(P, blastExpansion), FIELD(P, blastDuration),
    FIELD(P, fuelAmount), FIELD(P, fuelInjectionSpeed), FIELD(P, burstStart), FIELD(P, burstDuration),
    FIELD(P, burstInterval), FIELD(P, burstLoop), FIELD(P, motionFieldEnabled), FIELD(P, motionFieldBlend),
    FIELD(P, motionFieldFrequency), FIELD(P, motionFieldSpeed), FIELD(P, motionFieldOctaves), FIELD(P, ringSize),
    FIELD(P, ringStrength), FIELD(P, blastStrength), FIELD(P, blastFalloff), FIELD(P, firePalette),
    FIELD(P, fireIntensity), FIELD(P, fireCompositing), FIELD(P, fireIndependent), FIELD(P, fireOpacity),
    FIELD(P, fireTempMin), FIELD(P, fireTempMax), FIELD(P, fireColorRamp), FIELD(P, fireBrightnessRamp),
    FIELD(P, firePhysical), FIELD(P, fireTint), FIELD(P, fireTintMix), FIELD(P, fireColorCool),
    FIELD(P, fireColorMid), FIELD(P, fireColorHot), FIELD(P, fireGradientCount), FIELD(P, fireGradient),
    FIELD(P, detailNoiseAmount), FIELD(P, detailNoiseFrequency), FIELD(P, detailNoiseOctaves),
    FIELD(P, detailNoiseSpeed), FIELD(P, fadeStart), FIELD(P, fadeEnd), FIELD(P, renderEngine),
    FIELD(P, pathSamples), FIELD(P, pathBounces), FIELD(P, fireGlow), FIELD(P, fireGlowRadius),
    FIELD(P, fireGlowStrength), FIELD(P, ambientOcclusion), FIELD(P, denoise), FIELD(P, exposure), FIELD(P, tonemap),
    FIELD(P, reserved8404), FIELD(P, reserved8408), FIELD(P, maxRaymarchSteps), FIELD(P, raymarchStepSize),
    FIELD(P, raymarchDebugMode), FIELD(P, disableCache), FIELD(P, purgeOnly), FIELD(P, modelTime),
};
#undef FIELD

// Taking the list by array reference lets the compiler supply its length. Prefix "emitters[2]."
// and entry "radius" give "emitters[2].radius", at the slot's base plus the radius's offset within
// the slot.
template <std::size_t N>
void addAll(std::vector<RecordField>& out, const Local (&list)[N], const std::string& prefix, uint32_t base) {
  for (const Local& l : list) out.push_back({prefix + l.name, base + l.offset, l.type, l.count});
}

// Flattens the lists into one table in printing order: emitters, globals, colliders, forces, then
// the look. The slot counts 4, 4 and 8 are written out and must agree with the lengths of the
// record's arrays: too small a count drops slots from the table, too large a one gives offsets
// beyond the array.
std::vector<RecordField> buildFields() {
  std::vector<RecordField> out;
  for (int k = 0; k < 4; ++k)
    addAll(out, kEmitter, "emitters[" + std::to_string(k) + "].", static_cast<uint32_t>(offsetof(P, emitters) + k * sizeof(E)));
  addAll(out, kGlobal, "", 0);
  for (int k = 0; k < 4; ++k)
    addAll(out, kCollider, "colliders[" + std::to_string(k) + "].", static_cast<uint32_t>(offsetof(P, colliders) + k * sizeof(C)));
  for (int k = 0; k < 8; ++k)
    addAll(out, kForce, "forces[" + std::to_string(k) + "].", static_cast<uint32_t>(offsetof(P, forces) + k * sizeof(F)));
  addAll(out, kLook, "", 0);
  return out;
}

// Copies the bytes out, which avoids reading the record through a pointer of another type. The
// offset is in bytes and unchecked, and V has to be trivially copyable, so offsets should come
// from the table.
template <class V>
V at(const SmokeParams& p, uint32_t offset) {
  V v;
  std::memcpy(&v, reinterpret_cast<const char*>(&p) + offset, sizeof v);
  return v;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference may be held. C++
// guarantees that the initialisation of a local static runs once even when several threads call at
// the same time.
const std::vector<RecordField>& recordFields() {
  static const std::vector<RecordField> fields = buildFields();
  return fields;
}

// Prints one line per table entry, as the name, " =" and the values separated by spaces, such as
// "colliders[0].position = 1 2 3". The stored type picks how the bytes are read, so the output
// depends on nothing but the record and the table.
std::string formatRecord(const SmokeParams& p) {
  std::ostringstream s;
  // Seven significant digits keep 0.1f readable as 0.1. Floats that differ beyond that print
  // alike, so equal text does not prove equal bytes.
  s.precision(7);
  for (const RecordField& f : recordFields()) {
    s << f.name << " =";
    switch (f.type) {
      case T::I32:
        // The offset is in bytes, hence the step of 4, the size of an int32_t; the float case
        // below steps the same way.
        for (uint32_t i = 0; i < f.count; ++i) s << ' ' << at<int32_t>(p, f.offset + 4 * i);
        break;
      case T::F32:
        for (uint32_t i = 0; i < f.count; ++i) s << ' ' << at<float>(p, f.offset + 4 * i);
        break;
      case T::Chars: {
        const char* text = reinterpret_cast<const char*>(&p) + f.offset;
        // The length is bounded by the field's size, so text that fills the buffer without a
        // terminator does not run into the next field.
        s << " \"" << std::string(text, strnlen(text, f.count)) << '"';
        break;
      }
      case T::Stops: {
        // The stop count is the field just before the stops.
        int32_t n = at<int32_t>(p, f.offset - 4);
        // Clamped to 0 and the array's capacity before it is used as a loop bound, since the
        // record may come from elsewhere with an odd count: with 16 places, -3 becomes 0 and 20
        // becomes 16.
        n = n < 0 ? 0 : n > static_cast<int32_t>(f.count) ? static_cast<int32_t>(f.count) : n;
        if (n == 0) s << " (none)";
        for (int32_t i = 0; i < n; ++i) {
          // The step of 16 bytes is one GradientStop of four floats and must change if that struct
          // grows. The position is printed before the colour, though it is stored after it.
          GradientStop g = at<GradientStop>(p, f.offset + 16 * static_cast<uint32_t>(i));
          s << " (" << g.x << ": " << g.r << ' ' << g.g << ' ' << g.b << ')';
        }
        break;
      }
    }
    s << '\n';
  }
  return s.str();
}

}  // namespace smoke
