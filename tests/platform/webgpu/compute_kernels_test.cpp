// Kernels that exercise what the solver's shaders rely on, checked against CPU arithmetic.
#include <cmath>
#include <cstring>

#include "tests/support/gpu_fixture.h"

namespace {

// Per-workgroup sums through workgroup memory and barriers, then a global atomic total and
// a histogram of values modulo 16.
const char* kReduceKernel = R"(
@group(0) @binding(0) var<storage, read> values: array<u32>;
@group(0) @binding(1) var<storage, read_write> partial: array<u32>;
@group(0) @binding(2) var<storage, read_write> totals: array<atomic<u32>, 17>;
var<workgroup> scratch: array<u32, 128>;
@compute @workgroup_size(128)
fn main(@builtin(local_invocation_index) lid: u32, @builtin(workgroup_id) wid: vec3<u32>,
        @builtin(global_invocation_id) gid: vec3<u32>) {
  let v = values[gid.x];
  scratch[lid] = v;
  atomicAdd(&totals[1u + (v % 16u)], 1u);
  workgroupBarrier();
  var stride = 64u;
  loop {
    if (stride == 0u) { break; }
    if (lid < stride) { scratch[lid] = scratch[lid] + scratch[lid + stride]; }
    workgroupBarrier();
    stride = stride / 2u;
  }
  if (lid == 0u) {
    partial[wid.x] = scratch[0];
    atomicAdd(&totals[0], scratch[0]);
  }
}
)";

// Each of the 37 workgroups takes 128 consecutive values, 4736 in all, and writes its own sum into
// partial, while all of them add to the shared totals. The CPU sums the same values in plain
// loops, and since everything is integer arithmetic the results must match exactly.
TEST_F(GpuTest, WorkgroupReductionAndAtomicsMatchCpu) {
  const uint32_t groups = 37, n = groups * 128;
  std::vector<uint32_t> values(n);
  uint32_t seed = 12345;
  // The generator wraps modulo 2^32, and the shift keeps its top 12 bits. No value exceeds 4095,
  // so even the grand total stays below 20 million and cannot overflow a u32.
  for (auto& v : values) v = (seed = seed * 1664525u + 1013904223u) >> 20;

  std::vector<uint32_t> expectPartial(groups, 0), expectTotals(17, 0);
  for (uint32_t i = 0; i < n; ++i) {
    // Mirrors the kernel's layout: value number 130 belongs to workgroup 1. In the totals, slot 0
    // is the sum and slots 1 to 16 are the histogram, so a value of 35 counts in slot 1 + 3 = 4.
    expectPartial[i / 128] += values[i];
    expectTotals[0] += values[i];
    expectTotals[1 + values[i] % 16]++;
  }

  using velmoran::gpu::createBuffer;
  // The kernel only adds to totals, so that buffer needs zeros to start from. Elements of partial
  // are overwritten once by their workgroup, so it gets no initial data.
  std::vector<uint32_t> zeros(17, 0);
  WGPUBuffer in = createBuffer(dev(), n * 4, WGPUBufferUsage_Storage, values.data(), "values");
  WGPUBuffer partial = createBuffer(dev(), groups * 4, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, nullptr, "partial");
  WGPUBuffer totals = createBuffer(dev(), 17 * 4, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, zeros.data(), "totals");
  WGPUComputePipeline p = pipeline(kReduceKernel);
  ASSERT_TRUE(p);
  dispatch(p, {{0, in, n * 4}, {1, partial, groups * 4}, {2, totals, 17 * 4}}, groups);

  EXPECT_EQ(read<uint32_t>(partial, groups), expectPartial);
  EXPECT_EQ(read<uint32_t>(totals, 17), expectTotals);
  wgpuComputePipelineRelease(p);
  for (WGPUBuffer b : {in, partial, totals}) wgpuBufferRelease(b);
}

// Writes a 3D rgba32float texture as write-only storage, then samples it at fractional
// coordinates with a linear clamp-to-edge sampler.
const char* kFillKernel = R"(
@group(0) @binding(0) var dst: texture_storage_3d<rgba32float, write>;
@compute @workgroup_size(4, 4, 4)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let p = vec3<f32>(id);
  textureStore(dst, id, vec4<f32>(p.x + 10.0 * p.y + 100.0 * p.z, p.x * p.y, sin(p.z), 1.0));
}
)";

// A workgroup has 64 invocations but there may be fewer coordinates, so the surplus ones return
// before they index the arrays. The mip level is given explicitly because a compute shader has no
// derivatives to choose one from.
const char* kSampleKernel = R"(
@group(0) @binding(0) var src: texture_3d<f32>;
@group(0) @binding(1) var linearClamp: sampler;
@group(0) @binding(2) var<storage, read> coords: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read_write> result: array<vec4<f32>>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= arrayLength(&coords)) { return; }
  result[id.x] = textureSampleLevel(src, linearClamp, coords[id.x].xyz, 0.0);
}
)";

// Has the 16-byte layout of a WGSL vec4<f32>, so the result buffer can be read back directly as an
// array of these.
struct Texel {
  float v[4];
};

// Must stay the same formula as in kFillKernel. Texel (1, 2, 3) gives 1 + 20 + 300 = 321 in the
// first channel and 2 in the second; the distinct factors for x, y and z make swapped axes show
// up.
Texel cpuTexel(int x, int y, int z) {
  return {{float(x) + 10.f * y + 100.f * z, float(x * y), std::sin(float(z)), 1.f}};
}

