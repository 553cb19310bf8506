// The parameter maps against the record's layout (every row on a field of its kind, by
// offsetof) and against the registered parameter list (fixtures/param_rows.tsv of the plug-in
// tests: index and kind of every row).
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "src/ae/bridge/param_maps.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/smoke_params.h"

namespace {

using smoke::ParamKind;
using smoke::SmokeParams;

// A field of the record: where it starts, its bytes, and what its elements are.
struct Field {
  const char* name;
  // Measured from the start of SmokeParams, also for a field inside a slot, because the rows under
  // test give their offsets that way.
  std::size_t offset;
  // The size of the whole field, so an array counts in full: a float[3] has 12 bytes, which is how
  // a colour or point is told from a single float.
  std::size_t bytes;
  // This and isInt describe the element type. Both are false for a field that is neither, and no
  // row kind fits such a field.
  bool isFloat;
  bool isInt;
};

// All array extents are stripped first, so float, float[3] and float[8][4] all count as float. A
// struct made of floats does not.
template <class T>
constexpr bool floatElements = std::is_same_v<std::remove_all_extents_t<T>, float>;
template <class T>
constexpr bool intElements = std::is_same_v<std::remove_all_extents_t<T>, int32_t>;

// Owner is the struct that holds the field and base is where that struct starts in the record. The
// sum is the field's offset in the whole record, and sizeof and decltype take the size and type
// from the declaration, so a changed field is followed without editing the list.
#define FIELD(Owner, base, f)                                                                              \
  Field {                                                                                                  \
    #f, (base) + offsetof(Owner, f), sizeof(Owner::f), floatElements<decltype(Owner::f)>,                   \
        intElements<decltype(Owner::f)>                                                                    \
  }

// The record's fields outside the emitter and collider slots, which have lists of their own below.
// The list is kept by hand: a row on a field that is left out fails in fits() with "is on no
// field", so a new field with a row has to be added here too.
std::vector<Field> globalFields() {
#define G(f) FIELD(SmokeParams, 0, f)
  return {
    G(turbulenceStrength), G(turbulenceFrequency), G(turbulenceOctaves), G(turbulenceSpeed), G(turbulenceGateMode),
    G(turbulenceGateThreshold), G(turbulenceGateFeather), G(turbulenceGatePreview), G(detailStrength),
    G(detailFrequency), G(detailOctaves), G(detailSpeed), G(maskAmount), G(maskFrequency), G(maskOctaves),
    G(maskSoftness), G(maskSpeed), G(bumpAmount), G(bumpInvSize), G(bumpSpeed), G(vorticityStrength),
    G(vorticityDensityBoost), G(vorticityHeatBoost), G(vorticityBurnBoost), G(vorticityGateMode),
    G(vorticityGateThreshold), G(vorticityGateFeather), G(vorticityGatePreview), G(pressureRate),
    G(pressureNoiseIntensity), G(pressureNoiseScale), G(pressureNoiseOctaves), G(pressureNoiseSpeed),
    G(pressureNoiseSeed), G(densityCellSize), G(velocityCellSize), G(densitySharpness), G(unitScale), G(autoScale),
    G(referenceHeight), G(maxBlocks), G(stepsPerSecond), G(preRollFrames), G(draftRender), G(viewportMode),
    G(particlePreview), G(reserved6840), G(reserved6844), G(modelTimeOffset), G(heatRise), G(smokeWeight),
    G(gravity), G(coolingRate), G(dissolveRate), G(wispCleanup), G(dissolvePreview), G(windDirection),
    G(windSpeed), G(windChaos), G(windChaosFrequency), G(drag), G(constantDrag), G(fastDrag), G(density),
    G(lightAbsorption), G(lightScatter), G(useHostLights), G(lightDirection), G(lightColor), G(lightIntensity),
    G(ambientColor), G(ambientIntensity), G(shadowsEnabled), G(shadowQuality), G(shadowDarkness), G(shadowColor),
    G(depthMin), G(depthMax), G(cullingMargin), G(solverLevel), G(simulationMode), G(ignitionTemperature),
    G(flammability), G(fuelConsumption), G(heatOutput), G(smokeOutput), G(blastExpansion), G(blastDuration),
    G(fuelAmount), G(fuelInjectionSpeed), G(burstStart), G(burstDuration), G(burstInterval), G(burstLoop),
    G(motionFieldEnabled), G(motionFieldBlend), G(motionFieldFrequency), G(motionFieldSpeed),
    G(motionFieldOctaves), G(ringSize), G(ringStrength), G(blastStrength), G(blastFalloff), G(firePalette),
    G(fireIntensity), G(fireCompositing), G(fireIndependent), G(fireOpacity), G(fireTempMin), G(fireTempMax),
    G(fireColorRamp), G(fireBrightnessRamp), G(firePhysical), G(fireTint), G(fireTintMix), G(fireColorCool),
    G(fireColorMid), G(fireColorHot), G(fireGradientCount), G(fireGradient), G(detailNoiseAmount),
    G(detailNoiseFrequency), G(detailNoiseOctaves), G(detailNoiseSpeed), G(fadeStart), G(fadeEnd), G(renderEngine),
    G(pathSamples), G(pathBounces), G(fireGlow), G(fireGlowRadius), G(fireGlowStrength), G(ambientOcclusion),
    G(denoise), G(exposure), G(tonemap), G(reserved8404), G(reserved8408), G(maxRaymarchSteps),
    G(raymarchStepSize), G(raymarchDebugMode), G(disableCache), G(purgeOnly), G(modelTime),
  };
#undef G
}

// The same field list for one emitter slot, shifted to where that slot starts. Slot 2, for
// example, starts two slot sizes after the emitters array does, so a row that reaches into a
// neighbouring slot finds no field here.
std::vector<Field> emitterFields(std::size_t slot) {
#define E(f) FIELD(SmokeParams::EmitterSlot, offsetof(SmokeParams, emitters) + slot * sizeof(SmokeParams::EmitterSlot), f)
  return {
    E(enabled), E(type), E(position), E(radius), E(halfSize), E(cylinderHeight), E(torusTube), E(velocity),
    E(velocityIgnoresRotation), E(rotation), E(inheritMotion), E(prevPosition), E(prevRotation), E(smoke),
    E(temperature), E(colorThin), E(colorMid), E(colorThick), E(smokeGradientCount), E(smokeGradient),
    E(smokeStrength), E(temperatureStrength), E(velocityStrength), E(meshEmitSmoke), E(meshCollidePush),
    E(meshPixelsPerUnit), E(meshRotation), E(meshScale), E(meshSourceUnits), E(meshUpAxis), E(meshFlipZ),
    E(meshFlipY), E(meshInheritMotion), E(meshSurfaceThickness), E(meshMotionSubsteps), E(meshDetail),
    E(meshOutwardPush), E(meshPushStrength), E(modelDisplay), E(meshHoldout), E(meshExtrudeDepth), E(maskAmount),
    E(maskFrequency), E(maskOctaves), E(maskSoftness), E(maskSpeed), E(bumpAmount), E(bumpInvSize), E(bumpSpeed),
    E(burstStart), E(burstDuration), E(burstInterval), E(burstLoop), E(emitParticles), E(fireMode),
    E(particleRate), E(particleBurstCount), E(particleLifeMin), E(particleLifeMax), E(particleSizeMin),
    E(particleSizeMax), E(particleSizeEnd), E(particleSpeedMin), E(particleSpeedMax), E(particleSpread),
    E(particleInheritMotion), E(particleGravity), E(particleDrag), E(particleTurbulence),
    E(particleTurbulenceScale), E(particleFade), E(particleSeed), E(vdbPath), E(vdbFrameOffset), E(vdbSmokeScale),
    E(vdbTemperatureScale), E(vdbDensityGamma), E(vdbPlaybackSpeed),
  };
#undef E
}

// One collider slot's fields, shifted in the same way. The list is wider than the three rows each
// slot has in the maps, so a row that lands on the wrong member is reported by that member's name.
std::vector<Field> colliderFields(std::size_t slot) {
#define K(f) FIELD(SmokeParams::ColliderSlot, offsetof(SmokeParams, colliders) + slot * sizeof(SmokeParams::ColliderSlot), f)
  return {
    K(shape), K(position), K(halfSize), K(killDensity), K(velocityBoost), K(holdout), K(modelDisplay),
  };
#undef K
}

// The field a row's offset lies in, and whether the row's kind fits it: a float on a float
// (or one float of a vector), an int on a whole int, a colour or point on three floats.
::testing::AssertionResult fits(const std::vector<Field>& fields, uint64_t offset, ParamKind kind) {
  // Fields of a record do not overlap, so the first one that contains the offset settles the
  // result and the loop never needs to look further.
  for (const Field& f : fields) {
    // The range is half open: a 4-byte field at 100 owns 100 to 103, and 104 belongs to whatever
    // follows it.
    if (offset < f.offset || offset >= f.offset + f.bytes) continue;
    // Take a float[3] at offset 40. A Float row fits at 40, 44 or 48 but not at 42, and a colour
    // or point fits only at 40. An Int row must start a field of exactly 4 bytes, so an element of
    // an int array is refused.
    const bool ok = kind == ParamKind::Float  ? f.isFloat && (offset - f.offset) % 4 == 0
                    : kind == ParamKind::Int  ? f.isInt && f.bytes == 4 && offset == f.offset
                                              : f.isFloat && f.bytes == 12 && offset == f.offset;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "offset " << offset << " lands in " << f.name << " (" << f.bytes
                                         << " bytes), which does not hold kind " << static_cast<int>(kind);
  }
  // Reached for an offset in padding, past the end of the listed fields, or on a field missing
  // from the list.
  return ::testing::AssertionFailure() << "offset " << offset << " is on no field";
}

// index -> kind text of the registered list.
std::map<int, std::string> registeredKinds() {
  // If the file cannot be opened, the first getline fails and the map stays empty. The caller's
  // check of the row count then reports it.
  std::ifstream in(VELMORAN_PARAM_ROWS);
  std::map<int, std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> c;
    std::stringstream s(line);
    for (std::string cell; std::getline(s, cell, '\t');) c.push_back(cell);
    // Column 0 is the index and column 2 the kind. A row with too few cells makes at() throw and a
    // non-numeric index makes stoi throw, so a malformed list fails the test instead of being
    // skipped. A repeated index overwrites the earlier one and leaves the map short of the
    // expected count.
    out[std::stoi(c.at(0))] = c.at(2);
  }
  return out;
}

