// The allocation operator: reads the newest completed summary and requests the blocks that hold
// smoke and the neighbours they ask for, rescaled when a layer's block size changed.
#include "solver/ops/SummaryInternal.h"

#include <cmath>
#include <cstring>

namespace
{
// Mirrors one layer record of the summary: three floats and an int fill 16 bytes, which is
// kSummaryLayerWords words. findSummaryLayer copies raw words over it, so adding or moving a field
// breaks the parse.
struct SummaryLayerEntry
{
    FlowFloat3 blockSizeWorld;
    int layerAndLevel;
};

bool sameSize(FlowFloat3 a, FlowFloat3 b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z; // a NaN never matches
}

// The summary's entry for layerAndLevel w, read from its words; false when it has none.
bool findSummaryLayer(const FlowUint* words, FlowUint64 count, int w, SummaryLayerEntry* out)
{
    for (FlowUint64 i = 0u; i < count; i++)
    {
        // out is overwritten before the key is checked, so after a false return it holds the last
        // entry read, if there was one. Callers must test the result before using it.
        std::memcpy(out, words + kSummaryHeaderWords + kSummaryLayerWords * i, sizeof(*out));
        if (out->layerAndLevel == w)
        {
            return true;
        }
    }
    return false;
}

void push(FlowArray<FlowInt4>& out, FlowInt4 loc)
{
    out.pushBack(loc);
}

// Every block of the new size that overlaps block c of the old size, z outermost.
void pushRescaled(FlowArray<FlowInt4>& out, FlowInt4 c, FlowFloat3 f)
{
    // Old block c spans f * c to f * (c + 1) in new blocks, widened to whole ones. With c.x = 3,
    // f.x = 2 gives blocks 6 and 7, while f.x = 0.5 spans 1.5 to 2 and gives block 1. Floor keeps
    // negatives right: c.x = -1 at 0.5 spans -0.5 to 0 and gives block -1. When blocks grow,
    // several old ones can yield the same new one, and the duplicates stay in the list.
    const int bx = int(std::floor(f.x * float(c.x))), ex = int(std::ceil(f.x * float(c.x + 1)));
    const int by = int(std::floor(f.y * float(c.y))), ey = int(std::ceil(f.y * float(c.y + 1)));
    const int bz = int(std::floor(f.z * float(c.z))), ez = int(std::ceil(f.z * float(c.z + 1)));
    for (int k = bz; k < ez; k++)
        for (int j = by; j < ey; j++)
            for (int i = bx; i < ex; i++)
                push(out, {i, j, k, c.w});
}

// The block itself when it holds smoke, then each neighbour whose bit is set.
template <class Push>
void pushBlock(FlowInt4 loc, FlowUint mask, bool neighbours, Push&& emit)
{
    if (mask & (eFlowSummaryMask_lowSmoke | eFlowSummaryMask_highSmoke))
    {
        emit(loc);
    }
    // Neighbour bits are followed even when neither smoke bit is set, so a block can ask for its
    // neighbours without being requested itself.
    if (!neighbours)
    {
        return;
    }
    const struct
    {
        FlowUint bit;
        int dx, dy, dz;
    } kNeighbours[] = {{eFlowSummaryMask_xMinus, -1, 0, 0}, {eFlowSummaryMask_xPlus, 1, 0, 0},
                       {eFlowSummaryMask_yMinus, 0, -1, 0}, {eFlowSummaryMask_yPlus, 0, 1, 0},
                       {eFlowSummaryMask_zMinus, 0, 0, -1}, {eFlowSummaryMask_zPlus, 0, 0, 1}};
    for (const auto& n : kNeighbours)
    {
        if (mask & n.bit)
        {
            emit({loc.x + n.dx, loc.y + n.dy, loc.z + n.dz, loc.w});
        }
    }
}

// Removes the locations whose w satisfies drop(w), keeping the order of the others.
template <class Drop>
void removeWhere(FlowArray<FlowInt4>& locations, Drop&& drop)
{
    // Compacts in place: kept never passes i, so no unread entry is overwritten. Dropping w = 1
    // from entries with w 0, 1, 0 moves the third to slot 1 and leaves a size of 2.
    FlowUint64 kept = 0u;
    for (FlowUint64 i = 0u; i < locations.size; i++)
    {
        if (!drop(locations[i].w))
        {
            locations[kept++] = locations[i];
        }
    }
    locations.size = kept;
}
} // namespace

