// A synthetic sparse grid in the solver's table format (hashed bucket ranges, block locations,
// per-block atlas offsets) with its density atlas, a pinhole camera, and the GPU objects the
// custom ray-march pass reads. Shared by the pass's tests and its benchmark.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/webgpu/webgpu_device.h"
#include "src/ae/raymarch/custom_raymarch.h"

namespace crtest {

using Vec3 = std::array<float, 3>;

// Density channels of one voxel: temperature, fuel, emitter index x smoke, smoke.
using VoxelFn = std::function<std::array<float, 4>(int x, int y, int z)>;

constexpr uint32_t kBlockBits = 3;        // 8 voxels per block axis
constexpr uint32_t kBlockDim = 1u << kBlockBits;
constexpr uint32_t kSlotStride = kBlockDim + 2;  // one voxel of apron on each side
constexpr uint32_t kTableBits = 2;        // 4 x 4 x 4 buckets unless a grid asks for more
constexpr uint32_t kSlotsPerRow = 32;     // atlas slots along x before the next row in y

struct SyntheticGrid {
  std::vector<std::array<int, 4>> locations;  // in table order
  std::vector<uint32_t> table;
  FlowSparseLevelParams level{};
  uint32_t dim[3] = {};
  std::vector<float> atlas;  // rgba32float texels, x fastest
};

inline uint32_t bucketOf(const std::array<int, 4>& l, uint32_t bits) {
  const uint32_t m = (1u << bits) - 1u;
  return (uint32_t(l[0]) & m) | ((uint32_t(l[1]) & m) << bits) | ((uint32_t(l[2]) & m) << (2 * bits));
}

// Blocks laid out in rows of the atlas: slot s = (sx, sy) has its first voxel at texel
// (10 sx + 1, 10 sy + 1, 1), which the table value encodes as half that offset less one half.
inline SyntheticGrid buildGrid(std::vector<std::array<int, 4>> locations, const VoxelFn& voxel,
                               uint32_t tableBits = kTableBits) {
  SyntheticGrid g;
  std::stable_sort(locations.begin(), locations.end(), [&](const auto& a, const auto& b) {
    return bucketOf(a, tableBits) < bucketOf(b, tableBits);
  });
  g.locations = locations;
  const uint32_t n = uint32_t(locations.size());
  const uint32_t buckets = 1u << (3 * tableBits);
  const uint32_t locationOffset = 2 * buckets;
  const uint32_t globalOffset = locationOffset + 4 * n;
  g.table.assign(globalOffset + n, 0u);
  for (uint32_t b = 0; b < n; ++b) {
    const uint32_t k = bucketOf(locations[b], tableBits);
    if (g.table[2 * k + 1] == 0) g.table[2 * k] = b;
    g.table[2 * k + 1] = b + 1;
    for (int c = 0; c < 4; ++c) g.table[locationOffset + 4 * b + c] = uint32_t(locations[b][c]);
    const uint32_t sx = b % kSlotsPerRow, sy = b / kSlotsPerRow;
    g.table[globalOffset + b] = (5u * sx) | ((5u * sy) << 11) | 0x80000000u;
  }
  FlowSparseLevelParams& p = g.level;
  p.blockDimLessOne = {kBlockDim - 1, kBlockDim - 1, kBlockDim - 1};
  p.threadsPerBlock = kBlockDim * kBlockDim * kBlockDim;
  p.blockDimBits = {kBlockBits, kBlockBits, kBlockBits};
  p.numLocations = n;
  const uint32_t t = (1u << tableBits) - 1u;
  p.tableDimLessOne = {t, t, t};
  p.tableDim3 = buckets;
  p.tableDimBits_x = tableBits;
  p.tableDimBits_xy = 2 * tableBits;
  p.tableDimBits_z = tableBits;
  p.locationOffset = locationOffset;
  p.blockLevelOffsetGlobal = globalOffset;
  p.maxLocations = n;
  g.dim[0] = std::clamp(n, 1u, kSlotsPerRow) * kSlotStride;
  g.dim[1] = std::max(1u, (n + kSlotsPerRow - 1) / kSlotsPerRow) * kSlotStride;
  g.dim[2] = kSlotStride;
  p.dim = {g.dim[0], g.dim[1], g.dim[2]};
  p.dimInv = {1.f / float(g.dim[0]), 1.f / float(g.dim[1]), 1.f / float(g.dim[2])};
  p.globalLocationMin = {1 << 30, 1 << 30, 1 << 30, 1 << 30};
  p.globalLocationMax = {-(1 << 30), -(1 << 30), -(1 << 30), -(1 << 30)};
  for (const auto& l : locations) {
    p.globalLocationMin = {std::min(p.globalLocationMin.x, l[0]), std::min(p.globalLocationMin.y, l[1]),
                           std::min(p.globalLocationMin.z, l[2]), std::min(p.globalLocationMin.w, l[3])};
    p.globalLocationMax = {std::max(p.globalLocationMax.x, l[0] + 1), std::max(p.globalLocationMax.y, l[1] + 1),
                           std::max(p.globalLocationMax.z, l[2] + 1), std::max(p.globalLocationMax.w, l[3] + 1)};
  }
  if (n == 0) p.globalLocationMin = p.globalLocationMax = {0, 0, 0, 0};

  // Every texel of a slot, apron included, holds the voxel it stands for.
  g.atlas.assign(size_t(g.dim[0]) * g.dim[1] * g.dim[2] * 4, 0.f);
  for (uint32_t b = 0; b < n; ++b) {
    for (uint32_t z = 0; z < kSlotStride; ++z)
      for (uint32_t y = 0; y < kSlotStride; ++y)
        for (uint32_t x = 0; x < kSlotStride; ++x) {
          const auto& l = locations[b];
          const auto v = voxel(l[0] * int(kBlockDim) + int(x) - 1, l[1] * int(kBlockDim) + int(y) - 1,
                               l[2] * int(kBlockDim) + int(z) - 1);
          const size_t tx = (b % kSlotsPerRow) * kSlotStride + x, ty = (b / kSlotsPerRow) * kSlotStride + y;
          const size_t i = ((size_t(z) * g.dim[1] + ty) * g.dim[0] + tx) * 4;
          std::copy(v.begin(), v.end(), g.atlas.begin() + std::ptrdiff_t(i));
        }
  }
  return g;
}

// Blocks of layer 0 whose box comes within one voxel of a ball (voxel units).
inline std::vector<std::array<int, 4>> ballBlocks(Vec3 centre, float radius, int blocksPerAxis) {
  std::vector<std::array<int, 4>> out;
  for (int z = 0; z < blocksPerAxis; ++z)
    for (int y = 0; y < blocksPerAxis; ++y)
      for (int x = 0; x < blocksPerAxis; ++x) {
        const int l[3] = {x, y, z};
        float d2 = 0.f;
        for (int a = 0; a < 3; ++a) {
          const float lo = float(l[a] * int(kBlockDim)), hi = lo + float(kBlockDim);
          const float q = std::clamp(centre[a], lo, hi) - centre[a];
          d2 += q * q;
        }
        if (d2 <= (radius + 1.f) * (radius + 1.f)) out.push_back({x, y, z, 0});
      }
  return out;
}

// Smoke `density` inside the ball, fading to 0 over two voxels at its rim; voxel centres at +0.5.
inline VoxelFn ballVoxels(Vec3 centre, float radius, float density, float temperature = 0.f) {
  return [=](int x, int y, int z) {
    const float dx = float(x) + 0.5f - centre[0], dy = float(y) + 0.5f - centre[1], dz = float(z) + 0.5f - centre[2];
    const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float s = std::clamp((radius - r) * 0.5f, 0.f, 1.f) * density;
    return std::array<float, 4>{s > 0.f ? temperature : 0.f, 0.f, 0.f, s};
  };
}

// Pinhole camera at `eye` with orthonormal axes right, up and forward; tan of half the
// vertical view angle `t`; depth 1 to 20000.
inline void pinhole(crtest::Vec3 eye, Vec3 right, Vec3 up, Vec3 forward, float t, uint32_t w, uint32_t h,
                    smoke::CustomRaymarch::RunArgs& a) {
  auto dot = [](Vec3 p, Vec3 q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
  a.view = {right[0], up[0], forward[0], 0, right[1], up[1], forward[1], 0,
            right[2], up[2], forward[2], 0, -dot(right, eye), -dot(up, eye), -dot(forward, eye), 1};
  const float n = 1.f, f = 20000.f, aspect = float(w) / float(h);
  a.projection = {};
  a.projection[0] = 1.f / t / aspect;
  a.projection[5] = -1.f / t;
  a.projection[10] = f / (f - n);
  a.projection[14] = -n * f / (f - n);
  a.projection[11] = 1.f;
  a.width = w;
  a.height = h;
}

// A world box from the origin to `size` on each axis, rendered whole, one voxel per unit.
inline void unitWorld(smoke::CustomRaymarch::RunArgs& a, float size) {
  a.worldMin = {0.f, 0.f, 0.f};
  a.worldMax = {size, size, size};
  a.volumeMin = a.worldMin;
  a.volumeMax = a.worldMax;
  a.cellSizeInv = {1.f, 1.f, 1.f};
}

// The GPU side of a grid and an output image.
struct GridResources {
  const velmoran::gpu::ComputeDevice* dev = nullptr;
  WGPUBuffer table = nullptr;
  uint64_t tableBytes = 0;
  WGPUTexture density = nullptr;
  WGPUTextureView densityView = nullptr;
  WGPUTexture output = nullptr;
  WGPUTextureView outputView = nullptr;
  uint32_t width = 0, height = 0;

  GridResources() = default;
  GridResources(const GridResources&) = delete;
  GridResources& operator=(const GridResources&) = delete;

  void upload(const velmoran::gpu::ComputeDevice& d, const SyntheticGrid& g) {
    dev = &d;
    tableBytes = uint64_t(std::max<size_t>(g.table.size(), 1)) * 4;
    std::vector<uint32_t> words = g.table;
    words.resize(tableBytes / 4, 0u);
    table = velmoran::gpu::createBuffer(d, tableBytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, words.data(),
                                        "test sparse table");
    WGPUTextureDescriptor td{};
    td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    td.dimension = WGPUTextureDimension_3D;
    td.size = {g.dim[0], g.dim[1], g.dim[2]};
    td.format = WGPUTextureFormat_RGBA32Float;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    density = wgpuDeviceCreateTexture(d.device, &td);
    WGPUTexelCopyTextureInfo dst{};
    dst.texture = density;
    dst.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    layout.bytesPerRow = g.dim[0] * 16;
    layout.rowsPerImage = g.dim[1];
    wgpuQueueWriteTexture(d.queue, &dst, g.atlas.data(), g.atlas.size() * 4, &layout, &td.size);
    densityView = wgpuTextureCreateView(density, nullptr);
  }

  void makeOutput(uint32_t w, uint32_t h) {
    releaseOutput();
    width = w;
    height = h;
    WGPUTextureDescriptor td{};
    td.usage = WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc;
    td.dimension = WGPUTextureDimension_2D;
    td.size = {w, h, 1};
    td.format = WGPUTextureFormat_RGBA32Float;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    output = wgpuDeviceCreateTexture(dev->device, &td);
    outputView = wgpuTextureCreateView(output, nullptr);
  }

  // The grid's inputs of the pass (velocity: the density texture stands in).
  void bind(smoke::CustomRaymarch::RunArgs& a, const SyntheticGrid& g) const {
    a.output = outputView;
    a.density = densityView;
    a.velocity = densityView;
    a.sparseTable = table;
    a.sparseTableSize = tableBytes;
    a.levelParams = g.level;
    a.velLevelParams = g.level;
  }

  // The output image as rgba floats, row by row.
  std::vector<float> readOutput(std::string& error) const {
    const uint32_t rowBytes = (width * 16 + 255) / 256 * 256;
    WGPUBuffer buf = velmoran::gpu::createBuffer(*dev, uint64_t(rowBytes) * height,
                                                 WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, nullptr,
                                                 "test output read-back");
    WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(dev->device, nullptr);
    WGPUTexelCopyTextureInfo src{};
    src.texture = output;
    src.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo dst{};
    dst.buffer = buf;
    dst.layout.bytesPerRow = rowBytes;
    dst.layout.rowsPerImage = height;
    const WGPUExtent3D extent{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(enc, &src, &dst, &extent);
    WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
    wgpuQueueSubmit(dev->queue, 1, &cmd);
    wgpuCommandBufferRelease(cmd);
    wgpuCommandEncoderRelease(enc);
    std::vector<uint8_t> raw(size_t(rowBytes) * height);
    std::vector<float> out;
    if (velmoran::gpu::readBuffer(*dev, buf, 0, raw.size(), raw.data(), error)) {
      out.resize(size_t(width) * height * 4);
      for (uint32_t y = 0; y < height; ++y) std::memcpy(&out[size_t(y) * width * 4], &raw[size_t(y) * rowBytes], width * 16);
    }
    wgpuBufferRelease(buf);
    return out;
  }

  void releaseOutput() {
    if (outputView) wgpuTextureViewRelease(outputView);
    if (output) wgpuTextureRelease(output);
    outputView = nullptr;
    output = nullptr;
  }

  ~GridResources() {
    releaseOutput();
    if (densityView) wgpuTextureViewRelease(densityView);
    if (density) wgpuTextureRelease(density);
    if (table) wgpuBufferRelease(table);
  }
};

// Records the pass into its own encoder and submits it.
inline smoke::CustomRaymarchStatus renderOnce(smoke::CustomRaymarch& pass, const velmoran::gpu::ComputeDevice& d,
                                              const smoke::CustomRaymarch::RunArgs& a) {
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(d.device, nullptr);
  const smoke::CustomRaymarchStatus status = pass.run(enc, a);
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(d.queue, 1, &cmd);
  wgpuCommandBufferRelease(cmd);
  wgpuCommandEncoderRelease(enc);
  return status;
}

}  // namespace crtest