::testing::AssertionResult registeredAs(const std::map<int, std::string>& kinds, int index, ParamKind kind) {
  // Several registered kinds share one storage kind: an angle is stored as a float, and a popup or
  // checkbox as an int. A new ParamKind needs an entry here, or allowed.at() below throws.
  static const std::map<ParamKind, std::set<std::string>> allowed = {
      {ParamKind::Float, {"float slider", "angle"}},
      {ParamKind::Int, {"slider", "popup", "checkbox"}},
      {ParamKind::Colour, {"colour"}},
      {ParamKind::Point, {"3-D point"}}};
  auto it = kinds.find(index);
  if (it == kinds.end()) return ::testing::AssertionFailure() << "#" << index << " is not registered";
  if (!allowed.at(kind).count(it->second))
    return ::testing::AssertionFailure() << "#" << index << " is a " << it->second << ", not kind " << static_cast<int>(kind);
  return ::testing::AssertionSuccess();
}

// Checks the maps against the compiler's own layout, so a member added, moved or retyped in
// SmokeParams shows up as a named row.
TEST(ParamMaps, EveryRowLiesOnARecordFieldOfItsKind) {
  const std::vector<Field> globals = globalFields();
  for (const smoke::ParamKey& k : smoke::kParamKeys) EXPECT_TRUE(fits(globals, k.offset, k.kind)) << "#" << k.index;
  // These entries carry no kind of their own, so they are held to the rule for a whole int.
  for (const smoke::RemappedPopup& p : smoke::kRemappedGlobalPopups)
    EXPECT_TRUE(fits(globals, p.offset, ParamKind::Int)) << p.name;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    const std::vector<Field> fields = emitterFields(slot);
    for (const smoke::EmitterFieldKey& f : smoke::kEmitterFieldKeys) {
      // The offset in the table is that of slot 0, counted from the start of the record, so adding
      // the slot's stride is enough to reach the same field in another slot.
      EXPECT_TRUE(fits(fields, slot * smoke::kEmitterSlotBytes + f.offset, f.kind)) << "E" << slot + 1 << " " << f.name;
    }
    const std::vector<Field> colliders = colliderFields(slot);
    for (int c = 0; c < 3; ++c) {
      // Collider rows are numbered through all slots, three to a slot: slot 2 with c = 1 is row 7,
      // and the last is row 11.
      const int row = static_cast<int>(slot) * 3 + c;
      EXPECT_TRUE(fits(colliders, smoke::colliderParamOffset(row), smoke::colliderParamKind(row))) << "collider row " << row;
    }
  }
  // This stride is what the loop above multiplies by; a wrong value would shift the rows of every
  // slot but the first.
  EXPECT_EQ(smoke::kEmitterSlotBytes, sizeof(SmokeParams::EmitterSlot));
  EXPECT_EQ(smoke::kColliderSlotOffset, offsetof(SmokeParams, colliders));
  // The fire gradient's offsets count from the start of the record, while the smoke gradient's two
  // below count from the start of an emitter slot.
  EXPECT_EQ(smoke::kFireGradientCountOffset, offsetof(SmokeParams, fireGradientCount));
  EXPECT_EQ(smoke::kFireGradientStopsOffset, offsetof(SmokeParams, fireGradient));
  EXPECT_EQ(smoke::kSmokeGradientCountOffset, offsetof(SmokeParams::EmitterSlot, smokeGradientCount));
  EXPECT_EQ(smoke::kSmokeGradientStopsOffset, offsetof(SmokeParams::EmitterSlot, smokeGradient));
}