// Maintains the list that summaryParse uses to silence cleared layers, so it must run first.
// clearKeys and clearVersions are parallel arrays with one pair per key; a layer cleared again
// refreshes its version instead of adding a second pair.
void summaryUpdateClearList(Summary* s, const FlowSparseSimParams& sim, FlowUint64 ringVersion, FlowUint64 headVersion)
{
    const FlowSparseParams& sp = sim.sparseParams;
    for (FlowUint k = 0u; k < sp.layerCount; k++)
    {
        if (sp.layers[k].forceClear == 0u)
        {
            continue;
        }
        const FlowUint key = FlowUint(sp.layers[k].layerAndLevel);
        FlowUint64 i = 0u;
        while (i < s->clearKeys.size && s->clearKeys[i] != key)
        {
            i++;
        }
        if (i == s->clearKeys.size)
        {
            s->clearKeys.pushBack(key);
            s->clearVersions.pushBack(~FlowUint64(0u));
        }
        s->clearVersions[i] = ringVersion;
    }
    // A summary made after the clear no longer shows the cleared content.
    FlowUint64 kept = 0u;
    for (FlowUint64 i = 0u; i < s->clearKeys.size; i++)
    {
        // Equal versions stay: a clear recorded at ring version 7 still silences heads 5 to 7 and
        // is dropped once head 8 arrives.
        if (s->clearVersions[i] >= headVersion)
        {
            s->clearKeys[kept] = s->clearKeys[i];
            s->clearVersions[kept] = s->clearVersions[i];
            kept++;
        }
    }
    s->clearKeys.size = kept;
    s->clearVersions.size = kept;
}

// Rebuilds s->locations in three steps: find each layer's rescale factor, emit the requests block
// by block, then remove the layers that must request nothing. A summary too short for its header
// leaves the list empty.
void summaryParse(Summary* s, const FlowUint* words, FlowUint64 validNumBytes, const FlowSparseSimParams& sim)
{
    s->locations.clear();
    const FlowUint64 validWords = validNumBytes / 4u;
    if (words == nullptr || validWords < kSummaryHeaderWords)
    {
        return;
    }
    // Counts come from GPU memory: never index past the bytes the copy wrote.
    const FlowUint64 layerCount = std::min<FlowUint64>(words[0], (validWords - kSummaryHeaderWords) / kSummaryLayerWords);
    // layerCount is already bounded, so this offset cannot exceed validWords and the subtraction
    // below cannot wrap. For 100 bytes, or 25 words, at most (25 - 4) / 4 = 5 layers fit; with 2
    // layers the blocks start at word 12 and at most (25 - 12) / 5 = 2 are read.
    const FlowUint64 locationOffset = kSummaryHeaderWords + kSummaryLayerWords * layerCount;
    const FlowUint64 blockCount = std::min<FlowUint64>(words[1], (validWords - locationOffset) / kSummaryBlockWords);
    const bool neighbours = words[3] != 0u;

    // Rescale factors: old block size over the new one, per sparse layer.
    const FlowSparseParams& sp = sim.sparseParams;
    s->rescaleFactors.clear();
    bool anyRescale = false;
    for (FlowUint k = 0u; k < sp.layerCount; k++)
    {
        const FlowFloat3 now = sp.layers[k].blockSizeWorld;
        SummaryLayerEntry old{};
        const bool found = findSummaryLayer(words, layerCount, sp.layers[k].layerAndLevel, &old);
        // A layer absent from the summary counts as unchanged and gets factor 1. A block size
        // going from 32 to 16 gives 32 / 16 = 2, two new blocks per old one along that axis.
        const FlowFloat3 before = found ? old.blockSizeWorld : now;
        const FlowFloat3 f = {before.x / now.x, before.y / now.y, before.z / now.z};
        anyRescale = anyRescale || f.x != 1.f || f.y != 1.f || f.z != 1.f;
        s->rescaleFactors.pushBack(f);
    }

    for (FlowUint64 b = 0u; b < blockCount; b++)
    {
        const FlowUint* w = words + locationOffset + kSummaryBlockWords * b;
        const FlowInt4 loc = {int(w[0]), int(w[1]), int(w[2]), int(w[3])};
        const FlowUint mask = w[4];
        // One changed layer sends all blocks down the rescaling path; those of unchanged layers go
        // through with factor 1, which maps a block to itself.
        if (!anyRescale)
        {
            pushBlock(loc, mask, neighbours, [&](FlowInt4 l) { push(s->locations, l); });
            continue;
        }
        FlowFloat3 f = {1.f, 1.f, 1.f};
        for (FlowUint k = 0u; k < sp.layerCount; k++)
        {
            if (sp.layers[k].layerAndLevel == loc.w)
            {
                f = s->rescaleFactors[k];
                break;
            }
        }
        // This path follows the neighbour bits whatever the header's flag says, and rescales each
        // emitted location, neighbours included, on its own.
        pushBlock(loc, mask, true, [&](FlowInt4 l) { pushRescaled(s->locations, l, f); });
    }

    // Layers cleared since the summary was made request nothing.
    removeWhere(s->locations, [&](int w) {
        for (FlowUint64 i = 0u; i < s->clearKeys.size; i++)
        {
            if (int(s->clearKeys[i]) == w)
            {
                return true;
            }
        }
        return false;
    });
    // Layers that drop their blocks when the block size changes request nothing after a change.
    for (FlowUint k = 0u; k < sp.layerCount && k < sim.layerCount && sim.simLayers != nullptr; k++)
    {
        const int w = sp.layers[k].layerAndLevel;
        SummaryLayerEntry old{};
        // A layer absent from the summary has no old size to compare and keeps its requests. Index
        // k addresses both simLayers and sparseParams.layers, hence the loop's double bound.
        if (sim.simLayers[k].clearOnRescale != 0u && findSummaryLayer(words, layerCount, w, &old) &&
            !sameSize(old.blockSizeWorld, sp.layers[k].blockSizeWorld))
        {
            removeWhere(s->locations, [w](int lw) { return lw == w; });
        }
    }
}

