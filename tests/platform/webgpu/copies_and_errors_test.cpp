// Buffer and texture round trips, and how validation failures reach the caller.
#include <cstring>

#include "tests/support/gpu_fixture.h"

namespace {

using velmoran::gpu::createBuffer;


// Sends data through a queue write, an encoder copy to an offset and a mapped read, and checks
// both the copied part and the cleared bytes before it.
TEST_F(GpuTest, BufferRoundTripThroughQueueWriteCopyAndMap) {
  std::vector<uint32_t> data(1000);
  // The product is cut to 32 bits. As the multiplier is odd, different indices give different
  // words, so a shifted or repeated copy cannot pass.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint32_t(i * 2654435761u);
  WGPUBuffer src = createBuffer(dev(), 4000, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, nullptr, "src");
  wgpuQueueWriteBuffer(dev().queue, src, 0, data.data(), 4000);
  WGPUBuffer dst = createBuffer(dev(), 4096, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, nullptr, "dst");
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(dev().device, nullptr);
  // Commands run in the order they are encoded, so the clear has to come before the copy or it
  // would wipe the copied data. The copy then fills the buffer to its end: 96 + 4000 = 4096.
  wgpuCommandEncoderClearBuffer(enc, dst, 0, 4096);
  wgpuCommandEncoderCopyBufferToBuffer(enc, src, 0, dst, 96, 4000);
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(dev().queue, 1, &cmd);

  auto out = read<uint32_t>(dst, 1024);
  // The offset of 96 bytes is 24 words, which must still be zero from the clear; the 1000 data
  // words follow up to the end of the 1024.
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(out[i], 0u);
  EXPECT_EQ(0, std::memcmp(out.data() + 24, data.data(), 4000));
  EXPECT_EQ(wgpuBufferGetSize(dst), 4096u);
  EXPECT_EQ(wgpuBufferGetMapState(dst), WGPUBufferMapState_Unmapped);
  EXPECT_TRUE(wgpuBufferGetUsage(dst) & WGPUBufferUsage_CopySrc);
  wgpuCommandBufferRelease(cmd);
  wgpuCommandEncoderRelease(enc);
  wgpuBufferRelease(src);
  wgpuBufferRelease(dst);
}

// A buffer mapped at creation can be filled by the CPU without any map or copy-destination usage;
// CopySrc is there for the read-back.
TEST_F(GpuTest, BufferMappedAtCreationKeepsItsContents) {
  WGPUBufferDescriptor bd{};
  bd.usage = WGPUBufferUsage_CopySrc;
  bd.size = 256;
  bd.mappedAtCreation = 1;
  WGPUBuffer b = wgpuDeviceCreateBuffer(dev().device, &bd);
  auto* p = static_cast<uint8_t*>(wgpuBufferGetMappedRange(b, 0, 256));
  ASSERT_TRUE(p);
  for (int i = 0; i < 256; ++i) p[i] = uint8_t(255 - i);
  // The buffer must be unmapped before the GPU may use it, and p is no longer valid after this.
  wgpuBufferUnmap(b);
  auto out = read<uint8_t>(b, 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], uint8_t(255 - i));
  wgpuBufferDestroy(b);
  wgpuBufferRelease(b);
}

