// The sparse block grid's function table: creation, teardown, layer and location updates.
#include "solver/sparse/SparseInternal.h"

#include "solver/shaders/FlowShaders.h"
#include "solver/sparse/SparseArrays.h"
#include "solver/wgpu/flow_wgpu.h"

#include <cstring>
#include <string>
#include <string_view>

namespace FlowSparseDefault
{

// Implements the sparse grid's interface functions over one heap-allocated Sparse object, which
// callers hold as an opaque FlowSparse pointer. Creation copies the context interface into the
// object, builds upload buffers, a sampler and one compute pipeline per name in this array, then
// runs one empty layer update and one empty location update. Later updates go on to the layout
// functions, with location requests first filtered by the context's clips. The buffer record,
// constant upload and compute pass helpers serve the code that records GPU passes. Teardown calls
// through the interface copy inside the object, so the object itself is deleted last.
const char* const kSparsePipelineNames[eSparsePipelineCount] = {
    "SparseCS",
    "SparseUploadCS",
    "SparseClearNew1CS",
    "SparseClearNew2CS",
    "SparseClearNew4CS",
    "SparseClearTexture1CS",
    "SparseClearTexture2CS",
    "SparseClearTexture4CS",
    "SparseRescale1CS",
    "SparseRescale2CS",
    "SparseRescale4CS",
    "SparseInplaceRescale4aCS",
    "SparseInplaceRescale4bCS",
    "SparseInplaceRescale4cCS",
    "SparseInplaceRescale4dCS",
    "SparseClearLayers1CS",
    "SparseClearLayers2CS",
    "SparseClearLayers4CS",
    "SparseNanoVdbPruneLeavesCS",
    "SparseNanoVdbComputeStats0CS",
    "SparseNanoVdbComputeStats1CS",
    "SparseNanoVdbComputeStats2CS",
    "SparseNanoVdbComputeStats3CS",
    "SparseMove1CS",
    "SparseMove2CS",
    "SparseMove4CS",
};

namespace
{

// The staging buffer and both sparse buffers share these flags, so each can be bound as a table
// and be either end of a buffer copy.
constexpr FlowUint kTableBufferUsage = eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_rwStructuredBuffer |
                                       eFlowBufferUsage_bufferCopySrc | eFlowBufferUsage_bufferCopyDst; // 0xCA

// Carries a two-argument task through the four-argument callback that executeTasks expects.
struct TaskAdapter
{
    void (*task)(FlowUint, void*);
    void* userdata;
};

void runAdaptedTask(FlowUint taskIndex, FlowUint, void*, void* userdata)
{
    const TaskAdapter* a = static_cast<const TaskAdapter*>(userdata);
    a->task(taskIndex, a->userdata);
}

// The diff tasks go through the context's executeTasks (serial on the WebGPU context).
struct ContextRunner
{
    Sparse* sparse;
    FlowContext* context;
};

// The run function of SparseTaskRunner. The adapter sits on this stack frame, so executeTasks must
// have finished every task before it returns.
void runThroughContext(void* runnerData, FlowUint taskCount, void (*task)(FlowUint, void*), void* userdata)
{
    const ContextRunner* r = static_cast<const ContextRunner*>(runnerData);
    TaskAdapter adapter{task, userdata};
    r->sparse->contextInterface.executeTasks(r->context, taskCount, 1u, runAdaptedTask, &adapter);
}

// Merges the enabled clips of the context into one value. A clip that is null or disabled leaves
// its part of the result at the defaults.
SparseClip clipOf(FlowContext* context)
{
    SparseClip clip;
    const FlowVolumeClip* vol = FlowContextWgpu_getVolumeClip(context);
    const FlowFrustumClip* fr = FlowContextWgpu_getFrustumClip(context);
    if (vol != nullptr && vol->enabled != 0u)
    {
        clip.volumeEnabled = true;
        // Centre and half extents become corners: centre 10 with half extent 4 gives 6 to 14 on
        // that axis.
        clip.boxMin = {vol->center.x - vol->halfExtents.x, vol->center.y - vol->halfExtents.y,
                       vol->center.z - vol->halfExtents.z};
        clip.boxMax = {vol->center.x + vol->halfExtents.x, vol->center.y + vol->halfExtents.y,
                       vol->center.z + vol->halfExtents.z};
    }
    if (fr != nullptr && fr->enabled != 0u)
    {
        clip.frustumEnabled = true;
        clip.margin = fr->margin;
        for (int i = 0; i < 6; i++)
        {
            clip.planes[i] = fr->planes[i];
        }
    }
    return clip;
}

// Common path of create, updateLocations and testUpdateLocations, which differ only in isTest and
// in whether they ask for the two counts.
void updateLocationsCommon(FlowContext* context, FlowSparse* sparse, FlowUint64 updateId, FlowInt4* locations,
                           FlowUint numLocations, FlowUint3 baseBlockDimBits, FlowUint minLifetime, bool isTest,
                           FlowUint* outNumLocations, FlowUint* outMaxLocations)
{
    Sparse* s = sparseOf(sparse);
    // The filter's output array belongs to the Sparse object, so its storage is reused between
    // updates and stays valid while request points at it.
    FlowArray<FlowInt4>& filtered = s->clipFiltered;
    const FlowInt4* request = locations;
    // Only a result of 1 swaps in the filtered list, even when that list is empty. Otherwise the
    // caller's array and count are used unchanged.
    if (filterLocationsByClip(clipOf(context), s->layout.layers, filtered, locations, numLocations) == 1)
    {
        request = filtered.data;
        numLocations = FlowUint(filtered.size);
    }
    ContextRunner runnerData{s, context};
    SparseTaskRunner runner;
    // The runner keeps its default state when the context offers no executeTasks.
    if (s->contextInterface.executeTasks != nullptr)
    {
        runner.run = runThroughContext;
        runner.runnerData = &runnerData;
    }
    updateLocationsInternal(s->layout, updateId, request, numLocations, baseBlockDimBits, minLifetime, isTest,
                            outNumLocations, outMaxLocations, runner);
}

void initBufferRecord(SparseBufferRecord& r, const FlowContextInterface* ci)
{
    // Overwrites the whole record without releasing anything, so it must not own a buffer yet. The
    // buffer itself is made by ensureBufferRecord once a size is known.
    r = {};
    r.contextInterface = ci;
    r.usageFlags = kTableBufferUsage;
    r.structureStride = 4u;
}

FlowSparse* create(const FlowContextInterface* contextInterface, FlowContext* context, FlowUint maxLocations)
{
    Sparse* s = new Sparse();
    // Channel counts are worked out once for format values 0 to 255, which turns
    // getFormatChannelCount into a table lookup.
    for (FlowUint f = 0u; f < 256u; f++)
    {
        s->formatChannelCount[f] = formatChannelCount(f);
    }
    FlowReflectCopyByName(&s->contextInterface, &FlowContextInterface_FlowReflectDataType, contextInterface,
                          contextInterface->interfaceReflectDataType);
    // This pointer refers to the copy inside the object. Records, upload buffers and pipelines
    // keep it, so the Sparse object must stay in place and outlive them.
    const FlowContextInterface* ci = &s->contextInterface;

    FlowContextConfig config{};
    if (ci->getContextConfig != nullptr)
    {
        ci->getContextConfig(context, &config);
    }
    // Only an api value of 1 allows the wide pool. Without getContextConfig the zeroed config
    // leaves it off.
    s->layout.allowWidePool = config.api == 1u ? 1u : 0u;

    initBufferRecord(s->tableStaging, ci);
    initBufferRecord(s->sparseBuffers[0], ci);
    initBufferRecord(s->sparseBuffers[1], ci);
    s->layout.maxLocations = maxLocations;
    FlowUploadBuffer_init(&s->tableUpload, ci, 0x42u, 0u, 4u);
    FlowUploadBuffer_init(&s->constantsUpload, ci, 0x1u, 0u, 0u);
    // The 32 equals the size of SparseRescaleLayerParams, the record that uploadLayerRecords
    // writes into this buffer.
    FlowUploadBuffer_init(&s->rescaleUpload, ci, 0x42u, 0u, 32u);

    // Bound by addPassesRescale, which reads the old texture through it with linear filtering.
    const FlowSamplerDesc samplerDesc = {eFlowSamplerAddressMode_border, eFlowSamplerAddressMode_border,
                                         eFlowSamplerAddressMode_border, eFlowSamplerFilterMode_linear};
    s->sampler = ci->createSampler(context, &samplerDesc);
    s->samplerInterface = ci;

    for (FlowUint i = 0u; i < eSparsePipelineCount; i++)
    {
        // The loop index doubles as the SparsePipelineId, so the name array must follow the enum's
        // order. "SparseCS", for example, loads "SparseCS.wgsl".
        const std::string_view text = FlowShaders::shaderSource(std::string(kSparsePipelineNames[i]) + ".wgsl");
        FlowComputePipelineDesc desc{};
        desc.bytecode = text.data();
        // A source of 500 characters is passed as 501 bytes, while a source that was not found as
        // text stays at 0.
        desc.bytecodeSizeInBytes = text.empty() ? 0u : text.size() + 1u; // the literal's zero is counted
        s->pipelines[i].contextInterface = ci;
        s->pipelines[i].pipeline = ci->createComputePipeline(context, &desc);
    }

    FlowSparse* sparse = reinterpret_cast<FlowSparse*>(s);
    // Layers go before locations because the location update reads layout.layers when it filters.
    layoutUpdateLayers(s->layout, 0u, nullptr, 0u);
    updateLocationsCommon(context, sparse, 0u, nullptr, 0u, {1u, 1u, 1u}, 0u, false, nullptr, nullptr);
    return sparse;
}

void destroyUploadBuffer(FlowContext* context, FlowUploadBuffer& ub)
{
    FlowUploadBuffer_destroyBuffers(context, &ub);
    // Clearing the arrays keeps them from listing buffers that were just destroyed.
    ub.buffers.clear();
    ub.bufferSizes.clear();
}

// Accepts null. Every release below needs the context and the interface copy held in the object,
// so delete comes after all of them.
void destroy(FlowContext* context, FlowSparse* sparse)
{
    if (sparse == nullptr)
    {
        return;
    }
    Sparse* s = sparseOf(sparse);
    destroyUploadBuffer(context, s->tableUpload);
    destroyUploadBuffer(context, s->constantsUpload);
    destroyUploadBuffer(context, s->rescaleUpload);
    if (s->sampler != nullptr)
    {
        s->samplerInterface->destroySampler(context, s->sampler);
    }
    for (SparsePipeline& p : s->pipelines)
    {
        // A pipeline whose creation returned null has nothing to release.
        if (p.pipeline != nullptr)
        {
            p.contextInterface->destroyComputePipeline(context, p.pipeline);
        }
    }
    destroyBufferRecord(context, s->tableStaging);
    destroyBufferRecord(context, s->sparseBuffers[0]);
    destroyBufferRecord(context, s->sparseBuffers[1]);
    destroyNanoVdbStates(context, s);
    delete s;
}

// Hands the new limit to the layout alone; the context is not used, and no GPU object is released
// here.
void reset(FlowContext*, FlowSparse* sparse, FlowUint maxLocations)
{
    layoutReset(sparseOf(sparse)->layout, maxLocations);
}

void updateLayers(FlowSparse* sparse, FlowUint64 updateId, FlowSparseUpdateLayerParams* layers, FlowUint numLayers)
{
    layoutUpdateLayers(sparseOf(sparse)->layout, updateId, layers, numLayers);
}

// Takes the same route as updateLocations but passes isTest as true and returns the two counts
// through the out pointers.
void testUpdateLocations(FlowContext* context, FlowSparse* sparse, FlowUint64 updateId, FlowInt4* locations,
                         FlowUint numLocations, FlowUint3 baseBlockDimBits, FlowUint minLifetime,
                         FlowUint* outNumLocations, FlowUint* outMaxLocations)
{
    updateLocationsCommon(context, sparse, updateId, locations, numLocations, baseBlockDimBits, minLifetime, true,
                          outNumLocations, outMaxLocations);
}

void updateLocations(FlowContext* context, FlowSparse* sparse, FlowUint64 updateId, FlowInt4* locations,
                     FlowUint numLocations, FlowUint3 baseBlockDimBits, FlowUint minLifetime)
{
    updateLocationsCommon(context, sparse, updateId, locations, numLocations, baseBlockDimBits, minLifetime, false,
                          nullptr, nullptr);
}

void updateLayerDeltaTimes(FlowSparse* sparse, float* layerDeltaTimes, FlowUint64 count)
{
    layoutUpdateLayerDeltaTimes(sparseOf(sparse)->layout, layerDeltaTimes, count);
}

FlowBool32 getParams(FlowSparse* sparse, FlowSparseParams* out)
{
    layoutGetParams(sparseOf(sparse)->layout, out);
    return 1u;
}

FlowBool32 getSimParams(FlowSparse* sparse, FlowSparseSimParams* out)
{
    layoutGetSimParams(sparseOf(sparse)->layout, out);
    return 1u;
}

} // namespace

// Formats of 256 and above give 0, which the shader choice in the clearing code treats like four
// channels.
FlowUint getFormatChannelCount(FlowSparse* sparse, FlowUint format)
{
    return format < 256u ? sparseOf(sparse)->formatChannelCount[format] : 0u;
}

// Gives the buffer's transient handle for the current frame, registering it at most once per
// frame.
FlowBufferTransient* registerBufferRecord(FlowContext* context, SparseBufferRecord& r)
{
    const FlowUint64 frame = r.contextInterface->getCurrentFrame(context);
    // A handle registered in frame 7 is returned again during frame 7, but a call in frame 8
    // registers the buffer anew.
    if (r.transient != nullptr && r.transientFrame == frame)
    {
        return r.transient;
    }
    if (r.buffer != nullptr)
    {
        r.transient = r.contextInterface->registerBufferAsTransient(context, r.buffer);
        r.transientFrame = frame;
    }
    return r.transient;
}

// Grows only: a buffer that is already large enough is kept. Growing destroys the old buffer
// first, so its contents are lost and must be written again.
void ensureBufferRecord(FlowContext* context, SparseBufferRecord& r, FlowUint64 numBytes)
{
    if (r.buffer != nullptr && r.sizeInBytes >= numBytes)
    {
        return;
    }
    destroyBufferRecord(context, r);
    FlowBufferDesc desc{};
    desc.usageFlags = r.usageFlags;
    desc.format = r.format;
    desc.structureStride = r.structureStride;
    desc.sizeInBytes = FlowUploadBuffer_sizeFor(numBytes);
    r.buffer = r.contextInterface->createBuffer(context, eFlowMemoryType_device, &desc);
    // Stores the size really allocated, not numBytes. If creation fails the record holds null and
    // 0, so the next call tries again.
    r.sizeInBytes = r.buffer != nullptr ? desc.sizeInBytes : 0u;
}

void destroyBufferRecord(FlowContext* context, SparseBufferRecord& r)
{
    if (r.buffer != nullptr)
    {
        r.contextInterface->destroyBuffer(context, r.buffer);
    }
    r.buffer = nullptr;
    r.sizeInBytes = 0u;
    r.transient = nullptr;
    // No real frame number equals this value, so a handle from the destroyed buffer cannot be
    // mistaken for a current one.
    r.transientFrame = ~FlowUint64(0u);
}

// Returns null when mapping fails; otherwise the returned transient is ready to bind as a constant
// buffer.
FlowBufferTransient* uploadConstants(FlowContext* context, Sparse* s, const void* data, FlowUint64 numBytes)
{
    void* mapped = FlowUploadBuffer_map(context, &s->constantsUpload, numBytes);
    if (mapped == nullptr)
    {
        return nullptr;
    }
    std::memcpy(mapped, data, numBytes);
    return FlowUploadBuffer_unmap(context, &s->constantsUpload);
}

// Callers must pass at most 8 bindings, because the local arrays hold 8 and the pass receives
// bindingCount as given.
void addComputePass(FlowContext* context, Sparse* s, SparsePipelineId id, FlowUint3 gridDim,
                    const SparseBinding* bindings, FlowUint bindingCount)
{
    FlowDescriptorWrite writes[8] = {};
    FlowDescriptorResource resources[8] = {};
    for (FlowUint i = 0u; i < bindingCount && i < 8u; i++)
    {
        // Writes and resources pair up by array index, while the binding number names the shader
        // slot. Slots may therefore have gaps, as in addPassesMove, which uses 0, 2, 3, 5 and 6.
        writes[i].type = bindings[i].type;
        writes[i].binding = bindings[i].binding;
        resources[i] = bindings[i].resource;
    }
    FlowPassComputeParams params{};
    params.pipeline = s->pipelines[id].pipeline;
    params.gridDim = gridDim;
    params.descriptorWriteCount = bindingCount;
    params.descriptorWrites = writes;
    params.resources = resources;
    params.debugLabel = kSparsePipelineNames[id];
    s->contextInterface.addPassCompute(context, &params);
}

} // namespace FlowSparseDefault

FlowSparseInterface* FlowGetSparseInterface()
{
    using namespace FlowSparseDefault;
    // One static table serves all callers, so the returned pointer stays valid and must not be
    // freed. Each call stores the same values again.
    static FlowSparseInterface table{};
    table.interfaceReflectDataType = &FlowSparseInterface_FlowReflectDataType;
    table.create = create;
    table.destroy = destroy;
    table.reset = reset;
    table.updateLayers = updateLayers;
    table.testUpdateLocations = testUpdateLocations;
    table.updateLocations = updateLocations;
    table.updateLayerDeltaTimes = updateLayerDeltaTimes;
    table.getParams = getParams;
    table.getSimParams = getSimParams;
    table.addPasses = FlowSparseDefault::addPasses;
    table.addPassesNanoVdb = FlowSparseDefault::addPassesNanoVdb;
    table.addPassesNanoVdbComputeStats = FlowSparseDefault::addPassesNanoVdbComputeStats;
    table.addPassesMigrate = FlowSparseDefault::addPassesMigrate;
    table.getSparseBuffer = FlowSparseDefault::getSparseBuffer;
    table.addPassesNanoVdbPruneLeaves = FlowSparseDefault::addPassesNanoVdbPruneLeaves;
    return &table;
}
