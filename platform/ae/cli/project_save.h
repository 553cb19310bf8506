// Saving the project after a `ui` run, as a host saves a project the user edited: the
// composition file with the driven effect's changed parameters written in, arbitrary-data
// values flattened by the effect itself. Opening the saved file (render, ui) unflattens them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ae/host/composition.h"

namespace aehost {

// The saved composition document. `before` holds the values at the start of the run
// (paramSnapshot); parameters whose value or keys changed are saved by index ("#N"), the
// others keep their entries. Relative file names become absolute, so the saved file opens from
// any folder. Throws CompositionError when the effect cannot flatten a value.
nlohmann::json savedProject(EffectInstance& fx, const Composition& comp, std::size_t effectIndex,
                            const std::vector<nlohmann::json>& before, double seconds);

}  // namespace aehost
