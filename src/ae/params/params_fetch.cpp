// The parameter reader that checks every parameter out and back in, and one reader per group
// (forces, simulation, colliders, lighting, emitter slots, fire, motion) into the record.
#include "src/ae/params/params_fetch.h"

#include <cstring>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_indices.h"

namespace smoke {

namespace {

using Emitter = SmokeParams::EmitterSlot;

// Turns the host's downsample ratio into the factor that brings a downsampled pixel position back
// to full resolution. It is the inverse of the ratio: half resolution, 1/2, gives 2.0, and a
// third, 1/3, gives 3.0. A numerator below 1 cannot be divided by and counts as full resolution.
float downsampleFactor(const PF_RationalScale& r) {
  if (r.num < 1) return 1.0f;
  const uint32_t den = r.den == 0 ? 1u : r.den;  // a zero denominator means full resolution
  return static_cast<float>(den) / static_cast<float>(r.num);
}

// Checks parameters out at one time and converts them into record fields. Every read checks in
// what it checked out; a failed checkout leaves the field alone unless a failure value is named.
class Reader {
 public:
  // The reader borrows `in` for its whole life, so it must not outlive the host call that supplied
  // it. `step` does two jobs: it is the time step handed to the checkouts and the distance
  // readPreviousPose goes back in time.
  Reader(PF_InData* in, int time, int step)
      : in_(in), time_(time), step_(step), suites_(in->pica_basicP),
        sx_(downsampleFactor(in->downsample_x)), sy_(downsampleFactor(in->downsample_y)) {}

  int time() const { return time_; }
  int step() const { return step_; }

  // Calls use(def) between a successful checkout and its check-in; false when the checkout failed.
  template <class Use>
  bool read(int index, Use use, int at) {
    PF_ParamDef def;
    // Cleared first, so a member the host does not fill reads as zero and not as stack contents.
    std::memset(&def, 0, sizeof def);
    // The early return skips both `use` and the check-in, because a failed checkout leaves nothing
    // to hand back. The destination then keeps whatever the caller put there, which is why the
    // record starts from defaults.
    if (in_->inter.checkout_param(in_->effect_ref, index, at, step_, in_->time_scale, &def) != PF_Err_NONE) return false;
    // `use` has to copy out what it needs, since the definition goes back to the host on the next
    // line. A `return` inside a lambda leaves just the lambda, so the check-in below still runs.
    use(def);
    in_->inter.checkin_param(in_->effect_ref, &def);
    return true;
  }
  // Shorthand for the reader's own time. The overload with `at` exists for the emitter pose, which
  // is also read one step earlier.
  template <class Use>
  bool read(int index, Use use) { return read(index, use, time_); }

