// The stand-in host: its handle table, its suites behind the basic suite, its utility callbacks,
// the composition's size and time base, and the effect instances it drives. One Host is current
// per process at a time, because the handle and basic-suite callbacks carry no context.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "platform/ae/api/pf_suites.h"
#include "platform/ae/host/effect_module.h"
#include "platform/ae/host/faults.h"
#include "platform/ae/host/handle_table.h"

namespace aehost {

class EffectInstance;

struct CompSettings {
  std::string name = "Comp 1";
  int32_t width = 1920;
  int32_t height = 1080;
  uint32_t timeScale = 2400;  // host time units per second
  int32_t timeStep = 100;     // units per frame
  double duration = 10;       // seconds
  double frameRate() const { return timeStep > 0 ? static_cast<double>(timeScale) / timeStep : 0; }
};

// Host time units for a frame rate: whole rates get 100 units per frame, others 1000.
std::pair<uint32_t, int32_t> timeBaseForFrameRate(double fps);

class SuiteRegistry {
 public:
  void add(const char* name, int32_t version, const void* table);
  void remove(const std::string& name, int32_t version);
  SPErr acquire(const char* name, int32_t version, const void** suite);
  SPErr release(const char* name, int32_t version);
  int acquires() const { return acquires_; }
  int releases() const { return releases_; }
  FaultCounter& acquireFaults() { return acquireFaults_; }

 private:
  std::map<std::pair<std::string, int32_t>, const void*> tables_;
  int acquires_ = 0;
  int releases_ = 0;
  FaultCounter acquireFaults_;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host* current();

  HandleTable& handles() { return handles_; }
  SuiteRegistry& suites() { return suites_; }
  const SPBasicSuite* basicSuite() const;
  PF_UtilCallbacks* utils() { return &utils_; }

  CompSettings comp;

  // Creates an instance of the module; call its setup() to register its parameters.
  EffectInstance& addEffect(const EffectModule& module);
  EffectInstance* findEffect(PF_ProgPtr ref);
  const std::vector<std::unique_ptr<EffectInstance>>& effects() const { return effects_; }

  bool globallySetUp(PF_EffectEntryFunc entry) const { return setUp_.count(entry) != 0; }
  void markGloballySetUp(PF_EffectEntryFunc entry) { setUp_.insert(entry); }

  // Failures of PF_GetFloatingPointColorFromColorDef.
  FaultCounter& colorSuiteFaults() { return colorFaults_; }
  PF_Err colorSuiteFaultError = PF_Err_BAD_CALLBACK_PARAM;

 private:
  HandleTable handles_;
  SuiteRegistry suites_;
  PF_UtilCallbacks utils_{};
  std::vector<std::unique_ptr<EffectInstance>> effects_;
  std::set<PF_EffectEntryFunc> setUp_;
  FaultCounter colorFaults_;
};

}  // namespace aehost
