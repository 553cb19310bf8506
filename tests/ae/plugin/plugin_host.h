// The Velmoran library loaded by path into a fresh stand-in host, with its log in a folder of
// the test's own.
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
#include "tests/platform/scoped_environment.h"

// The plug-in's logger writes below $XDG_DATA_HOME: one folder per test (tests run in parallel
// processes), out of the user's folders.
inline const std::string& pluginLogFolder() {
  static const std::string folder = [] {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string dir = ::testing::TempDir() + "/velmoran_plugin_logs_" + (test ? test->name() : "any");
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    return dir;
  }();
  return folder;
}

inline const aehost::EffectModule& velmoranLibrary() {
  static const aehost::EffectModule m = [] {
    pluginLogFolder();
    return aehost::loadEffectModule(VELMORAN_PLUGIN_LIBRARY);
  }();
  return m;
}

inline std::string pluginLog() {
  std::ifstream in(pluginLogFolder() + "/Quorbalt/Velmoran.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the plug-in logs from now on (the log file outlives test processes).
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
