// The box emit operator: every box of a list is emitted in one pass per sweep. The host lists
// the blocks each box touches and, per block, its boxes in ascending instance order; the kernel
// visits each listed block once.
#include "solver/emitters/EmitterBoxGpu.h"
#include "solver/emitters/EmitterShapes.h"
#include "solver/emitters/FlowEmitterPins.h"
#include "solver/ops/FlowOpKernels.h"
#include "solver/runtime/FlowMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstring>

using namespace FlowEmitters;

namespace
{
constexpr FlowUint kStructured = eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_bufferCopySrc;
const char* const kNonFinite = "[flow] EmitterBox: non-finite box transform or size; box not emitted";

// Each kernel thread walks a run of up to eight cells along x (the kernel derives the same).
constexpr FlowUint kBoxCellsPerThread = 8u;

// Kinds of the kernels' bindings, in binding order.
const FlowUint kCopyBindings[] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                                  eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
                                  eFlowDescriptorType_rwTexture, eFlowDescriptorType_structuredBuffer};
// dispatchBoxPasses fills its binding array in this same order, so an entry added, removed or
// moved here needs the same change there and in the kernel.
const FlowUint kBoxBindings[] = {
    eFlowDescriptorType_constantBuffer,   eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer,
    eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer,
    eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
    eFlowDescriptorType_rwTexture,        eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_constantBuffer,
    eFlowDescriptorType_constantBuffer,   eFlowDescriptorType_structuredBuffer};

// Global cells [lo, hi) a box can cover, its bounds with a cell of margin for rounding and the
// multisample offsets; every cell when its transform is not affine (the kernel does not divide).
struct CellBox
{
    FlowInt3 lo;
    FlowInt3 hi;
};
// Stands for no limit yet leaves headroom: packBlockCells subtracts a block origin from it, which
// stays within int as long as the origin's magnitude is below this value.
constexpr int kAnyCell = 1 << 30;

// A listed block's record: its instance ids [first, end) and its cells, packed 8 bits per axis.
struct BlockRange
{
    // Both index EmitterBox::ids, not the instance list: a block with first 4 and end 6 is covered
    // by the boxes ids[4] and ids[5].
    FlowUint first;
    FlowUint end;
    FlowUint cellsLo;
    FlowUint cellsHi; // one past the last cell
};

// The shape-mode warning is printed once per process.
bool gWarnedShapeCount = false;

// Velocity transformed like the geometry: column-vector form, M x (v, 0).
FlowFloat3 boxWorldVelocity(const FlowEmitterBoxParams& r)
{
    const FlowFloat3 v = r.velocity;
    if (r.velocityIsWorldSpace)
    {
        return v;
    }
    // Only the upper 3x3 part is used, so a translation in the fourth column has no effect on the
    // velocity.
    const FlowFloat4x4& m = r.localToWorldVelocity;
    return {m.x.x * v.x + m.x.y * v.y + m.x.z * v.z, m.y.x * v.x + m.y.y * v.y + m.y.z * v.z,
            m.z.x * v.x + m.z.y * v.y + m.z.z * v.z};
}

} // namespace

// The lists are working memory shared by the velocity and the density sweep, refilled for each of
// them; what carries over from call to call is history, the warning flag and the GPU objects. One
// operator can therefore not run two sweeps at the same time.
struct EmitterBox
{
    EmitKernel kernel;
    FlowUploadBuffer constants, noiseMasks, pressureNoise, velocityShape, rigidMotion, instances, planes, planeCounts,
        blockList, ranges, instanceIds;

    FlowArray<BoxInstance> velocityInstances, densityInstances;
    // Both have one entry per location of the layout: counters holds how many boxes touch block k,
    // starts where the next id of that block goes in ids.
    FlowArray<FlowUint> counters, starts;
    FlowArray<FlowUint64> pairs; // instance in the low half, block in the high half
    FlowArray<FlowUint> blocks;
    FlowArray<BlockRange> rangeList;
    FlowArray<CellBox> cellBoxes;    // per instance
    FlowArray<FlowUint> ids;
    FlowArray<FlowFloat4> planeList;
    FlowArray<FlowUint> planeCountList;
    FlowArray<FlowFloat4x4> history; // localToWorld of each velocity instance at the last post-pressure call
    FlowArray<FlowBufferTransient*> batchConstants;
    bool warnedNonFinite = false;
    FlowComputePipeline* copyPipeline = nullptr; // the listed blocks from the temporary back into value