// ---- the operator ----

struct SummaryAllocate
{
    Summary* summary; // registered by the summary operator; null until its first execute
};

SummaryAllocate* SummaryAllocate_create(const FlowSummaryAllocatePinsIn*, FlowSummaryAllocatePinsOut*)
{
    return new SummaryAllocate{nullptr};
}

void SummaryAllocate_destroy(SummaryAllocate* op, const FlowSummaryAllocatePinsIn*, FlowSummaryAllocatePinsOut*)
{
    delete op;
}

void SummaryAllocate_execute(SummaryAllocate* op, const FlowSummaryAllocatePinsIn* in, FlowSummaryAllocatePinsOut* out)
{
    // Publishing op gives the summary operator the record in which it registers itself. The
    // outputs are reset before the first return, so an early exit requests no blocks.
    out->feedback.data = op;
    out->locations = nullptr;
    out->locationCount = 0u;
    Summary* s = op->summary;
    if (s == nullptr)
    {
        return;
    }
    FlowContext* context = in->context;
    const FlowContextInterface* ci = &s->contextInterface;
    const FlowSparseSimParams& sim = in->sparseSimParams;
    const FlowSparseParams& sp = sim.sparseParams;
    bool allCleared = true;
    for (FlowUint k = 0u; k < sp.layerCount; k++)
    {
        allCleared = allCleared && sp.layers[k].forceClear != 0u;
    }
    // Raising minVersion shuts out summaries up to the ring's current version: if that is 7, head
    // 7 fails the version test below and head 8 passes. This has to come before that test to count
    // in the same frame. An empty layer list also counts as all cleared.
    if (allCleared)
    {
        s->minVersion = s->readback.version; // what was summarised so far is being cleared
    }
    FlowReadbackBufferEntry* head = FlowReadbackBuffer_retire(&s->readback, ci->getLastFrameCompleted(context));
    if (head == nullptr || head->buffer == nullptr)
    {
        return;
    }
    const auto* words = static_cast<const FlowUint*>(ci->mapBuffer(context, head->buffer));
    if (words == nullptr)
    {
        return;
    }
    if (head->version > s->minVersion)
    {
        summaryUpdateClearList(s, sim, s->readback.version, head->version);
        summaryParse(s, words, std::min(head->validNumBytes, head->bufferSizeInBytes), sim);
        // The output points into the Summary's own array, not into the mapped words, so it
        // outlives the unmap; the next parse rewrites it.
        out->locations = s->locations.data;
        out->locationCount = s->locations.size;
    }
    ci->unmapBuffer(context, head->buffer);
}

FLOW_OP_IMPLEMENT(SummaryAllocate)

// ---- pins ----

namespace
{
constexpr FlowUint kPin = eFlowReflectHint_pin;
constexpr FlowUint kGlobal = eFlowReflectHint_pin | eFlowReflectHint_pinGlobal;
} // namespace

#define FLOW_SUMMARY_PINS_HEAD                                                                                 \
    FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)                             \
    FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)

// Names the struct for the entries that follow. It is undefined after each table because a macro
// cannot be redefined with a different value.
#define FLOW_REFLECT_TYPE FlowSummaryPinsIn
FLOW_REFLECT_BEGIN(FlowSummaryPinsIn)
FLOW_SUMMARY_PINS_HEAD
FLOW_REFLECT_VALUE(FlowSummaryFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityCoarse, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowSummaryAllocateParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_END(FlowSummaryPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowSummaryPinsOut
FLOW_REFLECT_BEGIN(FlowSummaryPinsOut)
FLOW_REFLECT_VALUE(FlowUint, unused, kPin, nullptr)
FLOW_REFLECT_END(FlowSummaryPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowSummaryAllocatePinsIn
FLOW_REFLECT_BEGIN(FlowSummaryAllocatePinsIn)
FLOW_SUMMARY_PINS_HEAD
FLOW_REFLECT_VALUE(FlowSparseSimParams, sparseSimParams, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowSummaryAllocateParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_END(FlowSummaryAllocatePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowSummaryAllocatePinsOut
FLOW_REFLECT_BEGIN(FlowSummaryAllocatePinsOut)
FLOW_REFLECT_VALUE(FlowSummaryFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_ARRAY(FlowInt4, locations, locationCount, kPin, nullptr)
FLOW_REFLECT_END(FlowSummaryAllocatePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE
