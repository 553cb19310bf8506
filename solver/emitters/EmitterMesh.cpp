// The mesh emit operator: per emitter and substep a four-level box hierarchy over the faces is
// built on the GPU, every voxel of the emitter's blocks finds its closest face within the band,
// and the voxel is pulled toward that face's interpolated targets in two half steps. Mesh
// motion within a substep is swept in sub-steps from the previous transform to the current one.
#include "solver/emitters/EmitterMeshInternal.h"
#include "solver/runtime/EnvSwitch.h"
#include "solver/runtime/FlowMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <utility>

using namespace FlowEmitters;

namespace
{
// An instance retires once its unusedCount is greater than this, so a count of 16 survives and the
// step to 17 releases its buffers.
constexpr FlowUint kUnusedLimit = 16u;
// Upper bound of the clamp in EmitterMesh_executeSingleEmitter. The lower bound is 1, so the
// divisions of the time step by the sub-step count never divide by zero.
constexpr FlowUint kMaxSubSteps = 256u;
constexpr FlowUint kFormatSrgbValue = 18u;
constexpr FlowContextFeature kFeatureSrgbFormat = 1u;

constexpr FlowUint kC = eFlowDescriptorType_constantBuffer;
constexpr FlowUint kR = eFlowDescriptorType_structuredBuffer;
constexpr FlowUint kW = eFlowDescriptorType_rwStructuredBuffer;
constexpr FlowUint kT = eFlowDescriptorType_texture;
constexpr FlowUint kRwT = eFlowDescriptorType_rwTexture;

// One row of the kernel table. kinds lists the descriptor types in binding order and holds at most
// ten; EmitterMeshClosestCS already fills it, so a longer binding list needs a larger array.
struct KernelDesc
{
    const char* name;
    FlowUint kinds[10];
    FlowUint count;
};
// EmitterMesh_create uses the same index for this table and for op->pipelines, so the rows must
// stay in the order of the eMeshKernel enumerators, and count must match the number of kinds
// written in the row.
const KernelDesc kKernels[eMeshKernel_count] = {
    {"EmitterMeshBounds1CS", {kC, kC, kR, kW}, 4u},
    {"EmitterMeshBounds2CS", {kC, kR, kW}, 3u},
    {"EmitterMeshBounds3CS", {kC, kR, kW}, 3u},
    {"EmitterMeshGenSortKeysCS", {kC, kC, kR, kR, kW, kW}, 6u},
    {"EmitterMeshTree1CS", {kC, kC, kR, kR, kR, kW, kW}, 7u},
    {"EmitterMeshClosestCS", {kC, kC, kR, kR, kR, kR, kR, kR, kR, kRwT}, 10u},
    {"EmitterMeshApplyCS", {kC, kC, kR, kR, kT, kT, kRwT}, 7u},
};
} // namespace

// The switch is read at the first call and kept for the life of the process; changing the
// environment later has no effect.
bool FlowEmitters::meshProfileEnabled()
{
    static const bool enabled = velmoran::envSwitchOn("VELMORAN_MESH_PROFILE");
    return enabled;
}

