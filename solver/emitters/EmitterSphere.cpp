// The sphere emit operator: one sphere at a time over its footprint of block locations, with
// the motion since the previous call cut into sub-steps.
#include "solver/emitters/EmitterShapes.h"
#include "solver/emitters/FlowEmitterPins.h"
#include "solver/runtime/FlowMath.h"

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <limits>

using namespace FlowEmitters;

namespace
{
// Emits spheres into the value texture, velocity records first and density records second. Each
// record passes the filters, gets an old and a new frame, and has its footprint clipped to the
// allocated blocks and split into batches of constants. Two sweeps then run over those batches,
// from the value texture to the temporary one and back, so the result ends where it began. The
// operator carries the frames of the velocity spheres from one post-pressure call to the next, and
// they are replaced only after emission has read them.
const char* const kNonFinite = "[flow] EmitterSphere: non-finite sphere transform or size; sphere not emitted";

// Constant block of the sphere kernel, copied to the GPU byte for byte, so the order and padding
// of the fields are part of the interface with the shader. The pads put the vectors and matrices
// after them on 16-byte boundaries; position, for example, starts at 4352 = 272 * 16.
struct EmitterSphereCS_Params
{
    FlowUint blockIdxOffset;
    FlowUint pad1, pad2, pad3;
    FlowSparseLevelParams table;
    FlowFloat4 targetValue;
    FlowFloat4 coupleRate;
    FlowFloat3 vidxToWorld;
    float pad4;
    FlowFloat4x4 worldToLocals[32];    // column-major, inverse of the frame at (s + 1) / n
    FlowFloat4x4 localToWorldOlds[32]; // column-major, the frame at s / n
    float physicsVelocityScale;
    float physicsDeltaTimeInv;
    FlowUint multisample;
    FlowUint numSubSteps;
    float numSubStepsInv;
    float radius;
    float radius2;
    float deltaTime;
    FlowFloat3 position;
    float pad5;
    FlowInt4 locationOffset;
    FlowUint locationExtent[4];
    FlowSparseLevelParams velocityTable;
    FlowFloat3 cellSizeInv;
    FlowUint numTraceSamples;
    FlowFloat3 valueToVelocityBlockScale;
    float traceDeltaTime;
};
// The asserts stop the build when an edit shifts a field. The two arrays take 32 * 64 = 2048 bytes
// each, which gives 224 + 2048 = 2272 and 2272 + 2048 = 4320.
static_assert(sizeof(EmitterSphereCS_Params) == kConstantsBytes);
static_assert(offsetof(EmitterSphereCS_Params, worldToLocals) == 224);
static_assert(offsetof(EmitterSphereCS_Params, localToWorldOlds) == 2272);
static_assert(offsetof(EmitterSphereCS_Params, physicsVelocityScale) == 4320);
static_assert(offsetof(EmitterSphereCS_Params, position) == 4352);
static_assert(offsetof(EmitterSphereCS_Params, velocityTable) == 4400);
static_assert(offsetof(EmitterSphereCS_Params, cellSizeInv) == 4560);
static_assert(offsetof(EmitterSphereCS_Params, traceDeltaTime) == 4588);

// Must match, entry by entry, the bindings array built in executeSingleEmitter: batch constants,
// block table, sweep input, velocity, sampler, sweep output, then noise mask, pressure noise and
// velocity shape.
const FlowUint kSphereBindings[] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                                    eFlowDescriptorType_texture,        eFlowDescriptorType_texture,
                                    eFlowDescriptorType_sampler,        eFlowDescriptorType_rwTexture,
                                    eFlowDescriptorType_constantBuffer, eFlowDescriptorType_constantBuffer,
                                    eFlowDescriptorType_constantBuffer};

// Velocity as a row vector: (v, 0) x localToWorldVelocity.
FlowFloat3 sphereWorldVelocity(const FlowEmitterSphereParams& r)
{
    if (r.velocityIsWorldSpace)
    {
        return r.velocity;
    }
    // The zero fourth component keeps the matrix's translation out of the result, since a velocity
    // is a direction and not a point.
    const FlowFloat4 w = rowTransform({r.velocity.x, r.velocity.y, r.velocity.z, 0.f}, r.localToWorldVelocity);
    return {w.x, w.y, w.z};
}
} // namespace

// Operator state that lives across calls. It is created on the heap and must stay at its address,
// because uploads points at its own members.
struct EmitterSphere
{
    EmitKernel kernel;
    FlowUploadBuffer constants, noiseMask, pressureNoise, velocityShape;
    FlowUploadBuffer* uploads[4] = {&constants, &noiseMask, &pressureNoise, &velocityShape};
    // Effective frame of each velocity sphere at the last post-pressure call: where the next sweep
    // starts unless the record names its own start.
    FlowArray<FlowFloat4x4> history;
    // Scratch list, refilled for each sphere that reaches the batch loop; both sweeps read the
    // same entries.
    FlowArray<FlowBufferTransient*> batchConstants;
    // Shared by the spheres of this operator, so it does not tell which one was skipped.
    bool warnedNonFinite = false;
};