  void f32(int index, float& dst) {
    read(index, [&](const PF_ParamDef& d) { dst = static_cast<float>(d.u.fs_d.value); });
  }
  void sliderInt(int index, int32_t& dst) {
    read(index, [&](const PF_ParamDef& d) { dst = d.u.sd.value; });
  }
  void popupRaw(int index, int32_t& dst) {
    read(index, [&](const PF_ParamDef& d) { dst = d.u.pd.value; });
  }
  // Folds a non-zero host value to 1, so equal settings give equal bytes in the record.
  void checkbox(int index, int32_t& dst) {
    read(index, [&](const PF_ParamDef& d) { dst = d.u.bd.value != 0 ? 1 : 0; });
  }
  // Host popups count from 1 and the record from 0. A failed checkout stores 0 here, replacing the
  // default, unlike the sliders above. There is no lower clamp: a host value of 0 would give -1.
  void popupMinus1(int index, int32_t& dst) {
    if (!read(index, [&](const PF_ParamDef& d) { dst = d.u.pd.value - 1; })) dst = 0;
  }
  // Like popupMinus1, but host values below 2 all become 0: values 0 and 1 give 0, and value 3
  // gives 2. `failValue` is already in record numbering, so it is stored without the subtraction.
  void popupFloor0(int index, int32_t& dst, int32_t failValue = 0) {
    if (!read(index, [&](const PF_ParamDef& d) { dst = d.u.pd.value < 2 ? 0 : d.u.pd.value - 1; })) dst = failValue;
  }
  // For two-way popups that act as a switch: the first item gives 0, the second or a later one
  // gives 1, and a failed checkout gives 0.
  void popupOver1(int index, int32_t& dst) {
    if (!read(index, [&](const PF_ParamDef& d) { dst = d.u.pd.value > 1 ? 1 : 0; })) dst = 0;
  }
  // The host keeps angles as 16.16 fixed-point degrees, so dividing by 65536 gives degrees:
  // 5898240 becomes 90.0. The caller names the time because the previous pose uses this reader
  // too.
  void angle(int index, float& dst, int at) {
    read(index, [&](const PF_ParamDef& d) { dst = static_cast<float>(d.u.ad.value / 65536.0); }, at);
  }
  // With `scaled` set, the host's downsampled pixels are brought back to full resolution, so a
  // preview at half size yields the same record position as a full render: x = 480 at 1/2 becomes
  // 960. Directions and half-sizes pass false and keep the host's numbers.
  void point(int index, float* dst, bool scaled, int at) {
    read(index, [&](const PF_ParamDef& d) {
      dst[0] = static_cast<float>(d.u.point3d_d.x_value);
      dst[1] = static_cast<float>(d.u.point3d_d.y_value);
      dst[2] = static_cast<float>(d.u.point3d_d.z_value);
      if (scaled) {
        dst[0] *= sx_;
        dst[1] *= sy_;
        // The host has no downsample ratio for depth, so z shares the vertical one.
        dst[2] *= sy_;
      }
    }, at);
  }
  void point(int index, float* dst, bool scaled) { point(index, dst, scaled, time_); }
  // Stores 1/size, so that users of the field can multiply. A size of 4 gives 0.25; sizes of
  // 0.0001 or less, and NaN, give 0 in place of a huge or infinite value.
  void reciprocal(int index, float& dst) {
    read(index, [&](const PF_ParamDef& d) {
      const float v = static_cast<float>(d.u.fs_d.value);
      dst = v > 0.0001f ? 1.0f / v : 0.0f;
    });
  }
  // The colour goes through the host's suite to get float channels. When the conversion fails,
  // `dst` keeps its earlier colour, the same as for a failed checkout. Alpha is dropped.
  void colour(int index, float* dst) {
    read(index, [&](const PF_ParamDef& d) {
      PF_PixelFloat c{};
      if (suites_.ColorParamSuite1()->PF_GetFloatingPointColorFromColorDef(in_->effect_ref, &d, &c) == PF_Err_NONE) {
        dst[0] = c.red;
        dst[1] = c.green;
        dst[2] = c.blue;
      }
    });
  }
  // Writes `count` and `stops` together or not at all: a null handle, a failed lock, a blob that
  // is too small or a stop count below 2 leaves both as they were. The caller therefore decides
  // what an unusable blob means by what it stores beforehand. `stops` needs room for 16 entries,
  // the most usableStopCount lets through.
  void gradient(int index, int32_t& count, GradientStop* stops) {
    read(index, [&](const PF_ParamDef& d) {
      PF_Handle h = d.u.arb_d.value;
      if (!h) return;
      void* p = in_->utils->host_lock_handle(h);
      if (!p) return;
      // A value smaller than the blob is not read.
      if (in_->utils->host_get_handle_size(h) >= kGradientArbBytes) {
        // A local copy, because makeStopsFinite sorts and clamps in place and the handle's bytes
        // belong to the host.
        FireGradientArb arb;
        std::memcpy(&arb, p, sizeof arb);
        if (const int n = usableStopCount(arb.count); n > 0) {
          // The colour map on the GPU gets the stops an editor would show, whatever the host holds.
          makeStopsFinite(arb, n);
          // The member order changes here: the blob stores position before colour, while
          // GradientStop takes r, g, b and then the position. Stops past `n` keep their old
          // contents, so readers must go by `count`.
          count = n;
          for (int i = 0; i < n; ++i) stops[i] = {arb.stops[i].r, arb.stops[i].g, arb.stops[i].b, arb.stops[i].x};
        }
      }
      in_->utils->host_unlock_handle(h);
    });
  }
  // `dst` must hold kVdbPathArbBytes bytes. A missing, unlockable or short handle leaves the
  // earlier path in place.
  void vdbPath(int index, char* dst) {
    read(index, [&](const PF_ParamDef& d) {
      PF_Handle h = d.u.arb_d.value;
      if (!h) return;
      const PF_HandleSuite2* hs = suites_.HandleSuite2();
      void* p = hs->host_lock_handle(h);
      if (!p) return;
      if (hs->host_get_handle_size(h) >= kVdbPathArbBytes) {
        std::memcpy(dst, p, kVdbPathArbBytes);
        // Forces a terminator into the last byte, so a blob filled to the end still reads as a C
        // string, cut to 1023 characters.
        dst[kVdbPathArbBytes - 1] = 0;
      }
      hs->host_unlock_handle(h);
    });
  }