// Builds the operator in dependency order: its own context interface first, because the pipelines,
// upload buffers and radix sort are all set up through it. No mesh instance exists yet;
// instanceFor makes them as emitters appear.
EmitterMesh* EmitterMesh_create(const FlowEmitterMeshPinsIn* in, FlowEmitterMeshPinsOut*)
{
    auto* op = new EmitterMesh();
    FlowReflectCopyByName(&op->contextInterface, &FlowContextInterface_FlowReflectDataType, in->contextInterface,
                          in->contextInterface->interfaceReflectDataType);
    // The destination has this build's layout whatever the source's layout was, so its type
    // pointer must name the local description.
    op->contextInterface.interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
    const FlowContextInterface* ci = &op->contextInterface;
    for (FlowUint k = 0u; k < eMeshKernel_count; k++)
    {
        op->pipelines[k] = createPipeline(ci, in->context, kKernels[k].name, kKernels[k].kinds, kKernels[k].count);
    }
    FlowUploadBuffer_init(&op->constants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->subStepConstants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowReflectCopyByName(&op->sortInterface, &FlowRadixSortInterface_FlowReflectDataType, FlowGetRadixSortInterface(),
                          &FlowRadixSortInterface_FlowReflectDataType);
    // The sort is made through the copied interface, and EmitterMesh_destroy releases it through
    // that same copy.
    op->sort = op->sortInterface.create(ci, in->context);
    return op;
}

void EmitterMesh_destroy(EmitterMesh* op, const FlowEmitterMeshPinsIn* in, FlowEmitterMeshPinsOut*)
{
    FlowContext* context = in->context;
    const FlowContextInterface* ci = &op->contextInterface;
    // The walk covers capacity rather than size because agePool leaves retired objects in the
    // slots behind the live ones. Slots that were never filled are null.
    for (FlowUint64 i = 0u; i < op->instances.capacity; i++)
    {
        if (op->instances.data[i] != nullptr)
        {
            FlowArrayBuffer_destroy(context, &op->instances.data[i]->arrayBuffer);
        }
    }
    for (GrowableBuffer& b : op->bounds)
    {
        if (b.buffer != nullptr)
        {
            ci->destroyBuffer(context, b.buffer);
        }
    }
    if (op->sort != nullptr)
    {
        op->sortInterface.destroy(context, op->sort);
    }
    FlowUploadBuffer_destroyBuffers(context, &op->constants);
    FlowUploadBuffer_destroyBuffers(context, &op->subStepConstants);
    for (FlowComputePipeline* p : op->pipelines)
    {
        if (p != nullptr)
        {
            ci->destroyComputePipeline(context, p);
        }
    }
    // ci points into the operator, so the delete has to come after the last release made through
    // it.
    delete op;
}

namespace
{
// A new instance, or one whose memory was forgotten, sweeps from its imported transform when one
// is pending, else from its own.
void startMotion(EmitterMesh* op, EmitterMeshInstance* inst, const FlowEmitterMeshParams& r)
{
    inst->restartMotion = false;
    // With no pending record the old and current transforms are equal, so the first sweep has no
    // motion instead of a jump from some unrelated position.
    inst->localToWorldOld = r.localToWorld;
    for (FlowUint64 i = 0u; i < op->pendingMotion.size; i++)
    {
        const FlowEmitterMeshMotion& m = op->pendingMotion[i];
        if (m.luid == inst->luid && m.ordinal == inst->ordinal)
        {
            inst->localToWorldOld = m.localToWorldOld;
            inst->unusedCount = m.unusedCount;
            // The record is used up once: the last entry fills its place and the list shrinks,
            // which is fine because lookups go by luid and ordinal and not by position.
            op->pendingMotion[i] = op->pendingMotion[op->pendingMotion.size - 1u];
            op->pendingMotion.size--;
            return;
        }
    }
}

// Returns the instance keyed by luid and ordinal, making it when there is none. The velocity and
// density passes of one execute call share it, and the first use freezes the previous transform in
// callOld. Later uses in the call therefore sweep from the same start even after
// EmitterMesh_executeSingleEmitter has moved localToWorldOld forward.
EmitterMeshInstance* instanceFor(EmitterMesh* op, const MeshEntry& e)
{
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        EmitterMeshInstance* inst = op->instances[i];
        if (inst->luid == e.record->luid && inst->ordinal == e.ordinal)
        {
            // uses is zeroed at the start of each execute call, so this branch runs for the first
            // entry that reaches the instance and is skipped by the rest.
            if (inst->uses++ == 0u)
            {
                // Set by FlowEmitterMesh_importMotion on instances whose motion the import did not
                // supply. It is resolved here because the record's current transform is needed.
                if (inst->restartMotion)
                {
                    startMotion(op, inst, *e.record);
                }
                inst->callOld = inst->localToWorldOld;
            }
            return inst;
        }
    }
    // The object may be a parked one that still carries another emitter's values, so identity,
    // update id, counters, topology and motion are all set again below.
    EmitterMeshInstance* inst = op->instances.allocateBackPointer();
    inst->luid = e.record->luid;
    inst->ordinal = e.ordinal;
    inst->updateId = op->nextUpdateId++;
    inst->uses = 1u;
    inst->unusedCount = 0u;
    // A parked object has live false since agePool destroyed its array buffer, so the buffer is
    // initialised anew. The element stride of 4 bytes is why arraysOf counts in words.
    if (!inst->live)
    {
        FlowArrayBuffer_init(&inst->arrayBuffer, &op->contextInterface,
                             eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, nullptr,
                             nullptr, nullptr);
        inst->live = true;
    }
    // Drops the cached topology so that updateMeshTopology cannot take a former mesh's faces for
    // this one's.
    inst->topology = MeshTopology{};
    startMotion(op, inst, *e.record);
    inst->callOld = inst->localToWorldOld;
    return inst;
}

// Past the limit an instance's buffers go and its object is parked behind the live ones.
void agePool(EmitterMesh* op, FlowContext* context)
{
    // i advances only when the instance stays. After a removal the former last instance sits in
    // slot i and still has to be aged in this pass.
    for (FlowUint64 i = 0u; i < op->instances.size;)
    {
        EmitterMeshInstance* inst = op->instances[i];
        if (inst->uses == 0u)
        {
            inst->unusedCount++;
        }
        if (inst->unusedCount > kUnusedLimit)
        {
            FlowArrayBuffer_destroy(context, &inst->arrayBuffer);
            inst->live = false;
            inst->unusedCount = 0u;
            inst->topology = MeshTopology{};
            // Swapping the pointers, rather than overwriting one, keeps the retired object
            // reachable for reuse and for EmitterMesh_destroy.
            std::swap(op->instances.data[i], op->instances.data[op->instances.size - 1u]);
            op->instances.size--;
            continue;
        }
        i++;
    }
}

// Tells whether a record can change anything on this pass. A non-empty rate array is enough even
// if the uniform rate is zero, as its values are not inspected here; a uniform rate counts only
// when above zero, so a negative or NaN rate does not couple.
bool couplesMesh(const FlowEmitterMeshParams& r, bool isVelocity)
{
    if (isVelocity)
    {
        return r.meshCoupleRateVelocitiesCount != 0u || r.meshCoupleRateDivergencesCount != 0u ||
               r.coupleRateVelocity > 0.f || r.coupleRateDivergence > 0.f;
    }
    return r.meshCoupleRateTemperaturesCount != 0u || r.meshCoupleRateFuelsCount != 0u ||
           r.meshCoupleRateBurnsCount != 0u || r.meshCoupleRateSmokesCount != 0u || r.coupleRateTemperature > 0.f ||
           r.coupleRateFuel > 0.f || r.coupleRateBurn > 0.f || r.coupleRateSmoke > 0.f;
}

// The seventeen arrays in upload order; float3 arrays count three words per element.
void arraysOf(const FlowEmitterMeshParams& r, const MeshTopology& t, FlowArrayBufferData* out)
{
    // The order is a contract with fillRanges, which pairs entry i with the i-th range of the
    // constants. Counts are in 4-byte words, so 100 positions give 300. The three index arrays
    // share the topology's version because they are derived together.
    const FlowArrayBufferData datas[kMeshArrayCount] = {
        {r.meshPositions, 3u * r.meshPositionsCount, r.meshPositionsVersion},
        {t.indices.data, t.indices.size, t.version},
        {t.counts.data, t.counts.size, t.version},
        {t.starts.data, t.starts.size, t.version},
        {r.meshVelocities, 3u * r.meshVelocitiesCount, r.meshVelocitiesVersion},
        {r.meshColors, 3u * r.meshColorsCount, r.meshColorsVersion},
        {r.meshDivergences, r.meshDivergencesCount, r.meshDivergencesVersion},
        {r.meshTemperatures, r.meshTemperaturesCount, r.meshTemperaturesVersion},
        {r.meshFuels, r.meshFuelsCount, r.meshFuelsVersion},
        {r.meshBurns, r.meshBurnsCount, r.meshBurnsVersion},
        {r.meshSmokes, r.meshSmokesCount, r.meshSmokesVersion},
        {r.meshCoupleRateVelocities, r.meshCoupleRateVelocitiesCount, r.meshCoupleRateVelocitiesVersion},
        {r.meshCoupleRateDivergences, r.meshCoupleRateDivergencesCount, r.meshCoupleRateDivergencesVersion},
        {r.meshCoupleRateTemperatures, r.meshCoupleRateTemperaturesCount, r.meshCoupleRateTemperaturesVersion},
        {r.meshCoupleRateFuels, r.meshCoupleRateFuelsCount, r.meshCoupleRateFuelsVersion},
        {r.meshCoupleRateBurns, r.meshCoupleRateBurnsCount, r.meshCoupleRateBurnsVersion},
        {r.meshCoupleRateSmokes, r.meshCoupleRateSmokesCount, r.meshCoupleRateSmokesVersion}};
    for (FlowUint i = 0u; i < kMeshArrayCount; i++)
    {
        out[i] = datas[i];
        // A null pointer with a leftover count becomes an empty array, so nothing is read through
        // it and the kernels receive a zero-length range.
        if (out[i].data == nullptr)
        {
            out[i].elementCount = 0u;
        }
    }
}

void setRange(FlowUint (&range)[2], FlowUint64 first, FlowUint64 count)
{
    range[0] = FlowUint(first);
    range[1] = FlowUint(count);
}

// Turns the uploaded arrays into (first, count) pairs for the kernels. The ranges must be listed
// in the order used by arraysOf, or a kernel would read one channel's data as another's.
void fillRanges(EmitterMeshCS_Params* c, const FlowArrayBufferData* d, const FlowUint64* firsts)
{
    FlowUint (*const ranges[kMeshArrayCount])[2] = {
        &c->range_positions, &c->range_faceVertexIndices, &c->range_faceVertexCounts, &c->range_faceVertexStarts,
        &c->range_velocities, &c->range_colors, &c->range_divergences, &c->range_temperatures, &c->range_fuels,
        &c->range_burns, &c->range_smokes, &c->range_coupleRateVelocities, &c->range_coupleRateDivergences,
        &c->range_coupleRateTemperatures, &c->range_coupleRateFuels, &c->range_coupleRateBurns,
        &c->range_coupleRateSmokes};
    for (FlowUint i = 0u; i < kMeshArrayCount; i++)
    {
        // Entries 0, 4 and 5 are positions, velocities and colors, whose word counts go back to
        // float3 counts: 300 words give 100 elements. The first value is passed on unchanged.
        const bool triple = i == 0u || i == 4u || i == 5u;
        setRange(*ranges[i], firsts[i], triple ? d[i].elementCount / 3u : d[i].elementCount);
    }
}

// Both passes use the same four-channel constants, filled with velocity and divergence or with
// temperature, fuel, burn and smoke. Target, rate and scale must keep the same channel order. The
// density pass clears physicsVelocityScale because it has no velocity target.
void fillTargets(EmitterMeshCS_Params* c, const FlowEmitterMeshParams& r, bool isVelocity)
{
    if (isVelocity)
    {
        c->defaultTargetValue = {r.velocity.x, r.velocity.y, r.velocity.z, r.divergence};
        c->defaultCoupleRate = {r.coupleRateVelocity, r.coupleRateVelocity, r.coupleRateVelocity,
                                r.coupleRateDivergence};
        c->targetValueScale = {r.velocityScale, r.velocityScale, r.velocityScale, r.divergenceScale};
        c->physicsVelocityScale = r.physicsVelocityScale;
        return;
    }
    c->defaultTargetValue = {r.temperature, r.fuel, r.burn, r.smoke};
    c->defaultCoupleRate = {r.coupleRateTemperature, r.coupleRateFuel, r.coupleRateBurn, r.coupleRateSmoke};
    c->targetValueScale = {r.temperatureScale, r.fuelScale, r.burnScale, r.smokeScale};
    c->physicsVelocityScale = 0.f;
}

// What all entries of one execute call share. Only isVelocity changes, between the velocity loop
// and the density loop.
struct EmitContext
{
    const FlowEmitterMeshPinsIn* in;
    const FlowSparseLevelParams* level;
    FlowSparseTexture temp;
    bool isVelocity;
    bool listed; // the velocity list of this call is not empty
};

// The block range the host reports for the emitter, and how many blocks its passes walk.
struct MeshBlockRange
{
    FlowInt4 lo;
    FlowInt4 hi;
    FlowUint64 ex, ey, ez;
    // Product of the three extents, saturated at the 64-bit maximum; blocks is this value capped
    // by the level's numLocations.
    FlowUint64 rangeBlocks;
    FlowUint64 blocks;
};

// Without a feedback callback both corners stay zero, the volume is zero and the emitter records
// no passes. An inverted axis likewise counts as extent 0.
MeshBlockRange meshBlockRange(const FlowEmitterMeshPinsIn* in, const FlowEmitterMeshParams& r,
                              const FlowSparseLevelParams& level)
{
    MeshBlockRange b{};
    if (in->feedback != nullptr && in->feedback->getLocationRange != nullptr)
    {
        in->feedback->getLocationRange(in->feedback->userdata, r.luid, &b.lo, &b.hi);
    }
    b.ex = FlowUint64(std::max(b.hi.x - b.lo.x, 0));
    b.ey = FlowUint64(std::max(b.hi.y - b.lo.y, 0));
    b.ez = FlowUint64(std::max(b.hi.z - b.lo.z, 0));
    // Saturating: a range spanning far-apart block sets walks the level's blocks instead.
    const double volume = double(b.ex) * double(b.ey) * double(b.ez);
    // The double product is tested before the integer one is used. Three extents of 2^22 multiply
    // to 2^66, which would wrap to 0 in 64 bits; here they give the maximum. The threshold lies
    // below 2^63, which leaves room for rounding.
    b.rangeBlocks = volume < 9.0e18 ? b.ex * b.ey * b.ez : std::numeric_limits<FlowUint64>::max();
    // The smaller walk wins: a 4 x 5 x 6 range is 120 blocks, so a level with 100 locations is
    // walked whole, while one with 1000 is walked by the range.
    b.blocks = std::min<FlowUint64>(b.rangeBlocks, level.numLocations);
    return b;
}

// The kernels' constants of one emitter call, but for the array ranges.
void fillMeshParams(EmitterMesh* op, const EmitContext& e, const FlowEmitterMeshParams& r,
                    const FlowSparseLayerParams& layer, int packed, const MeshBlockRange& range,
                    const FlowFloat4x4& localToWorldOld, FlowUint n, EmitterMeshCS_Params* c)
{
    const FlowEmitterMeshPinsIn* in = e.in;
    const FlowContextInterface* ci = &op->contextInterface;
    const float dt = in->deltaTime;
    // The face counts come from op->plan, so planMeshFaces must already have run for this emitter.
    c->face1Count = op->plan.face1Count;
    c->face2Count = op->plan.face2Count;
    c->face3Count = op->plan.face3Count;
    c->velocityIsWorldSpace = r.velocityIsWorldSpace ? 1u : 0u;
    // The band may lie on either side of the surface, so the thickness is the larger magnitude:
    // distances of -2 and 0.5 give 2.
    c->rasterThickness = std::max(std::fabs(r.minDistance), std::fabs(r.maxDistance));
    c->minDistance = r.minDistance;
    c->maxDistance = r.maxDistance;
    c->orientationLeftHanded = r.orientationLeftHanded ? 1u : 0u;
    // An inverted infinite box is the neutral start for a union: taking the min or max with it
    // leaves the other box unchanged.
    const float inf = std::numeric_limits<float>::infinity();
    c->emptyMin = {inf, inf, inf, inf};
    c->emptyMax = {-inf, -inf, -inf, -inf};
    // Must agree with the minimum taken in meshBlockRange. The flag is set only when the range is
    // strictly smaller; on a tie the level's own locations are walked, and the block count is the
    // same either way.
    c->dispatchBoundsLocations = range.rangeBlocks < e.level->numLocations ? 1u : 0u;
    c->layerAndLevel = packed;
    // The kernel converts sRGB colors itself unless the value texture has the sRGB format and the
    // context reports support for the feature; both are needed to leave the conversion out.
    c->needsSrgbConversion = r.colorIsSrgb && !(in->value.format == kFormatSrgbValue &&
                                                ci->isFeatureSupported(in->context, kFeatureSrgbFormat))
                                 ? 1u
                                 : 0u;
    // The range may span the emitter's blocks on several layers; this call walks its own.
    c->locationOffset = {range.lo.x, range.lo.y, range.lo.z, packed};
    c->locationExtent[0] = FlowUint(range.ex);
    c->locationExtent[1] = FlowUint(range.ey);
    c->locationExtent[2] = FlowUint(range.ez);
    // One layer per call: the fourth extent is 1 and the fourth offset is the packed layer id, so
    // the product of the extents stays the spatial block count.
    c->locationExtent[3] = 1u;
    c->table = *e.level;
    c->localToWorld = transpose(r.localToWorld);
    c->localToWorldVelocity = transpose(r.localToWorldVelocity);
    // The inverse is taken of the record's matrix as given and transposed afterwards, like the
    // other matrices here.
    c->worldToLocal = transpose(FlowMath::matrixInverse(r.localToWorld));
    c->localToWorldOld = transpose(localToWorldOld);
    fillTargets(c, r, e.isVelocity);
    c->vidxToWorld = voxelSize(layer.blockSizeWorld, *e.level);
    // Half of one sub-step, because each sub-step is applied in two halves. With dt 0.02 and n 4
    // this is 0.0025, and eight such halves add up to 0.02 again.
    c->deltaTime = 0.5f * dt / float(n);
    c->worldToVidx = {1.f / c->vidxToWorld.x, 1.f / c->vidxToWorld.y, 1.f / c->vidxToWorld.z};
    c->isVelocity = e.isVelocity ? 1u : 0u;
    // A zero time step gives 0 instead of infinity, which would otherwise spread into the
    // velocities derived from it.
    c->physicsDeltaTimeInv = dt != 0.f ? 1.f / dt : 0.f;
}

// The sweep's own constants. subStepDeltaTime is the whole sub-step, twice the deltaTime of
// fillMeshParams: 0.005 against 0.0025 for dt 0.02 and n 4. n must be at least 1, which the
// caller's clamp ensures.
void fillSubSteps(MeshEmitCall* call, const FlowEmitterMeshParams& r, float dt, FlowUint n)
{
    call->subStep.numSubSteps = n;
    call->subStep.subStepDeltaTime = dt / float(n);
    call->subStep.defaultVelocity = r.velocity;
    call->subStep.totalDeltaTime = dt;
    call->subStep.velocityScale = r.velocityScale;
    call->numSubSteps = n;
}

void logMeshProfile(EmitterMesh* op, FlowContext* context, FlowUint n, FlowUint faces, FlowUint64 blocks,
                    const FlowSparseLevelParams& level)
{
    if (!meshProfileEnabled())
    {
        return;
    }
    const FlowContextInterface* ci = &op->contextInterface;
    // The context interface is copied by field name, so getLogPrint can be null when the source
    // does not have it; the log function it returns may be null as well.
    if (FlowLogPrint_t log = ci->getLogPrint != nullptr ? ci->getLogPrint(context) : nullptr)
    {
        log(eFlowLogLevel_warning,
            "[MESHPROFILE] numSubSteps=%u | BVH-build faces=%u | closest+apply blocks=%u x threadsPerBlock=%u = "
            "%llu voxels/substep (x%u substeps)",
            n, faces, FlowUint(blocks), level.threadsPerBlock,
            static_cast<unsigned long long>(blocks * level.threadsPerBlock), n);
    }
}
} // namespace

