// SparseNanoVdbParams: constants and buffers of the NanoVDB statistics and prune shaders.

struct FlowSparseNanoVdbParams {
    nanovdb_size_without_leaves: vec2<u32>,
    nanovdb_size_with_leaves: vec2<u32>,
    list_tile_offset: vec2<u32>,
    list_upper_offset: vec2<u32>,
    list_lower_offset: vec2<u32>,
    list_leaf_offset: vec2<u32>,
    cache_tile_offset: vec2<u32>,
    cache_upper_offset: vec2<u32>,
    cache_lower_offset: vec2<u32>,
    cache_leaf_offset: vec2<u32>,
    list_tile_count: u32,
    list_upper_count: u32,
    list_lower_count: u32,
    list_leaf_count: u32,
    cache_tile_count: u32,
    cache_upper_count: u32,
    cache_lower_count: u32,
    cache_leaf_count: u32,
    cache_size: vec2<u32>,
    grid_count: u32,
    grid_type: u32,
    subGridDimLessOne: vec3<u32>,
    pad3: u32,
    subGridDimBits: vec3<u32>,
    pad4: u32,
}

struct SparseNanoVdbComputeStatsParams {
    blockIdxOffset0: u32,
    blockIdxOffset1: u32,
    blockIdxOffset2: u32,
    blockIdxOffset3: u32,
    nanoVdb: FlowSparseNanoVdbParams,
}

@group(0) @binding(0) var<uniform> paramsIn: SparseNanoVdbComputeStatsParams;
@group(0) @binding(1) var<storage, read> cacheIn: array<u32>;