EmitterSphere* EmitterSphere_create(const FlowEmitterSpherePinsIn* in, FlowEmitterSpherePinsOut*)
{
    EmitterSphere* op = new EmitterSphere();
    EmitKernel_create(&op->kernel, in->contextInterface, in->context, "EmitterSimpleCS", kSphereBindings,
                      FlowUint(std::size(kSphereBindings)));
    for (FlowUploadBuffer* u : op->uploads)
    {
        // Uses the interface held in the kernel, so EmitKernel_create has to run first.
        FlowUploadBuffer_init(u, &op->kernel.contextInterface, eFlowBufferUsage_constantBuffer, 0u, 0u);
    }
    return op;
}

void EmitterSphere_destroy(EmitterSphere* op, const FlowEmitterSpherePinsIn* in, FlowEmitterSpherePinsOut*)
{
    // The upload buffers are members of op, so they have to be released before the delete.
    EmitKernel_destroy(&op->kernel, in->context, op->uploads, std::size(op->uploads));
    delete op;
}

namespace
{
// What stays the same for the spheres of one list; execute flips isVelocity between its two loops.
struct SingleEmit
{
    const FlowSparseLevelParams* valueLevel;
    const FlowSparseLevelParams* velocityLevel;
    FlowSparseTexture temp;
    bool isVelocity;
};

// The footprint limited to the range of allocated blocks; false when it holds none.
bool clipFootprint(LocationBox* b, const FlowSparseLevelParams& level)
{
    // The w component is not clipped but pinned: min.w stays and max.w becomes min.w + 1, so the
    // box covers one layer. The max side is exclusive: a footprint of x from -2 to 5 against
    // allocated blocks 0 to 3 becomes 0 to 3, three blocks wide.
    b->min = {std::max(b->min.x, level.globalLocationMin.x), std::max(b->min.y, level.globalLocationMin.y),
              std::max(b->min.z, level.globalLocationMin.z), b->min.w};
    b->max = {std::min(b->max.x, level.globalLocationMax.x), std::min(b->max.y, level.globalLocationMax.y),
              std::min(b->max.z, level.globalLocationMax.z), b->min.w + 1};
    return boxVolume(*b) != 0u;
}

// Fills the block apart from blockIdxOffset, which is left at zero for the caller to set per
// batch. The old and new frames must be the ones the footprint was computed from, or the shader's
// sub-steps would not fit the box.
void fillConstants(EmitterSphereCS_Params* c, const FlowEmitterSphereParams& r, const SingleEmit& e,
                   const EmitTarget& target, FlowFloat3 blockSize, const FlowFloat4x4& oldFrame,
                   const FlowFloat4x4& newFrame, const LocationBox& box, float deltaTime, bool traceVelocity)
{
    *c = EmitterSphereCS_Params{};
    const FlowSparseLevelParams& level = *e.valueLevel;
    const FlowSparseLevelParams& vlevel = *e.velocityLevel;
    const FlowUint n = sphereSubSteps(r);
    c->table = level;
    c->targetValue = target.target;
    c->coupleRate = target.rate;
    c->vidxToWorld = voxelSize(blockSize, level);
    for (FlowUint s = 0u; s < n; s++)
    {
        // Sub-step s runs from s / n to (s + 1) / n. With n = 4 and s = 1 the start is at 0.25
        // with the old rotation, and the end at 0.5 already has the new one, as 0.5 is not below
        // the switch point. Slots from n on stay zero.
        c->worldToLocals[s] =
            transpose(FlowMath::matrixInverse(interpolateFrame(oldFrame, newFrame, float(s + 1u) / float(n))));
        c->localToWorldOlds[s] = transpose(interpolateFrame(oldFrame, newFrame, float(s) / float(n)));
    }
    c->physicsVelocityScale = e.isVelocity ? r.physicsVelocityScale : 0.f;
    // A step of zero gives a factor of zero instead of a division by zero.
    c->physicsDeltaTimeInv = deltaTime > 0.f ? 1.f / deltaTime : 0.f;
    c->multisample = r.multisample;
    c->numSubSteps = n;
    c->numSubStepsInv = 1.f / float(n);
    c->radius = r.radius;
    c->radius2 = r.radius * r.radius;
    // Half the step, because the caller runs the kernel twice over the same blocks, once per
    // sweep.
    c->deltaTime = 0.5f * deltaTime;
    c->position = sphereFrame(r).position;
    c->locationOffset = box.min;
    c->locationExtent[0] = FlowUint(box.max.x - box.min.x);
    c->locationExtent[1] = FlowUint(box.max.y - box.min.y);
    c->locationExtent[2] = FlowUint(box.max.z - box.min.z);
    c->locationExtent[3] = 1u;
    c->velocityTable = vlevel;
    c->cellSizeInv = {1.f / c->vidxToWorld.x, 1.f / c->vidxToWorld.y, 1.f / c->vidxToWorld.z};
    c->numTraceSamples = traceVelocity ? r.numTraceSamples : 0u;
    // Ratio of block sizes in cells, with the + 1 undoing the stored minus one: velocity blocks of
    // 16 cells against value blocks of 32 give 16 / 32 = 0.5. When the velocity level falls back
    // to the value level, the ratio is 1.
    c->valueToVelocityBlockScale = {float(vlevel.blockDimLessOne.x + 1u) / float(level.blockDimLessOne.x + 1u),
                                    float(vlevel.blockDimLessOne.y + 1u) / float(level.blockDimLessOne.y + 1u),
                                    float(vlevel.blockDimLessOne.z + 1u) / float(level.blockDimLessOne.z + 1u)};
    c->traceDeltaTime = r.traceDeltaTime;
}

// Emits one record, or returns without a dispatch when a check fails. The index is the record's
// place in its list and selects both the history entry and the noise mask.
void executeSingleEmitter(EmitterSphere* op, FlowUint64 index, const FlowEmitterSpherePinsIn* in, const SingleEmit& e,
                          const FlowEmitterSphereParams& r)
{
    FlowContext* context = in->context;
    const FlowSparseParams& sp = in->value.sparseParams;
    // A velocity record runs only in the call whose phase matches its own applyPostPressure,
    // compared as zero or non-zero. Density records ignore the phase.
    if (!r.enabled || (e.isVelocity && (r.applyPostPressure != 0u) != (in->isPostPressure != 0u)))
    {
        return;
    }
    const FlowSparseLayerParams* layer = findLayer(sp, FlowSparse_layerAndLevel(r.layer, r.level));
    const EmitTarget target = emitTarget(r, sphereWorldVelocity(r), e.isVelocity);
    // The negated comparison also rejects a NaN radius, which radius <= 0 would let through.
    if (layer == nullptr || layer->forceDisableEmitters || !couples(target) || !(r.radius > 0.f))
    {
        return;
    }
    const FlowFloat4x4 newFrame = sphereFrame(r).frame;
    const FlowFloat4x4 oldFrame = sphereOldFrame(r, newFrame, op->history, index);
    const FlowEmitterNoiseMaskExtern mask = noiseMaskFor(context, index);
    // The wider footprint is used only for records that ask for trace samples; a scale of 1 or
    // less never shrinks the box below the radius.
    const bool scaled = r.numTraceSamples != 0u && r.allocationScale > 1.f;
    LocationBox box{};
    const bool finite = sphereFootprint(r, oldFrame, newFrame, layer->blockSizeWorld, scaled, mask.bumpAmplitude, &box);
    const FlowUint n = sphereSubSteps(r);
    bool invertible = true;
    for (FlowUint s = 0u; s < n; s++)
    {
        // Tests the same inverses that fillConstants will store in worldToLocals, so a bad frame
        // is caught before constants are written.
        invertible = invertible && isFinite(FlowMath::matrixInverse(interpolateFrame(oldFrame, newFrame, float(s + 1u) / float(n))));
    }
    if (!finite || !invertible)
    {
        warnOnce(&op->warnedNonFinite, kNonFinite);
        return;
    }
    const FlowUint64 count = clipFootprint(&box, *e.valueLevel) ? boxVolume(box) : 0u;
    // The count is kept in 64 bits up to this check, because block offsets are handed to the
    // shader as 32-bit values.
    if (count == 0u || count > std::numeric_limits<FlowUint>::max())
    {
        return;
    }

    // The trace reads the velocity pin; a missing one, or one that a sweep writes, is not bound.
    FlowTextureTransient* velocity = in->velocity.textureTransient;
    const bool trace = velocity != nullptr;
    op->batchConstants.clear();
    // One constant buffer per batch. With count = 2 * kBatchBlocks + 7 there are three batches,
    // and the last one dispatches 7 rows.
    for (FlowUint64 first = 0u; first < count; first += kBatchBlocks)
    {
        auto* c = static_cast<EmitterSphereCS_Params*>(FlowUploadBuffer_map(context, &op->constants, kConstantsBytes));
        // Nothing has been dispatched yet, so a failed map leaves the value texture as it was
        // instead of half emitted.
        if (c == nullptr)
        {
            return;
        }
        fillConstants(c, r, e, target, layer->blockSizeWorld, oldFrame, newFrame, box, in->deltaTime, trace);
        // Has to follow fillConstants, which clears the whole block first.
        c->blockIdxOffset = FlowUint(first);
        op->batchConstants.pushBack(FlowUploadBuffer_unmap(context, &op->constants));
    }
    FlowBufferTransient* maskBuffer = uploadBytes(context, &op->noiseMask, &mask, sizeof(mask));
    const FlowEmitterPressureNoiseExtern pressure = pressureNoiseFor(context, e.isVelocity);
    FlowBufferTransient* pressureBuffer = uploadBytes(context, &op->pressureNoise, &pressure, sizeof(pressure));
    const FlowEmitterVelocityShapeExtern shape = velocityShapeFor(context);
    FlowBufferTransient* shapeBuffer = uploadBytes(context, &op->velocityShape, &shape, sizeof(shape));

    // The second sweep reads what the first one wrote and ends in the value texture, the one that
    // out->value refers to. Dropping a sweep would leave the result in the temporary texture.
    FlowTextureTransient* const sweeps[2][2] = {{in->value.textureTransient, e.temp.textureTransient},
                                                {e.temp.textureTransient, in->value.textureTransient}};
    for (const auto& sweep : sweeps)
    {
        // A texture may not be sampled and stored in one dispatch: when the velocity is the
        // texture this sweep writes, the trace reads the sweep's input (the same channel).
        FlowTextureTransient* velocityIn = velocity != nullptr && velocity != sweep[1] ? velocity : sweep[0];
        for (FlowUint64 b = 0u; b < op->batchConstants.size; b++)
        {
            const FlowUint rows = FlowUint(std::min<FlowUint64>(kBatchBlocks, count - b * kBatchBlocks));
            const Binding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, op->batchConstants[b]),
                                        bindBuffer(eFlowDescriptorType_structuredBuffer, in->value.sparseBuffer),
                                        bindTexture(eFlowDescriptorType_texture, sweep[0]),
                                        bindTexture(eFlowDescriptorType_texture, velocityIn),
                                        bindSampler(op->kernel.sampler),
                                        bindTexture(eFlowDescriptorType_rwTexture, sweep[1]),
                                        bindBuffer(eFlowDescriptorType_constantBuffer, maskBuffer),
                                        bindBuffer(eFlowDescriptorType_constantBuffer, pressureBuffer),
                                        bindBuffer(eFlowDescriptorType_constantBuffer, shapeBuffer)};
            dispatch(&op->kernel.contextInterface, context, op->kernel.pipeline, *e.valueLevel, rows, bindings,
                     FlowUint(std::size(bindings)), "EmitterSimpleCS");
        }
    }
}
} // namespace