// Takes one entry from record to recorded passes: claim the instance, filter, refresh topology and
// arrays, plan the faces, fill the constants, then hand the finished call to recordMeshPasses.
void EmitterMesh_executeSingleEmitter(EmitterMesh* op, const EmitContext& e, const MeshEntry& entry)
{
    const FlowEmitterMeshPinsIn* in = e.in;
    FlowContext* context = in->context;
    const FlowEmitterMeshParams& r = *entry.record;
    // Claimed before any early return, so a disabled or filtered emitter still counts as used,
    // does not age in this call and keeps its motion.
    EmitterMeshInstance* inst = instanceFor(op, entry);
    const FlowFloat4x4 localToWorldOld = inst->callOld;
    // The previous transform advances only in the post-pressure call, so earlier calls of the step
    // sweep the same motion. It also comes before the returns, so an emitter that is enabled later
    // does not sweep from a stale position. This call keeps using the copy taken above.
    if (in->isPostPressure && e.listed)
    {
        inst->localToWorldOld = r.localToWorld;
    }
    // Velocity is applied in just one kind of call, chosen by applyPostPressure: a record with the
    // flag set is skipped on the velocity pass unless the call is post-pressure. Density entries
    // are not filtered by that flag.
    if (!r.enabled || e.level == nullptr || e.level->numLocations == 0u ||
        (e.isVelocity && (r.applyPostPressure != 0u) != (in->isPostPressure != 0u)))
    {
        return;
    }
    const int packed = FlowSparse_layerAndLevel(entry.layer, r.level);
    const FlowSparseLayerParams* layer = findLayer(in->value.sparseParams, packed);
    if (layer == nullptr || layer->forceDisableEmitters || r.meshPositions == nullptr || r.meshPositionsCount == 0u ||
        !couplesMesh(r, e.isVelocity))
    {
        return;
    }
    const FlowUint n = std::clamp<FlowUint>(r.numSubSteps, 1u, kMaxSubSteps);
    // Must precede arraysOf, which stores pointers into this topology; the topology must then stay
    // untouched until the array update has taken the data.
    updateMeshTopology(r, &inst->topology);
    FlowArrayBufferData datas[kMeshArrayCount];
    arraysOf(r, inst->topology, datas);
    FlowUint64 firsts[kMeshArrayCount] = {};
    MeshEmitCall call{};
    // Fills firsts with the place of each array in the shared buffer, which fillRanges needs
    // further down.
    call.arrays = FlowArrayBuffer_update(context, &inst->arrayBuffer, inst->updateId, datas, firsts, kMeshArrayCount,
                                         nullptr, "EmitterMeshUpload");
    const MeshBlockRange range = meshBlockRange(in, r, *e.level);
    const FlowUint faces = FlowUint(std::min<FlowUint64>(inst->topology.counts.size, 0xFFFFFFFFu));
    planMeshFaces(faces, &op->plan);
    fillMeshParams(op, e, r, *layer, packed, range, localToWorldOld, n, &call.params);
    fillRanges(&call.params, datas, firsts);
    fillSubSteps(&call, r, in->deltaTime, n);
    call.value = in->value;
    call.temp = e.temp;
    appendMeshBatches(op->blockBatches, range.blocks);
    logMeshProfile(op, context, n, faces, range.blocks, *e.level);
    if (faces == 0u || range.blocks == 0u || call.arrays == nullptr)
    {
        return; // no face can be closest to any voxel
    }
    recordMeshPasses(op, context, call);
}

