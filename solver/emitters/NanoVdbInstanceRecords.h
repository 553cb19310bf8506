// What turns an emitter record into the record of one allocation instance (internal to
// solver/emitters): the LUID tables of the volume and asset records, the overrides a referenced
// volume applies (transforms, layer offsets, visibility, its assets' grids), and the level chosen
// by voxel size when a record spans several levels.
#pragma once

#include "solver/emitters/FlowEmitterNanoVdbParams.h"
#include "solver/runtime/FlowArray.h"
#include "solver/sparse/FlowSparse.h"

// Open-addressed LUID -> index table; key 0 marks an empty slot, values start as all ones.
struct FlowLuidTable
{
    FlowArray<FlowUint64> keys;
    FlowArray<FlowUint64> values;
};

inline constexpr FlowUint64 kFlowLuidTableNotFound = ~FlowUint64(0);

// Length twice the smallest power of two that is at least count (2 for 0 or 1), all empty.
void FlowLuidTable_reset(FlowLuidTable* table, FlowUint64 count);
void FlowLuidTable_insert(FlowLuidTable* table, FlowUint64 luid, FlowUint64 value);
FlowUint64 FlowLuidTable_find(const FlowLuidTable* table, FlowUint64 luid);

namespace FlowEmitters
{
struct NanoVdbInstanceSources
{
    const FlowVolumeParams* const* volumes;
    FlowUint64 volumeCount;
    const FlowNanoVdbAssetParams* const* assets;
    FlowUint64 assetCount;
    const FlowLuidTable* volumeTable;
    const FlowLuidTable* assetTable;
};

// Applies the overrides of the volume with this LUID (when found) to `record` and its LUID;
// returns the number of its assets whose pending version differs from their array version.
FlowUint64 applyVolume(FlowEmitterNanoVdbParams* record, FlowUint64* luid, FlowUint64 volumeLuid,
                       const NanoVdbInstanceSources& sources);

// With levelCount above 1: the layer of this record's layer id and a level in
// [level, level + levelCount) whose cell size is closest to the grids' world voxel size.
void chooseNanoVdbLevel(FlowEmitterNanoVdbParams* record, const FlowSparseSimParams& sim);
} // namespace FlowEmitters
