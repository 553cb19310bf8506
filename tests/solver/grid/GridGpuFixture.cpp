/*
 * Wraps a backend interface table so that creating, acquiring and destroying persistent objects
 * adjusts a shared tally, and builds and reads the parameter structures the grid tests exchange
 * with the grid. countingInterface stores the backend pointer and returns a copied table with some
 * slots replaced; the replacements forward through that pointer, so it has to run before a counted
 * slot is called. FrameDesc::build returns a descriptor that points into the FrameDesc itself.
 * readPublished goes the other way and copies the newest snapshot of a named store out by value.
 */
#include "GridGpuFixture.h"

namespace gridtest
{
namespace
{
// The counted slots are plain functions, so they share this one pointer: a second
// countingInterface call also redirects tables handed out earlier. Only the address is kept, so
// the backend table has to outlive its use.
const FlowContextInterface* gBackend = nullptr;

FlowBuffer* createBuffer(FlowContext* c, FlowMemoryType t, const FlowBufferDesc* d)
{
    FlowBuffer* b = gBackend->createBuffer(c, t, d);
    // The comparison adds 1 or 0, so a create that returns null leaves the count as it was.
    liveObjects().buffers += b != nullptr;
    return b;
}
void destroyBuffer(FlowContext* c, FlowBuffer* b)
{
    liveObjects().buffers -= b != nullptr;
    gBackend->destroyBuffer(c, b);
}
FlowBool32 getAcquiredBuffer(FlowContext* c, FlowBufferAcquire* a, FlowBuffer** out)
{
    FlowBool32 done = gBackend->getAcquiredBuffer(c, a, out);
    // The output is read only once the acquire reports done. The resource then counts like a
    // created one, which balances its later destroy.
    liveObjects().buffers += done && *out != nullptr;
    return done;
}
FlowTexture* createTexture(FlowContext* c, const FlowTextureDesc* d)
{
    FlowTexture* t = gBackend->createTexture(c, d);
    liveObjects().textures += t != nullptr;
    return t;
}
void destroyTexture(FlowContext* c, FlowTexture* t)
{
    liveObjects().textures -= t != nullptr;
    gBackend->destroyTexture(c, t);
}
FlowBool32 getAcquiredTexture(FlowContext* c, FlowTextureAcquire* a, FlowTexture** out)
{
    FlowBool32 done = gBackend->getAcquiredTexture(c, a, out);
    liveObjects().textures += done && *out != nullptr;
    return done;
}
FlowSampler* createSampler(FlowContext* c, const FlowSamplerDesc* d)
{
    FlowSampler* s = gBackend->createSampler(c, d);
    liveObjects().samplers += s != nullptr;
    return s;
}
void destroySampler(FlowContext* c, FlowSampler* s)
{
    liveObjects().samplers -= s != nullptr;
    gBackend->destroySampler(c, s);
}
FlowComputePipeline* createComputePipeline(FlowContext* c, const FlowComputePipelineDesc* d)
{
    FlowComputePipeline* p = gBackend->createComputePipeline(c, d);
    liveObjects().pipelines += p != nullptr;
    return p;
}
void destroyComputePipeline(FlowContext* c, FlowComputePipeline* p)
{
    liveObjects().pipelines -= p != nullptr;
    gBackend->destroyComputePipeline(c, p);
}
} // namespace

ObjectCounts& liveObjects()
{
    static ObjectCounts counts;
    return counts;
}

FlowContextInterface countingInterface(const FlowContextInterface* backend)
{
    gBackend = backend;
    // Slots that are not replaced below keep the backend's own functions and bypass the counters.
    FlowContextInterface counted = *backend;
    counted.createBuffer = createBuffer;
    counted.destroyBuffer = destroyBuffer;
    counted.getAcquiredBuffer = getAcquiredBuffer;
    counted.createTexture = createTexture;
    counted.destroyTexture = destroyTexture;
    counted.getAcquiredTexture = getAcquiredTexture;
    counted.createSampler = createSampler;
    counted.destroySampler = destroySampler;
    counted.createComputePipeline = createComputePipeline;
    counted.destroyComputePipeline = destroyComputePipeline;
    return counted;
}

Published readPublished(const char* storeName)
{
    Published p;
    FlowGridParamsInterface* store = FlowGetGridParamsInterface();
    FlowGridParamsNamed* named = store->createGridParamsNamed(storeName);
    FlowGridParams* params = store->mapGridParamsNamed(named);
    FlowGridParamsSnapshot* snapshot = store->getParamsSnapshot(params, 1.0e9, 0u);
    FlowGridParamsDesc desc{};
    p.mapped = store->mapParamsDesc(params, snapshot, &desc);
    if (p.mapped)
    {
        p.snapshotCount = desc.snapshotCount;
        if (desc.snapshotCount > 0u)
        {
            // The count check above keeps this unsigned index from wrapping at zero snapshots.
            const FlowGridParamsDescSnapshot& s = desc.snapshots[desc.snapshotCount - 1u];
            p.typeSnapshotCount = s.typeSnapshotCount;
            p.absoluteSimTime = s.absoluteSimTime;
            // instanceCounts has three entries, so with five types typeSnapshotCount reads 5 but
            // only the first three counts are filled.
            for (FlowUint64 i = 0u; i < s.typeSnapshotCount && i < 3u; i++)
            {
                p.instanceCounts[i] = s.typeSnapshots[i].instanceCount;
            }
            if (s.typeSnapshotCount > 0u && s.typeSnapshots[0].instanceCount > 0u)
            {
                p.firstIsReadbackData = FLOW_REFLECT_IS_TYPE(s.typeSnapshots[0].dataType, FlowGridReadbackData);
                p.data = *static_cast<const FlowGridReadbackData*>(s.typeSnapshots[0].instanceDatas[0]);
            }
        }
        store->unmapParamsDesc(params, snapshot);
    }
    store->destroyGridParamsNamed(named);
    return p;
}

// The result chains desc, snapshot, types, pointer arrays and records, all owned by this object,
// so it holds until the next build or a change to the record vectors.
const FlowGridParamsDesc* FrameDesc::build()
{
    layerPointers.clear();
    readbackPointers.clear();
    types.clear();
    for (FlowGridSimulateLayerParams& l : layers)
    {
        layerPointers.push_back(&l);
    }
    for (FlowGridReadbackParams& r : readbacks)
    {
        readbackPointers.push_back(&r);
    }
    // data() is taken after the pointer vector is complete; a later push_back could reallocate it
    // and leave this entry dangling.
    types.push_back({1u, &FlowGridSimulateLayerParams_FlowReflectDataType, layerPointers.data(), layerPointers.size()});
    types.push_back(
        {1u, &FlowGridReadbackParams_FlowReflectDataType, readbackPointers.data(), readbackPointers.size()});
    // The emitter's record type is known to the grid by size and name only.
    constexpr FlowUint64 kSphereBytes = FlowGridEmitterSphereParams_elementSize;
    static const FlowReflectDataType sphereType = {eFlowReflectType_struct, kSphereBytes, "FlowGridEmitterSphereParams",
                                                   nullptr, 0u, nullptr};
    // The blank records are all created before their addresses are collected. With no emitters the
    // type is still listed, with zero instances.
    sphereRecords.assign(std::size_t(sphereEmitters), std::vector<unsigned char>(kSphereBytes));
    spherePointers.clear();
    for (auto& r : sphereRecords)
    {
        spherePointers.push_back(r.data());
    }
    types.push_back({1u, &sphereType, spherePointers.data(), spherePointers.size()});
    snapshot = FlowGridParamsDescSnapshot{1u, types.data(), types.size(), time, deltaTime, 0u, nullptr, 0u};
    desc = FlowGridParamsDesc{&snapshot, 1u};
    return &desc;
}
} // namespace gridtest
