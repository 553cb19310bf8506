// The collider mask: packs the analytic colliders of the extension settings into one record and
// rasterises them over the velocity level (solid flag and prescribed velocity per voxel).
#include "solver/ops/PressureInternal.h"
#include "solver/runtime/EnvSwitch.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FlowPressureOp
{
namespace
{
// Turns the context's collider list into a fixed-size GPU record and dispatches the mask kernel
// over level 0 in batches of blocks. addColliderMask drives the work: it packs the colliders once,
// uploads the per-layer cell sizes once, then uploads the record again for each batch with a new
// block offset. Environment switches enable trace output on stderr, limited by static budgets and
// a call counter that last for the whole process.
constexpr FlowUint kShapeHalfSpace = 3u;

// Uses layer 0 alone, and gives zero when there are no layers. Other layers get their own sizes
// through uploadLayerCells.
FlowFloat3 velocityCellSize(const FlowSparseParams& sp, const FlowSparseLevelParams& level)
{
    return sp.layerCount > 0u ? layerCellSize(sp.layers[0], level) : FlowFloat3{0.f, 0.f, 0.f};
}

// One voxel-size record per layer, so every block is rasterised at its own layer's scale.
FlowBufferTransient* uploadLayerCells(FlowContext* context, Pressure* p, const FlowSparseParams& sp,
                                      const FlowSparseLevelParams& level)
{
    const FlowUint count = std::max(sp.layerCount, 1u); // a storage binding needs at least one element
    auto* cells = static_cast<FlowFloat4*>(FlowUploadBuffer_map(context, &p->layerCellUpload, 16u * count));
    if (cells == nullptr)
    {
        return nullptr;
    }
    // Clears the buffer so that the single placeholder element kept for zero layers holds zeros
    // rather than leftover memory.
    std::memset(cells, 0, 16u * count);
    for (FlowUint i = 0u; i < sp.layerCount; i++)
    {
        const FlowFloat3 c = layerCellSize(sp.layers[i], level);
        cells[i] = {c.x, c.y, c.z, 0.f};
    }
    return FlowUploadBuffer_unmap(context, &p->layerCellUpload);
}

// Warns once per process, not once per context or frame, because the flag is a function-local
// static.
void warnZeroNormals(FlowContext* context, Pressure* p, FlowUint zeroNormals)
{
    static bool warned = false;
    if (zeroNormals == 0u || warned)
    {
        return;
    }
    // Set before the log is looked up, so a context without a log function also uses up the one
    // warning.
    warned = true;
    FlowLogPrint_t log = p->contextInterface.getLogPrint != nullptr ? p->contextInterface.getLogPrint(context)
                                                                    : nullptr;
    if (log != nullptr)
    {
        log(eFlowLogLevel_warning, "collider mask: a half-space collider with a zero normal is ignored");
    }
}
} // namespace

bool traceCollider()
{
    return velmoran::envSet("FLOW_TRACE_COLLIDER");
}

// The caller owns the budget, normally a static at the call site, and each printed line takes one
// from it. At zero the call returns without formatting anything. The arguments must match the
// printf format.
void traceLine(int* budget, const char* format, ...)
{
    if (*budget <= 0)
    {
        return;
    }
    (*budget)--;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

// blockDimLessOne stores the dimension minus one, so one is added back before dividing. A block 8
// world units wide with blockDimLessOne.x = 15 gives 8 / 16 = 0.5 units per cell. The added one
// also keeps a stored 0 from dividing by zero.
FlowFloat3 layerCellSize(const FlowSparseLayerParams& layer, const FlowSparseLevelParams& level)
{
    return {layer.blockSizeWorld.x / float(level.blockDimLessOne.x + 1u),
            layer.blockSizeWorld.y / float(level.blockDimLessOne.y + 1u),
            layer.blockSizeWorld.z / float(level.blockDimLessOne.z + 1u)};
}

// Writes the accepted colliders without gaps, so a packed index can differ from the source index:
// if entry 0 is inactive, entry 1 lands in slot 0. Only the collider array and the count are
// touched; the caller fills the other fields. A null list gives a count of zero.
FlowUint packColliders(const FlowCollider* colliders, FlowUint count, ColliderMaskParams* record, FlowUint* zeroNormals)
{
    std::memset(record->colliders, 0, sizeof(record->colliders));
    FlowUint packed = 0u;
    FlowUint zero = 0u;
    // The limit applies to packed entries, so skipped ones use no slot. Once the array is full the
    // scan ends, and later zero normals are not counted.
    for (FlowUint i = 0u; colliders != nullptr && i < count && packed < FLOW_MAX_COLLIDERS; i++)
    {
        const FlowCollider& c = colliders[i];
        if (c.shapeType == 0u || c.activeSlot == 0u)
        {
            continue;
        }
        const FlowFloat3 h = c.halfSize;
        // A plane without a normal has no solid side; normalising it would divide by zero.
        if (c.shapeType == kShapeHalfSpace && !(h.x * h.x + h.y * h.y + h.z * h.z > 0.f))
        {
            zero++;
            continue;
        }
        ColliderGpu& g = record->colliders[packed++];
        g.flags[0] = c.shapeType;
        g.flags[1] = c.activeSlot;
        g.flags[2] = c.velocityInherit;
        g.flags[3] = c.killsDensity;
        g.positionBoost = {c.position.x, c.position.y, c.position.z, c.velocityBoost};
        g.halfSizePad = {h.x, h.y, h.z, 0.f};
        g.velocityPad = {c.velocity.x, c.velocity.y, c.velocity.z, 0.f};
    }
    record->count = packed;
    if (zeroNormals != nullptr)
    {
        *zeroNormals = zero;
    }
    return packed;
}

// Expects at least one level in s.levels. With no colliders the dispatches still run, with a count
// of zero and a cleared array; with no blocks nothing is dispatched.
void addColliderMask(FlowContext* context, Pressure* p, const FlowSparseParams& sp, const SolveLevels& s,
                     FlowTextureTransient* mask)
{
    const FlowSparseLevelParams& level = s.levels[0];
    ColliderMaskParams record{};
    record.table = level;
    const FlowFloat3 cell = velocityCellSize(sp, level);
    record.cellSizePad = {cell.x, cell.y, cell.z, 0.f};
    FlowUint colliderCount = 0u;
    const FlowCollider* colliders = FlowContextWgpu_getColliders(context, &colliderCount);
    if (velmoran::envSet("FLOW_TRACE_COLLIDER_BLOCKS"))
    {
        // Static, so three lines are printed in the whole process. They set the cell size derived
        // from the layer beside the one supplied with the first collider.
        static int budget = 3;
        const FlowFloat3 bsw = sp.layerCount > 0u ? sp.layers[0].blockSizeWorld : FlowFloat3{0.f, 0.f, 0.f};
        const FlowFloat3 extern0 = (colliders != nullptr && colliderCount > 0u) ? colliders[0].cellSize
                                                                                 : FlowFloat3{0.f, 0.f, 0.f};
        traceLine(&budget,
                  "[trace/cs] bsw=(%.3f,%.3f,%.3f) bd=(%u,%u,%u) derivedCell=(%.4f,%.4f,%.4f) "
                  "externCell=(%.4f,%.4f,%.4f)\n",
                  bsw.x, bsw.y, bsw.z, level.blockDimLessOne.x + 1u, level.blockDimLessOne.y + 1u,
                  level.blockDimLessOne.z + 1u, cell.x, cell.y, cell.z, extern0.x, extern0.y, extern0.z);
    }
    FlowUint zeroNormals = 0u;
    packColliders(colliders, colliderCount, &record, &zeroNormals);
    warnZeroNormals(context, p, zeroNormals);

    FlowBufferTransient* layerCells = uploadLayerCells(context, p, sp, level);
    const bool trace = traceCollider();
    FlowUint64 batch = 0u;
    // Splits the level into runs of at most kBatchBlocks. With 10 blocks more than one full batch,
    // the second pass starts at kBatchBlocks and covers 10.
    for (FlowUint first = 0u; first < level.numLocations; first += kBatchBlocks, batch++)
    {
        const FlowUint count = std::min(kBatchBlocks, level.numLocations - first);
        // Must be set before uploadRecord below, since the offset is the only field that changes
        // between batches.
        record.blockIdxOffset = first;
        const Binding bindings[] = {
            bindBuffer(eFlowDescriptorType_constantBuffer, 0u,
                       uploadRecord(context, &p->colliderUpload, &record, sizeof(record))),
            bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, s.sparseBuffer),
            bindTexture(eFlowDescriptorType_rwTexture, 2u, mask),
            bindBuffer(eFlowDescriptorType_structuredBuffer, 3u, layerCells)};
        if (trace)
        {
            static int budget = 5;
            traceLine(&budget, "[trace] ColliderMaskCS dispatch maskOut=%p batch=%llu blocks=%u\n",
                      static_cast<void*>(mask), static_cast<unsigned long long>(batch), count);
        }
        dispatch(context, p, eColliderMaskCS, level.threadsPerBlock, count, bindings, 4u);
    }
}

// Diagnostic only: it records no GPU work. levelIdx must be a valid index into the velocity's
// levels, because it is used unchecked in the final print.
void traceColliderBlocks(FlowContext* context, const FlowSparseTexture& velocity, FlowUint levelIdx)
{
    static FlowUint64 calls = 0u;
    if (!velmoran::envSet("FLOW_TRACE_COLLIDER_BLOCKS"))
    {
        return;
    }
    // Prints on the 1st, 31st, 61st call and so on. Calls made while the switch is off return
    // earlier and do not advance the counter.
    if (calls++ % 30u != 0u)
    {
        return;
    }
    const FlowSparseParams& sp = velocity.sparseParams;
    const FlowFloat3 bsw = sp.layerCount > 0u ? sp.layers[0].blockSizeWorld : FlowFloat3{0.f, 0.f, 0.f};
    FlowUint colliderCount = 0u;
    const FlowCollider* colliders = FlowContextWgpu_getColliders(context, &colliderCount);
    FlowFloat3 sphere = {0.f, 1.6f, 0.f};
    float r = 0.38f;
    if (colliders != nullptr && colliderCount > 0u)
    {
        sphere = colliders[0].position;
        r = colliders[0].halfSize.x;
    }
    // Floor, not truncation, keeps negative coordinates in the right block: -0.38 / 4 gives block
    // -1, where a cast alone would give 0. A zero block size maps to block 0 instead of dividing
    // by zero.
    auto blockOf = [](float v, float size) { return size != 0.f ? int(std::floor(v / size)) : 0; };
    const int bmin[3] = {blockOf(sphere.x - r, bsw.x), blockOf(sphere.y - r, bsw.y), blockOf(sphere.z - r, bsw.z)};
    // The upper bound is exclusive. With x = 0, r = 0.38 and a block size of 4, bmin is -1 and
    // bmax is 1, which covers blocks -1 and 0.
    const int bmax[3] = {blockOf(sphere.x + r, bsw.x) + 1, blockOf(sphere.y + r, bsw.y) + 1,
                         blockOf(sphere.z + r, bsw.z) + 1};
    int found = 0;
    for (FlowUint64 i = 0u; sp.locations != nullptr && i < sp.locationCount; i++)
    {
        const FlowInt4 l = sp.locations[i];
        // Each comparison adds 0 or 1. The w component is not tested, so every listed location
        // whose x, y and z fall in the box counts.
        found += (l.x >= bmin[0] && l.x <= bmax[0] - 1 && l.y >= bmin[1] && l.y <= bmax[1] - 1 && l.z >= bmin[2] &&
                  l.z <= bmax[2] - 1);
    }
    std::fprintf(stderr,
                 "[trace/blocks] level=%u numLoc=%u bsw=(%.3f,%.3f,%.3f) sphere=(%.2f,%.2f,%.2f) r=%.3f "
                 "bmin=(%d,%d,%d) bmax=(%d,%d,%d) sphereBlocksFound=%d\n",
                 levelIdx, sp.levels[levelIdx].numLocations, bsw.x, bsw.y, bsw.z, sphere.x, sphere.y, sphere.z, r,
                 bmin[0], bmin[1], bmin[2], bmax[0], bmax[1], bmax[2], found);
    std::fflush(stderr);
}

} // namespace FlowPressureOp
