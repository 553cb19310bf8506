// A scene-colour-like texture filled from host memory, for the renderer's tests and benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/webgpu/webgpu.h"

namespace rendertest {

// A 2D texture of `format` filled row by row from `texels` (tightly packed).
inline WGPUTexture makeTexture(WGPUDevice device, WGPUQueue queue, WGPUTextureFormat format, uint32_t w, uint32_t h,
                               const void* texels, size_t texelBytes) {
  WGPUTextureDescriptor desc{};
  desc.label = wgpuStr("test scene colour");
  desc.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {w, h, 1};
  desc.format = format;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  WGPUTexture texture = wgpuDeviceCreateTexture(device, &desc);
  WGPUTexelCopyTextureInfo dst{};
  dst.texture = texture;
  dst.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.bytesPerRow = uint32_t(w * texelBytes);
  layout.rowsPerImage = h;
  const WGPUExtent3D extent{w, h, 1};
  wgpuQueueWriteTexture(queue, &dst, texels, size_t(w) * h * texelBytes, &layout, &extent);
  return texture;
}

}  // namespace rendertest
