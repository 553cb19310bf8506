// The Velmoran effect in the stand-in host, reached from outside a command as the idle hook and
// the panel reach it: a suite handler over the host's basic suite, the plug-in's id and an
// effect reference of the instance.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/app/global.h"
#include "src/ae/params/params_indices.h"
#include "tests/support/ae/velmoran_host.h"
#include "tests/support/scoped_environment.h"

class BridgeHost : public VelmoranHost {
 protected:
  void SetUp() override {
    VelmoranHost::SetUp();
    suites = std::make_unique<AEGP_SuiteHandler>(host.basicSuite());
    pluginId = Global::get().pluginId;
    ASSERT_EQ(suites->PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(pluginId, fx->ref(), &effect), A_Err_NONE);
    host.services.journal.clear();
  }
  void TearDown() override {
    if (effect) suites->EffectSuite4()->AEGP_DisposeEffect(effect);
    suites.reset();
  }
  // Stream writes of the journal, by parameter.
  std::vector<int> writtenParams() const {
    std::vector<int> out;
    for (const auto& e : host.services.journal.calls("AEGP_SetStreamValue")) out.push_back(e["param"].get<int>());
    return out;
  }
  // Streams the effect left open (every stream it gets must be disposed of).
  std::size_t openStreams() const { return host.services.streams.size(); }
  // A command's input record at `seconds`, as the host builds it.
  PF_InData inData(double seconds = 0) const { return fx->inData(fx->hostTime(seconds), host.comp.timeStep); }

  WithoutGpu noGpu;  // nothing here renders
  std::unique_ptr<AEGP_SuiteHandler> suites;
  AEGP_PluginID pluginId = 0;
  AEGP_EffectRefH effect = nullptr;
};
