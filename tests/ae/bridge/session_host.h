// The effect in the stand-in host with a real-time session armed for it, on a clock the test
// steps: the viewer's side of the exchange (live files, commit files) written by the test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "bridge_host.h"
#include "src/ae/app/clock.h"
#include "src/ae/bridge/live_sync.h"
#include "src/ae/bridge/param_maps.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/params/params_fetch.h"
#include "tests/support/output_capture.h"
#include "tests/support/scratch_folder.h"

namespace session_test {

namespace fs = std::filesystem;
constexpr int64_t kMs = 1'000'000;
constexpr uint64_t kToken = 0x1234abcd5678ULL;
constexpr int kColourParam = 784;  // a global colour row

// The global row of parameter `index`.
inline const smoke::ParamKey& globalRow(int index) {
  for (const smoke::ParamKey& k : smoke::kParamKeys)
    if (static_cast<int>(k.index) == index) return k;
  ADD_FAILURE() << "no global row for parameter " << index;
  return smoke::kParamKeys[0];
}

// The float row of "Smoke Cell Size (px)".
inline const smoke::ParamKey& floatRow() { return globalRow(smoke::kParamSmokeCellSize); }
// "Gravity (+ = down)", a float row whose range (-500..500) holds both signs.
inline const smoke::ParamKey& gravityRow() { return globalRow(502); }

inline float& floatAt(smoke::SmokeParams& p, uint64_t offset) {
  return *reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(&p) + offset);
}
inline int32_t& intAt(smoke::SmokeParams& p, uint64_t offset) {
  return *reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(&p) + offset);
}

using bridge_test::logLinesWith;

// What the plug-in wrote to standard error while a call ran: its log lines go there too.
using testsupport::stderrWhile;

inline std::size_t occurrences(const std::string& text, const std::string& in) {
  std::size_t n = 0;
  for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++n;
  return n;
}

class LiveSyncHost : public BridgeHost {
 protected:
  void SetUp() override {
    BridgeHost::SetUp();
    smoke::setRealtimeTempRootForTest(root.string());
    velmoran::setMonotonicClockForTest([this] { return nowNs; });
    smoke::resetLiveSyncForTest();
    fx->setLayer(addPlateLayer(host));
    armFor(*fx);
    host.services.journal.clear();
  }
  void TearDown() override {
    smoke::realtimeSession().armed = false;
    velmoran::setMonotonicClockForTest({});
    smoke::setRealtimeTempRootForTest("");
    BridgeHost::TearDown();
  }
  // Arms the session for `instance` as its launch does, with live sync on.
  void armFor(aehost::EffectInstance& instance) {
    PF_InData in = instance.inData(0, host.comp.timeStep);
    smoke::noteRealtimeSessionLaunched(&in, kToken, readVelmoranRecord(instance, 0));
    ASSERT_TRUE(smoke::realtimeSession().armed.load());
    smoke::realtimeSession().liveSync = true;
  }
  // A second instance of the effect on the same layer.
  aehost::EffectInstance& addSecondInstance() {
    aehost::EffectInstance& other = host.addEffect(velmoranModule());
    EXPECT_EQ(other.setup(), PF_Err_NONE);
    other.setLayer(host.scene.layers[0].get());
    return other;
  }
  void push() {
    PF_InData in = inData();
    smoke::pushAeParamsToViewer(&in);
  }
  // The record the viewer was last given; the token checked at its place in the header.
  bool viewerRecord(smoke::SmokeParams& out) {
    std::vector<uint8_t> bytes;
    uint64_t token = 0;
    if (!smoke::readExchangeFile(smoke::realtimeAeToViewerPath(), bytes)) return false;
    uint64_t atOffset = 0;
    std::memcpy(&atOffset, bytes.data() + 16, 8);
    EXPECT_EQ(atOffset, kToken);
    return smoke::decodeRealtimeParams(bytes, out, &token) && token == kToken;
  }
  // A viewer save of `p` with the file's last-write time `stampNs`.
  void writeLive(const smoke::SmokeParams& p, int64_t stampNs, uint64_t token = kToken) {
    const std::string path = smoke::realtimeLivePath();
    ASSERT_TRUE(smoke::writeFileAtomically(path, smoke::encodeRealtimeParams(p, token)));
    const timespec times[2] = {{stampNs / 1'000'000'000, stampNs % 1'000'000'000},
                               {stampNs / 1'000'000'000, stampNs % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // Saves `p` as the viewer's live file and lets it rest: the next pull reads it.
  int pullRested(const smoke::SmokeParams& p, int64_t stampNs) {
    writeLive(p, stampNs);
    smoke::pollAndApplyLive();
    nowNs += 300 * kMs;
    return smoke::pollAndApplyLive();
  }
  static float& floatField(smoke::SmokeParams& p, uint64_t offset) { return floatAt(p, offset); }
  double value(int index, int c = 0) { return valueOf(*fx, index, c); }
  static double valueOf(aehost::EffectInstance& e, int index, int c = 0) {
    return e.stream(index).sample(0, false).left->num[static_cast<std::size_t>(c)];
  }
  // Every parameter's value (all components), to tell whether anything changed.
  std::vector<std::array<double, 4>> allValues() {
    std::vector<std::array<double, 4>> out;
    for (int i = 1; i < smoke::kParamCount; ++i) {
      const auto& v = fx->stream(i).sample(0, false).left->num;
      out.push_back({v[0], v[1], v[2], v[3]});
    }
    return out;
  }

  testsupport::ScratchFolder folder_{"velmoran_live_" + testsupport::currentTestFileName()};
  fs::path root = folder_.path();
  int64_t nowNs = 1000 * kMs;
};

}  // namespace session_test