// Runs the operator for one call: expand both record lists into entries, run the velocity pass,
// then the density pass, notify the host and age the instances. The output is the input texture
// itself. A null record pointer is treated as an empty list whatever its count.
void EmitterMesh_execute(EmitterMesh* op, const FlowEmitterMeshPinsIn* in, FlowEmitterMeshPinsOut* out)
{
    out->value = in->value;
    const FlowUint64 velocityCount = in->velocityParams != nullptr ? in->velocityParamCount : 0u;
    const FlowUint64 densityCount = in->densityParams != nullptr ? in->densityParamCount : 0u;
    expandMeshRecords(in->velocityParams, velocityCount, in->physicsCollisionLayers, in->physicsCollisionLayerCount,
                      op->velocityEntries);
    expandMeshRecords(in->densityParams, densityCount, in->physicsCollisionLayers, in->physicsCollisionLayerCount,
                      op->densityEntries);
    EmitContext e{};
    e.in = in;
    e.level = levelOf(in->value);
    e.temp = temporaryTexture(&op->contextInterface, in->context, in->value, in->valueTemp);
    // Without velocity entries, a post-pressure call leaves the stored transforms where they are,
    // as it must not use up motion on behalf of a velocity pass.
    e.listed = op->velocityEntries.size != 0u;
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        op->instances[i]->uses = 0u;
    }
    e.isVelocity = true;
    for (const MeshEntry& entry : op->velocityEntries)
    {
        EmitterMesh_executeSingleEmitter(op, e, entry);
    }
    e.isVelocity = false;
    for (const MeshEntry& entry : op->densityEntries)
    {
        EmitterMesh_executeSingleEmitter(op, e, entry);
    }
    if (in->feedback != nullptr && in->feedback->notifyUpdate != nullptr)
    {
        in->feedback->notifyUpdate(in->feedback->userdata);
    }
    // Runs last because aging depends on the final use counts of both passes.
    agePool(op, in->context);
}

