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

}  // namespace aehost
