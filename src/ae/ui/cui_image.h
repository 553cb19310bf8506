// The status panel's header picture, "cui_image.png" of the plug-in bundle's resources, loaded
// once at global set-up into host memory as tightly packed 8-bit RGB rows.
#pragma once

#include <cstdint>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/app/cached_image.h"

namespace velmoran {

// 0, 516 when the bundle or the picture cannot be read, 4 when host memory runs out.
PF_Err LoadCuiImage(PF_InData* in_data, DrawbotCachedImage* image);
void DisposeCuiImage(PF_InData* in_data, DrawbotCachedImage* image);

}  // namespace velmoran