// Computes what the sampler should return: the eight texels around the point, taken from the
// formula and not from the texture, weighted by their closeness along each axis.
Texel cpuTrilinear(const float uvw[3], int size) {
  float f[3];
  int i0[3], i1[3];
  for (int a = 0; a < 3; ++a) {
    // Texel centres lie half a texel in, hence the -0.5. With size 8, 0.0625 becomes 0 and hits
    // texel 0 exactly, while 0.5 becomes 3.5 and mixes texels 3 and 4 equally.
    float t = uvw[a] * size - 0.5f;
    float fl = std::floor(t);
    f[a] = t - fl;
    // Clamping both neighbours gives clamp-to-edge. 1.2 becomes 9.1, so 9 and 10 both turn into 7;
    // -0.3 becomes -2.9, so -3 and -2 both turn into 0. The fraction then no longer matters.
    i0[a] = std::clamp(int(fl), 0, size - 1);
    i1[a] = std::clamp(int(fl) + 1, 0, size - 1);
  }
  Texel out{};
  // The three bits of c pick the lower or upper neighbour on x, y and z: c = 5 takes upper x,
  // lower y and upper z. The eight weights sum to 1.
  for (int c = 0; c < 8; ++c) {
    int x = (c & 1) ? i1[0] : i0[0], y = (c & 2) ? i1[1] : i0[1], z = (c & 4) ? i1[2] : i0[2];
    float w = ((c & 1) ? f[0] : 1 - f[0]) * ((c & 2) ? f[1] : 1 - f[1]) * ((c & 4) ? f[2] : 1 - f[2]);
    Texel t = cpuTexel(x, y, z);
    for (int k = 0; k < 4; ++k) out.v[k] += w * t.v[k];
  }
  return out;
}

TEST_F(GpuTest, StorageWrittenTextureSamplesTrilinearly) {
  const int size = 8;
  WGPUTextureDescriptor td{};
  // Both usages are needed, since the first kernel writes the texture as storage and the second
  // one samples it.
  td.usage = WGPUTextureUsage_StorageBinding | WGPUTextureUsage_TextureBinding;
  td.dimension = WGPUTextureDimension_3D;
  td.size = {size, size, size};
  td.format = WGPUTextureFormat_RGBA32Float;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  WGPUTexture tex = wgpuDeviceCreateTexture(dev().device, &td);
  WGPUTextureView view = wgpuTextureCreateView(tex, nullptr);

  WGPUComputePipeline fill = pipeline(kFillKernel);
  ASSERT_TRUE(fill);
  // The workgroups are 4 texels wide on each axis, so 8 / 4 = 2 groups per axis cover the texture.
  // The size has to remain a multiple of 4, or the last texels would not be written.
  dispatch(fill, {{0, nullptr, 0, view}}, size / 4, size / 4, size / 4);

  WGPUSamplerDescriptor sd{};
  sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
  // Linear filtering of 32-bit float textures is an optional WebGPU feature, float32-filterable,
  // so this test depends on a device created with it.
  sd.magFilter = sd.minFilter = WGPUFilterMode_Linear;
  sd.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  sd.lodMaxClamp = 32.f;
  sd.maxAnisotropy = 1;
  WGPUSampler sampler = wgpuDeviceCreateSampler(dev().device, &sd);

  // Inside, on texel centres, across the clamped border and outside the unit cube.
  std::vector<float> coords = {0.5f,  0.5f,  0.5f,  0, 0.13f, 0.77f, 0.41f, 0, 0.0f,  0.0f, 0.0f, 0,
                               1.0f,  1.0f,  1.0f,  0, 1.2f,  -0.3f, 0.5f,  0, 0.0625f, 0.1875f, 0.9375f, 0,
                               0.333f, 0.666f, 0.999f, 0, 0.71f, 0.29f, 0.05f, 0};
  // Four floats make one sample; the fourth is padding, because the kernel reads the coordinates
  // as vec4 and uses only xyz.
  const uint32_t count = uint32_t(coords.size() / 4);
  using velmoran::gpu::createBuffer;
  WGPUBuffer coordBuf = createBuffer(dev(), coords.size() * 4, WGPUBufferUsage_Storage, coords.data(), "coords");
  WGPUBuffer resultBuf = createBuffer(dev(), count * 16, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, nullptr, "result");
  WGPUComputePipeline sample = pipeline(kSampleKernel);
  ASSERT_TRUE(sample);
  dispatch(sample, {{0, nullptr, 0, view}, {1, nullptr, 0, nullptr, sampler}, {2, coordBuf, coords.size() * 4},
                    {3, resultBuf, count * 16}},
           1);
  auto result = read<Texel>(resultBuf, count);
  for (uint32_t i = 0; i < count; ++i) {
    Texel expect = cpuTrilinear(&coords[i * 4], size);
    for (int k = 0; k < 4; ++k) {
      // Hardware-style filtering uses 8-bit weight fractions; allow that much.
      float tol = 0.01f * (1.f + std::fabs(expect.v[k]));
      // The tolerance grows with the value: an expected 321 may be off by 3.22, an expected 0 by
      // 0.01.
      EXPECT_NEAR(result[i].v[k], expect.v[k], tol) << "sample " << i << " channel " << k;
    }
  }
  wgpuComputePipelineRelease(fill);
  wgpuComputePipelineRelease(sample);
  wgpuSamplerRelease(sampler);
  wgpuTextureViewRelease(view);
  wgpuTextureDestroy(tex);
  wgpuTextureRelease(tex);
  wgpuBufferRelease(coordBuf);
  wgpuBufferRelease(resultBuf);
}

}  // namespace
