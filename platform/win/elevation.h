#pragma once
// Whether the process runs with administrator rights (on this machine: as root).
#include <functional>
#include <optional>

namespace win {

// The elevation of the process token; nothing when the token cannot be opened or queried.
std::optional<bool> processTokenElevation();

// Replaces the token query (tests run the installer as a user without rights this way);
// an empty function restores the real query.
void setTokenElevationQuery(std::function<std::optional<bool>()> query);

}  // namespace win
