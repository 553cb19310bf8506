// Loading the header picture from the bundle into host memory once, and disposing of it.
#include "src/ae/ui/cui_image.h"

#include <cstring>
#include <string>

#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "platform/ae/api/suite_handler.h"
#include "platform/mac/bundle.h"
#include "src/ae/diagnostics/logger.h"

namespace velmoran {

// Loads the bundled PNG as RGB into a host memory handle that the image record then owns, and
// later gives that handle back. Decoding goes through a temporary stb buffer, which is copied into
// the handle and freed before the result is judged. The record is written only after an allocation
// succeeded, so a failed load leaves it as it was. Disposal is keyed on the pixels handle, and
// clearing it makes a repeated call do nothing.
PF_Err LoadCuiImage(PF_InData* in_data, DrawbotCachedImage* image) {
  if (!image) return PF_Err_BAD_CALLBACK_PARAM;
  const std::string bundle = macsvc::bundlePathForIdentifier(macsvc::kPluginBundleIdentifier);
  if (bundle.empty()) {
    VELMORAN_LOG(err) << "Bundle with identifier '" << macsvc::kPluginBundleIdentifier << "' not found";
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const std::string path = bundle + "/Contents/Resources/" + "cui_image.png";
  VELMORAN_LOG(debug) << "LoadCuiImage: reading " << path;
  int w = 0, h = 0, n = 0;
  // The final 3 makes stb convert to three channels whatever the file holds; n receives the file's
  // own count and is not used for sizes.
  stbi_uc* rgb = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (!rgb) {
    VELMORAN_LOG(err) << "stbi_load failed for " << path << ": " << stbi_failure_reason();
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Widened before multiplying, so the product is not computed in int. A 400 x 100 picture takes
  // 120000 bytes.
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * 3;
  PF_Handle handle = nullptr;
  if (in_data && in_data->pica_basicP) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_HandleSuite2* hs = suites.HandleSuite2();
    handle = hs->host_new_handle(bytes);
    if (handle) {
      void* dst = hs->host_lock_handle(handle);
      if (dst) std::memcpy(dst, rgb, bytes);
      hs->host_unlock_handle(handle);
    }
  }
  // Freed before the handle check so that the out-of-memory return does not leak the decoded
  // pixels.
  stbi_image_free(rgb);
  // Also reached when in_data or its suite pointer is null, since no handle could be requested
  // then.
  if (!handle) {
    VELMORAN_LOG(err) << "host_new_handle(" << bytes << ") failed";
    return PF_Err_OUT_OF_MEMORY;
  }
  image->pixels = handle;
  image->channels = 3;
  image->width = w;
  image->height = h;
  image->pixelLayout = 0;
  VELMORAN_LOG(info) << "CUI image loaded: " << w << "x" << h << " ch=" << image->channels;
  return PF_Err_NONE;
}

void DisposeCuiImage(PF_InData* in_data, DrawbotCachedImage* image) {
  if (!image || !image->pixels) return;
  if (in_data && in_data->pica_basicP) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    suites.HandleSuite2()->host_dispose_handle(image->pixels);
  }
  image->pixels = nullptr;
}

}  // namespace velmoran