FLOW_OP_IMPLEMENT(EmitterMesh)

FlowUint64 FlowEmitterMesh_exportMotion(FlowOp* meshOp, FlowEmitterMeshMotion* out, FlowUint64 capacity)
{
    auto* op = reinterpret_cast<EmitterMesh*>(meshOp);
    if (op == nullptr)
    {
        return 0u;
    }
    // n counts every record, including those that do not fit. With capacity 2 and 5 records, two
    // are written and 5 is returned, so a first call with a null out gives the size to allocate.
    FlowUint64 n = 0u;
    auto put = [&](const FlowEmitterMeshMotion& m) {
        if (out != nullptr && n < capacity)
        {
            out[n] = m;
        }
        n++;
    };
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        const EmitterMeshInstance* inst = op->instances[i];
        // An instance waiting for a restart holds a transform that the last import invalidated, so
        // it is left out.
        if (!inst->restartMotion)
        {
            put({inst->luid, inst->ordinal, inst->localToWorldOld, inst->unusedCount});
        }
    }
    // Imported records not yet claimed by an emitter are exported too, so an import followed by an
    // export loses nothing even if no execute ran in between.
    for (FlowUint64 i = 0u; i < op->pendingMotion.size; i++)
    {
        put(op->pendingMotion[i]);
    }
    return n;
}

