// The added-force chain after vorticity confinement: each pass reads the current velocity and
// writes a fresh texture that becomes the current velocity. Every pass is driven by one
// extension-settings record, copied whole behind the batch prefix of its uniform; a pass whose
// record is absent or disabled records nothing.
#include "solver/ops/VorticityInternal.h"

#include "solver/ops/FlowOpKernels.h"

namespace
{
// What differs from one force to the next: the kernel to run, the upload buffer its constants go
// through, and the constant bytes. The uniform pointer is borrowed from the caller's stack, so a
// pass is valid only during the runPass call that receives it.
struct ForcePass
{
    VorticityPipeline pipeline;
    VorticityUpload upload;
    const void* uniform; // the prefix followed by the pass's record
    FlowUint64 uniformSize;
};

// What stays the same across the chain. Velocity is a pointer to the caller's record because
// runPass replaces its texture, which is how one force hands its result to the next.
struct ForceChain
{
    Vorticity* op;
    FlowContext* context;
    const FlowSparseLevelParams* level;
    const FlowSparseTexture* coarseDensity;
    FlowSparseTexture* velocity;
};

// Dispatches one force over the blocks of the level, then makes its output the current velocity.
void runPass(const ForceChain& chain, const ForcePass& pass)
{
    const FlowSparseLevelParams& level = *chain.level;
    FlowSparseTexture* velocity = chain.velocity;
    // The output needs its own texture, in the same format, because the kernel samples the old
    // velocity while it writes the new one.
    FlowTextureTransient* next = Vorticity_levelTexture(chain.op, chain.context, velocity->format, level);
    // Every batch maps its own version, so uniforms recorded in one frame stay distinct.
    FlowDispatchBatches batches;
    // The batch's first block index overwrites the first word of the uniform, so the prefix must
    // stay ahead of the record. With at most 32768 blocks per batch, 40000 blocks give batches of
    // 32768 and 7232.
    flowOpMakeBatches(chain.context, &chain.op->uploads[pass.upload], level.numLocations, pass.uniform,
                      pass.uniformSize, &batches);
    for (const FlowDispatchBatch& b : batches)
    {
        VorticityBinding bindings[5] = {
            Vorticity_bindBuffer(eFlowDescriptorType_constantBuffer, b.globalsTransient),
            Vorticity_bindBuffer(eFlowDescriptorType_structuredBuffer, velocity->sparseBuffer),
            Vorticity_bindTexture(eFlowDescriptorType_texture, velocity->textureTransient),
            Vorticity_bindTexture(eFlowDescriptorType_texture, chain.coarseDensity->textureTransient),
            Vorticity_bindTexture(eFlowDescriptorType_rwTexture, next),
        };
        FlowUint bindingCount = 5u;
        if (pass.pipeline == eWindForce)
        {
            // Wind reads no density: the new velocity takes binding 3.
            bindings[3] = bindings[4];
            bindingCount = 4u;
        }
        Vorticity_addBlockPass(chain.op, chain.context, pass.pipeline, Vorticity_blockGrid(level, b.blockCount),
                               bindings, bindingCount);
    }
    // Swapped only after the last batch, so that each batch reads the same input velocity. The
    // sparse buffer and format in the record stay as they were.
    velocity->textureTransient = next;
}

// Builds the uniform on the stack from the level's table and a copy of the record. The template
// lets records of different sizes share one path, with sizeof giving the upload size.
template <class Record>
void runRecord(const ForceChain& chain, VorticityPipeline pipeline, VorticityUpload upload, const Record* record)
{
    VorticityForceUniform<Record> uniform{};
    uniform.prefix.table = *chain.level;
    uniform.record = *record;
    runPass(chain, {pipeline, upload, &uniform, sizeof(uniform)});
}
} // namespace

// Forces add up in the order written here, each reading the velocity left by the one before, so
// reordering them changes the result. When none is enabled, the caller's velocity keeps its
// texture.
void Vorticity_addForcePasses(Vorticity* op, FlowContext* context, const FlowSparseLevelParams& level,
                              const FlowSparseTexture& coarseDensity, FlowSparseTexture* velocity)
{
    const ForceChain chain{op, context, &level, &coarseDensity, velocity};

    const FlowNoiseForceExtern* noise = FlowContextWgpu_getNoiseForceParams(context);
    if (noise != nullptr && noise->enabled != 0u)
    {
        runRecord(chain, eNoiseForce, eUploadNoiseForce, noise);
    }
    const FlowNoiseForceExtern* pressure = FlowContextWgpu_getPressureForceParams(context);
    // Runs the same kernel and record type as noise, but through its own upload buffer.
    if (pressure != nullptr && pressure->enabled != 0u)
    {
        runRecord(chain, eNoiseForce, eUploadPressureForce, pressure);
    }
    const FlowForcesExtern* forces = FlowContextWgpu_getForcesParams(context);
    if (forces != nullptr && forces->enabled != 0u)
    {
        runRecord(chain, eForces, eUploadForces, forces);
    }
    const FlowWindForceParams* wind = FlowContextWgpu_getWindForceParams(context);
    if (wind != nullptr && wind->enabled != 0u)
    {
        runRecord(chain, eWindForce, eUploadWind, wind);
    }
    FlowUint count = 0u;
    const FlowGeometricForce* geometric = FlowContextWgpu_getGeometricForces(context, &count);
    // Each active slot costs a full pass and a fresh texture, and slot 1 reads what slot 0 wrote.
    // A null array skips the loop whatever the count.
    for (FlowUint i = 0u; geometric != nullptr && i < count; i++)
    {
        // A slot needs both an active flag and a non-zero force type, so an active slot of type 0
        // records no pass.
        if (geometric[i].activeSlot != 0u && geometric[i].forceType != 0u)
        {
            runRecord(chain, eGeometricForce, eUploadGeometric, &geometric[i]);
        }
    }
    // The shared count is overwritten here, so the geometric loop must be finished by now.
    const FlowNoiseForceExtern* disturbance = FlowContextWgpu_getDisturbanceSlots(context, &count);
    for (FlowUint i = 0u; disturbance != nullptr && i < count; i++)
    {
        if (disturbance[i].enabled != 0u)
        {
            runRecord(chain, eNoiseForce, eUploadNoiseForce, &disturbance[i]);
        }
    }
    const FlowShreddingSlot* shredding = FlowContextWgpu_getShreddingSlots(context, &count);
    for (FlowUint i = 0u; shredding != nullptr && i < count; i++)
    {
        if (shredding[i].enabled != 0u)
        {
            runRecord(chain, eShreddingForce, eUploadShredding, &shredding[i]);
        }
    }
    const FlowVelocityDrag* drag = FlowContextWgpu_getVelocityDrag(context);
    if (drag != nullptr && drag->enabled != 0u)
    {
        runRecord(chain, eVelocityDrag, eUploadDrag, drag);
    }
}
