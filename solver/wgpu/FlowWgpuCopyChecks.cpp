// Range checks of the texture copies. One out-of-range copy would make the whole frame's command
// buffer fail validation, so each copy is checked the way the device will check it and refused
// alone, with one error line, before anything is recorded.
#include "solver/wgpu/FlowWgpuCopyChecks.h"

#include <cstdio>

namespace FlowWgpu
{
namespace
{

// WebGPU requires the bytes per row of a buffer-texture copy to be a multiple of 256: a pitch of
// 512 passes, 300 is refused.
constexpr FlowUint kRowAlignment = 256u;

struct Extent64
{
    // 64 bits wide so that the sum of a 32-bit origin and extent cannot wrap: 4294967295 + 2 stays
    // 4294967297 and fails the range test, where 32 bits would give 1 and pass.
    FlowUint64 x, y, z;
};

// A zero in a texture description counts as one, for its sizes as well as for its mip count.
FlowUint atLeastOne(FlowUint v)
{
    return v > 0u ? v : 1u;
}

FlowUint mipLevelCount(const Texture& t)
{
    return atLeastOne(t.desc.mipLevels);
}

// Size of one mip level as the texture was created: 1D textures are one row, 2D array layers do
// not shrink with the mip level, 3D textures shrink on all three axes.
Extent64 mipSize(const Texture& t, FlowUint mip)
{
    // For a 2D texture the depth holds the array layers. A 1D texture gets height and depth 1
    // whatever its description says.
    FlowUint64 w = atLeastOne(t.desc.width);
    FlowUint64 h = t.wgpuDimension == 1u ? 1u : atLeastOne(t.desc.height);
    FlowUint64 d = t.wgpuDimension == 1u ? 1u : atLeastOne(t.desc.depth);
    // Halves per level, rounding down but never below 1: a width of 5 gives 2 at mip 1 and 1 at
    // mip 3. From mip 32 on any 32-bit size has shrunk to 1, and answering that directly avoids a
    // shift by 64 or more, which is undefined.
    auto shrink = [mip](FlowUint64 v) { return mip >= 32u ? FlowUint64(1u) : (v >> mip > 0u ? v >> mip : 1u); };
    w = shrink(w);
    if (t.wgpuDimension != 1u)
    {
        h = shrink(h);
    }
    // A 64x64x6 texture at mip 2 is 16x16x6 as a 2D array but 16x16x1 as a 3D texture.
    if (t.wgpuDimension == 3u)
    {
        d = shrink(d);
    }
    return Extent64{w, h, d};
}

// Returns false so that a check can print and refuse in one return statement. The first extent is
// what the copy asked for, the second is the limit.
bool fail(const char* slot, const char* what, const Extent64& a, const Extent64& b)
{
    std::fprintf(stderr, "[flow/error] %s: %s (%llu, %llu, %llu vs %llu, %llu, %llu); the copy is skipped\n", slot,
                 what, (unsigned long long)a.x, (unsigned long long)a.y, (unsigned long long)a.z,
                 (unsigned long long)b.x, (unsigned long long)b.y, (unsigned long long)b.z);
    return false;
}

bool failValue(const char* slot, const char* what, FlowUint64 value, FlowUint64 limit)
{
    std::fprintf(stderr, "[flow/error] %s: %s (%llu vs %llu); the copy is skipped\n", slot, what,
                 (unsigned long long)value, (unsigned long long)limit);
    return false;
}

bool checkTextureRegion(const char* slot, const Texture& t, FlowUint mip, const FlowUint3& origin,
                        const FlowUint3& extent)
{
    // Must come before mipSize, which gives a plausible size even for a level the texture does not
    // have.
    if (mip >= mipLevelCount(t))
    {
        return failValue(slot, "mip level beyond the texture's mip count", mip, mipLevelCount(t));
    }
    Extent64 size = mipSize(t, mip);
    Extent64 end{FlowUint64(origin.x) + extent.x, FlowUint64(origin.y) + extent.y, FlowUint64(origin.z) + extent.z};
    // The end is exclusive, so equality passes: origin 60 with extent 4 fits a width of 64, extent
    // 5 does not.
    if (end.x > size.x || end.y > size.y || end.z > size.z)
    {
        return fail(slot, "origin plus extent lies outside the texture", end, size);
    }
    return true;
}

} // namespace

bool checkCopySource(const char* slot, const Buffer& buffer)
{
    // Asks the device object itself for its usage; the description's flags serve only for the
    // message.
    if ((wgpuBufferGetUsage(buffer.buffer) & WGPUBufferUsage_CopySrc) == 0u)
    {
        std::fprintf(stderr,
                     "[flow/error] %s: the source buffer was not created as a copy source (usage 0x%x); the copy "
                     "is skipped\n",
                     slot, buffer.desc.usageFlags);
        return false;
    }
    return true;
}

bool checkBufferTextureCopy(const char* slot, const Buffer& buffer, const Texture& texture,
                            const BufferTextureCopy& copy)
{
    if (!checkTextureRegion(slot, texture, copy.mipLevel, copy.origin, copy.extent))
    {
        return false;
    }
    const FlowUint3& e = copy.extent;
    // The offset must fall on a texel boundary: with 8-byte texels 24 passes and 20 is refused.
    FlowUint64 texel = texelBytes(texture.wgpuFormat);
    if (copy.bufferOffset % texel != 0u)
    {
        return failValue(slot, "buffer offset is not a multiple of the texel size", copy.bufferOffset, texel);
    }
    // The undefined stride is the largest 32-bit value, so it has to be kept out of the alignment
    // and length tests, where it would be taken for a real pitch.
    bool rowPitchGiven = copy.rowPitch != WGPU_COPY_STRIDE_UNDEFINED;
    bool depthPitchGiven = copy.depthPitch != WGPU_COPY_STRIDE_UNDEFINED;
    FlowUint64 lastRow = FlowUint64(e.x) * texel;
    // A pitch tells where the next row starts, so only a single row can do without one. Several
    // images of one row each need it too, because the image stride is counted in rows.
    if (!rowPitchGiven && (e.y > 1u || e.z > 1u))
    {
        return failValue(slot, "a copy of several rows needs a row pitch", e.y, 1u);
    }
    if (!depthPitchGiven && e.z > 1u)
    {
        return failValue(slot, "a copy of several images needs a depth pitch", e.z, 1u);
    }
    if (rowPitchGiven && copy.rowPitch % kRowAlignment != 0u)
    {
        return failValue(slot, "row pitch is not a multiple of 256 bytes", copy.rowPitch, kRowAlignment);
    }
    if (rowPitchGiven && copy.rowPitch < lastRow)
    {
        return failValue(slot, "row pitch is shorter than one row of the copy", copy.rowPitch, lastRow);
    }
    // The depth pitch is in rows, not bytes, hence the comparison with the height.
    if (depthPitchGiven && copy.depthPitch < e.y)
    {
        return failValue(slot, "depth pitch holds fewer rows than the copy's height", copy.depthPitch, e.y);
    }
    FlowUint64 required = 0u;
    // An empty copy needs no bytes, and skipping it also keeps e.z - 1 and e.y - 1 from wrapping
    // at zero.
    if (e.x != 0u && e.y != 0u && e.z != 0u)
    {
        // Zero is harmless for a missing pitch: the checks above then leave one row in one image,
        // so rows is 0.
        FlowUint64 rowPitch = rowPitchGiven ? copy.rowPitch : 0u;
        FlowUint64 rowsPerImage = depthPitchGiven ? copy.depthPitch : e.y;
        // Counts the rows before the last one, which needs only its copied bytes and no padding.
        // For 10x4x2 texels of 4 bytes with pitches 256 and 4, rows is 1 * 4 + 3 = 7 and required
        // is 7 * 256 + 40 = 1832, not 2048.
        FlowUint64 rows = FlowUint64(e.z - 1u) * rowsPerImage + (e.y - 1u);
        required = rows * rowPitch + lastRow;
    }
    if (copy.bufferOffset + required > buffer.allocatedSize)
    {
        return failValue(slot, "the buffer layout runs past the end of the buffer", copy.bufferOffset + required,
                         buffer.allocatedSize);
    }
    return true;
}

bool checkTextureCopy(const char* slot, const Texture& src, FlowUint srcMip, const FlowUint3& srcOrigin,
                      const Texture& dst, FlowUint dstMip, const FlowUint3& dstOrigin, const FlowUint3& extent)
{
    // One extent serves both sides, each measured against its own mip level. The second side is
    // not checked once the first fails, which keeps it to one error line.
    if (!checkTextureRegion(slot, src, srcMip, srcOrigin, extent) ||
        !checkTextureRegion(slot, dst, dstMip, dstOrigin, extent))
    {
        return false;
    }
    if (src.wgpuFormat != dst.wgpuFormat)
    {
        return failValue(slot, "source and destination formats differ", src.wgpuFormat, dst.wgpuFormat);
    }
    if (src.texture == dst.texture && srcMip == dstMip)
    {
        // Within one mip level of one texture the device accepts only disjoint array layers of a
        // 2D texture; a 3D or 1D level is one subresource.
        bool layersDisjoint = src.wgpuDimension == 2u && (FlowUint64(srcOrigin.z) + extent.z <= dstOrigin.z ||
                                                          FlowUint64(dstOrigin.z) + extent.z <= srcOrigin.z);
        // With 2 layers copied from layer 0, a destination at layer 2 is disjoint (0 + 2 <= 2),
        // while one at layer 1 overlaps and is refused.
        if (!layersDisjoint)
        {
            return failValue(slot, "source and destination overlap in one mip level of one texture", srcMip,
                             dstMip);
        }
    }
    return true;
}

} // namespace FlowWgpu
