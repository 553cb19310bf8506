// A small solid's mask as a layer emitter, rendered through the stand-in host and the effect's
// command entry: its shell allocates blocks of the order of its own size on a small
// composition's fine cells, and an edited mask is a new simulation while an unedited one is
// served as it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/ae/api/pf_smart.h"
#include "src/ae/frames/pre_render_data.h"
#include "tests/ae/frames/frame_render_fixture.h"

namespace {

using frames_test::Pixels;
using frames_test::pixelsOf;

// An 8 px square mask on an 80 x 48 composition. Auto-scale (on by default) shrinks the cells to
// 48/1080 of their size, so the shell's lengths in pixels must shrink with them.
const std::string kMaskComp = frames_test::spotMaskComp(
    R"({"closed": true, "vertices": [[30, 20], [38, 20], [38, 28], [30, 28]]})", "", 1);

constexpr double kMaskLo[2] = {30, 20}, kMaskHi[2] = {38, 28};
constexpr double kUnitScale = 48.0 / 1080.0;
constexpr double kDepthPx = 50, kThicknessPx = 30, kCellPx = 4;

// The hashes pre-render handed to render for the last frame, read on the way out of the entry.
struct Handed {
  uint64_t simHash = 0;
  uint64_t meshSlotHash = 0;
  uint32_t meshVertices = 0;
};
Handed g_handed;

PF_Err observingEntry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* output,
                      void* extra) {
  const PF_Err err = velmoran::effectMain(cmd, in, out, params, output, extra);
  const auto* pre = cmd == PF_Cmd_SMART_PRE_RENDER && extra ? static_cast<PF_PreRenderExtra*>(extra) : nullptr;
  if (pre && pre->output && pre->output->pre_render_data) {
    const auto* d = static_cast<const PreRenderData*>(pre->output->pre_render_data);
    g_handed = {d->simHash, d->meshSlotHash, d->emitterModels[0].mesh.vertexCount};
  }
  return err;
}

aehost::EffectModule observedVelmoran() {
  aehost::EffectModule m = velmoranModule();
  m.entry = &observingEntry;
  return m;
}

// Blocks of size `block` that cover [lo, hi], with one ring of neighbours on both sides.
double blocksAcross(double lo, double hi, double block) {
  return std::floor(hi / block) - std::floor(lo / block) + 1 + 2;
}

class LayerMeshRendering : public frames_test::CountedFrameRendering {
 protected:
  void SetUp() override {
    g_handed = {};
    load(kMaskComp.c_str(), observedVelmoran());
  }
};

TEST_F(LayerMeshRendering, ASmallMaskAllocatesBlocksOfTheOrderOfItsShell) {
  render(0);
  ASSERT_NE(engine().liveSession, nullptr);
  // The shell: the mask's square, the slab's half depth in z, and the band around both, all in
  // the world's units (pixels times the unit scale, as for the cells).
  const double band = std::max(0.2 * std::max(kDepthPx * kUnitScale, 2.0), kThicknessPx * kUnitScale);
  const double halfDepth = std::max(kDepthPx * kUnitScale, 2.0) / 2;
  const double cell = kCellPx * kUnitScale;
  ASSERT_NEAR(live().simulateLayer.densityCellSize, cell, 1e-5) << "the grid's cells as the test assumes";
  const double bound = blocksAcross(kMaskLo[0] - band, kMaskHi[0] + band, 32 * cell) *
                       blocksAcross(kMaskLo[1] - band, kMaskHi[1] + band, 16 * cell) *
                       blocksAcross(-halfDepth - band, halfDepth + band, 16 * cell);
  const uint32_t blocks = engine().lastActiveBlocks;
  EXPECT_GT(blocks, 0u) << "the mask emits";
  EXPECT_LE(blocks, bound) << "blocks of the shell and one ring around it, not the budget of 1024";
}

TEST_F(LayerMeshRendering, EditingTheMaskChangesTheFrameAndEditingNothingChangesNothing) {
  constexpr int32_t kFrame = 3;
  const Pixels first = pixelsOf(render(kFrame));
  const Handed firstHashes = g_handed;
  ASSERT_NE(firstHashes.simHash, 0u);

  // One corner moves inwards; every edge stays short enough to keep the outline's point count.
  AEGP_MaskVertex& corner = host.scene.byName("Spot")->masks[0].keys[0].outline.vertices[2];
  corner.x -= 2;
  corner.y -= 2;
  const int stepsBefore = frames_test::gridCalls().simulate;
  const Pixels edited = pixelsOf(render(kFrame));
  const Handed editedHashes = g_handed;
  ASSERT_EQ(editedHashes.meshVertices, firstHashes.meshVertices) << "only the content tells the edit apart";
  EXPECT_EQ(editedHashes.meshSlotHash, firstHashes.meshSlotHash) << "the seed stays; each frame's step carries the mask";
  EXPECT_NE(editedHashes.simHash, firstHashes.simHash);
  EXPECT_GT(frames_test::gridCalls().simulate, stepsBefore) << "the edited mask is simulated";
  EXPECT_TRUE(edited != first) << "the edited mask emits elsewhere, so the frame differs";

  const int stepsEdited = frames_test::gridCalls().simulate;
  const Pixels again = pixelsOf(render(kFrame));
  EXPECT_EQ(g_handed.simHash, editedHashes.simHash);
  EXPECT_EQ(g_handed.meshSlotHash, editedHashes.meshSlotHash);
  EXPECT_EQ(frames_test::gridCalls().simulate, stepsEdited) << "nothing edited: no simulation step";
  EXPECT_TRUE(again == edited) << "nothing edited: the same frame bit for bit";
}

}  // namespace
