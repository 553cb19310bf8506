// Reading numbers and colours from the event's parameter array with fallbacks, and the
// previews' animation clock.
#include "src/ae/ui/preview_params.h"

#include <atomic>

#include "src/ae/app/clock.h"
#include "src/ae/frames/sim_progress.h"

namespace smoke::preview {

namespace {
// Once this many milliseconds have passed since the last parameter change, an animated preview
// stops asking for refreshes and stays on its last frame until something else causes a draw.
constexpr int64_t kRefreshAfterEditMs = 1500;
}

std::optional<double> ParamValues::number(int index) const {
  // Index 0 is refused along with negatives: in the host's array it is the input layer, which has
  // no number.
  if (!params || index < 1 || index >= count || !params[index]) return std::nullopt;
  const PF_ParamDef& d = *params[index];
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER: return d.u.fs_d.value;
    case PF_Param_SLIDER: return d.u.sd.value;
    case PF_Param_POPUP: return d.u.pd.value;
    case PF_Param_CHECKBOX: return d.u.bd.value;
    // Angles arrive as 16.16 fixed point, so a raw 0x18000 becomes 1.5 degrees.
    case PF_Param_ANGLE: return PF_DoubleFromFixed(d.u.ad.value);
    default: return std::nullopt;
  }
}

std::optional<std::array<float, 3>> ParamValues::colour(int index) const {
  if (!params || index < 1 || index >= count || !params[index] || params[index]->param_type != PF_Param_COLOR)
    return std::nullopt;
  const PF_Pixel& p = params[index]->u.cd.value;
  return std::array<float, 3>{p.red / 255.0f, p.green / 255.0f, p.blue / 255.0f};
}

int ParamValues::octaves(int index, int fallback) const {
  const std::optional<double> v = number(index);
  if (!v) return fallback;
  // The cast drops the fraction before the range test: 3.9 gives 3, while 0.9 becomes 0 and yields
  // the fallback.
  const int n = static_cast<int>(*v);
  return n >= 1 && n <= 8 ? n : fallback;
}

float elapsedSeconds(Clock clock) {
  // One start per clock, shared by all instances of the effect in the process; 0 means not yet
  // started.
  static std::atomic<int64_t> starts[static_cast<int>(Clock::Count)];
  std::atomic<int64_t>& start = starts[static_cast<int>(clock)];
  const int64_t now = velmoran::monotonicNs();
  int64_t unset = 0;
  // The first draw sets the start; a clock that reads 0 is nudged so the start counts as set.
  start.compare_exchange_strong(unset, now == 0 ? 1 : now);
  // The stored start is read back, since another thread may have set it first.
  return static_cast<float>(static_cast<double>(now - start.load()) * 1e-9);
}

void noteAnimatedDraw() {
  velmoran::SimProgressManager& p = velmoran::SimProgressManager::Get();
  const int64_t now = velmoran::monotonicMs();
  p.notePanelDraw(now);
  if (now - p.lastParamChangeMs.load() <= kRefreshAfterEditMs) p.requestRefresh();
}

}  // namespace smoke::preview
