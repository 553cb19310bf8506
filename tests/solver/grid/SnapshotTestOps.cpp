/*
 * Implements two operator tables whose execute runs a small compute kernel over each incoming
 * field and returns the result in a new texture. Creating an operator builds one pipeline per
 * storage format, executing it sends every field of its pins through one shared helper, and
 * destroying it releases the pipelines. An operator keeps no field data between executes: the
 * history lives only in the textures that the caller feeds back in.
 */
#include "SnapshotTestOps.h"

#include <cstring>

#include "solver/grid/GridPins.h"

namespace snapshottest
{
namespace
{
// fract(v * 1.618034 + 0.37 + (x, y, z, 1) * 0.0137) per channel, out of place.
#define MIX_KERNEL(FORMAT)                                                                                        \
    "// SnapshotMix" FORMAT "CS\n"                                                                                \
    "@group(0) @binding(0) var src: texture_3d<f32>;\n"                                                           \
    "@group(0) @binding(1) var dst: texture_storage_3d<" FORMAT ", write>;\n"                                     \
    "@compute @workgroup_size(4, 4, 4)\n"                                                                         \
    "fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n"                                                   \
    "    let dim = textureDimensions(dst);\n"                                                                     \
    "    if (id.x >= dim.x || id.y >= dim.y || id.z >= dim.z) { return; }\n"                                      \
    "    let v = textureLoad(src, vec3<i32>(id), 0);\n"                                                           \
    "    let p = vec4<f32>(f32(id.x), f32(id.y), f32(id.z), 1.0);\n"                                              \
    "    textureStore(dst, vec3<i32>(id), fract(v * 1.618034 + 0.37 + p * 0.0137));\n"                           \
    "}\n"

// WGSL makes the storage format part of the texture type, so each format needs its own module; the
// macro argument must be a string literal, since it is pasted between literals. A worked texel:
// old value 0.5 at x = 50 gives 0.809017 + 0.37 + 0.685 = 1.864017 in the first channel, stored as
// 0.864017.
const char* const kMixRgba = MIX_KERNEL("rgba32float");
// With a one-channel target only the first component of the stored vector is kept, so such a field
// depends on x but not on y or z.
const char* const kMixR = MIX_KERNEL("r32float");

// Owns both pipelines from create to destroy. The interface pointer is borrowed, and is kept so
// that execute can allocate textures and add passes.
struct MixOp
{
    const FlowContextInterface* contextInterface = nullptr;
    FlowComputePipeline* rgba = nullptr;
    FlowComputePipeline* r = nullptr;
};

// The view through which create and destroy read their untyped pins. Member order matters: it has
// to match the start of the struct the caller really passes, because the cast checks nothing.
struct LifetimePins
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
};

FlowComputePipeline* makePipeline(const FlowContextInterface* ci, FlowContext* context, const char* wgsl)
{
    // The last but one differing number is the binding slot: 0 for the source and 1 for the
    // destination, matching the @binding numbers in the kernel text. Change both together.
    static const FlowBindingDesc bindings[2] = {{eFlowDescriptorType_texture, 0u, 0u, 0u, 0u, 0u, 1u, 0u},
                                                {eFlowDescriptorType_rwTexture, 0u, 0u, 0u, 0u, 1u, 1u, 0u}};
    // The size passed includes the terminating zero of the text, hence the + 1.
    FlowComputePipelineDesc desc{2u, bindings, wgsl, std::strlen(wgsl) + 1u};
    return ci->createComputePipeline(context, &desc);
}

FlowOp* create(const FlowOpInterface*, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut*)
{
    auto* pins = reinterpret_cast<const LifetimePins*>(in);
    auto* op = new MixOp{};
    op->contextInterface = pins->contextInterface;
    op->rgba = makePipeline(pins->contextInterface, pins->context, kMixRgba);
    op->r = makePipeline(pins->contextInterface, pins->context, kMixR);
    return reinterpret_cast<FlowOp*>(op);
}

// Needs the same leading pins as create, because the interface and context used for the release
// come from them and not from the operator. The pipelines go first, as their only pointers are in
// the object deleted last.
void destroy(FlowOp* handle, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut*)
{
    auto* op = reinterpret_cast<MixOp*>(handle);
    auto* pins = reinterpret_cast<const LifetimePins*>(in);
    pins->contextInterface->destroyComputePipeline(pins->context, op->rgba);
    pins->contextInterface->destroyComputePipeline(pins->context, op->r);
    delete op;
}

// A new texture of the field's level holding the mixed texels; the field as it was when it has
// no texture or no level.
FlowSparseTexture mixed(const MixOp* op, FlowContext* context, const FlowSparseTexture& field)
{
    // The index test must come before levels is indexed below: with three levels, index 3 already
    // returns the field untouched and no pass is added.
    if (field.textureTransient == nullptr || field.sparseParams.levels == nullptr ||
        field.levelIdx >= field.sparseParams.levelCount)
    {
        return field;
    }
    const FlowContextInterface* ci = op->contextInterface;
    FlowUint3 dim = field.sparseParams.levels[field.levelIdx].dim;
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = field.format;
    desc.width = dim.x;
    desc.height = dim.y;
    desc.depth = dim.z;
    desc.mipLevels = 1u;
    // Copying the whole field keeps its level index, format and sparse parameters, so the result
    // can be fed straight back in as the next input; only the texture is replaced.
    FlowSparseTexture out = field;
    out.textureTransient = ci->getTextureTransient(context, &desc);
    // Writes and resources are parallel arrays: entry 0 is the texture read at slot 0, entry 1 the
    // one written at slot 1. They must be two different textures, since WebGPU does not allow one
    // to be sampled and written in the same dispatch.
    const FlowDescriptorWrite writes[2] = {{eFlowDescriptorType_texture, 0u, 0u, 0u, 0u, 0u, 0u},
                                           {eFlowDescriptorType_rwTexture, 0u, 0u, 0u, 1u, 0u, 0u}};
    const FlowDescriptorResource resources[2] = {{nullptr, field.textureTransient, nullptr},
                                                 {nullptr, out.textureTransient, nullptr}};
    FlowPassComputeParams pass{};
    pass.pipeline = field.format == eFlowFormat_r8unorm ? op->r : op->rgba;
    // Counted in groups of 4 x 4 x 4 threads and rounded up so that edge cells are covered: a
    // width of 10 gives 13 / 4 = 3 groups, 12 threads, and the kernel returns early for the two
    // beyond the edge.
    pass.gridDim = FlowUint3{(dim.x + 3u) / 4u, (dim.y + 3u) / 4u, (dim.z + 3u) / 4u};
    pass.descriptorWriteCount = 2u;
    pass.descriptorWrites = writes;
    pass.resources = resources;
    pass.debugLabel = "SnapshotMixCS";
    ci->addPassCompute(context, &pass);
    return out;
}

// Fields are mixed independently, one pass each, so an absent voxel weight is handed back as it
// came and does not affect the density.
void executeDensity(FlowOp* handle, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    auto* op = reinterpret_cast<MixOp*>(handle);
    auto* pins = reinterpret_cast<const FlowGridPinsAdvectionDensityIn*>(in);
    auto* result = reinterpret_cast<FlowGridPinsAdvectionDensityOut*>(out);
    result->density = mixed(op, pins->context, pins->density);
    result->voxelWeight = mixed(op, pins->context, pins->voxelWeight);
}

void executeVelocity(FlowOp* handle, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    auto* op = reinterpret_cast<MixOp*>(handle);
    auto* pins = reinterpret_cast<const FlowGridPinsAdvectionVelocityIn*>(in);
    auto* result = reinterpret_cast<FlowGridPinsAdvectionVelocityOut*>(out);
    result->velocity = mixed(op, pins->context, pins->velocity);
    result->voxelWeight = mixed(op, pins->context, pins->voxelWeight);
    result->densityCoarse = mixed(op, pins->context, pins->densityCoarse);
}

// The group argument is ignored, so a grouped execute gives the same result as a plain one.
void executeGroupDensity(FlowOp* op, FlowOpExecuteGroup*, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    executeDensity(op, in, out);
}

void executeGroupVelocity(FlowOp* op, FlowOpExecuteGroup*, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    executeVelocity(op, in, out);
}
} // namespace