    FlowUploadBuffer* uploads[11] = {&constants, &noiseMasks, &pressureNoise, &velocityShape, &rigidMotion, &instances,
                                     &planes,    &planeCounts, &blockList,    &ranges,        &instanceIds};
};

EmitterBox* EmitterBox_create(const FlowEmitterBoxPinsIn* in, FlowEmitterBoxPinsOut*)
{
    EmitterBox* op = new EmitterBox();
    EmitKernel_create(&op->kernel, in->contextInterface, in->context, "EmitterBoxCS", kBoxBindings,
                      FlowUint(std::size(kBoxBindings)));
    const FlowContextInterface* ci = &op->kernel.contextInterface;
    op->copyPipeline = createPipeline(ci, in->context, "EmitterBoxCopyCS", kCopyBindings,
                                      FlowUint(std::size(kCopyBindings)));
    FlowUploadBuffer_init(&op->constants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    // For the structured buffers the last argument matches the size of one element, for example 16
    // for the four FlowUints of a BlockRange. A record that grows needs its number changed here as
    // well as in the kernel.
    FlowUploadBuffer_init(&op->noiseMasks, ci, kStructured, 0u, 128u);
    FlowUploadBuffer_init(&op->pressureNoise, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->velocityShape, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->rigidMotion, ci, kStructured, 0u, 144u);
    FlowUploadBuffer_init(&op->instances, ci, kStructured, 0u, 240u);
    FlowUploadBuffer_init(&op->planes, ci, kStructured, 0u, 16u);
    FlowUploadBuffer_init(&op->planeCounts, ci, kStructured, 0u, 4u);
    FlowUploadBuffer_init(&op->blockList, ci, kStructured, 0u, 4u);
    FlowUploadBuffer_init(&op->ranges, ci, kStructured, 0u, 16u);
    FlowUploadBuffer_init(&op->instanceIds, ci, kStructured, 0u, 4u);
    return op;
}

void EmitterBox_destroy(EmitterBox* op, const FlowEmitterBoxPinsIn* in, FlowEmitterBoxPinsOut*)
{
    if (op->copyPipeline != nullptr)
    {
        op->kernel.contextInterface.destroyComputePipeline(in->context, op->copyPipeline);
    }
    EmitKernel_destroy(&op->kernel, in->context, op->uploads, std::size(op->uploads));
    delete op;
}

namespace
{
// The blocks of the layout inside the box: probed in the host table when the box spans no more
// positions than there are blocks, else found by one scan of the locations.
void listTouchedBlocks(EmitterBox* op, const FlowSparseParams& sp, const LocationBox& b, int packed, FlowUint64 i)
{
    const FlowSparseLevelParams& first = sp.levels[0];
    // Counter and pair are written together, because compactBlocks sizes each block's range by the
    // counter and fills it from the pairs. Instance 3 touching block 5 is stored as 3 + 5 * 2^32.
    auto found = [&](FlowUint64 k) {
        op->counters[k]++;
        op->pairs.pushBack(i | (k << 32u));
    };
    // Probing costs one lookup per position of the box, the scan one test per location: in a
    // layout of 500 blocks, a box of 2 x 3 x 1 blocks takes 6 lookups, while one spanning 1000
    // positions is left to the scan.
    if (boxVolume(b) <= first.numLocations)
    {
        const FlowUint3 m = first.tableDimLessOne;
        for (int z = b.min.z; z < b.max.z; z++)
            for (int y = b.min.y; y < b.max.y; y++)
                for (int x = b.min.x; x < b.max.x; x++)
                {
                    // Each coordinate is wrapped to the table by its mask, which works for
                    // negative ones too: with a mask of 7 and 3 bits in x, x = -1 goes to column 7
                    // and x = 9 to column 1; y = 2 then adds 2 << 3 = 16.
                    const FlowUint64 bucket = (FlowUint(x) & m.x) | ((FlowUint(y) & m.y) << first.tableDimBits_x) |
                                              ((FlowUint(z) & m.z) << first.tableDimBits_xy);
                    if (sp.bucketRanges == nullptr || bucket >= sp.bucketRangeCount)
                    {
                        continue;
                    }
                    // The bucket's range is half open. The second bound keeps k inside the
                    // locations, and so inside counters, which has exactly locationCount entries.
                    for (FlowUint k = sp.bucketRanges[bucket].x; k < sp.bucketRanges[bucket].y && k < sp.locationCount; k++)
                    {
                        const FlowInt4 l = sp.locations[k];
                        if (l.x == x && l.y == y && l.z == z && l.w == packed)
                        {
                            found(k);
                        }
                    }
                }
        return;
    }
    for (FlowUint64 k = 0u; k < sp.locationCount; k++)
    {
        const FlowInt4 l = sp.locations[k];
        if (l.x >= b.min.x && l.x < b.max.x && l.y >= b.min.y && l.y < b.max.y && l.z >= b.min.z && l.z < b.max.z)
        {
            found(k);
        }
    }
}

// Intersection with the range of allocated blocks: no block lies outside it.
LocationBox clipToAllocated(LocationBox b, const FlowSparseLevelParams& level)
{
    // A box reaching far outside shrinks to the allocated part, x from -100 to 100 against 0 to 12
    // becoming 0 to 12. When the two do not meet, min ends up at or above max on some axis and no
    // block is found.
    b.min = {std::max(b.min.x, level.globalLocationMin.x), std::max(b.min.y, level.globalLocationMin.y),
             std::max(b.min.z, level.globalLocationMin.z), b.min.w};
    b.max = {std::min(b.max.x, level.globalLocationMax.x), std::min(b.max.y, level.globalLocationMax.y),
             std::min(b.max.z, level.globalLocationMax.z), b.max.w};
    return b;
}

// Works with the cells' centres: a box from 1.0 to 2.0 with cells of 0.5 gives first = floor(1.5)
// - 1 = 0 and last = ceil(3.5) + 2 = 6, so [0, 6) around the cells 2 and 3 whose centres lie
// inside.
CellBox boxCells(const FlowFloat4x4& t, FlowFloat3 position, FlowFloat3 halfSize, FlowFloat3 cell)
{
    const CellBox any{{-kAnyCell, -kAnyCell, -kAnyCell}, {kAnyCell, kAnyCell, kAnyCell}};
    // t is the transposed localToWorld, so these four are that matrix's last row, and only 0, 0,
    // 0, 1 makes it affine.
    if (t.x.w != 0.f || t.y.w != 0.f || t.z.w != 0.f || t.w.w != 1.f)
    {
        return any;
    }
    FlowFloat3 lo, hi;
    emitterBoxWorldBounds(t, position, halfSize, &lo, &hi);
    const float l[3] = {lo.x, lo.y, lo.z}, u[3] = {hi.x, hi.y, hi.z}, c[3] = {cell.x, cell.y, cell.z};
    int a[3], b[3];
    for (int k = 0; k < 3; k++)
    {
        // Cell v's centre (v + 0.5) c lies in [l, u] for v in [l / c - 0.5, u / c - 0.5].
        const double first = std::floor(double(l[k]) / c[k] - 0.5) - 1.0;
        const double last = std::ceil(double(u[k]) / c[k] - 0.5) + 2.0;
        // NaN and infinity are turned away here and large values clamped below, because converting
        // a double that int cannot hold is undefined. Falling back to every cell costs time but
        // leaves no covered cell out.
        if (!std::isfinite(first) || !std::isfinite(last) || !(c[k] > 0.f))
        {
            return any;
        }
        a[k] = int(std::clamp(first, double(-kAnyCell), double(kAnyCell)));
        b[k] = int(std::clamp(last, double(-kAnyCell), double(kAnyCell)));
    }
    return {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
}

// Fills instance i's GPU records and lists its blocks.
void prepareInstance(EmitterBox* op, const FlowEmitterBoxPinsIn* in, const FlowSparseLevelParams& level,
                     const BoxInstance& inst, FlowUint64 i, bool v, const FlowUint* modes, const FlowEmitterRigidMotion* rigid,
                     FlowUint rigidCount, EmitterBoxCS_InstanceParams* gpu, FlowEmitterRigidMotion* gpuRigid)
{
    const FlowEmitterBoxParams& r = *inst.params;
    const FlowSparseParams& sp = in->value.sparseParams;
    *gpuRigid = FlowEmitterRigidMotion{};
    // Rigid motion is matched to boxes by list position and used in the velocity sweep only. A
    // missing entry or one with a zero scale leaves the record as it was reset above.
    if (v && rigid != nullptr && i < rigidCount && rigid[i].scaleAndPad.x != 0.f)
    {
        gpuRigid->worldToLocal = transpose(FlowMath::matrixInverse(rigid[i].worldToLocal));
        gpuRigid->localToWorldOld = transpose(rigid[i].localToWorldOld);
        gpuRigid->scaleAndPad = {rigid[i].scaleAndPad.x, 0.f, 0.f, 0.f};
    }
    const int packed = FlowSparse_layerAndLevel(inst.layer, r.level);
    bool enabled = r.enabled != 0u;
    // A velocity box is emitted only in the call whose isPostPressure flag agrees with its own
    // applyPostPressure; density boxes do not look at the flag.
    if (v && (r.applyPostPressure != 0u) != (in->isPostPressure != 0u))
    {
        enabled = false;
    }
    const FlowSparseLayerParams* layer = findLayer(sp, packed);
    // Without a layer the box is disabled, but the bounds, cells and voxel size below are still
    // computed and need some positive block size.
    const FlowFloat3 blockSize = layer != nullptr ? layer->blockSizeWorld : FlowFloat3{0.5f, 0.5f, 0.5f};
    enabled = enabled && layer != nullptr && !layer->forceDisableEmitters;
    const FlowFloat3 h = r.halfSize;
    const EmitTarget target = emitTarget(r, boxWorldVelocity(r), v);
    enabled = enabled && h.x > 0.f && h.y > 0.f && h.z > 0.f && couples(target);
    const FlowFloat4x4 worldToLocal = FlowMath::matrixInverse(r.localToWorld);
    LocationBox bounds{};
    // The inverse is tested as well as the bounds, because it is what the kernel receives and a
    // finite localToWorld does not guarantee a finite inverse.
    const bool finite = computeEmitterBoxBounds(transpose(r.localToWorld), inst.layer, r.level, r.position, h,
                                                blockSize, &bounds) &&
                        isFinite(worldToLocal) && isFinite(r.position);
    // Layer, size and coupling are settled first, so the warning is kept for boxes that would
    // otherwise have been emitted.
    if (enabled && !finite)
    {
        warnOnce(&op->warnedNonFinite, kNonFinite);
        enabled = false;
    }
    // A disabled box lists no blocks, yet its record and cell box are still written: ids refer to
    // list positions, so instance i must sit at position i.
    if (enabled)
    {
        listTouchedBlocks(op, sp, clipToAllocated(bounds, level), packed, i);
    }
    op->cellBoxes[i] = boxCells(transpose(r.localToWorld), r.position, h, voxelSize(blockSize, level));
    // Boxes are matched with the last post-pressure call by list position; one beyond the history
    // takes its current transform, so old and current agree.
    const FlowFloat4x4& old = i < op->history.size ? op->history[i] : r.localToWorld;
    *gpu = EmitterBoxCS_InstanceParams{};
    gpu->targetValue = target.target;
    gpu->coupleRate = target.rate;
    gpu->vidxToWorld = voxelSize(blockSize, level);
    gpu->layerAndLevel = packed;
    gpu->worldToLocal = transpose(worldToLocal);
    gpu->localToWorldOld = transpose(old);
    gpu->halfSize = h;
    gpu->enabled = enabled ? 1u : 0u;
    gpu->position = r.position;
    const FlowUint64 regionCount = r.clippingPlaneCounts != nullptr ? r.clippingPlaneCountsCount : 0u;
    const FlowUint64 planeCount = r.clippingPlanes != nullptr ? r.clippingPlanesCount : 0u;
    gpu->clippingPlaneCountCount = FlowUint(regionCount);
    gpu->physicsVelocityScale = v ? r.physicsVelocityScale : 0.f;
    // Zero when no time passes, which avoids dividing by a zero or negative time step.
    gpu->physicsDeltaTimeInv = in->deltaTime > 0.f ? 1.f / in->deltaTime : 0.f;
    gpu->multisample = r.multisample;
    gpu->clippingPlaneCount = FlowUint(planeCount);
    // The planes of all boxes share one list, so the offsets are taken before this box's are
    // appended: after a first box with 4 planes, the second starts at 4.
    gpu->clippingPlanesOffset = FlowUint(op->planeList.size);
    gpu->clippingPlaneCountsOffset = FlowUint(op->planeCountList.size);
    gpu->shapeMode = modes != nullptr ? float(modes[i]) : 0.f;
    for (FlowUint64 p = 0u; p < planeCount; p++)
    {
        op->planeList.pushBack(r.clippingPlanes[p]);
    }
    for (FlowUint64 p = 0u; p < regionCount; p++)
    {
        op->planeCountList.pushBack(r.clippingPlaneCounts[p]);
    }
}

// Counting sort of the (instance, block) pairs into the block list, its ranges and the ids.
void compactBlocks(EmitterBox* op, FlowUint64 locationCount)
{
    // First the ranges are laid out from the counters, then each id is dropped into its block's
    // range. Counters 0, 2, 1 give starts 0, 0, 2, the blocks 1 and 2, and the ranges [0, 2) and
    // [2, 3).
    op->blocks.clear();
    op->rangeList.clear();
    FlowUint total = 0u;
    for (FlowUint64 k = 0u; k < locationCount; k++)
    {
        op->starts[k] = total;
        if (op->counters[k] > 0u)
        {
            op->blocks.pushBack(FlowUint(k));
            op->rangeList.pushBack({total, total + op->counters[k], 0u, 0u});
            total += op->counters[k];
        }
    }
    op->ids.reserve(op->pairs.size);
    op->ids.size = op->pairs.size;
    for (FlowUint64 pair : op->pairs)
    {
        const FlowUint64 k = pair >> 32u;
        // starts[k] moves on with each id, so it no longer marks the block's beginning afterwards;
        // the range keeps that. Pairs were recorded box by box in ascending order, and this keeps
        // them so within a block.
        op->ids[op->starts[k]++] = FlowUint(pair & 0xFFFFFFFFu);
    }
}

// Each listed block's cells: the union of its boxes' cells within the block, packed 8 bits per
// axis as the kernels unpack them.
void packBlockCells(EmitterBox* op, const FlowSparseParams& sp, const FlowSparseLevelParams& level)
{
    const FlowUint bits[3] = {level.blockDimBits.x, level.blockDimBits.y, level.blockDimBits.z};
    const int dim[3] = {int(level.blockDimLessOne.x) + 1, int(level.blockDimLessOne.y) + 1,
                        int(level.blockDimLessOne.z) + 1};
    for (FlowUint64 e = 0u; e < op->blocks.size; e++)
    {
        BlockRange& range = op->rangeList[e];
        const FlowInt4 loc = sp.locations[op->blocks[e]];
        // A block's side is 1 << bits cells, so a block at x = 2 with 5 bits begins at global cell
        // 64.
        const int origin[3] = {loc.x << bits[0], loc.y << bits[1], loc.z << bits[2]};
        int lo[3] = {dim[0], dim[1], dim[2]}, hi[3] = {0, 0, 0};
        for (FlowUint r = range.first; r < range.end; r++)
        {
            const CellBox& c = op->cellBoxes[op->ids[r]];
            const int cl[3] = {c.lo.x, c.lo.y, c.lo.z}, ch[3] = {c.hi.x, c.hi.y, c.hi.z};
            for (int a = 0; a < 3; a++)
            {
                // Global cells become cells of this block: with an origin of 64 and 32 cells, a
                // box covering [70, 200) gives [6, 32). The union is one box, so it can also take
                // in cells between two boxes that neither covers.
                lo[a] = std::min(lo[a], std::clamp(cl[a] - origin[a], 0, dim[a]));
                hi[a] = std::max(hi[a], std::clamp(ch[a] - origin[a], 0, dim[a]));
            }
        }
        // Cells 6, 0, 3 are packed as 6 + 0 * 256 + 3 * 65536 = 196614. Each value needs to fit in
        // 8 bits, and cellsHi can equal the block's side, so a side may not exceed 255 cells.
        range.cellsLo = FlowUint(lo[0]) | (FlowUint(lo[1]) << 8u) | (FlowUint(lo[2]) << 16u);
        range.cellsHi = FlowUint(hi[0]) | (FlowUint(hi[1]) << 8u) | (FlowUint(hi[2]) << 16u);
    }
}

template <class T>
FlowBufferTransient* uploadArray(FlowContext* context, FlowUploadBuffer* buffer, const FlowArray<T>& a)
{
    return uploadBytes(context, buffer, a.data, a.size * sizeof(T));
}

// The buffers of one list's passes.
struct BoxUploads
{
    FlowBufferTransient* rigid;
    FlowBufferTransient* instances;
    FlowBufferTransient* planes;
    FlowBufferTransient* planeCounts;
    FlowBufferTransient* blocks;
    FlowBufferTransient* ranges;
    FlowBufferTransient* ids;
    FlowBufferTransient* masks;
    FlowBufferTransient* pressure;
    FlowBufferTransient* shape;
};

// The per-call lists emptied, the per-block ones sized to the layout's blocks.
void resetLists(EmitterBox* op, FlowUint64 locationCount)
{
    // The sizes are set by hand after reserving, so the entries count as unset until the fills
    // below; counters must be zero because listTouchedBlocks only adds to them.
    op->counters.reserve(locationCount);
    op->counters.size = locationCount;
    op->starts.reserve(locationCount);
    op->starts.size = locationCount;
    std::fill(op->counters.begin(), op->counters.end(), 0u);
    std::fill(op->starts.begin(), op->starts.end(), 0u);
    op->pairs.clear();
    op->planeList.clear();
    op->planeCountList.clear();
}

// The host's shape modes, one per box; null when their count is not the boxes' (said once).
const FlowUint* shapeModes(FlowContext* context, FlowUint64 n)
{
    // Modes belong to list positions, so a count that differs cannot be matched to boxes. The test
    // runs for the velocity and the density list separately: 3 modes fit a list of 3 boxes and are
    // dropped for one of 2.
    FlowUint modeCount = 0u;
    const FlowUint* modes = FlowContextWgpu_getEmitterBoxShapes(context, &modeCount);
    if (modes == nullptr || modeCount == n)
    {
        return modes;
    }
    if (!gWarnedShapeCount)
    {
        gWarnedShapeCount = true;
        std::fprintf(stderr,
                     "[flow] EmitterBox: shape-mode count %u != box instance count %llu; disabling shape carve "
                     "(mode 0) for all instances\n",
                     modeCount, (unsigned long long)n);
        std::fflush(stderr);
    }
    return nullptr;
}

// Every box's records, its blocks listed and sorted, and the lists uploaded; false when there
// is no memory for the records.
bool uploadInstances(EmitterBox* op, const FlowEmitterBoxPinsIn* in, const FlowSparseLevelParams& level,
                     const FlowArray<BoxInstance>& list, bool v, FlowUint64 locationCount, BoxUploads* up)
{
    FlowContext* context = in->context;
    const FlowUint64 n = list.size;
    const FlowUint* modes = shapeModes(context, n);
    FlowUint rigidCount = 0u;
    const FlowEmitterRigidMotion* rigid = FlowContextWgpu_getEmitterRigidMotion(context, &rigidCount);

    op->cellBoxes.reserve(n);
    op->cellBoxes.size = n;
    auto* gpuRigid = static_cast<FlowEmitterRigidMotion*>(
        FlowUploadBuffer_map(context, &op->rigidMotion, n * sizeof(FlowEmitterRigidMotion)));
    auto* gpu = static_cast<EmitterBoxCS_InstanceParams*>(
        FlowUploadBuffer_map(context, &op->instances, n * sizeof(EmitterBoxCS_InstanceParams)));
    if (gpuRigid == nullptr || gpu == nullptr)
    {
        return false;
    }
    for (FlowUint64 i = 0u; i < n; i++)
    {
        prepareInstance(op, in, level, list[i], i, v, modes, rigid, rigidCount, &gpu[i], &gpuRigid[i]);
    }
    up->rigid = FlowUploadBuffer_unmap(context, &op->rigidMotion);
    up->instances = FlowUploadBuffer_unmap(context, &op->instances);

    // Needs the pairs of every box, so it runs after the loop, and packBlockCells after it, since
    // that reads the ranges and ids made here.
    compactBlocks(op, locationCount);
    packBlockCells(op, in->value.sparseParams, level);
    up->planes = uploadArray(context, &op->planes, op->planeList);
    up->planeCounts = uploadArray(context, &op->planeCounts, op->planeCountList);
    up->blocks = uploadArray(context, &op->blockList, op->blocks);
    up->ranges = uploadArray(context, &op->ranges, op->rangeList);
    up->ids = uploadArray(context, &op->instanceIds, op->ids);
    return true;
}

// One constants record per batch of listed blocks.
void uploadBatchConstants(EmitterBox* op, const FlowEmitterBoxPinsIn* in, const FlowSparseLevelParams& level,
                          FlowUint64 n)
{
    op->batchConstants.clear();
    EmitterBoxCS_Params params{};
    params.instanceCount = FlowUint(n);
    // The kernel takes two half steps in one pass, so it is given half of the time step: 0.02
    // becomes 0.01.
    params.deltaTime = 0.5f * in->deltaTime;
    params.table = level;
    // Records differ only in where their batch begins in the block list: if a batch held 100
    // blocks, 250 blocks would give offsets 0, 100 and 200.
    for (FlowUint64 first = 0u; first < op->blocks.size; first += kBatchBlocks)
    {
        params.blockIdxOffset = FlowUint(first);
        op->batchConstants.pushBack(uploadBytes(in->context, &op->constants, &params, sizeof(params)));
    }
}

// The noise masks, the pressure noise and the velocity shape; false when there is no memory for
// the masks.
bool uploadNoise(EmitterBox* op, FlowContext* context, FlowUint64 n, bool v, BoxUploads* up)
{
    auto* masks = static_cast<FlowEmitterNoiseMaskExtern*>(
        FlowUploadBuffer_map(context, &op->noiseMasks, n * sizeof(FlowEmitterNoiseMaskExtern)));
    if (masks == nullptr)
    {
        return false;
    }
    for (FlowUint64 i = 0u; i < n; i++)
    {
        masks[i] = noiseMaskFor(context, i);
    }
    up->masks = FlowUploadBuffer_unmap(context, &op->noiseMasks);
    const FlowEmitterPressureNoiseExtern pressure = pressureNoiseFor(context, v);
    up->pressure = uploadBytes(context, &op->pressureNoise, &pressure, sizeof(pressure));
    const FlowEmitterVelocityShapeExtern shape = velocityShapeFor(context);
    up->shape = uploadBytes(context, &op->velocityShape, &shape, sizeof(shape));
    return true;
}

// The kernel applies both half steps from value into the temporary; the copy takes the listed
// blocks back into value.
void dispatchBoxPasses(EmitterBox* op, const FlowEmitterBoxPinsIn* in, const FlowSparseLevelParams& level,
                       const FlowSparseTexture& temp, const BoxUploads& up)
{
    FlowContext* context = in->context;
    const FlowContextInterface* ci = &op->kernel.contextInterface;
    for (FlowUint64 b = 0u; b < op->batchConstants.size; b++)
    {
        const FlowUint rows = FlowUint(std::min<FlowUint64>(kBatchBlocks, op->blocks.size - b * kBatchBlocks));
        const Binding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, op->batchConstants[b]),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, up.instances),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, up.planes),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, up.planeCounts),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, up.blocks),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, up.ranges),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, up.ids),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, in->value.sparseBuffer),
                                    bindTexture(eFlowDescriptorType_texture, in->value.textureTransient),
                                    bindTexture(eFlowDescriptorType_rwTexture, temp.textureTransient),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, up.masks),
                                    bindBuffer(eFlowDescriptorType_constantBuffer, up.pressure),
                                    bindBuffer(eFlowDescriptorType_constantBuffer, up.shape),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, up.rigid)};
        dispatchGrid(ci, context, op->kernel.pipeline, flowOpRunGrid(level, rows, kBoxCellsPerThread), bindings,
                     FlowUint(std::size(bindings)), "EmitterBoxCS");
    }
    // Copying begins only after every batch was emitted, so all batches read value as it was
    // before the sweep. The next sweep then finds this one's result in value.
    for (FlowUint64 b = 0u; b < op->batchConstants.size; b++)
    {
        const FlowUint rows = FlowUint(std::min<FlowUint64>(kBatchBlocks, op->blocks.size - b * kBatchBlocks));
        const Binding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, op->batchConstants[b]),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, up.blocks),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, in->value.sparseBuffer),
                                    bindTexture(eFlowDescriptorType_texture, temp.textureTransient),
                                    bindTexture(eFlowDescriptorType_rwTexture, in->value.textureTransient),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, up.ranges)};
        dispatch(ci, context, op->copyPipeline, level, rows, bindings, FlowUint(std::size(bindings)),
                 "EmitterBoxCopyCS");
    }
}

// One sweep: list the blocks, upload, dispatch. Each early return comes before the first dispatch,
// so value keeps its content when there is no box, no touched block or no memory for the records.
void executeBatchEmitter(EmitterBox* op, const FlowEmitterBoxPinsIn* in, const FlowSparseLevelParams& level,
                         const FlowSparseTexture& temp, const FlowArray<BoxInstance>& list, bool v)
{
    const FlowUint64 n = list.size;
    const FlowSparseParams& sp = in->value.sparseParams;
    if (level.numLocations == 0u || n == 0u || sp.levels == nullptr || sp.levelCount == 0u)
    {
        return;
    }
    const FlowUint64 locationCount = sp.locations != nullptr ? sp.locationCount : 0u;
    resetLists(op, locationCount);
    BoxUploads up{};
    if (!uploadInstances(op, in, level, list, v, locationCount, &up) || op->blocks.size == 0u)
    {
        return;
    }
    uploadBatchConstants(op, in, level, n);
    if (!uploadNoise(op, in->context, n, v, &up))
    {
        return;
    }
    dispatchBoxPasses(op, in, level, temp, up);
}
} // namespace

void EmitterBox_execute(EmitterBox* op, const FlowEmitterBoxPinsIn* in, FlowEmitterBoxPinsOut* out)
{
    // The passes write into value's own texture, so the output is the input handed on, also when
    // nothing is emitted.
    out->value = in->value;
    const FlowSparseTexture temp = temporaryTexture(&op->kernel.contextInterface, in->context, in->value, in->valueTemp);
    const FlowSparseLevelParams* level = levelOf(in->value);
    const FlowSparseParams& sp = in->value.sparseParams;
    op->velocityInstances.clear();
    op->densityInstances.clear();
    if (in->velocityParamCount != 0u)
    {
        expandBoxInstances(in->velocityParams, in->velocityParamCount, sp, in->physicsCollisionLayers,
                           in->physicsCollisionLayerCount, op->velocityInstances);
    }
    if (in->densityParamCount != 0u)
    {
        expandBoxInstances(in->densityParams, in->densityParamCount, sp, in->physicsCollisionLayers,
                           in->physicsCollisionLayerCount, op->densityInstances);
    }
    if (level != nullptr)
    {
        // Velocity comes first and density works on its result. Both use the same lists in op, so
        // the first sweep must have uploaded its data before the second resets them.
        executeBatchEmitter(op, in, *level, temp, op->velocityInstances, true);
        executeBatchEmitter(op, in, *level, temp, op->densityInstances, false);
    }
    // Replaced only after both sweeps, because prepareInstance reads the old transforms. A call
    // that is not post-pressure or has no velocity boxes leaves the history as it was, so the next
    // post-pressure call still sees the last one's transforms.
    if (op->velocityInstances.size != 0u && in->isPostPressure)
    {
        op->history.clear();
        for (const BoxInstance& inst : op->velocityInstances)
        {
            op->history.pushBack(inst.params->localToWorld);
        }
    }
}

FLOW_OP_IMPLEMENT(EmitterBox)
