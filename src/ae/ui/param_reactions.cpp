// Reacting to changed parameters: the memory preset applied, the motion cell size snapped, a
// fire palette loaded, the buttons' reactions, and the change time noted.
#include "src/ae/ui/param_reactions.h"

#include <cmath>
#include <cstring>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/app/clock.h"
#include "src/ae/bridge/live_sync.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/frames/sim_progress.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/ui/button_reactions.h"
#include "src/ae/ui/realtime_button.h"

namespace velmoran {

namespace {

// Answers a parameter change by writing the values that depend on it back into the host's
// parameter array. The change is time-stamped first, then the reaction for the changed index runs,
// and last the resulting parameters go to the viewer. A preset takes its values from a fixed
// table, a motion cell size is snapped to a multiple of the smoke cell size, and a palette is
// written into the gradient's own handle. Every value written back is also flagged as changed.
struct VramTier {
  float cellSize;
  int32_t blockBudget;
  int32_t subSteps;
  int32_t shadowQuality;
  int32_t ratio;  // motion cell size over smoke cell size
};
// Popup values 2 to 6: 4, 8, 16, 24 and 48 GB.
constexpr VramTier kTiers[] = {{10, 2048, 30, 8, 2}, {10, 4096, 45, 12, 2}, {8, 6144, 60, 16, 2},
                               {5, 8192, 60, 16, 4}, {4, 16384, 60, 32, 4}};

// Without this flag the host would not take up a value written into the array. The assignment
// replaces any flags set before.
void changed(PF_ParamDef* d) { d->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE; }

// Checked before the first write, so a reaction either has all its parameters or changes none of
// them.
bool present(PF_ParamDef* params[], std::initializer_list<int> indices) {
  for (int i : indices)
    if (!params[i]) return false;
  return true;
}

void applyVramPreset(PF_ParamDef* params[]) {
  using namespace smoke;
  if (!present(params, {kParamVramPreset, kParamSmokeCellSize, kParamMotionCellSize, kParamBlockBudget, kParamSubSteps,
                        kParamShadowQuality}))
    return;
  const int32_t v = params[kParamVramPreset]->u.pd.value;
  if (v < 2 || v > 6) return;  // "Custom" changes nothing
  // Popup value 5 takes kTiers[3]: a smoke cell of 5, a ratio of 4 and so a motion cell of 20.
  const VramTier& t = kTiers[v - 2];
  params[kParamSmokeCellSize]->u.fs_d.value = t.cellSize;
  // The table's ratios are 2 and 4, which snappedMotionCellSize leaves alone, so a preset is
  // already on the snapped grid.
  params[kParamMotionCellSize]->u.fs_d.value = double(t.cellSize) * t.ratio;
  params[kParamBlockBudget]->u.sd.value = t.blockBudget;
  params[kParamSubSteps]->u.sd.value = t.subSteps;
  params[kParamShadowQuality]->u.sd.value = t.shadowQuality;
  for (int i : {kParamSmokeCellSize, kParamMotionCellSize, kParamBlockBudget, kParamSubSteps, kParamShadowQuality})
    changed(params[i]);
  VELMORAN_LOG(info) << "[PRESET] VRAM tier " << v << " applied: cell=" << t.cellSize << "px sim="
                     << t.cellSize * t.ratio << "px (" << t.ratio << ":1) maxBlocks=" << t.blockBudget
                     << " sps=" << t.subSteps << " shadowQ=" << t.shadowQuality
                     << " (Smoke Detail + Motion Detail + Max Blocks rebuild the grid / re-sim from 0)";
}

void snapMotionCellSize(PF_ParamDef* params[]) {
  if (!present(params, {smoke::kParamSmokeCellSize, smoke::kParamMotionCellSize})) return;
  PF_ParamDef* motion = params[smoke::kParamMotionCellSize];
  const double snapped = snappedMotionCellSize(params[smoke::kParamSmokeCellSize]->u.fs_d.value, motion->u.fs_d.value);
  // An already snapped size is neither rewritten nor flagged, which spares the host a change that
  // is none.
  if (std::fabs(snapped - motion->u.fs_d.value) > 0.001) {
    motion->u.fs_d.value = snapped;
    changed(motion);
  }
}

// Replaces the gradient inside the handle the parameter already holds; the handle itself stays the
// same.
void loadFirePalette(PF_InData* in_data, PF_ParamDef* params[]) {
  if (!present(params, {smoke::kParamFirePalette, smoke::kParamFireGradient})) return;
  PF_ParamDef* gradient = params[smoke::kParamFireGradient];
  PF_Handle handle = gradient->u.arb_d.value;
  if (!handle || !in_data->pica_basicP) return;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_HandleSuite2* handles = suites.HandleSuite2();
  void* bytes = handles->host_lock_handle(handle);
  if (!bytes) return;
  if (handles->host_get_handle_size(handle) >= smoke::kGradientArbBytes) {
    smoke::FireGradientArb arb;
    // The preset is loaded into a copy, so the host's bytes change only when fireGradLoadPreset
    // reports success.
    std::memcpy(&arb, bytes, sizeof arb);
    if (smoke::fireGradLoadPreset(arb, params[smoke::kParamFirePalette]->u.pd.value)) {
      std::memcpy(bytes, &arb, sizeof arb);
      changed(gradient);
    }
  }
  // Reached on every path after a successful lock, also when the block is too small or no preset
  // was loaded.
  handles->host_unlock_handle(handle);
}

}  // namespace

// The limits 1.5, 3 and 6 lie midway between the ratios 1, 2, 4 and 8. For s = 10, m = 37 has the
// ratio 3.7 and becomes 40, m = 100 is held to 80, and an m below s is raised to 10.
double snappedMotionCellSize(double s, double m) {
  // Written as a negation so that a NaN smoke size also returns here, before the division.
  if (!(s > 0.05)) return m;
  const double r = m > s ? m / s : 1;
  const double snapped = r >= 6 ? 8 : r >= 3 ? 4 : r >= 1.5 ? 2 : 1;
  // Within 0.001 the caller's own number is returned, so rounding noise never looks like a change.
  return std::fabs(s * snapped - m) > 0.001 ? s * snapped : m;
}

void noteParamChange() { SimProgressManager::Get().lastParamChangeMs.store(monotonicMs()); }

void userChangedParam(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], const PF_UserChangedParamExtra* extra) {
  // Comes before the null check, so the change is stamped even when no reaction can run.
  noteParamChange();
  if (!in_data || !params || !extra) return;
  const int index = extra->param_index;
  switch (index) {
    case smoke::kParamHelp: openParameterGuide(); break;
    case smoke::kParamPurge: purgeEverything(in_data); break;
    case smoke::kParamRealtimeEditor: openRealtimeEditor(in_data, params); break;
    case smoke::kParamVramPreset: applyVramPreset(params); break;
    case smoke::kParamMotionCellSize: snapMotionCellSize(params); break;
    case smoke::kParamFirePalette: loadFirePalette(in_data, params); break;
    default:
      // Each of the four emitters has its own pair of buttons, so their indices are worked out and
      // compared; the last argument tells convert from browse. An index that matches none goes
      // straight on to the viewer update.
      for (int k = 0; k < 4; ++k) {
        if (index == smoke::emitterParam(k, smoke::EmitterField::VdbBrowse)) pickVolumeFile(in_data, params, k, false);
        if (index == smoke::emitterParam(k, smoke::EmitterField::VdbConvert)) pickVolumeFile(in_data, params, k, true);
      }
      break;
  }
  // After the write-backs above, so the viewer sees the values the host will store.
  smoke::pushAeParamsToViewer(in_data, params);
}

}  // namespace velmoran