TEST(ParamMaps, EveryRowNamesARegisteredParameterOfItsKind) {
  const std::map<int, std::string> kinds = registeredKinds();
  // An ASSERT, because the kinds.at() calls below would throw on a missing index if the list had
  // not loaded in full.
  ASSERT_EQ(kinds.size(), 823u) << "the registered list's fixture";
  // Shared by the global rows, the remapped popups and the emitter rows, so an index used twice is
  // caught even across two tables.
  std::set<int> seen;
  for (const smoke::ParamKey& k : smoke::kParamKeys) {
    EXPECT_TRUE(registeredAs(kinds, static_cast<int>(k.index), k.kind));
    EXPECT_TRUE(seen.insert(static_cast<int>(k.index)).second) << "#" << k.index << " twice";
  }
  for (const smoke::RemappedPopup& p : smoke::kRemappedGlobalPopups) {
    EXPECT_EQ(kinds.at(static_cast<int>(p.index)), "popup") << p.name;
    // A remapped popup's value is not copied as it stands, so a plain row for the same index would
    // claim the parameter a second time.
    EXPECT_TRUE(seen.insert(static_cast<int>(p.index)).second) << p.name << " is also a plain row";
  }
  for (int slot = 0; slot < 4; ++slot)
    for (const smoke::EmitterFieldKey& f : smoke::kEmitterFieldKeys) {
      const int index = smoke::emitterParam(slot, f.field);
      // "VDB Frame Offset" is a float slider of whole frames, kept as an int in the record.
      const ParamKind registered = f.field == 75 && kinds.at(index) == "float slider" ? ParamKind::Float : f.kind;
      // Holds the exception to field 75 alone and also requires it there: if the list stopped
      // registering it as a float slider, both sides would differ and this line would fail.
      EXPECT_EQ(f.field == 75, registered != f.kind) << f.name;
      EXPECT_TRUE(registeredAs(kinds, index, registered)) << "E" << slot + 1 << " " << f.name;
      // registeredAs() also accepts a slider or a checkbox for an Int row, so a remapped field
      // needs this stricter check.
      if (smoke::emitterFieldIsRemappedPopup(f.field)) {
        EXPECT_EQ(kinds.at(index), "popup") << f.name;
      }
      EXPECT_TRUE(seen.insert(index).second) << "#" << index << " twice";
    }
  for (int row = 0; row < 12; ++row)
    EXPECT_TRUE(registeredAs(kinds, static_cast<int>(smoke::kColliderParamIds[row]), smoke::colliderParamKind(row)));
}

}  // namespace