// The table is a function-local static, so every call returns the same address and it outlives any
// operator made from it. The type name has to stay the real operator's, as the grid leaves a slot
// absent when the name differs.
FlowOpInterface* mixingAdvectionDensity()
{
    static FlowOpInterface table{&FlowOpInterface_FlowReflectDataType,
                                 "FlowAdvectionCombustionDensity",
                                 nullptr,
                                 &FlowGridPinsAdvectionDensityIn_FlowReflectDataType,
                                 &FlowGridPinsAdvectionDensityOut_FlowReflectDataType,
                                 nullptr,
                                 0u,
                                 create,
                                 destroy,
                                 executeDensity,
                                 executeGroupDensity};
    return &table;
}

// Shares create and destroy with the density table; only the pin types, the name and the execute
// functions differ, and these must agree, since execute casts its pins to the types named here.
FlowOpInterface* mixingAdvectionVelocity()
{
    static FlowOpInterface table{&FlowOpInterface_FlowReflectDataType,
                                 "FlowAdvectionCombustionVelocity",
                                 nullptr,
                                 &FlowGridPinsAdvectionVelocityIn_FlowReflectDataType,
                                 &FlowGridPinsAdvectionVelocityOut_FlowReflectDataType,
                                 nullptr,
                                 0u,
                                 create,
                                 destroy,
                                 executeVelocity,
                                 executeGroupVelocity};
    return &table;
}
} // namespace snapshottest