 private:
  PF_InData* in_;
  int time_;
  int step_;
  AEGP_SuiteHandler suites_;
  float sx_;
  float sy_;
};

// The bare numbers in this and the following readers are host parameter indices. They have to move
// together with the order in which the parameters are registered, because a wrong index reads a
// different control without an error.
void readGlobalForces(Reader& r, SmokeParams& p) {
  r.f32(419, p.turbulenceStrength);
  r.f32(420, p.turbulenceFrequency);
  r.sliderInt(421, p.turbulenceOctaves);
  r.f32(422, p.turbulenceSpeed);
  r.popupMinus1(424, p.turbulenceGateMode);
  r.f32(425, p.turbulenceGateThreshold);
  r.f32(426, p.turbulenceGateFeather);
  r.checkbox(427, p.turbulenceGatePreview);
  r.f32(442, p.detailStrength);
  r.f32(443, p.detailFrequency);
  r.sliderInt(444, p.detailOctaves);
  r.f32(445, p.detailSpeed);
  r.f32(449, p.maskAmount);
  r.f32(450, p.maskFrequency);
  r.sliderInt(451, p.maskOctaves);
  r.f32(452, p.maskSoftness);
  r.f32(453, p.maskSpeed);
  r.f32(457, p.bumpAmount);
  // The control holds a size and the record its reciprocal, so a size of 8 is stored as 0.125 and
  // a size of 0 as 0.
  r.reciprocal(458, p.bumpInvSize);
  r.f32(459, p.bumpSpeed);
  r.f32(524, p.vorticityStrength);
  r.f32(525, p.vorticityDensityBoost);
  r.f32(526, p.vorticityHeatBoost);
  r.f32(527, p.vorticityBurnBoost);
  r.popupMinus1(528, p.vorticityGateMode);
  r.f32(529, p.vorticityGateThreshold);
  r.f32(530, p.vorticityGateFeather);
  r.checkbox(531, p.vorticityGatePreview);
  r.f32(462, p.pressureRate);
  r.f32(463, p.pressureNoiseIntensity);
  r.f32(464, p.pressureNoiseScale);
  r.sliderInt(465, p.pressureNoiseSeed);
  r.sliderInt(466, p.pressureNoiseOctaves);
  r.f32(467, p.pressureNoiseSpeed);
}

// Shared by readSim and fetchLengthScale, so callers that show lengths get the same factor as the
// frame. For a layer height of 2160, a reference height of 1080 and a scale of 1.5, auto-scale
// gives 2160 / 1080 * 1.5 = 3.0. A height of zero or less on either side skips the ratio.
void readWorldScale(Reader& r, SmokeParams& p, int layerHeight) {
  r.f32(486, p.unitScale);
  r.checkbox(487, p.autoScale);
  r.sliderInt(488, p.referenceHeight);
  // World scale relative to the reference height, so a comp of another size looks the same.
  if (p.autoScale != 0 && layerHeight > 0 && p.referenceHeight > 0)
    p.unitScale = static_cast<float>(layerHeight) / static_cast<float>(p.referenceHeight) * p.unitScale;
  // Checked after auto-scaling, so a product that has become tiny is caught as well. The
  // replacement is a plain 1.0, without the height ratio.
  if (p.unitScale <= 0.0001f) p.unitScale = 1.0f;
}

void readSim(Reader& r, SmokeParams& p, int layerHeight) {
  r.f32(483, p.densityCellSize);
  r.f32(484, p.velocityCellSize);
  r.f32(485, p.densitySharpness);
  readWorldScale(r, p, layerHeight);
  r.sliderInt(489, p.maxBlocks);
  r.sliderInt(491, p.stepsPerSecond);
  r.f32(498, p.heatRise);
  r.f32(499, p.smokeWeight);
  r.f32(502, p.gravity);
  r.f32(505, p.coolingRate);
  r.f32(508, p.dissolveRate);
  r.f32(509, p.wispCleanup);
  r.checkbox(510, p.dissolvePreview);
  // A direction is not a pixel position, so the preview resolution must not stretch its x and y.
  r.point(513, p.windDirection, false);
  r.f32(514, p.windSpeed);
  r.f32(515, p.windChaos);
  r.f32(516, p.windChaosFrequency);
  r.f32(519, p.drag);
  r.f32(520, p.constantDrag);
  r.f32(521, p.fastDrag);
}

// colliderParam(k, n) maps control n of slot k to its host index. The position gets the downsample
// correction while the half-size, though also a 3-D point control, is taken as it comes.
void readColliders(Reader& r, SmokeParams& p) {
  for (int k = 0; k < kColliderSlots; ++k) {
    SmokeParams::ColliderSlot& c = p.colliders[k];
    r.popupMinus1(colliderParam(k, 1), c.shape);
    r.point(colliderParam(k, 4), c.position, true);
    r.point(colliderParam(k, 5), c.halfSize, false);
    r.checkbox(colliderParam(k, 6), c.killDensity);
    r.f32(colliderParam(k, 7), c.velocityBoost);
    r.checkbox(colliderParam(k, 8), c.holdout);
    r.popupFloor0(colliderParam(k, 3), c.modelDisplay);
  }
}

void readLighting(Reader& r, SmokeParams& p) {
  r.f32(748, p.density);
  r.f32(749, p.lightAbsorption);
  r.f32(750, p.lightScatter);
  r.checkbox(782, p.useHostLights);
  r.point(783, p.lightDirection, false);
  r.colour(784, p.lightColor);
  r.f32(785, p.lightIntensity);
  r.colour(786, p.ambientColor);
  r.f32(787, p.ambientIntensity);
  r.checkbox(790, p.shadowsEnabled);
  r.sliderInt(791, p.shadowQuality);
  r.f32(792, p.shadowDarkness);
  r.colour(793, p.shadowColor);
  r.f32(810, p.depthMin);
  r.f32(811, p.depthMax);
  r.sliderInt(814, p.maxRaymarchSteps);
  r.f32(815, p.cullingMargin);
  r.f32(816, p.raymarchStepSize);
}

// The emitter's pose one time step earlier, for the motion it hands to the gas and for the path a
// sphere that emits straight into the grid sweeps through the frame.
void readPreviousPose(Reader& r, Emitter& e, int k) {
  // Starts from the current pose, so a skipped or failed earlier read means no motion. For that
  // the current pose must already be in `e`.
  std::memcpy(e.prevPosition, e.position, sizeof e.position);
  std::memcpy(e.prevRotation, e.rotation, sizeof e.rotation);
  // A sphere that emits without particles needs its earlier position even when it inherits no
  // motion, because the swept path is built from it.
  const bool sweeps = e.type == kEmitterSphere && e.emitParticles == 0;
  // The second test keeps the earlier time from going negative: at time 0 with step 1 the pose
  // stays still, while time 1 with step 1 reads time 0.
  if ((e.inheritMotion == 0.0f && !sweeps) || r.time() < r.step()) return;
  const int before = r.time() - r.step();
  r.point(emitterParam(k, EmitterField::Position), e.prevPosition, true, before);
  r.angle(emitterParam(k, EmitterField::RotationX), e.prevRotation[0], before);
  r.angle(emitterParam(k, EmitterField::RotationY), e.prevRotation[1], before);
  r.angle(emitterParam(k, EmitterField::RotationZ), e.prevRotation[2], before);
}

// Reads the type and the current pose, both of which readPreviousPose relies on later. `at` turns
// a field number within the slot into a host index.
void readEmitterShape(Reader& r, Emitter& e, int k) {
  auto at = [k](int f) { return emitterParam(k, f); };
  r.checkbox(at(1), e.enabled);
  // The popup's 1-based value is shifted to the record's numbering. A result outside the range
  // from kEmitterSphere to kEmitterVdb falls back to the sphere, so later code can switch on the
  // type without meeting an unknown one.
  if (!r.read(at(2), [&](const PF_ParamDef& d) {
        const int32_t t = d.u.pd.value - 1;
        e.type = t >= kEmitterSphere && t <= kEmitterVdb ? t : kEmitterSphere;
      }))
    e.type = kEmitterSphere;
  r.point(at(5), e.position, true);
  r.f32(at(6), e.radius);
  r.point(at(7), e.halfSize, false);
  r.f32(at(8), e.cylinderHeight);
  r.f32(at(9), e.torusTube);
  r.f32(at(29), e.meshScale);
  r.f32(at(30), e.meshPixelsPerUnit);
  // These come from float sliders, whereas the emitter's own rotation below comes from fixed-point
  // angle controls. Swapping the two readers would take the value from the wrong union member.
  r.f32(at(31), e.meshRotation[0]);
  r.f32(at(32), e.meshRotation[1]);
  r.f32(at(33), e.meshRotation[2]);
  r.popupFloor0(at(34), e.meshSourceUnits);
  r.popupFloor0(at(35), e.meshUpAxis);
  r.checkbox(at(36), e.meshFlipZ);
  r.checkbox(at(37), e.meshFlipY);
  // Velocity is held in a 3-D point control and gets the same downsample correction as a position.
  r.point(at(10), e.velocity, true);
  r.checkbox(at(11), e.velocityIgnoresRotation);
  r.angle(at(13), e.rotation[0], r.time());
  r.angle(at(14), e.rotation[1], r.time());
  r.angle(at(15), e.rotation[2], r.time());
  r.f32(at(17), e.inheritMotion);
}

void readEmitterLook(Reader& r, Emitter& e, int k) {
  auto at = [k](int f) { return emitterParam(k, f); };
  r.f32(at(18), e.smoke);
  r.f32(at(19), e.temperature);
  r.colour(at(21), e.colorThin);
  r.colour(at(22), e.colorMid);
  r.colour(at(23), e.colorThick);
  e.smokeGradientCount = 0;  // a slot without a usable blob has no gradient
  r.gradient(at(24), e.smokeGradientCount, e.smokeGradient);
  r.f32(at(25), e.smokeStrength);
  r.f32(at(26), e.temperatureStrength);
  r.f32(at(27), e.velocityStrength);
  r.f32(at(40), e.meshInheritMotion);
  r.f32(at(41), e.meshSurfaceThickness);
  r.f32(at(42), e.meshMotionSubsteps);
  r.f32(at(43), e.meshOutwardPush);
  r.checkbox(at(44), e.meshEmitSmoke);
  r.checkbox(at(45), e.meshCollidePush);
  r.f32(at(46), e.meshPushStrength);
  r.popupFloor0(at(4), e.modelDisplay);
  r.checkbox(at(47), e.meshHoldout);
  r.f32(at(48), e.meshExtrudeDepth);
  r.popupRaw(at(49), e.meshDetail);
  // Has to be stored before readPreviousPose runs, which tests it to decide whether a sphere
  // sweeps.
  r.popupOver1(at(51), e.emitParticles);
  // The first two items give 0 and 1. The third, an out-of-range value and a failed checkout give
  // 2.
  if (!r.read(at(20), [&](const PF_ParamDef& d) {
        const int32_t h = d.u.pd.value - 1;
        e.fireMode = h == 0 || h == 1 ? h : 2;
      }))
    e.fireMode = 2;
}

void readEmitterParticlesAndVdb(Reader& r, Emitter& e, int k) {
  auto at = [k](int f) { return emitterParam(k, f); };
  // The pointers stand in the order of the host's controls, fields 53 to 69 of the slot. Entry i
  // is filled from field 53 + i, so an entry moved or inserted here shifts which slider feeds the
  // ones after it.
  float* const particle[] = {&e.particleRate,         &e.particleBurstCount,    &e.particleLifeMin,
                             &e.particleLifeMax,      &e.particleSizeMin,       &e.particleSizeMax,
                             &e.particleSizeEnd,      &e.particleSpeedMin,      &e.particleSpeedMax,
                             &e.particleSpread,       &e.particleInheritMotion, &e.particleGravity,
                             &e.particleDrag,         &e.particleTurbulence,    &e.particleTurbulenceScale,
                             &e.particleFade,         &e.particleSeed};
  for (int i = 0; i < 17; ++i) r.f32(at(53 + i), *particle[i]);
  r.vdbPath(at(72), e.vdbPath);
  // The slider's fraction is cut toward zero: 2.9 gives 2 and -1.5 gives -1.
  if (!r.read(at(75), [&](const PF_ParamDef& d) { e.vdbFrameOffset = static_cast<int32_t>(static_cast<float>(d.u.fs_d.value)); }))
    e.vdbFrameOffset = 0;
  r.f32(at(76), e.vdbSmokeScale);
  r.f32(at(77), e.vdbTemperatureScale);
  r.f32(at(78), e.vdbDensityGamma);
  r.f32(at(79), e.vdbPlaybackSpeed);
  r.f32(at(82), e.maskAmount);
  r.f32(at(83), e.maskFrequency);
  r.sliderInt(at(84), e.maskOctaves);
  r.f32(at(85), e.maskSoftness);
  r.f32(at(86), e.maskSpeed);
  r.f32(at(89), e.bumpAmount);
  r.reciprocal(at(90), e.bumpInvSize);
  r.f32(at(91), e.bumpSpeed);
  r.f32(at(94), e.burstStart);
  r.f32(at(95), e.burstDuration);
  r.f32(at(96), e.burstInterval);
  r.checkbox(at(97), e.burstLoop);
}

// Same scheme as the colliders: forceParam maps slot and field to a host index, the position is
// corrected for downsampling and the direction is not. Unset or first-item popups become 0.
void readForces(Reader& r, SmokeParams& p) {
  for (int k = 0; k < kForceSlots; ++k) {
    ForceSlot& f = p.forces[k];
    auto at = [k](int g) { return forceParam(k, g); };
    r.popupFloor0(at(1), f.type);
    r.point(at(2), f.position, true);
    r.point(at(3), f.direction, false);
    r.f32(at(4), f.strength);
    r.f32(at(5), f.size);
    r.f32(at(6), f.falloff);
    r.f32(at(7), f.frequency);
    r.sliderInt(at(8), f.octaves);
    r.f32(at(9), f.speed);
    r.f32(at(10), f.randomIntensity);
    r.sliderInt(at(11), f.seed);
    r.popupFloor0(at(13), f.gateMode);
    r.f32(at(14), f.gateThreshold);
    r.f32(at(15), f.gateFeather);
    r.checkbox(at(16), f.regionEnabled);
    r.f32(at(17), f.regionRadius);
    r.f32(at(18), f.regionFeather);
    r.checkbox(at(19), f.previewGate);
  }
}

// Must run after the emitters are read, because it may clear the smoke gradient counts they have
// just stored.
void readHousekeeping(Reader& r, SmokeParams& p) {
  r.checkbox(820, p.disableCache);
  r.checkbox(821, p.purgeOnly);
  r.checkbox(822, p.draftRender);
  r.popupRaw(kParamViewport, p.viewportMode);
  bool version15 = true;
  // Popup values 1 to 5 give levels 0 to 4 and drop the smoke gradients; 6 gives level 5 and keeps
  // them. A value below 1 or a failed checkout is treated as level 5, gradients included.
  if (!r.read(kParamSolverVersion, [&](const PF_ParamDef& d) {
        p.solverLevel = d.u.pd.value >= 1 ? d.u.pd.value - 1 : 5;
        version15 = d.u.pd.value < 1 || d.u.pd.value > 5;
      }))
    p.solverLevel = 5;
  // Levels before 0.1.5 have no smoke gradients.
  if (!version15)
    for (Emitter& e : p.emitters) e.smokeGradientCount = 0;
  r.sliderInt(492, p.preRollFrames);
  r.f32(493, p.modelTimeOffset);
  r.popupRaw(818, p.particlePreview);
  r.popupOver1(kParamSimulationMode, p.simulationMode);
}

void readCombustionAndFire(Reader& r, SmokeParams& p) {
  // Same pairing as the particle sliders: entry i is filled from host index 472 + i, so the order
  // of these nine pointers must follow controls 472 to 480.
  float* const combustion[] = {&p.ignitionTemperature, &p.flammability, &p.fuelConsumption,
                               &p.heatOutput,          &p.smokeOutput,  &p.blastExpansion,
                               &p.blastDuration,       &p.fuelAmount,   &p.fuelInjectionSpeed};
  for (int i = 0; i < 9; ++i) r.f32(472 + i, *combustion[i]);
  // A failed checkout stores 1 here, in record numbering, which is the value of the popup's second
  // item.
  r.popupFloor0(kParamFirePalette, p.firePalette, 1);
  // The count is not cleared first, unlike an emitter's smoke gradient, so an unusable blob leaves
  // the default fire gradient in force.
  r.gradient(kParamFireGradient, p.fireGradientCount, p.fireGradient);
  r.f32(766, p.fireIntensity);
  r.popupRaw(767, p.fireCompositing);
  r.checkbox(768, p.fireIndependent);
  r.f32(769, p.fireOpacity);
  r.f32(770, p.fireTempMin);
  r.f32(771, p.fireTempMax);
  r.f32(772, p.fireColorRamp);
  r.f32(773, p.fireBrightnessRamp);
  r.f32(774, p.firePhysical);
  r.colour(775, p.fireTint);
  r.f32(776, p.fireTintMix);
  r.colour(777, p.fireColorCool);
  r.colour(778, p.fireColorMid);
  r.colour(779, p.fireColorHot);
}

void readMotionAndRender(Reader& r, SmokeParams& p) {
  r.f32(412, p.burstStart);
  r.f32(413, p.burstDuration);
  r.f32(414, p.burstInterval);
  r.checkbox(415, p.burstLoop);
  r.popupOver1(430, p.motionFieldEnabled);
  r.f32(431, p.motionFieldBlend);
  r.f32(432, p.motionFieldFrequency);
  r.f32(433, p.motionFieldSpeed);
  // Adding 0.5 before the cut rounds a non-negative slider to the nearest whole number: 2.4 gives
  // 2 and 2.6 gives 3. A failed checkout gives 3.
  if (!r.read(434, [&](const PF_ParamDef& d) { p.motionFieldOctaves = static_cast<int32_t>(static_cast<float>(d.u.fs_d.value) + 0.5f); }))
    p.motionFieldOctaves = 3;
  r.f32(436, p.ringSize);
  r.f32(437, p.ringStrength);
  r.f32(438, p.blastStrength);
  r.f32(439, p.blastFalloff);
  r.f32(753, p.detailNoiseAmount);
  r.f32(754, p.detailNoiseFrequency);
  r.f32(755, p.detailNoiseOctaves);
  r.f32(756, p.detailNoiseSpeed);
  r.f32(759, p.fadeStart);
  r.f32(760, p.fadeEnd);
  r.popupOver1(795, p.renderEngine);
  r.sliderInt(801, p.pathSamples);
  r.sliderInt(802, p.pathBounces);
  r.checkbox(803, p.fireGlow);
  r.f32(804, p.fireGlowRadius);
  r.f32(805, p.fireGlowStrength);
  r.f32(806, p.ambientOcclusion);
  r.checkbox(807, p.denoise);
  r.f32(797, p.exposure);
  r.popupFloor0(798, p.tonemap);
}

}  // namespace

// Checks out just the three world-scale parameters. The rest of the record stays at its defaults
// and is there because unitLengthScale takes a whole record.
float fetchLengthScale(PF_InData* in_data, int time, int timeStep) {
  SmokeParams p = defaultParams();
  Reader r(in_data, time, timeStep);
  readWorldScale(r, p, in_data->height);
  return unitLengthScale(p);
}

// With time 48, scale 24, a host step of 1 and an offset of 2 frames, the base is 2.0 s and the
// result 2 + 1 / 24 * 2, about 2.083 s. The divisions are done in double and narrowed afterwards,
// which keeps large time values precise. A negative host step ignores the offset, as zero does.
float modelTimeAt(int time, uint32_t timeScale, int hostTimeStep, float offsetFrames) {
  if (timeScale == 0) return 0.0f;
  const float base = static_cast<float>(static_cast<double>(time) / timeScale);
  if (hostTimeStep <= 0 || offsetFrames == 0.0f) return base;
  return base + static_cast<float>(static_cast<double>(hostTimeStep) / timeScale * offsetFrames);
}

// Builds the record in one pass over a single Reader, and part of the order matters. For each
// emitter, the shape and look come before the previous pose; housekeeping follows the emitters
// because it can cancel their gradients; the model time comes last because its offset is read in
// housekeeping.
SmokeParams FetchAtTime(PF_InData* in_data, int time, int timeStep) {
  SmokeParams p = defaultParams();
  Reader r(in_data, time, timeStep);
  readGlobalForces(r, p);
  readSim(r, p, in_data->height);
  readColliders(r, p);
  readLighting(r, p);
  for (int k = 0; k < kEmitterSlots; ++k) {
    readEmitterShape(r, p.emitters[k], k);
    readEmitterLook(r, p.emitters[k], k);
    // After the type and the emission are known.
    readPreviousPose(r, p.emitters[k], k);
    readEmitterParticlesAndVdb(r, p.emitters[k], k);
  }
  readForces(r, p);
  readHousekeeping(r, p);
  readCombustionAndFire(r, p);
  readMotionAndRender(r, p);
  // Uses the host's own frame step and not the `timeStep` argument, so the offset counts host
  // frames whatever step the caller samples with.
  p.modelTime = modelTimeAt(time, in_data->time_scale, in_data->time_step, p.modelTimeOffset);
  return p;
}

}  // namespace smoke
