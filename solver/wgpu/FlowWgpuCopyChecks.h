// Checks of the texture copies against the textures and the buffer layout, done before a copy
// is recorded (FlowWgpuCopyChecks.cpp).
#pragma once

#include "solver/wgpu/FlowWgpuContext.h"

namespace FlowWgpu
{

// One buffer <-> texture copy as the copy slots describe it.
struct BufferTextureCopy
{
    FlowUint64 bufferOffset;
    FlowUint rowPitch;   // bytes per row, WGPU_COPY_STRIDE_UNDEFINED when not given
    FlowUint depthPitch; // rows per image, likewise
    FlowUint mipLevel;
    FlowUint3 origin;
    FlowUint3 extent;
};

// True when the device will accept the copy; otherwise one "[flow/error] <slot>: ..." line.
bool checkBufferTextureCopy(const char* slot, const Buffer& buffer, const Texture& texture,
                            const BufferTextureCopy& copy);
// A buffer a copy reads from must carry the copy-source usage (bit 0x40 of its description).
bool checkCopySource(const char* slot, const Buffer& buffer);
bool checkTextureCopy(const char* slot, const Texture& src, FlowUint srcMip, const FlowUint3& srcOrigin,
                      const Texture& dst, FlowUint dstMip, const FlowUint3& dstOrigin, const FlowUint3& extent);

} // namespace FlowWgpu
