// Loading an effect library: its registration entry called once, its command entry and
// companion entry looked up, each failure told with the library's path.
#include "platform/ae/host/effect_module.h"

#include <dlfcn.h>

#include <stdexcept>

namespace aehost {

namespace {

// Opens a shared library and turns its own registration into an EffectModule that holds on to the
// library. The loader passes a Registration from its stack as an opaque pointer; the library hands
// it back to registerEffect, which copies the strings and numbers into it, and the loader then
// resolves the entry point named there.
struct Registration {
  int calls = 0;
  EffectModule values;
};

PF_Err registerEffect(void* pluginRef, const char* name, const char* matchName, const char* category,
                      const char* entryName, uint32_t kind, int32_t apiVersion, int32_t apiSubversion,
                      int32_t reserved, const char* supportUrl) {
  auto* reg = static_cast<Registration*>(pluginRef);
  // The entry name is the one string that must be present, since the loader looks it up later; the
  // others become empty when null.
  if (!reg || !entryName) return PF_Err_BAD_CALLBACK_PARAM;
  // A repeated call overwrites the values, so the loader relies on this count to refuse 0 or 2
  // registrations.
  ++reg->calls;
  EffectModule& m = reg->values;
  m.name = name ? name : "";
  m.matchName = matchName ? matchName : "";
  m.category = category ? category : "";
  m.entryName = entryName;
  m.kind = kind;
  m.apiVersion = apiVersion;
  m.apiSubversion = apiSubversion;
  m.reserved = reserved;
  m.supportUrl = supportUrl ? supportUrl : "";
  return PF_Err_NONE;
}

}  // namespace

EffectModule loadEffectModule(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_NODELETE
  // keeps the code mapped even after dlclose.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!lib) throw std::runtime_error("cannot load effect module " + path + ": " + dlerror());
  // From here on, every throw below closes the handle.
  std::shared_ptr<void> owner(lib, [](void* h) { dlclose(h); });

  auto registerEntry = reinterpret_cast<PF_PluginDataEntryFunc>(dlsym(lib, "PluginDataEntryFunction2"));
  if (!registerEntry)
    throw std::runtime_error("effect module " + path + " has no registration entry PluginDataEntryFunction2");
  Registration reg;
  PF_Err err = registerEntry(&reg, &registerEffect, nullptr, "velmoran-host", "1.0");
  if (err != PF_Err_NONE)
    throw std::runtime_error("registration of " + path + " failed with error " + std::to_string(err));
  if (reg.calls != 1)
    throw std::runtime_error("effect module " + path + " registered " + std::to_string(reg.calls) +
                             " effects; exactly one is supported");
  EffectModule m = reg.values;
  m.entry = reinterpret_cast<PF_EffectEntryFunc>(dlsym(lib, m.entryName.c_str()));
  if (!m.entry)
    throw std::runtime_error("effect module " + path + " does not export its entry point " + m.entryName);
  // Optional: without this export the pointer is null and loading still succeeds.
  m.companion = reinterpret_cast<AEGP_PluginInitFunc>(dlsym(lib, kCompanionEntryName));
  m.library = std::move(owner);
  return m;
}

}  // namespace aehost