// Replaces the whole motion state. All instances are first marked as forgotten, then the listed
// ones are restored; one that is not listed starts from its emitter's current transform at its
// next use. A null motion pointer acts as an empty list and forgets everything.
void FlowEmitterMesh_importMotion(FlowOp* meshOp, const FlowEmitterMeshMotion* motion, FlowUint64 count)
{
    auto* op = reinterpret_cast<EmitterMesh*>(meshOp);
    if (op == nullptr)
    {
        return;
    }
    op->pendingMotion.clear();
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        EmitterMeshInstance* inst = op->instances[i];
        inst->restartMotion = true;
        inst->unusedCount = 0u;
    }
    for (FlowUint64 k = 0u; motion != nullptr && k < count; k++)
    {
        const FlowEmitterMeshMotion& m = motion[k];
        EmitterMeshInstance* found = nullptr;
        for (FlowUint64 i = 0u; i < op->instances.size && found == nullptr; i++)
        {
            EmitterMeshInstance* inst = op->instances[i];
            found = inst->luid == m.luid && inst->ordinal == m.ordinal ? inst : nullptr;
        }
        if (found == nullptr)
        {
            op->pendingMotion.pushBack(m); // made at its next use
            continue;
        }
        // Clearing the mark makes the imported transform count at the next use; otherwise
        // startMotion would overwrite it. If a key is listed twice for an existing instance, the
        // later record wins.
        found->restartMotion = false;
        found->localToWorldOld = m.localToWorldOld;
        found->unusedCount = m.unusedCount;
    }
}
