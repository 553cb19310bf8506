// The system's opener for web addresses and documents, started directly with the address as
// its only argument. On this machine it is xdg-open; a host that records instead of opening
// names a file in VELMORAN_OPENER_RECORD, and tests may put a function in its place.
#pragma once

#include <functional>
#include <string>

namespace macsvc {

// True when the opener was started (or the address recorded).
bool openWithSystem(const std::string& address);

void setOpenerForTest(std::function<bool(const std::string&)> opener);

}  // namespace macsvc
