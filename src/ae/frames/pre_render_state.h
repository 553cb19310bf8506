// Process-wide values pre-render leaves for others (the auto-bake hook reads the purge-only
// request and whether any instance pre-rendered), and its two optional diagnostics: the order in
// which the host asks for frames, and whether the host's own change detection agrees with the
// simulation hash.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/ae/api/aegp_suites.h"
#include "platform/ae/api/pf_effect.h"

namespace velmoran {

// Raised by the render-queue monitor while the host's queue renders; no snapshots are taken then.
extern std::atomic<bool> g_queueRendering;

struct PreRenderFlags {
  std::atomic<bool> purgeOnlyRequest{true};
  std::atomic<bool> preRendered{false};
  static PreRenderFlags& Get();
};

// Request-order diagnostics ("VELMORAN_ORDER_TRACK").
class RequestOrder {
 public:
  static RequestOrder& Get();
  static bool enabled();  // read once per process
  // Counts a request for `frame` from the calling thread; logs and returns the line.
  std::string note(int32_t frame);

 private:
  std::mutex mutex_;
  int64_t count_ = 0;
  int32_t lastFrame_ = -1;
  std::set<uint64_t> threads_;
};

// State-validity diagnostics ("VELMORAN_STATE_VALIDITY").
class StateSamples {
 public:
  static StateSamples& Get();
  static bool enabled();  // read once per process, shared with the effect command entry
  // Compares the host's parameter state over frames 0..N with the simulation parameter hash;
  // logs and returns the line. A missing suite sets the host's error message and throws.
  std::string check(PF_InData* in_data, PF_OutData* out_data, int32_t frame, int32_t frameStep, uint64_t simParamHash);

 private:
  std::mutex mutex_;
  std::map<int32_t, PF_State> states_;
  std::map<int32_t, uint64_t> hashes_;
};

// Whether the host's render queue is rendering: the monitor's flag, else on the host's main
// thread the queue state itself; false on any failure and on any other thread.
bool queueRenderingNow(PF_InData* in_data);

}  // namespace velmoran
