// Global set-up registers the engine itself: a program that links the effect statically and
// registers nothing (as this one) still gets the engine, and nothing registers it at load.
#include <stdexcept>

#include "src/ae/engine/engine_hooks.h"
#include "src/ae/render/engine_seam.h"
#include "tests/support/ae/velmoran_host.h"
#include "tests/support/scoped_environment.h"

namespace {

TEST(EngineRegistration, GlobalSetUpRegistersTheEngineWhenNothingElseHas) {
  smoke::setEngineHooks({});
  WithoutGpu noGpu;  // set-up makes no device here: only the registration is looked at
  VelmoranBench bench;
  ASSERT_EQ(bench.setupError, PF_Err_NONE);
  EXPECT_NE(smoke::engineHooks().create, nullptr);
  EXPECT_EQ(smoke::engineHooks().create, smoke::flowEngineHooks().create) << "the engine's own entry points";
  smoke::setEngineHooks({});
}

// A test's fake engine put in the seam before set-up is the one set-up's renderer finds.
TEST(EngineRegistration, AnEngineRegisteredBeforeSetUpIsKept) {
  smoke::EngineHooks fake;
  fake.create = [](WGPUDevice, WGPUQueue) -> smoke::FlowEngine* { throw std::runtime_error("fake"); };
  smoke::setEngineHooks(fake);
  WithoutGpu noGpu;
  VelmoranBench bench;
  ASSERT_EQ(bench.setupError, PF_Err_NONE);
  EXPECT_EQ(smoke::engineHooks().create, fake.create);
  smoke::setEngineHooks({});
}

}  // namespace