// A 3D texture of 5x3x4 rgba32float texels: 80 bytes per row, so the copy uses a 256-byte pitch.
TEST_F(GpuTest, TextureRoundTripWithAlignedRowPitch) {
  const uint32_t w = 5, h = 3, d = 4, rowBytes = w * 16, pitch = 256;
  std::vector<float> texels(w * h * d * 4);
  // Steps of a quarter are exact in a float and no two texel values are equal, so the byte
  // comparison at the end is exact and notices misplaced rows.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = float(i) * 0.25f - 7.f;

  WGPUTextureDescriptor td{};
  td.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  td.dimension = WGPUTextureDimension_3D;
  td.size = {w, h, d};
  td.format = WGPUTextureFormat_RGBA32Float;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  WGPUTexture a = wgpuDeviceCreateTexture(dev().device, &td);
  WGPUTexture b = wgpuDeviceCreateTexture(dev().device, &td);

  // Upload the first half through the queue and the second through a staging buffer copy.
  WGPUTexelCopyTextureInfo dstA{};
  dstA.texture = a;
  dstA.aspect = WGPUTextureAspect_All;
  // Queue writes do not need the 256-byte row alignment of encoder copies, so this half goes up
  // tightly packed at 80 bytes per row.
  WGPUTexelCopyBufferLayout tight{0, rowBytes, h};
  WGPUExtent3D half{w, h, d / 2};
  // Half of the data in bytes: there are 240 floats, so size() * 2 is 480, the same as 2 slices of
  // 3 rows of 80 bytes.
  wgpuQueueWriteTexture(dev().queue, &dstA, texels.data(), texels.size() * 2, &tight, &half);

  std::vector<uint8_t> staged(pitch * h * (d / 2), 0);
  // Spreads the upper two slices over padded rows. For z = 0, y = 1 the source is row 2 * 3 + 1 =
  // 7, which starts at float 140, and the target starts at byte 256.
  for (uint32_t z = 0; z < d / 2; ++z)
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(&staged[(z * h + y) * pitch], &texels[(((z + d / 2) * h + y) * w) * 4], rowBytes);
  WGPUBuffer upload = createBuffer(dev(), staged.size(), WGPUBufferUsage_CopySrc, staged.data(), "upload");
  WGPUBuffer readback = createBuffer(dev(), pitch * h * d, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, nullptr, "readback");

  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(dev().device, nullptr);
  WGPUTexelCopyBufferInfo fromUpload{{0, pitch, h}, upload};
  WGPUTexelCopyTextureInfo dstUpper = dstA;
  // Starts at slice 2, so the staged half lands behind the slices already written through the
  // queue.
  dstUpper.origin = {0, 0, d / 2};
  wgpuCommandEncoderCopyBufferToTexture(enc, &fromUpload, &dstUpper, &half);
  WGPUTexelCopyTextureInfo srcA = dstA, dstB = dstA;
  dstB.texture = b;
  WGPUExtent3D all{w, h, d};
  // Going through b puts a texture-to-texture copy into the round trip; it is encoded after the
  // upload, so it sees both halves.
  wgpuCommandEncoderCopyTextureToTexture(enc, &srcA, &dstB, &all);
  WGPUTexelCopyTextureInfo srcB = dstB;
  WGPUTexelCopyBufferInfo toReadback{{0, pitch, h}, readback};
  wgpuCommandEncoderCopyTextureToBuffer(enc, &srcB, &toReadback, &all);
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(dev().queue, 1, &cmd);

  // Only the first 80 bytes of each 256-byte row are compared; the rest is padding without defined
  // texel data.
  auto bytes = read<uint8_t>(readback, pitch * h * d);
  for (uint32_t z = 0; z < d; ++z)
    for (uint32_t y = 0; y < h; ++y)
      EXPECT_EQ(0, std::memcmp(&bytes[(z * h + y) * pitch], &texels[((z * h + y) * w) * 4], rowBytes))
          << "row y=" << y << " z=" << z;
  wgpuCommandBufferRelease(cmd);
  wgpuCommandEncoderRelease(enc);
  for (WGPUTexture t : {a, b}) {
    wgpuTextureDestroy(t);
    wgpuTextureRelease(t);
  }
  wgpuBufferRelease(upload);
  wgpuBufferRelease(readback);
}

TEST_F(GpuTest, UnalignedWriteArrivesThroughTheErrorCallback) {
  WGPUBuffer b = createBuffer(dev(), 64, WGPUBufferUsage_CopyDst, nullptr, "unaligned target");
  uint32_t word = 7;
  wgpuQueueWriteBuffer(dev().queue, b, 2, &word, 4);  // offset must be a multiple of 4
  // Waits for the device, so that the error has been delivered before the list is taken.
  wgpuExtDevicePoll(dev().device, 1);
  auto errors = velmoran::gpu::takeUncapturedErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("multiple of 4"), std::string::npos) << errors[0];
  wgpuBufferRelease(b);
}

// Goes through three kinds of failed creation: a raw texture call inside an error scope, a shader
// module and a compute pipeline. The raw call still returns an object, while the two helpers
// return null and put the reason into a string.
TEST_F(GpuTest, ErrorScopeReportsFailedCreations) {
  // A 3D texture larger than the device allows, and a WGSL module that does not compile.
  WGPUTextureDescriptor td{};
  td.usage = WGPUTextureUsage_TextureBinding;
  td.dimension = WGPUTextureDimension_3D;
  // One more than the device's own limit, so the size is refused whatever the hardware supports.
  td.size = {dev().limits.maxTextureDimension3D + 1, 1, 1};
  td.format = WGPUTextureFormat_RGBA32Float;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  WGPUTexture tex = nullptr;
  std::string message = velmoran::gpu::captureValidationError(dev().device, [&] {
    tex = wgpuDeviceCreateTexture(dev().device, &td);
  });
  EXPECT_FALSE(message.empty());
  EXPECT_TRUE(tex) << "creation returns an error object, not null";
  // Even an error object holds a reference that has to be released.
  if (tex) wgpuTextureRelease(tex);

  std::string compileMessages;
  WGPUShaderModule bad = velmoran::gpu::createShaderModule(
      dev().device, "@compute @workgroup_size(1) fn main() { let x: u32 = undefinedThing; }", "bad", compileMessages);
  EXPECT_EQ(bad, nullptr);
  EXPECT_NE(compileMessages.find("undefinedThing"), std::string::npos) << compileMessages;

  std::string pipelineError;
  // This shader compiles but asks for 2048 invocations per workgroup, so the failure depends on
  // the device's limit being lower than that.
  WGPUComputePipeline p = velmoran::gpu::createComputePipeline(
      dev(), "@compute @workgroup_size(2048) fn main() {}", "too wide", pipelineError);
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(pipelineError.empty());
  // Failures caught by scopes never reach the uncaptured-error callback.
  EXPECT_TRUE(velmoran::gpu::takeUncapturedErrors().empty());
}

}  // namespace
