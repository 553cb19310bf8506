// Effect references held by the guards of the effect suite: every one is disposed of, even when
// the host refuses the suite by the time the guard goes.
#include <gtest/gtest.h>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/app/layer_effects.h"
#include "tests/support/ae/scene_host.h"

namespace {

using scene_test::compText;
using scene_test::SceneHost;

enum class Holder { Guard, Refs };

// Takes one effect reference through the interface suite (the effect suite is not acquired on
// the way) and holds it in `holder`. The host refuses the first suite acquisition made while
// the holder is made, or else every acquisition from the moment the holder exists.
void holdAndRefuseLater(SceneHost& h, Holder holder, bool refusedWhileMade) {
  PF_InData in = h.in(0);
  AEGP_SuiteHandler suites(in.pica_basicP);
  AEGP_EffectRefH effect = nullptr;
  ASSERT_EQ(suites.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(1, in.effect_ref, &effect), A_Err_NONE);
  ASSERT_NE(effect, nullptr);
  ASSERT_EQ(h.host.services.effectRefs.size(), 1u);
  if (refusedWhileMade) h.host.suites().acquireFaults().failAt(1);
  if (holder == Holder::Guard) {
    velmoran::EffectRefGuard guard(suites, effect);
    if (!refusedWhileMade) h.host.suites().acquireFaults().failAlways();
  } else {
    velmoran::EffectRefs refs(suites);
    refs.add(effect);
    if (!refusedWhileMade) h.host.suites().acquireFaults().failAlways();
  }
  h.host.suites().acquireFaults().clear();
}

TEST(LayerEffects, HeldReferencesAreDisposedOfWhicheverTimeTheHostRefusesTheSuite) {
  struct Case {
    const char* name;
    Holder holder;
    bool refusedWhileMade;  // else refused from then on, when the holder goes
  };
  const Case cases[] = {
      {"guard, refused when it goes", Holder::Guard, false},
      {"holder, refused when it goes", Holder::Refs, false},
      {"guard, refused once when made", Holder::Guard, true},
      {"holder, refused once when made", Holder::Refs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneHost h(compText("", ""));
    holdAndRefuseLater(h, c.holder, c.refusedWhileMade);
    EXPECT_TRUE(h.host.services.effectRefs.empty()) << "the reference was disposed of";
  }
}

}  // namespace
