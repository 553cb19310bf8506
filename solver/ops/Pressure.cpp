// The pressure operator: gate, textures, the multigrid schedule over the sparse levels and the
// operator table.
#include "solver/ops/PressureInternal.h"
#include "solver/shaders/FlowShaders.h"

#include <cstring>
#include <string>
#include <string_view>

// Makes a velocity field closer to divergence-free by solving for a pressure on the sparse grid
// and subtracting its gradient. Execute takes the velocity's own level as solver level 0 and the
// levels after it as the coarser ones, with one pressure texture per level. The collider mask is
// recorded before the divergence pass, which reads it and writes the level 0 texture; a plain
// Jacobi loop or a V-cycle then refines that texture. The sweeps bind no separate right-hand side,
// so it has to travel inside the two-channel textures they swap. The levelTextures array names the
// newest texture of a level throughout, and the final subtraction reads entry 0.
#define FLOW_REFLECT_TYPE FlowPressurePinsIn
FLOW_REFLECT_BEGIN(FlowPressurePinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, eFlowReflectHint_pin | eFlowReflectHint_pinGlobal, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, eFlowReflectHint_pin | eFlowReflectHint_pinGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowPressureParams, params, paramCount, eFlowReflectHint_pin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, eFlowReflectHint_pin, nullptr)
FLOW_REFLECT_END(FlowPressurePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowPressurePinsOut
FLOW_REFLECT_BEGIN(FlowPressurePinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, eFlowReflectHint_pin, nullptr)
FLOW_REFLECT_END(FlowPressurePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

namespace FlowPressureOp
{
// The order must match PipelineId, because the enum value indexes both this table and the
// pipelines array. An entry is used twice: with ".wgsl" appended it selects the shader source, and
// in dispatch it is the debug label.
const char* const kPipelineNames[ePipelineCount] = {
    "PressureDivergenceCS", "PressureJacobiCS",   "PressureProlongCS", "PressureResidualCS",
    "PressureRestrictCS",   "PressureSubtractCS", "ColliderMaskCS",
};

namespace
{
// Two-channel pressure in the velocity's precision class.
FlowFormat pressureFormat(FlowUint velocityFormat)
{
    if (velocityFormat == eFlowFormat_rgba32float)
    {
        return eFlowFormat_rg32float;
    }
    if (velocityFormat == eFlowFormat_rgba8unorm)
    {
        return eFlowFormat_rg8unorm;
    }
    // Any other velocity format lands here, so a half-float or an unlisted format both give
    // rg16float.
    return eFlowFormat_rg16float;
}

FlowTextureDesc levelDesc(const FlowSparseLevelParams& level, FlowFormat format)
{
    FlowTextureDesc d{};
    d.textureType = eFlowTextureType_3d;
    // Both usages are needed, since a texture written by one pass is bound as the input of the
    // next.
    d.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    d.format = format;
    d.width = level.dim.x;
    d.height = level.dim.y;
    d.depth = level.dim.z;
    d.mipLevels = 1u;
    return d;
}

// An operator works when some layer has pressure enabled and its core simulation on.
bool anyLayerEnabled(const FlowPressurePinsIn* in)
{
    const FlowSparseParams& sp = in->velocity.sparseParams;
    for (FlowUint i = 0u; i < sp.layerCount; i++)
    {
        // A layer beyond paramCount, or one with a null entry, counts as disabled. With three
        // layers and paramCount 2, layer 2 gets null here and cannot switch the operator on.
        const FlowPressureParams* params = (in->params != nullptr && i < in->paramCount) ? in->params[i] : nullptr;
        if (params != nullptr && params->enabled != 0u && sp.layers[i].forceDisableCoreSimulation == 0u)
        {
            return true;
        }
    }
    return false;
}

// Reads levelDescs[k], so execute must have filled that entry first. Callers bind the result as
// output beside the level's current texture as input, and so rely on the two being different
// textures.
FlowTextureTransient* scratch(FlowContext* context, Pressure* p, FlowUint k)
{
    return p->contextInterface.getTextureTransient(context, &p->levelDescs[k]);
}

// Squared cell size in level 0 units: blocks 32 cells wide on level 0 and 16 on level k give a
// ratio of 2 and a result of 4.
float dx2Of(const SolveLevels& s, FlowUint k)
{
    const float c = cellRatio(s, k);
    return c * c;
}

// One sweep on level k; the mask counts on the velocity level only.
void sweep(FlowContext* context, Pressure* p, const SolveLevels& s, FlowUint k, FlowTextureTransient* in,
           FlowTextureTransient* out, FlowTextureTransient* mask)
{
    // Coarser levels still bind the mask, which keeps the binding list the same, but it has level
    // 0's dimensions, so the flag turns it off there.
    addSmooth(context, p, dx2Of(s, k), s.levels[k], s.sparseBuffer, in, out, mask, k == 0u ? 1u : 0u);
}

// Used when the velocity sits on the last level and there is nothing coarser to correct from. Two
// textures swap roles after each sweep, so the newest pressure is in a whenever the loop condition
// is tested.
void solveSingleLevel(FlowContext* context, Pressure* p, const SolveLevels& s, FlowTextureTransient* mask)
{
    FlowTextureTransient** P = p->levelTextures.data;
    FlowTextureTransient* a = P[0];
    FlowTextureTransient* b = scratch(context, p, 0u);
    for (int i = 0; i < 40; i++)
    {
        // The constant 1 is what dx2Of would return for level 0, whose cell ratio to itself is 1.
        addSmooth(context, p, 1.f, s.levels[0], s.sparseBuffer, a, b, mask, 1u);
        FlowTextureTransient* t = a;
        a = b;
        b = t;
    }
    // Forty is even, so a is back at the texture it started with; storing it keeps the result
    // right for an odd sweep count too.
    P[0] = a;
}

// One V-cycle, needing at least two levels. With three levels the way down handles 0 and 1, the
// coarsest part handles 2, and the way up handles 1 and then 0. After each step P[k] is repointed
// to the texture holding that level's newest pressure.
void solveVCycle(FlowContext* context, Pressure* p, const SolveLevels& s, FlowTextureTransient* mask)
{
    FlowTextureTransient** P = p->levelTextures.data;
    const FlowUint L = s.count;
    // Down: pre-smooth, residual into the former texture, restrict it as the coarser right-hand side.
    for (FlowUint k = 0u; k + 1u < L; k++)
    {
        FlowTextureTransient* S = scratch(context, p, k);
        sweep(context, p, s, k, P[k], S, mask);
        // The sweep has already consumed this texture, so it can be overwritten with the residual
        // instead of requesting a third one.
        FlowTextureTransient* R = P[k];
        P[k] = S;
        addResidual(context, p, s, k, P[k], R);
        // The target is the texture execute assigned to level k + 1, and the next turn, or the
        // coarsest sweeps, start from it.
        addRestrict(context, p, s, k, R, P[k + 1u]);
    }
    // Coarsest: four sweeps ending in the texture it started in.
    const FlowUint c = L - 1u;
    FlowTextureTransient* S = scratch(context, p, c);
    // The sweeps alternate P[c], S, P[c], S, P[c]. The even count is what lets P[c] stay
    // unassigned here.
    sweep(context, p, s, c, P[c], S, mask);
    sweep(context, p, s, c, S, P[c], mask);
    sweep(context, p, s, c, P[c], S, mask);
    sweep(context, p, s, c, S, P[c], mask);
    // Up: correct each level from the coarser one, then post-smooth into its former texture.
    for (FlowUint k = L - 1u; k-- > 0u;)
    {
        FlowTextureTransient* U = scratch(context, p, k);
        // P[k + 1u] is final at this point: it comes from the coarsest sweeps on the first turn
        // and from the previous turn's post-smooth afterwards. The loop must therefore run from
        // coarse to fine.
        addProlong(context, p, s, k, P[k], P[k + 1u], U);
        FlowTextureTransient* T = P[k];
        P[k] = U;
        sweep(context, p, s, k, U, T, mask);
        P[k] = T;
    }
    // Two closing sweeps on the velocity level.
    FlowTextureTransient* F = scratch(context, p, 0u);
    // Two sweeps bring the result back to the texture P[0] already names, which is the one the
    // subtraction reads.
    FlowTextureTransient* former = P[0];
    sweep(context, p, s, 0u, P[0], F, mask);
    sweep(context, p, s, 0u, F, former, mask);
    P[0] = former;
}
} // namespace

// The interface copy has to come first, because the pipeline, sampler and upload buffer setup
// below go through the instance's own copy and not the caller's.
Pressure* Pressure_create(const FlowPressurePinsIn* in, FlowPressurePinsOut*)
{
    auto* p = new Pressure{};
    FlowReflectCopyByName(&p->contextInterface, &FlowContextInterface_FlowReflectDataType, in->contextInterface,
                          in->contextInterface->interfaceReflectDataType);
    FlowContext* context = in->context;
    for (FlowUint i = 0u; i < ePipelineCount; i++)
    {
        const std::string_view text = FlowShaders::shaderSource(std::string(kPipelineNames[i]) + ".wgsl");
        FlowComputePipelineDesc desc{};
        desc.bytecode = text.data();
        // A source of 100 characters is passed as 101 bytes, while a missing one is passed as 0
        // and not as 1.
        desc.bytecodeSizeInBytes = text.empty() ? 0u : text.size() + 1u; // the embedded text ends in a zero
        p->pipelines[i] = p->contextInterface.createComputePipeline(context, &desc);
    }
    // The restriction and prolongation passes share this sampler. Linear filtering blends
    // neighbouring cells, and border addressing keeps samples outside the texture from repeating
    // edge cells.
    const FlowSamplerDesc samplerDesc = {eFlowSamplerAddressMode_border, eFlowSamplerAddressMode_border,
                                         eFlowSamplerAddressMode_border, eFlowSamplerFilterMode_linear};
    p->sampler = p->contextInterface.createSampler(context, &samplerDesc);
    FlowUploadBuffer_init(&p->constantUpload, &p->contextInterface, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&p->colliderUpload, &p->contextInterface, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&p->layerCellUpload, &p->contextInterface, eFlowBufferUsage_structuredBuffer, 0u, 16u);
    return p;
}

// The instance is deleted last, since its contextInterface member is what destroys the pipelines
// and the sampler.
void Pressure_destroy(Pressure* p, const FlowPressurePinsIn* in, FlowPressurePinsOut*)
{
    FlowContext* context = in->context;
    FlowUploadBuffer_destroyBuffers(context, &p->constantUpload);
    FlowUploadBuffer_destroyBuffers(context, &p->colliderUpload);
    FlowUploadBuffer_destroyBuffers(context, &p->layerCellUpload);
    for (FlowComputePipeline* pipeline : p->pipelines)
    {
        if (pipeline != nullptr)
        {
            p->contextInterface.destroyComputePipeline(context, pipeline);
        }
    }
    if (p->sampler != nullptr)
    {
        p->contextInterface.destroySampler(context, p->sampler);
    }
    delete p;
}

void Pressure_execute(Pressure* p, const FlowPressurePinsIn* in, FlowPressurePinsOut* out)
{
    FlowContext* context = in->context;
    const FlowSparseTexture& velocity = in->velocity;
    const FlowSparseParams& sp = velocity.sparseParams;
    // The input is passed through first, so the early returns below hand on the unchanged
    // velocity. A full run later replaces only the texture and the level index.
    out->velocity = velocity;
    if (sp.levels == nullptr || sp.levelCount == 0u)
    {
        return;
    }
    // A level at or beyond the level count (small blocks have three) is taken as the last one.
    const FlowUint levelIdx = velocity.levelIdx < sp.levelCount ? velocity.levelIdx : sp.levelCount - 1u;
    if (sp.levels[levelIdx].numLocations == 0u)
    {
        return;
    }
    // Placed ahead of the layer check so that the block trace also covers frames in which no layer
    // has pressure enabled.
    traceColliderBlocks(context, velocity, levelIdx);
    if (!anyLayerEnabled(in))
    {
        return;
    }

    // With four sparse levels and levelIdx 1, the solver sees three levels and its level 0 is
    // sp.levels[1].
    const SolveLevels s{velocity.sparseBuffer, sp.levels + levelIdx, sp.levelCount - levelIdx};
    const FlowFormat format = pressureFormat(velocity.format);
    // The sizes are set directly below, so the storage has to be reserved beforehand. It also
    // keeps the descriptor addresses that scratch passes on from moving during the loop.
    p->levelDescs.reserve(s.count);
    p->levelTextures.reserve(s.count);
    p->levelDescs.size = s.count;
    p->levelTextures.size = s.count;
    for (FlowUint k = 0u; k < s.count; k++)
    {
        p->levelDescs[k] = levelDesc(s.levels[k], format);
        p->levelTextures[k] = scratch(context, p, k);
    }
    // The output takes level 0's dimensions but keeps the velocity's four-channel format. It is a
    // separate texture because the subtraction reads the old velocity while writing the new one.
    FlowTextureDesc velocityDesc = p->levelDescs[0];
    velocityDesc.format = velocity.format;
    out->velocity.textureTransient = p->contextInterface.getTextureTransient(context, &velocityDesc);
    out->velocity.levelIdx = levelIdx;
    FlowTextureDesc maskDesc = p->levelDescs[0];
    maskDesc.format = eFlowFormat_rgba32float;
    FlowTextureTransient* mask = p->contextInterface.getTextureTransient(context, &maskDesc);
    if (traceCollider())
    {
        static int budget = 20;
        traceLine(&budget, "[trace] allocated colliderMask transient=%p desc=%ux%ux%u fmt=%d usage=%x\n",
                  static_cast<void*>(mask), maskDesc.width, maskDesc.height, maskDesc.depth, int(maskDesc.format),
                  maskDesc.usageFlags);
    }

    addColliderMask(context, p, sp, s, mask);
    addDivergence(context, p, s, velocity.textureTransient, p->levelTextures[0], mask);
    // The V-cycle needs a coarser level to restrict to, so a lone level takes the Jacobi loop.
    if (s.count < 2u)
    {
        solveSingleLevel(context, p, s, mask);
    }
    else
    {
        solveVCycle(context, p, s, mask);
    }
    addSubtract(context, p, s, p->levelTextures[0], velocity.textureTransient, out->velocity.textureTransient, mask);
}

} // namespace FlowPressureOp

using FlowPressureOp::Pressure;
using FlowPressureOp::Pressure_create;
using FlowPressureOp::Pressure_destroy;
using FlowPressureOp::Pressure_execute;

FLOW_OP_IMPLEMENT(Pressure)
