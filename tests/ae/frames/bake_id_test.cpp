// The bake identity through the stand-in host: per layer and composition item, stable, never 0
// once computed, and 0 whenever the instance's layer cannot be determined.
#include <gtest/gtest.h>

#include "platform/ae/host/composition.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "src/ae/frames/bake_id.h"

namespace {

// An effect with only its input layer.
PF_Err probeEntry(PF_Cmd cmd, PF_InData*, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*, void*) {
  // The count includes the input layer, so 1 means the effect adds no parameters of its own.
  if (cmd == PF_Cmd_PARAMS_SETUP && out) out->num_params = 1;
  return PF_Err_NONE;
}

aehost::EffectModule probe() {
  aehost::EffectModule m;
  m.name = m.matchName = "Probe";
  m.entry = &probeEntry;
  return m;
}

// The expected hashes in the tests are built from layer ids 7 and 9 and composition id 4242, so
// they change together. Only layer A gets an effect here; SetUp adds the one on B.
constexpr const char* kComp = R"({
  "composition": {"name": "Bake", "width": 64, "height": 32, "frame_rate": 10, "duration": 1, "id": 4242},
  "layers": [{"id": 7, "name": "A", "kind": "solid", "source": {"color": [1, 0, 0], "size": [64, 32]}},
             {"id": 9, "name": "B", "kind": "solid", "source": {"color": [0, 1, 0], "size": [64, 32]}}],
  "effects": [{"effect": "Probe", "layer": "A"}]})";

// Works the identity out independently of the code under test: xor a byte in, then multiply, layer
// word first and low byte first. For 4242 (0x1092) the bytes are 0x92, 0x10 and six zeros; zero
// bytes still multiply, so each word takes eight rounds.
uint64_t expectedId(int64_t layerId, uint64_t itemId) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (uint64_t word : {static_cast<uint64_t>(layerId), itemId})
    for (int i = 0; i < 8; ++i) h = (h ^ ((word >> (8 * i)) & 0xff)) * 0x100000001b3ull;
  return h;
}

struct BakeId : ::testing::Test {
  void SetUp() override {
    comp = aehost::parseComposition(kComp, "bake.json");
    a = &aehost::instantiateEffect(host, probe(), comp, 0);
    // Instantiating rebuilds the scene, so the second instance joins the same scene by hand.
    b = &host.addEffect(probe());
    b->setLayer(host.scene.byName("B"));
    ASSERT_EQ(b->setup(), PF_Err_NONE);
  }
  uint64_t idOf(aehost::EffectInstance& fx) {
    PF_InData in = fx.inData(0, host.comp.timeStep);
    return computeBakeId(&in);
  }
  aehost::Host host;
  aehost::Composition comp;
  aehost::EffectInstance* a = nullptr;
  aehost::EffectInstance* b = nullptr;
};

TEST_F(BakeId, LayerAndCompositionItemMakeTheIdentity) {
  EXPECT_EQ(idOf(*a), expectedId(7, 4242));
  EXPECT_EQ(idOf(*b), expectedId(9, 4242));
  EXPECT_NE(idOf(*a), idOf(*b));
  EXPECT_EQ(idOf(*a), idOf(*a)) << "stable while the identifiers are";
}

TEST_F(BakeId, UndeterminedIdentityIsZero) {
  EXPECT_EQ(computeBakeId(nullptr), 0u);
  PF_InData in = a->inData(0, host.comp.timeStep);
  // Each copy lacks one field only, so each zero has one cause.
  PF_InData noRef = in;
  noRef.effect_ref = nullptr;
  EXPECT_EQ(computeBakeId(&noRef), 0u);
  PF_InData noSuite = in;
  noSuite.pica_basicP = nullptr;
  EXPECT_EQ(computeBakeId(&noSuite), 0u);
  // This comes last because the failure stays in force for the host's later calls.
  host.calls().failAlways("AEGP_GetEffectLayer", A_Err_GENERIC);
  EXPECT_EQ(computeBakeId(&in), 0u);
}

TEST_F(BakeId, WithoutTheCompositionOnlyTheLayerCounts) {
  host.calls().failAlways("AEGP_GetLayerParentComp", A_Err_GENERIC);
  uint64_t h = 0x14650fb0739d0383ull;
  // Eight rounds for layer 7 and no more: the composition word is left out, not hashed as zero, so
  // expectedId(7, 0), with its eight extra multiplications, would not serve here.
  for (int i = 0; i < 8; ++i) h = (h ^ ((uint64_t{7} >> (8 * i)) & 0xff)) * 0x100000001b3ull;
  EXPECT_EQ(idOf(*a), h);
}

}  // namespace
