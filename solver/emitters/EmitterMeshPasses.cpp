// Recording of the mesh emitter's sub-step sweep, from the last sub-step (the previous
// transform) to sub-step 0 (the current one).
#include "solver/emitters/EmitterMeshInternal.h"

#include <algorithm>
#include <iterator>

using namespace FlowEmitters;

namespace
{
// One constants block per batch index up to the longest of the four batch lists.
bool uploadBatchConstants(EmitterMesh* op, FlowContext* context, const EmitterMeshCS_Params& base)
{
    const MeshFacePlan& plan = op->plan;
    // All four lists share one set of blocks, so the longest sets the count: 2 block batches with
    // level lists of 5, 1 and 1 give 5. Past the end of a list its offset stays 0, and run does
    // not dispatch that list with such a block because it stops at the list's size.
    const FlowUint64 count =
        std::max({op->blockBatches.size, plan.level1.size, plan.level2.size, plan.level3.size, FlowUint64(1u)});
    op->batchConstants.clear();
    for (FlowUint64 i = 0u; i < count; i++)
    {
        EmitterMeshCS_Params c = base;
        c.blockIdxOffset = i < op->blockBatches.size ? op->blockBatches[i].first : 0u;
        c.faceBlockIdx1Offset = i < plan.level1.size ? plan.level1[i].first : 0u;
        c.faceBlockIdx2Offset = i < plan.level2.size ? plan.level2[i].first : 0u;
        c.faceBlockIdx3Offset = i < plan.level3.size ? plan.level3[i].first : 0u;
        FlowBufferTransient* t = uploadBytes(context, &op->constants, &c, sizeof(c));
        // A false result stops recordMeshPasses before its first dispatch. run looks up
        // batchConstants by batch index, so it needs the full list.
        if (t == nullptr)
        {
            return false;
        }
        op->batchConstants.pushBack(t);
    }
    return true;
}

struct PassRecorder
{
    EmitterMesh* op;
    FlowContext* context;
    FlowBufferTransient* subStep;

    // One dispatch per batch of the list: (count, 1, 1) workgroups, or (x, count, 1) for blocks.
    template <std::size_t N>
    void run(MeshKernel kernel, const FlowArray<MeshBatch>& batches, FlowUint x, bool blocks,
             Binding (&bindings)[N], const char* label)
    {
        for (FlowUint64 i = 0u; i < batches.size; i++)
        {
            // Callers leave slot 0 empty and this fills it for each batch. The array comes in by
            // reference and changes in that slot alone, so one table can serve several runs, as
            // bounds2 does.
            bindings[0] = bindBuffer(eFlowDescriptorType_constantBuffer, op->batchConstants[i]);
            const FlowUint3 grid = blocks ? FlowUint3{x, batches[i].count, 1u} : FlowUint3{batches[i].count, 1u, 1u};
            dispatchGrid(&op->contextInterface, context, op->pipelines[kernel], grid, bindings, FlowUint(N), label);
        }
    }
};
} // namespace