void EmitterSphere_execute(EmitterSphere* op, const FlowEmitterSpherePinsIn* in, FlowEmitterSpherePinsOut* out)
{
    out->value = in->value;
    SingleEmit e{};
    e.temp = temporaryTexture(&op->kernel.contextInterface, in->context, in->value, in->valueTemp);
    e.valueLevel = levelOf(in->value);
    // Without a velocity level the value level stands in, so velocityLevel can be dereferenced
    // wherever valueLevel can.
    e.velocityLevel = levelOf(in->velocity) != nullptr ? levelOf(in->velocity) : e.valueLevel;
    const FlowUint64 velocityCount = in->velocityParams != nullptr ? in->velocityParamCount : 0u;
    const FlowUint64 densityCount = in->densityParams != nullptr ? in->densityParamCount : 0u;
    // With no allocated blocks there is nothing to write to, but the history below is still
    // refreshed.
    if (e.valueLevel != nullptr && e.valueLevel->numLocations != 0u)
    {
        e.isVelocity = true;
        for (FlowUint64 i = 0u; i < velocityCount; i++)
        {
            if (in->velocityParams[i] != nullptr)
            {
                executeSingleEmitter(op, i, in, e, *in->velocityParams[i]);
            }
        }
        e.isVelocity = false;
        for (FlowUint64 i = 0u; i < densityCount; i++)
        {
            if (in->densityParams[i] != nullptr)
            {
                executeSingleEmitter(op, i, in, e, *in->densityParams[i]);
            }
        }
    }
    // Runs after both loops, since emission needs the frames of the previous post-pressure call.
    // Calls before the pressure step leave the history alone, and so does an empty velocity list.
    if (in->isPostPressure && velocityCount != 0u)
    {
        op->history.clear();
        for (FlowUint64 i = 0u; i < velocityCount; i++)
        {
            const FlowEmitterSphereParams* r = in->velocityParams[i];
            // A null record still takes a slot, so that the records behind it keep the index they
            // are looked up by. Disabled spheres are recorded too, so they do not sweep from a
            // stale frame when enabled.
            op->history.pushBack(r != nullptr ? sphereFrame(*r).frame : FlowFloat4x4_identity);
        }
    }
}

FLOW_OP_IMPLEMENT(EmitterSphere)
