// Values of the effect's arbitrary-data parameters: the 268-byte gradient blob (fire gradient and
// the smoke gradient of each emitter), the 1024-byte VDB file path, their default values, the fire
// palette presets, the VDB path parameter's arbitrary-data callbacks, and the model-file test.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

// One gradient value as the host stores it (position first, unlike GradientStop).
struct FireGradientArb {
  struct Stop {
    float x;
    float r;
    float g;
    float b;
  };
  int32_t version;   // 1
  int32_t count;     // stops in use, 2..16 in values the effect makes
  int32_t selected;  // stop selected in the editor, -1 for none
  Stop stops[kMaxGradientStops];
};
static_assert(sizeof(FireGradientArb) == 268 && offsetof(FireGradientArb, stops) == 12);
static_assert(std::is_trivially_copyable_v<FireGradientArb>);

constexpr uint32_t kGradientArbBytes = sizeof(FireGradientArb);
constexpr uint32_t kVdbPathArbBytes = kVdbPathBytes;

FireGradientArb defaultFireGradient();
FireGradientArb defaultSmokeGradient();

// The stops a reader may use from a stored count: none below 2, at most 16.
int usableStopCount(int32_t count);

// Mends stops 0..n-1 of a value into what an editor makes, so that every marker can be picked
// and the colour map gets what the editor shows: positions clamped into 0..1 (NaN: the previous
// stop's mended position, 0 for the first), colour channels into 0..1 (NaN: 0), then the stops
// put in position order (stable: stops at one position keep theirs), the selection following
// its stop. A value that is already so stays byte for byte. Returns the number of stop places
// whose bytes changed.
int makeStopsFinite(FireGradientArb& g, int n);

// Default-value creators: a new host handle holding the default value, stored in *out.
// PF_Err_OUT_OF_MEMORY when the handle cannot be made or locked; PF_Err_BAD_CALLBACK_PARAM for a
// null `out`. A missing handle suite raises AEGP_MissingSuiteError.
PF_Err fireGradCreateDefaultArb(PF_InData* in_data, PF_ArbitraryH* out);
PF_Err smokeGradCreateDefaultArb(PF_InData* in_data, PF_ArbitraryH* out);
PF_Err vdbCreateDefaultPathArb(PF_InData* in_data, PF_ArbitraryH* out);

// Overwrites the blob with the preset of "Fire Palette" value 1, 2 or 4; false (blob untouched)
// for any other value, 3 = Custom included.
bool fireGradLoadPreset(FireGradientArb& arb, int palette);

// The arbitrary-data callbacks of the VDB path parameters.
PF_Err vdbHandlePathArbitrary(PF_InData* in_data, PF_OutData* out_data, PF_ArbParamsExtra* extra);

// True when the extension after the last '.' (ASCII case folded) is .fbx, .obj, .glb or .gltf.
bool isAERenderableFormat(const std::string& path);

}  // namespace smoke
