// The bake identity of an effect instance: its layer and composition item, hashed. Baked frames
// on disk are keyed by it, so it must stay the same as long as both identifiers do.
#pragma once

#include <cstdint>

#include "platform/ae/api/pf_effect.h"

// 0 when the instance's layer cannot be found; a computed identity is never 0.
uint64_t computeBakeId(PF_InData* in_data);
