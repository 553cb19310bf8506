// Cutting the point emitter's work into chunks and workgroup batches.
#include "solver/emitters/EmitterPointPlan.h"

#include "solver/emitters/EmitterCommon.h"

namespace FlowEmitters
{
namespace
{
// Splits point work so that buffers stay within the binding limit, then splits the workgroups of a
// chunk into consecutive batches.
void cut(FlowUint count, FlowArray<EmitterPointBatch>* out)
{
    out->clear();
    for (FlowUint first = 0u; first < count; first += kBatchBlocks)
    {
        out->pushBack({first, count - first < kBatchBlocks ? count - first : kBatchBlocks});
    }
}
} // namespace

FlowUint64 pointsPerChunk(FlowUint64 pointCount, FlowUint P)
{
    // For P = 8 this gives 1048576 points; for P = 1 the attribute limit takes over.
    FlowUint64 fit = kMaxSamplesPerChunk / (P != 0u ? P : 1u);
    fit = fit < kMaxPointsPerChunk ? fit : kMaxPointsPerChunk;
    return pointCount < fit ? pointCount : fit;
}

void planSamples(FlowUint samples, EmitterPointPlan* plan)
{
    plan->samples = samples;
    // Widened so that rounding up cannot wrap; 1000 samples give counts of 8, 1 and 1.
    plan->reduceCount1 = FlowUint((FlowUint64(samples) + 127u) / 128u);
    plan->reduceCount2 = (plan->reduceCount1 + 127u) / 128u;
    plan->reduceCount3 = (plan->reduceCount2 + 127u) / 128u;
    cut(plan->reduceCount1, &plan->pointBatches);
    cut(plan->reduceCount2, &plan->reduce2Batches);
    cut(plan->reduceCount3, &plan->reduce3Batches);
}
} // namespace FlowEmitters
