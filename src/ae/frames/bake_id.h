// The bake identity of an effect instance: its layer and composition item, hashed. Baked frames
// on disk are keyed by it, so it must stay the same as long as both identifiers do.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ae/api/pf_effect.h"

// 0 when the instance's layer cannot be found; a computed identity is never 0.
uint64_t computeBakeId(PF_InData* in_data);

// What a bake of the instance belongs to, recorded in its bake folder: the project's path and
// the composition item and layer ids (two projects can share both ids). Empty when the layer
// cannot be found.
std::string computeBakeOwner(PF_InData* in_data);

// The identity whose folder holds the instance's bake: its own when that folder belongs to it
// or to nobody yet, else a folder of its own (see smoke::bake::ownedBakeId). 0 as computeBakeId.
uint64_t resolveBakeId(PF_InData* in_data);
