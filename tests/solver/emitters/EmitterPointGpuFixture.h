// The emitter grid plus what the point emitter's tests need: textures of any level and format
// written from the host and read back per texel, and the per-voxel texel map of a level.
#pragma once

#include "tests/support/solver/EmitterGpuFixture.h"

#include <vector>

class EmitterPointGpuTest : public EmitterGpuTest
{
protected:
    // A sampled-and-storage texture of the level's dimensions.
    FlowTexture* levelTexture(const FlowSparseLevelParams& level, FlowFormat format)
    {
        FlowTextureDesc desc{};
        desc.textureType = eFlowTextureType_3d;
        desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
        desc.format = format;
        desc.width = level.dim.x;
        desc.height = level.dim.y;
        desc.depth = level.dim.z;
        desc.mipLevels = 1u;
        FlowTexture* t = wgpu->createTexture(ctx, &desc);
        textures.push_back(t);
        return t;
    }

    // Writes every texel of the texture: `channels` floats per texel, x fastest.
    void writeTexture(FlowTextureTransient* tex, FlowUint3 dim, FlowUint channels, const std::vector<float>& texels)
    {
        const FlowUint rowBytes = dim.x * channels * 4u;
        const FlowUint rowPitch = (rowBytes + 255u) & ~255u;
        const FlowUint64 size = FlowUint64(rowPitch) * dim.y * dim.z;
        FlowBufferDesc desc{eFlowBufferUsage_bufferCopySrc, 0u, 0u, size};
        FlowBuffer* ub = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &desc);
        buffers.push_back(ub);
        auto* mapped = static_cast<unsigned char*>(wgpu->mapBuffer(ctx, ub));
        ASSERT_TRUE(mapped != nullptr);
        for (FlowUint z = 0; z < dim.z; z++)
            for (FlowUint y = 0; y < dim.y; y++)
                std::memcpy(mapped + FlowUint64(rowPitch) * (y + dim.y * FlowUint64(z)),
                            &texels[std::size_t(channels) * dim.x * (y + dim.y * std::size_t(z))], rowBytes);
        wgpu->unmapBuffer(ctx, ub);
        FlowPassCopyBufferToTextureParams copy{};
        copy.bufferRowPitch = rowPitch;
        copy.bufferDepthPitch = dim.y;
        copy.textureExtent = dim;
        copy.src = wgpu->registerBufferAsTransient(ctx, ub);
        copy.dst = tex;
        copy.debugLabel = "write texture";
        wgpu->addPassCopyBufferToTexture(ctx, &copy);
    }

    // A level-0 coverage weight texture (one float) with every texel at `fill`.
    FlowTextureTransient* weightTexture(float fill)
    {
        const FlowSparseLevelParams& level = value.sparseParams.levels[0];
        FlowTextureTransient* t = wgpu->registerTextureAsTransient(ctx, levelTexture(level, eFlowFormat_r32float));
        writeTexture(t, level.dim, 1u, std::vector<float>(std::size_t(level.dim.x) * level.dim.y * level.dim.z, fill));
        return t;
    }

    // One allocated voxel of a level: its world voxel coordinate and its own texel.
    struct VoxelTexel
    {
        FlowInt3 voxel;
        FlowUint3 texel;
    };

    std::vector<VoxelTexel> voxelTexels(FlowUint levelIdx)
    {
        const FlowSparseParams sp = params(sparse);
        const FlowSparseLevelParams& level = sp.levels[levelIdx];
        const FlowUint3 d = {level.blockDimLessOne.x + 1u, level.blockDimLessOne.y + 1u, level.blockDimLessOne.z + 1u};
        FlowArray<FlowUint> allocations;
        FlowSparse_accessAllocations(sparse, &allocations);
        std::vector<VoxelTexel> out;
        for (FlowUint64 i = 0; i < sp.locationCount; i++)
        {
            const FlowInt4 loc = sp.locations[i];
            for (int z = 0; z < int(d.z); z++)
                for (int y = 0; y < int(d.y); y++)
                    for (int x = 0; x < int(d.x); x++)
                    {
                        out.push_back({{loc.x * int(d.x) + x, loc.y * int(d.y) + y, loc.z * int(d.z) + z},
                                       texelOf(allocations[i], level, {x, y, z})});
                    }
        }
        return out;
    }

    static std::size_t texelIndex(FlowUint3 t, FlowUint3 dim)
    {
        return t.x + dim.x * (t.y + dim.y * std::size_t(t.z));
    }
};
