// The custom ray-march pass: its pipelines, buffers and hold-out textures, and the recording of
// one frame's dispatch.
#include "src/ae/raymarch/custom_raymarch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webgpu/webgpu_device.h"
#include "solver/shaders/FlowShaders.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/raymarch/custom_raymarch_internal.h"
#include "src/ae/shaders/VelmoranShaders.h"

namespace smoke {
namespace {

// Owns the GPU side of the volume renderer: the constructor compiles one shader module into six
// compute pipelines and makes the fixed-size resources, and each run records a single compute
// pass. A run packs the uniforms, checks its inputs, queues the buffer writes, grows the two
// buffers whose size follows the grid, and then binds everything in one group that all kernels
// share. Within the pass, the helper kernels are dispatched before the march or path tracer.
// Handles belong to the object, and one release routine serves both the destructor and a
// constructor that fails halfway.
constexpr uint64_t kUniformBytes = sizeof(CustomRaymarch::Uniforms);
constexpr uint64_t kLevelBytes = sizeof(FlowSparseLevelParams);
constexpr uint64_t kLightsHeaderBytes = sizeof(CustomRaymarch::LightsHeader);
// Sized for the full set of lights, so the binding stays the same whatever the frame's light
// count.
constexpr uint64_t kLightsBytes = sizeof(GpuLight) * CustomRaymarch::kMaxLights;
// Farther than any scene surface, so a hold-out texel with this depth hides nothing.
constexpr float kNoMeshDepth = 1e30f;
constexpr uint64_t kSummaryBytes = 16;  // per block: largest smoke, temperature, emitter index, unused
// After the blocks: the boxes of the locations holding smoke and of those the march visits.
constexpr uint64_t kBoxesBytes = 64;

// Widened to 64 bits before multiplying, so a large block count cannot wrap. For 1000 blocks this
// gives 1000 * 16 + 64 = 16064 bytes.
uint64_t blockFlagsBytes(uint32_t blocks) { return uint64_t(blocks) * kSummaryBytes + kBoxesBytes; }
// Equal to the size of the four-word header, which therefore fills entry 0 of the map buffer
// exactly.
constexpr uint64_t kMapEntryBytes = 16;
// Map entries handled by one workgroup. It has to agree with the workgroup size of
// locationMapBuild: a larger number here would leave entries at the end unwritten.
constexpr uint32_t kMapThreads = 64;

// Counts the entries without the header, and gives 0 when the map is off. The 32-bit product
// cannot wrap, because customRaymarchLocationMapHeader turns the map off above 2^20 entries. A
// header of {1, 10, 20, 30} gives 6000.
uint32_t locationMapEntries(const std::array<uint32_t, 4>& header) {
  return header[0] ? header[1] * header[2] * header[3] : 0u;
}

// A minSize of 0 declares no minimum in the layout; WebGPU then checks the bound size against the
// shader's needs when a dispatch is recorded.
WGPUBindGroupLayoutEntry bufferEntry(uint32_t binding, WGPUBufferBindingType type, uint64_t minSize) {
  WGPUBindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = WGPUShaderStage_Compute;
  e.buffer.type = type;
  e.buffer.minBindingSize = minSize;
  return e;
}

WGPUBindGroupLayoutEntry textureEntry(uint32_t binding, WGPUTextureSampleType type, WGPUTextureViewDimension dim) {
  WGPUBindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = WGPUShaderStage_Compute;
  e.texture.sampleType = type;
  e.texture.viewDimension = dim;
  return e;
}

// The one layout behind all six pipelines, which lets a single bind group stay set while the pass
// switches kernels. Binding numbers run from 0 to 12 and must agree with both the shader's
// declarations and the entry array filled in run().
std::vector<WGPUBindGroupLayoutEntry> layoutEntries() {
  std::vector<WGPUBindGroupLayoutEntry> e;
  e.push_back(bufferEntry(0, WGPUBufferBindingType_Uniform, kUniformBytes));
  WGPUBindGroupLayoutEntry out{};
  out.binding = 1;
  out.visibility = WGPUShaderStage_Compute;
  out.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
  out.storageTexture.format = WGPUTextureFormat_RGBA32Float;
  out.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
  e.push_back(out);
  e.push_back(bufferEntry(2, WGPUBufferBindingType_Uniform, kLevelBytes));
  // The sparse table comes from the caller with its own size, so no minimum is stated here.
  e.push_back(bufferEntry(3, WGPUBufferBindingType_ReadOnlyStorage, 0));
  e.push_back(textureEntry(4, WGPUTextureSampleType_Float, WGPUTextureViewDimension_3D));
  WGPUBindGroupLayoutEntry samp{};
  samp.binding = 5;
  samp.visibility = WGPUShaderStage_Compute;
  // A filtering sampler may only be paired with textures declared as filterable Float, which is
  // how bindings 4 and 9 are declared.
  samp.sampler.type = WGPUSamplerBindingType_Filtering;
  e.push_back(samp);
  e.push_back(bufferEntry(6, WGPUBufferBindingType_Uniform, kLightsHeaderBytes));
  e.push_back(bufferEntry(7, WGPUBufferBindingType_ReadOnlyStorage, kLightsBytes));
  // R32Float is not filterable in core WebGPU, so the hold-out depth must be declared
  // unfilterable. The kernels can load its texels but cannot sample it through the linear sampler.
  e.push_back(textureEntry(8, WGPUTextureSampleType_UnfilterableFloat, WGPUTextureViewDimension_2D));
  e.push_back(textureEntry(9, WGPUTextureSampleType_Float, WGPUTextureViewDimension_3D));
  e.push_back(bufferEntry(10, WGPUBufferBindingType_Uniform, kLevelBytes));
  // The smallest valid buffer holds one block and the boxes, 16 + 64 = 80 bytes. prepareBlockFlags
  // keeps to this by allocating for at least one block.
  e.push_back(bufferEntry(11, WGPUBufferBindingType_Storage, kSummaryBytes + kBoxesBytes));
  // Room for the header alone, which is all the buffer needs to hold while the map is off.
  e.push_back(bufferEntry(12, WGPUBufferBindingType_Storage, kMapEntryBytes));
  return e;
}

// CopyDst is added for every buffer because wgpuQueueWriteBuffer requires it; callers name only
// the binding usage and any extras.
WGPUBuffer makeBuffer(WGPUDevice device, const char* label, uint64_t size, WGPUBufferUsage usage) {
  WGPUBufferDescriptor d{};
  d.label = wgpuStr(label);
  d.usage = usage | WGPUBufferUsage_CopyDst;
  d.size = size;
  return wgpuDeviceCreateBuffer(device, &d);
}

// The format holds one 32-bit float per pixel, which is what the 4 bytes per pixel in writeDepth
// rely on.
WGPUTexture makeDepthTexture(WGPUDevice device, const char* label, uint32_t width, uint32_t height) {
  WGPUTextureDescriptor d{};
  d.label = wgpuStr(label);
  d.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {width, height, 1};
  d.format = WGPUTextureFormat_R32Float;
  d.mipLevelCount = 1;
  d.sampleCount = 1;
  return wgpuDeviceCreateTexture(device, &d);
}

// Expects width * height tightly packed floats. The queue copies them during the call, so the
// caller's array need not outlive it.
void writeDepth(WGPUQueue queue, WGPUTexture texture, const float* data, uint32_t width, uint32_t height) {
  WGPUTexelCopyTextureInfo dst{};
  dst.texture = texture;
  dst.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  // Queue writes are free of the 256-byte row alignment that buffer-to-texture copies demand, so
  // rows go up without padding.
  layout.bytesPerRow = width * 4u;
  layout.rowsPerImage = height;
  const WGPUExtent3D extent{width, height, 1};
  wgpuQueueWriteTexture(queue, &dst, data, size_t(width) * height * 4u, &layout, &extent);
}

// Takes the handle by reference and nulls it, which makes a repeated release harmless and lets
// releaseAll run on a partly built object.
template <class T, class Release>
void releaseHandle(T& handle, Release release) {
  if (handle) release(handle);
  handle = nullptr;
}

}  // namespace

std::string customRaymarchShaderText() {
  const std::string_view prelude = FlowShaders::shaderSource("FlowShader.wgsl");
  const std::string_view body = VelmoranShaders::shaderSource("custom_raymarch.wgsl");
  // An empty result stands for a missing source; the constructor then skips compilation and throws
  // because it has no module.
  if (prelude.empty() || body.empty()) return {};
  std::string text(prelude);
  // Keeps the first line of the body from running into the last line of the prelude, where a
  // trailing line comment would swallow it.
  text += "\n";
  text += body;
  return text;
}

// The order matters: pipelines need the shader module and, through the layout, the device. After a
// normal return every pipeline and every fixed resource exists.
CustomRaymarch::CustomRaymarch(WGPUDevice dev, WGPUQueue q) : device(dev), queue(q) {
  try {
    if (!device || !queue) throw std::runtime_error("CustomRaymarch: createShaderModule failed");
    const std::string text = customRaymarchShaderText();
    std::string messages;
    if (!text.empty()) shaderModule = velmoran::gpu::createShaderModule(device, text, "CustomRaymarch.shader", messages);
    if (!shaderModule) {
      VELMORAN_LOG(err) << "CustomRaymarch: shader compilation: " << messages;
      throw std::runtime_error("CustomRaymarch: createShaderModule failed");
    }
    createPipelines();
    createResources();
  } catch (...) {
    // C++ does not run the destructor of an object whose constructor throws, so handles made up to
    // this point have to be released here.
    releaseAll();
    throw;
  }
  logger::stream_logger(logger::lvl::info) << "CustomRaymarch: initialised (4e2.2 lights plumbing)";
}

CustomRaymarch::~CustomRaymarch() { releaseAll(); }

void CustomRaymarch::createPipelines() {
  const std::vector<WGPUBindGroupLayoutEntry> entries = layoutEntries();
  WGPUBindGroupLayoutDescriptor bgl{};
  bgl.label = wgpuStr("CustomRaymarch.bgl");
  bgl.entryCount = entries.size();
  bgl.entries = entries.data();
  bindGroupLayout = wgpuDeviceCreateBindGroupLayout(device, &bgl);
  WGPUPipelineLayoutDescriptor pl{};
  pl.label = wgpuStr("CustomRaymarch.pl");
  pl.bindGroupLayoutCount = 1;
  pl.bindGroupLayouts = &bindGroupLayout;
  pipelineLayout = wgpuDeviceCreatePipelineLayout(device, &pl);

  // A pipeline that fails validation still comes back as a handle: the error scope tells.
  auto create = [&](const char* label, const char* entry) -> WGPUComputePipeline {
    WGPUComputePipelineDescriptor d{};
    d.label = wgpuStr(label);
    d.layout = pipelineLayout;
    d.compute.module = shaderModule;
    d.compute.entryPoint = wgpuStr(entry);
    WGPUComputePipeline p = nullptr;
    // The lambda creates the pipeline inside the error scope and hands it out through p, so the
    // error text and the handle belong to the same call.
    const std::string error =
        velmoran::gpu::captureValidationError(device, [&] { p = wgpuDeviceCreateComputePipeline(device, &d); });
    if (!error.empty()) {
      VELMORAN_LOG(err) << "CustomRaymarch: pipeline " << entry << ": " << error;
      // The handle of an invalid pipeline still carries a reference and must be given back before
      // null is reported.
      if (p) wgpuComputePipelineRelease(p);
      return nullptr;
    }
    return p;
  };
  // All six are attempted before any is checked, so the log names every entry point that fails
  // rather than just the first.
  pipelineMain = create("CustomRaymarch.pipe", "main");
  pipelinePT = create("CustomRaymarch.pipePT", "mainPT");
  pipelineSummary = create("CustomRaymarch.pipeSummary", "blockSummary");
  pipelineBoxes = create("CustomRaymarch.pipeBoxes", "summaryBoxes");
  pipelineMap = create("CustomRaymarch.pipeMap", "locationMapBuild");
  pipelineApron = create("CustomRaymarch.pipeApron", "apronCheck");
  if (!pipelineSummary) throw std::runtime_error("CustomRaymarch: createComputePipeline(blockSummary) failed");
  if (!pipelineBoxes) throw std::runtime_error("CustomRaymarch: createComputePipeline(summaryBoxes) failed");
  if (!pipelineMap) throw std::runtime_error("CustomRaymarch: createComputePipeline(locationMapBuild) failed");
  if (!pipelineApron) throw std::runtime_error("CustomRaymarch: createComputePipeline(apronCheck) failed");
  if (!pipelineMain) throw std::runtime_error("CustomRaymarch: createComputePipeline(main) failed");
  if (!pipelinePT) throw std::runtime_error("CustomRaymarch: createComputePipeline(mainPT) failed");
}

// Makes what does not depend on the grid or the frame size. The block summary, the location map
// and the full-size hold-out texture are left to run(), which knows their sizes.
void CustomRaymarch::createResources() {
  uniformBuffer = makeBuffer(device, "CustomRaymarch.ubo", kUniformBytes, WGPUBufferUsage_Uniform);
  levelBuffer = makeBuffer(device, "CustomRaymarch.levelUbo", kLevelBytes, WGPUBufferUsage_Uniform);
  velLevelBuffer = makeBuffer(device, "CustomRaymarch.velLevelUbo", kLevelBytes, WGPUBufferUsage_Uniform);
  lightsHeaderBuffer =
      makeBuffer(device, "CustomRaymarch.lightsHeaderUbo", kLightsHeaderBytes, WGPUBufferUsage_Uniform);
  lightsBuffer = makeBuffer(device, "CustomRaymarch.lightsBuffer", kLightsBytes, WGPUBufferUsage_Storage);

  WGPUSamplerDescriptor s{};
  s.label = wgpuStr("CustomRaymarch.densitySamp");
  // Clamping keeps a sample at the border of the texture from blending in texels of the opposite
  // side.
  s.addressModeU = s.addressModeV = s.addressModeW = WGPUAddressMode_ClampToEdge;
  s.magFilter = s.minFilter = WGPUFilterMode_Linear;
  s.mipmapFilter = WGPUMipmapFilterMode_Linear;
  s.lodMinClamp = 0.f;
  s.lodMaxClamp = 32.f;
  s.maxAnisotropy = 1;
  densitySampler = wgpuDeviceCreateSampler(device, &s);

  holdoutStub = makeDepthTexture(device, "CustomRaymarch.holdoutStub", 1, 1);
  // Written once and never changed; runs without a hold-out bind it so that binding 8 is always
  // filled.
  writeDepth(queue, holdoutStub, &kNoMeshDepth, 1, 1);
  // Checked together at the end: whatever was created is released by the constructor's catch
  // block.
  if (!uniformBuffer || !levelBuffer || !velLevelBuffer || !lightsHeaderBuffer || !lightsBuffer || !densitySampler ||
      !holdoutStub) {
    throw std::runtime_error("CustomRaymarch: resource creation failed");
  }
}

// Handles null members, so it suits any stage of construction. Each capacity is reset with its
// buffer, as a leftover capacity would make the prepare methods skip the allocation and bind a
// null buffer.
void CustomRaymarch::releaseAll() {
  // Destroy frees the texture's memory without waiting for the last reference to go; the release
  // then drops the handle itself.
  if (holdoutTexture) wgpuTextureDestroy(holdoutTexture);
  releaseHandle(holdoutTexture, wgpuTextureRelease);
  if (holdoutStub) wgpuTextureDestroy(holdoutStub);
  releaseHandle(holdoutStub, wgpuTextureRelease);
  releaseHandle(densitySampler, wgpuSamplerRelease);
  releaseHandle(uniformBuffer, wgpuBufferRelease);
  releaseHandle(levelBuffer, wgpuBufferRelease);
  releaseHandle(velLevelBuffer, wgpuBufferRelease);
  releaseHandle(lightsHeaderBuffer, wgpuBufferRelease);
  releaseHandle(lightsBuffer, wgpuBufferRelease);
  releaseHandle(blockFlagsBuffer, wgpuBufferRelease);
  blockFlagsCapacity = 0;
  releaseHandle(locationMapBuffer, wgpuBufferRelease);
  locationMapCapacity = 0;
  releaseHandle(pipelineSummary, wgpuComputePipelineRelease);
  releaseHandle(pipelineBoxes, wgpuComputePipelineRelease);
  releaseHandle(pipelineMap, wgpuComputePipelineRelease);
  releaseHandle(pipelineApron, wgpuComputePipelineRelease);
  releaseHandle(pipelineMain, wgpuComputePipelineRelease);
  releaseHandle(pipelinePT, wgpuComputePipelineRelease);
  releaseHandle(pipelineLayout, wgpuPipelineLayoutRelease);
  releaseHandle(bindGroupLayout, wgpuBindGroupLayoutRelease);
  releaseHandle(shaderModule, wgpuShaderModuleRelease);
}

// The hold-out texture (kept while the size holds) or the 1 x 1 stub; the caller releases the view.
WGPUTextureView CustomRaymarch::holdoutView(const RunArgs& a, bool inUse) {
  if (!inUse) return wgpuTextureCreateView(holdoutStub, nullptr);
  if (holdoutTexture && (holdoutWidth != a.width || holdoutHeight != a.height)) {
    wgpuTextureDestroy(holdoutTexture);
    releaseHandle(holdoutTexture, wgpuTextureRelease);
  }
  if (!holdoutTexture) {
    holdoutTexture = makeDepthTexture(device, "CustomRaymarch.holdoutTex", a.width, a.height);
    holdoutWidth = a.width;
    holdoutHeight = a.height;
  }
  // Uploaded on every use, since the depths can change while the size stays the same. The pointer
  // is non-null and the sizes match here because inUse comes from customRaymarchHoldoutInUse.
  writeDepth(queue, holdoutTexture, a.holdoutDepth, a.width, a.height);
  return wgpuTextureCreateView(holdoutTexture, nullptr);
}

// Four summary words per block of the level and the two boxes after them, grown as the grid
// grows. Without the summary pass every block is marked as holding anything (infinite maxima,
// boxes over every location one step inside the integer range, so that a step past them stays
// in range), which marches every allocated block and fetches every read.
bool CustomRaymarch::prepareBlockFlags(const RunArgs& a) {
  // At least one block, so an empty level still gets a buffer that satisfies the layout's minimum
  // size.
  const uint32_t blocks = std::max(a.levelParams.numLocations, 1u);
  if (blocks > blockFlagsCapacity) {
    releaseHandle(blockFlagsBuffer, wgpuBufferRelease);
    // Cleared before the attempt: if creation fails, the next run sees capacity 0 and tries again.
    blockFlagsCapacity = 0;
    blockFlagsBuffer = makeBuffer(device, "CustomRaymarch.blockFlags", blockFlagsBytes(blocks),
                                  WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
    if (!blockFlagsBuffer) return false;
    blockFlagsCapacity = blocks;
  }
  if (!a.skipEmptyBlocks) {
    // Covers the whole capacity rather than just this frame's blocks. With a capacity of 100 that
    // is (1600 + 64) / 4 = 416 words, the boxes starting at word 400.
    std::vector<uint32_t> all(blockFlagsBytes(blockFlagsCapacity) / 4u, 0x7F800000u);
    // Visits the last 16 words as two boxes of 8. Words 0 to 2 take the lower corner and words 3
    // to 5 the upper; the remaining two keep the fill value.
    for (uint32_t* box = all.data() + all.size() - kBoxesBytes / 4u; box < all.data() + all.size(); box += 8) {
      // As signed integers the corners are -2147483647 and 2147483646, so subtracting or adding 1
      // does not wrap.
      std::fill_n(box, 3, 0x80000001u);
      std::fill_n(box + 3, 3, 0x7FFFFFFEu);
    }
    wgpuQueueWriteBuffer(queue, blockFlagsBuffer, 0, all.data(), all.size() * 4u);
  }
  return true;
}

// The header and room for the entries it names, grown as the box grows; the entries are the
// map pass's to write.
bool CustomRaymarch::prepareLocationMap(const std::array<uint32_t, 4>& header) {
  // The extra entry is the header, so a map that is off needs exactly one.
  const uint32_t entries = 1u + locationMapEntries(header);
  if (entries > locationMapCapacity) {
    releaseHandle(locationMapBuffer, wgpuBufferRelease);
    locationMapCapacity = 0;
    locationMapBuffer = makeBuffer(device, "CustomRaymarch.locationMap", uint64_t(entries) * kMapEntryBytes,
                                   WGPUBufferUsage_Storage);
    if (!locationMapBuffer) return false;
    locationMapCapacity = entries;
  }
  // Written even when it is all zero, because that is what switches off a map left in the buffer
  // by an earlier run.
  wgpuQueueWriteBuffer(queue, locationMapBuffer, 0, header.data(), kMapEntryBytes);
  return true;
}

// Returns early on bad matrices or missing inputs before anything is written to the queue. The
// encoder must be open, with no pass active on it, and the textures and table must stay valid
// until the commands are submitted.
CustomRaymarchStatus CustomRaymarch::run(WGPUCommandEncoder encoder, const RunArgs& a) {
  Uniforms u;
  const CustomRaymarchStatus packed = packCustomRaymarchUniforms(a, u);
  if (packed == CustomRaymarchStatus::ViewInvertFailed) {
    VELMORAN_LOG(err) << "CustomRaymarch: view invert failed";
    return packed;
  }
  if (packed == CustomRaymarchStatus::ProjInvertFailed) {
    VELMORAN_LOG(err) << "CustomRaymarch: proj invert failed";
    return packed;
  }
  // Only the value 1 picks the path tracer; any other engine number falls back to the ray march.
  WGPUComputePipeline pipeline = a.renderEngine == 1 ? pipelinePT : pipelineMain;
  if (!pipeline) {
    VELMORAN_LOG(err) << "CustomRaymarch: pipeline " << (a.renderEngine == 1 ? "mainPT" : "main") << " missing";
    return CustomRaymarchStatus::PipelineMissing;
  }
  if (!encoder || !a.output || !a.density || !a.velocity || !a.sparseTable || a.sparseTableSize == 0 ||
      a.width == 0 || a.height == 0) {
    VELMORAN_LOG(err) << "CustomRaymarch: missing output, density, velocity or sparse table";
    return CustomRaymarchStatus::MissingInput;
  }

  unsigned callIndex = 0;
  // Asked exactly once per run that gets this far, because the call itself advances the counter.
  // Runs rejected above are not counted.
  if (customRaymarchShouldLog(a.debugMode, callIndex)) logCustomRaymarchUniforms(u, callIndex);

  // Upload the frame's records; later runs in the same submission overwrite them.
  wgpuQueueWriteBuffer(queue, uniformBuffer, 0, &u, sizeof(u));
  wgpuQueueWriteBuffer(queue, levelBuffer, 0, &a.levelParams, kLevelBytes);
  wgpuQueueWriteBuffer(queue, velLevelBuffer, 0, &a.velLevelParams, kLevelBytes);
  LightsHeader header{};
  // Lights past the sixteenth are dropped, and the count always matches the records copied below.
  header.count = uint32_t(std::min<size_t>(a.lights.size(), kMaxLights));
  wgpuQueueWriteBuffer(queue, lightsHeaderBuffer, 0, &header, sizeof(header));
  // Zeroed and uploaded whole, so slots beyond the count hold no lights from an earlier frame.
  GpuLight lightRecords[kMaxLights]{};
  std::copy_n(a.lights.begin(), header.count, lightRecords);
  wgpuQueueWriteBuffer(queue, lightsBuffer, 0, lightRecords, sizeof(lightRecords));

  if (!prepareBlockFlags(a)) {
    VELMORAN_LOG(err) << "CustomRaymarch: block summary buffer not created";
    return CustomRaymarchStatus::MissingInput;
  }
  const std::array<uint32_t, 4> mapHeader =
      a.locationMap ? customRaymarchLocationMapHeader(a.levelParams) : std::array<uint32_t, 4>{};
  if (!prepareLocationMap(mapHeader)) {
    VELMORAN_LOG(err) << "CustomRaymarch: location map buffer not created";
    return CustomRaymarchStatus::MissingInput;
  }
  // Reads the flag already packed for the shader, so the bound texture and the shader's choice
  // cannot disagree. The view is made after the last early return, which leaves a single place to
  // release it.
  WGPUTextureView holdout = holdoutView(a, u.depthCutoff[2] > 0.5f);

  WGPUBindGroupEntry e[13]{};
  // Each array index doubles as the binding number, so the assignments below must follow the order
  // in layoutEntries.
  for (uint32_t i = 0; i < 13; ++i) e[i].binding = i;
  e[0].buffer = uniformBuffer;
  e[0].size = kUniformBytes;
  e[1].textureView = a.output;
  e[2].buffer = levelBuffer;
  e[2].size = kLevelBytes;
  e[3].buffer = a.sparseTable;
  e[3].size = a.sparseTableSize;
  e[4].textureView = a.density;
  e[5].sampler = densitySampler;
  e[6].buffer = lightsHeaderBuffer;
  e[6].size = kLightsHeaderBytes;
  e[7].buffer = lightsBuffer;
  e[7].size = kLightsBytes;
  e[8].textureView = holdout;
  e[9].textureView = a.velocity;
  e[10].buffer = velLevelBuffer;
  e[10].size = kLevelBytes;
  e[11].buffer = blockFlagsBuffer;
  // The full capacity is bound, not the part this frame uses; the same goes for the location map.
  e[11].size = blockFlagsBytes(blockFlagsCapacity);
  e[12].buffer = locationMapBuffer;
  e[12].size = uint64_t(locationMapCapacity) * kMapEntryBytes;
  WGPUBindGroupDescriptor bg{};
  bg.label = wgpuStr("CustomRaymarch.bg");
  bg.layout = bindGroupLayout;
  bg.entryCount = 13;
  bg.entries = e;
  // Must come after both prepare calls: the group refers to specific buffers, and growing one
  // replaces it.
  WGPUBindGroup group = wgpuDeviceCreateBindGroup(device, &bg);

  WGPUComputePassDescriptor pd{};
  pd.label = wgpuStr("CustomRaymarch.pass");
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, &pd);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  const uint32_t blocks = a.levelParams.numLocations;
  // The boxes kernel follows the summary because it works from the per-block results. WebGPU makes
  // the storage writes of one dispatch visible to the next in the same pass, so no explicit
  // barrier is needed.
  if (a.skipEmptyBlocks && blocks > 0) {
    const auto summary = customRaymarchSummaryDispatchSize(blocks);
    wgpuComputePassEncoderSetPipeline(pass, pipelineSummary);
    wgpuComputePassEncoderDispatchWorkgroups(pass, summary[0], summary[1], summary[2]);
    wgpuComputePassEncoderSetPipeline(pass, pipelineBoxes);
    wgpuComputePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
  }
  if (const uint32_t entries = locationMapEntries(mapHeader)) {
    wgpuComputePassEncoderSetPipeline(pass, pipelineMap);
    // Rounds up so the last partial group is included: 6000 entries give (6000 + 63) / 64 = 94
    // groups. The largest map, 2^20 entries, needs 16384, well below the default limit of 65535
    // per dimension.
    wgpuComputePassEncoderDispatchWorkgroups(pass, (entries + kMapThreads - 1u) / kMapThreads, 1, 1);
  }
  // Dispatched whether or not empty blocks are skipped, and only after the summary and map
  // dispatches.
  if (blocks > 0) {
    const auto perBlock = customRaymarchSummaryDispatchSize(blocks);
    wgpuComputePassEncoderSetPipeline(pass, pipelineApron);
    wgpuComputePassEncoderDispatchWorkgroups(pass, perBlock[0], perBlock[1], perBlock[2]);
  }
  // The image kernel goes last, so it sees what the earlier dispatches left in the storage
  // buffers.
  wgpuComputePassEncoderSetPipeline(pass, pipeline);
  const auto groups = customRaymarchDispatchSize(a.width, a.height);
  wgpuComputePassEncoderDispatchWorkgroups(pass, groups[0], groups[1], groups[2]);
  wgpuComputePassEncoderEnd(pass);
  wgpuComputePassEncoderRelease(pass);
  // The recorded commands keep their own references, so the local handles can go before
  // submission.
  wgpuBindGroupRelease(group);
  wgpuTextureViewRelease(holdout);
  return CustomRaymarchStatus::Recorded;
}

}  // namespace smoke