void FlowEmitters::recordMeshPasses(EmitterMesh* op, FlowContext* context, MeshEmitCall& call)
{
    const FlowContextInterface* ci = &op->contextInterface;
    const MeshFacePlan& plan = op->plan;
    FlowBufferTransient* b[4];
    const FlowUint64 bytes[4] = {plan.bounds1Bytes, plan.bounds2Bytes, plan.bounds3Bytes, plan.bounds4Bytes};
    for (int i = 0; i < 4; i++)
    {
        // b[i] takes the size of bounds level i + 1. b[0] is written by tree1 alone, while b[1] to
        // b[3] carry the chain in which each bounds pass reads what the one before it wrote.
        b[i] = growableBufferTransient(ci, context, &op->bounds[i], bytes[i], 16u);
        if (b[i] == nullptr)
        {
            return;
        }
    }
    op->sortInterface.reserve(context, op->sort, plan.face1Count);
    if (!uploadBatchConstants(op, context, call.params))
    {
        return;
    }
    const FlowSparseLevelParams& level = call.params.table;
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = eFlowFormat_r32uint;
    desc.width = level.dim.x;
    desc.height = level.dim.y;
    desc.depth = level.dim.z;
    desc.mipLevels = 1u;
    FlowTextureTransient* closest = ci->getTextureTransient(context, &desc);
    // Rounds up to whole groups of 256: 8192 threads per block give 32 groups, and 8193 would give
    // 33.
    const FlowUint voxelGroups = (level.threadsPerBlock + 255u) / 256u;
    const FlowUint n = call.numSubSteps;
    constexpr FlowUint kC = eFlowDescriptorType_constantBuffer;
    constexpr FlowUint kR = eFlowDescriptorType_structuredBuffer;
    constexpr FlowUint kW = eFlowDescriptorType_rwStructuredBuffer;
    FlowBufferTransient* const arrays = call.arrays;
    FlowBufferTransient* const table = call.value.sparseBuffer;
    // The test reads k before lowering it, which lets an unsigned counter run from n - 1 down to 0
    // and skips the loop when n is 0. The order matters because the apply passes of each sub-step
    // build on the value texture left by the one before, so the current transform is applied last.
    for (FlowUint k = n; k-- > 0u;)
    {
        EmitterMeshCS_SubStepParams s = call.subStep;
        s.subStepIdx = k;
        // With 4 sub-steps and a total of 0.1, k = 3 gives a time of 0.075 and a weight of 0.75,
        // and k = 0 gives 0 for both.
        s.subStepAccumDeltaTime = call.subStep.totalDeltaTime * float(k) / float(n);
        s.weight = float(k) / float(n);
        PassRecorder rec{op, context, uploadBytes(context, &op->subStepConstants, &s, sizeof(s))};
        if (rec.subStep == nullptr)
        {
            return;
        }
        const Binding sub = bindBuffer(kC, rec.subStep);
        Binding bounds1[] = {{}, sub, bindBuffer(kR, arrays), bindBuffer(kW, b[1])};
        rec.run(eMeshKernel_bounds1, plan.level1, 0u, false, bounds1, "EmitterMeshBounds1CS");
        Binding bounds2[] = {{}, bindBuffer(kR, b[1]), bindBuffer(kW, b[2])};
        rec.run(eMeshKernel_bounds2, plan.level2, 0u, false, bounds2, "EmitterMeshBounds2CS");
        Binding bounds3[] = {{}, bindBuffer(kR, b[2]), bindBuffer(kW, b[3])};
        rec.run(eMeshKernel_bounds3, plan.level3, 0u, false, bounds3, "EmitterMeshBounds3CS");
        FlowBufferTransient *keys = nullptr, *vals = nullptr;
        op->sortInterface.getInputBuffers(context, op->sort, &keys, &vals);
        if (keys == nullptr || vals == nullptr)
        {
            return;
        }
        Binding gen[] = {{}, sub, bindBuffer(kR, arrays), bindBuffer(kR, b[3]), bindBuffer(kW, keys),
                         bindBuffer(kW, vals)};
        rec.run(eMeshKernel_genSortKeys, plan.level1, 0u, false, gen, "EmitterMeshGenSortKeysCS");
        op->sortInterface.sort(context, op->sort, plan.face1Count, 32u);
        // Both pointers are replaced here: gen was bound to the sort's input buffers, while tree
        // and find must read the buffers this call returns.
        op->sortInterface.getOutputBuffers(context, op->sort, &keys, &vals);
        Binding tree[] = {{}, sub, bindBuffer(kR, arrays), bindBuffer(kR, keys), bindBuffer(kR, vals),
                          bindBuffer(kW, b[0]), bindBuffer(kW, b[1])};
        rec.run(eMeshKernel_tree1, plan.level1, 0u, false, tree, "EmitterMeshTree1CS");
        // tree1 has just rewritten b[1] using the sort's output, so b[2], built from the earlier
        // contents, is built again before the closest pass reads it.
        rec.run(eMeshKernel_bounds2, plan.level2, 0u, false, bounds2, "EmitterMeshBounds2CS");
        Binding find[] = {{}, sub, bindBuffer(kR, table), bindBuffer(kR, arrays), bindBuffer(kR, vals),
                          bindBuffer(kR, b[0]), bindBuffer(kR, b[1]), bindBuffer(kR, b[2]), bindBuffer(kR, b[3]),
                          bindTexture(eFlowDescriptorType_rwTexture, closest)};
        rec.run(eMeshKernel_closest, op->blockBatches, voxelGroups, true, find, "EmitterMeshClosestCS");
        // Two passes, value to temp and then temp to value, so that neither reads the texture it
        // writes and the result ends up back in the value texture, where the next sub-step expects
        // it.
        FlowTextureTransient* const sweeps[2][2] = {{call.value.textureTransient, call.temp.textureTransient},
                                                    {call.temp.textureTransient, call.value.textureTransient}};
        for (const auto& sweep : sweeps)
        {
            Binding apply[] = {{}, sub, bindBuffer(kR, table), bindBuffer(kR, arrays),
                               bindTexture(eFlowDescriptorType_texture, sweep[0]),
                               bindTexture(eFlowDescriptorType_texture, closest),
                               bindTexture(eFlowDescriptorType_rwTexture, sweep[1])};
            rec.run(eMeshKernel_apply, op->blockBatches, voxelGroups, true, apply, "EmitterMeshApplyCS");
        }
    }
}
