#include "platform/ae/host/effect_module.h"

#include <dlfcn.h>

#include <stdexcept>

namespace aehost {

namespace {

struct Registration {
  int calls = 0;
  std::string name, matchName, category, entryName;
};

PF_Err registerEffect(void* pluginRef, const char* name, const char* matchName, const char* category,
                      const char* entryName, uint32_t /*kind*/, int32_t /*apiVersion*/,
                      int32_t /*apiSubversion*/, int32_t /*reserved*/, const char* /*supportUrl*/) {
  auto* reg = static_cast<Registration*>(pluginRef);
  if (!reg || !entryName) return PF_Err_BAD_CALLBACK_PARAM;
  ++reg->calls;
  reg->name = name ? name : "";
  reg->matchName = matchName ? matchName : "";
  reg->category = category ? category : "";
  reg->entryName = entryName;
  return PF_Err_NONE;
}

}  // namespace

EffectModule loadEffectModule(const std::string& path) {
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) throw std::runtime_error("cannot load effect module " + path + ": " + dlerror());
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
  auto entry = reinterpret_cast<PF_EffectEntryFunc>(dlsym(lib, reg.entryName.c_str()));
  if (!entry)
    throw std::runtime_error("effect module " + path + " does not export its entry point " + reg.entryName);

  EffectModule m;
  m.name = reg.name;
  m.matchName = reg.matchName;
  m.category = reg.category;
  m.entry = entry;
  m.library = std::move(owner);
  return m;
}

}  // namespace aehost
