// The Velmoran library loaded by path into a fresh stand-in host, with its log in the test
// program's own data folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ae/host/composition.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_run.h"

// The plug-in's logger writes below $XDG_DATA_HOME, which is the run's own data folder for the
// whole run of the test program (tests/support/test_run.h): out of the user's folders, and
// apart from every other process's.
inline std::string pluginLogFolder() { return testsupport::dataFolder().string(); }

inline const aehost::EffectModule& velmoranLibrary() {
  static const aehost::EffectModule m = aehost::loadEffectModule(VELMORAN_PLUGIN_LIBRARY);
  return m;
}

inline std::string pluginLog() {
  std::ifstream in(pluginLogFolder() + "/Quorbalt/Velmoran.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the plug-in logs from now on (the log file holds the lines of the earlier tests of the run).
class LogMark {
 public:
  LogMark() : from_(pluginLog().size()) {}
  int count(const std::string& text) const {
    const std::string log = pluginLog();
    int n = 0;
    for (std::size_t at = log.find(text, from_); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

 private:
  std::size_t from_;
};

class PluginHost : public ::testing::Test {
 protected:
  aehost::EffectInstance& add() { return host.addEffect(velmoranLibrary()); }
  PF_Err command(aehost::EffectInstance& fx, PF_Cmd cmd, void* extra = nullptr, PF_OutData* out = nullptr) {
    PF_InData in = fx.inData(0, host.comp.timeStep);
    PF_OutData local{};
    return fx.call(cmd, &in, out ? out : &local, extra);
  }
  ScopedEnvironment env;  // what a test sets goes back when it ends
  aehost::Host host;
};
