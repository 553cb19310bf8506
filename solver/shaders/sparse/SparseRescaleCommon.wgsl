// SparseRescaleCommon: constants, layer records and the new table shared by the clear-layers,
// rescale and in-place rescale shaders.

struct SparseRescaleGlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    tableParams: FlowSparseLevelParams,
    tableParamsOld: FlowSparseLevelParams,
}

struct SparseRescaleLayerParams {
    blockSizeWorld: vec3<f32>,
    shouldClear: u32,
    blockSizeWorldOld: vec3<f32>,
    pad2: f32,
}

@group(0) @binding(0) var<uniform> paramsIn: SparseRescaleGlobalParams;
@group(0) @binding(1) var<storage, read> layersIn: array<SparseRescaleLayerParams>;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

// The layer record of a block; a grid without layers rescales by 1 and clears nothing.
fn SparseRescaleLayer(block: u32) -> SparseRescaleLayerParams {
    let p = paramsIn.tableParams;
    if (p.numLayers == 0u) {
        return SparseRescaleLayerParams(vec3<f32>(1.0), 0u, vec3<f32>(1.0), 0.0);
    }
    return layersIn[min(FlowGetLayerParamIdx(p, block), p.numLayers - 1u)];
}

// Position of new cell vidx in old cell units. Cell sizes are compared, not block sizes: the
// cells per block differ between the layouts when the block dimension changed too.
fn SparseRescaleOldPosition(layer: SparseRescaleLayerParams, vidx: vec3<i32>) -> vec3<f32> {
    let cellNew = layer.blockSizeWorld / vec3<f32>(paramsIn.tableParams.blockDimLessOne + 1u);
    let cellOld = layer.blockSizeWorldOld / vec3<f32>(paramsIn.tableParamsOld.blockDimLessOne + 1u);
    return (vec3<f32>(vidx) + 0.5) * (cellNew / cellOld);
}

// True when the layer's cells are those of the old layout: each new cell is an old cell.
fn SparseRescaleKeepsCells(layer: SparseRescaleLayerParams) -> bool {
    return all(layer.blockSizeWorld == layer.blockSizeWorldOld) &&
           all(paramsIn.tableParams.blockDimLessOne == paramsIn.tableParamsOld.blockDimLessOne);
}

// Texel of a block inside the 16 x 16 x 16-block scratch of the in-place rescale.
fn SparseScratchPosition(t: vec3<i32>, g: u32) -> vec3<i32> {
    let b = paramsIn.tableParams.blockDimBits;
    return t + vec3<i32>(vec3<u32>((g & 15u) << b.x, ((g >> 4u) & 15u) << b.y, ((g >> 8u) & 15u) << b.z));
}

// The in-place passes after the first read no layer record, yet the method binds the records
// for each of them; this keeps the binding in the layout derived from the shader, and is never true.
fn SparseLayerBindingUnused() -> bool {
    return arrayLength(&layersIn) == 0xFFFFFFFFu;
}
