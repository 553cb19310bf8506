// An effect the host can drive: its command entry, and the registration values it gave. A module
// comes from a shared library (loadEffectModule) or from code linked into the host process.
#pragma once

#include <memory>
#include <string>

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/api/pf_effect.h"

namespace aehost {

struct EffectModule {
  std::string name;       // display name, e.g. "Velmoran"
  std::string matchName;  // unique name the host matches projects by
  std::string category;
  std::string entryName;  // the command entry's exported name
  uint32_t kind = 0;
  int32_t apiVersion = 0;
  int32_t apiSubversion = 0;
  int32_t reserved = 0;
  std::string supportUrl;
  PF_EffectEntryFunc entry = nullptr;
  AEGP_PluginInitFunc companion = nullptr;  // the general plug-in entry beside it, if any
  std::shared_ptr<void> library;  // keeps a loaded shared library open
};

// Opens the shared library, calls its registration entry "PluginDataEntryFunction2" and looks up
// the command entry it names. Throws std::runtime_error naming the file and the failing step.
// Libraries stay mapped once loaded, as hosts keep plug-ins: their handlers (crash signals,
// hooks) may outlive the module record.
EffectModule loadEffectModule(const std::string& path);

// The name the companion general plug-in's entry is exported under.
inline constexpr const char* kCompanionEntryName = "VelmoranAEGPMain";

}  // namespace aehost
