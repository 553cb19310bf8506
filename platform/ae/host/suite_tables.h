// What every suite function of the host shares: the current host, call recording and failure
// injection by the call's name, and adding a table to the registry.
#pragma once

#include "platform/ae/host/host.h"

// Every call starts here: no host is an error, an injected failure is returned as it stands.
#define AEHOST_ENTER(name)                                 \
  ::aehost::Host* host = ::aehost::Host::current();        \
  if (!host) return A_Err_GENERIC;                         \
  if (A_Err injected = host->calls().enter(name)) return injected

namespace aehost {

template <class Suite>
void addSuite(SuiteRegistry& r, const Suite& table) {
  r.add(Suite::kName, Suite::kVersion, &table);
}

// Layer references are the scenes' layers; only those of the project's compositions are accepted.
inline SceneLayer* layerOf(AEGP_LayerH h) { return reinterpret_cast<SceneLayer*>(h); }
inline AEGP_LayerH handleOf(SceneLayer* l) { return reinterpret_cast<AEGP_LayerH>(l); }
inline bool known(Host* host, AEGP_LayerH h) { return h && host->sceneOfLayer(layerOf(h)); }

inline double seconds(const A_Time* t) { return t && t->scale ? static_cast<double>(t->value) / t->scale : 0; }

// A new opaque reference of the given handle type.
template <class H>
H newRefOf(Host* host) {
  return reinterpret_cast<H>(const_cast<void*>(host->services.newRef()));
}

}  // namespace aehost
