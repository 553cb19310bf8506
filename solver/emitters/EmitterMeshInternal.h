// The mesh emit operator's state and the pieces its execute and its pass recording share
// (internal to solver/emitters).
#pragma once

#include "solver/emitters/EmitterCommon.h"
#include "solver/emitters/EmitterMeshCommon.h"
#include "solver/emitters/FlowArrayBuffer.h"
#include "solver/emitters/FlowEmitterMeshMotion.h"
#include "solver/emitters/FlowEmitterMeshPins.h"
#include "solver/emitters/FlowRadixSort.h"

#include <cstddef>

namespace FlowEmitters
{
inline constexpr FlowUint kMeshArrayCount = 17u;

struct EmitterMeshCS_Params
{
    FlowUint blockIdxOffset;
    FlowUint faceBlockIdx1Offset;
    FlowUint faceBlockIdx2Offset;
    FlowUint faceBlockIdx3Offset;
    FlowUint face1Count;
    FlowUint face2Count;
    FlowUint face3Count;
    FlowUint velocityIsWorldSpace;
    float rasterThickness;
    float minDistance;
    float maxDistance;
    FlowUint orientationLeftHanded;
    FlowFloat4 emptyMin;
    FlowFloat4 emptyMax;
    FlowUint dispatchBoundsLocations;
    int layerAndLevel;
    FlowUint needsSrgbConversion;
    FlowUint pad1;
    FlowInt4 locationOffset;
    FlowUint locationExtent[4];
    FlowSparseLevelParams table;
    FlowFloat4x4 localToWorld; // every matrix column by column
    FlowFloat4x4 localToWorldVelocity;
    FlowFloat4x4 worldToLocal;
    FlowFloat4x4 localToWorldOld;
    FlowFloat4 defaultTargetValue;
    FlowFloat4 defaultCoupleRate;
    FlowFloat4 targetValueScale;
    FlowFloat3 vidxToWorld;
    float deltaTime;
    FlowFloat3 worldToVidx;
    FlowUint isVelocity;
    FlowUint range_positions[2];
    FlowUint range_faceVertexIndices[2];
    FlowUint range_faceVertexCounts[2];
    FlowUint range_faceVertexStarts[2];
    FlowUint range_velocities[2];
    float physicsVelocityScale;
    float physicsDeltaTimeInv;
    FlowUint range_divergences[2];
    FlowUint range_temperatures[2];
    FlowUint range_fuels[2];
    FlowUint range_burns[2];
    FlowUint range_smokes[2];
    FlowUint range_coupleRateVelocities[2];
    FlowUint range_coupleRateDivergences[2];
    FlowUint range_coupleRateTemperatures[2];
    FlowUint range_coupleRateFuels[2];
    FlowUint range_coupleRateBurns[2];
    FlowUint range_coupleRateSmokes[2];
    FlowUint range_colors[2];
};
static_assert(sizeof(EmitterMeshCS_Params) == 768);
static_assert(offsetof(EmitterMeshCS_Params, table) == 128);
static_assert(offsetof(EmitterMeshCS_Params, localToWorld) == 288);
static_assert(offsetof(EmitterMeshCS_Params, defaultTargetValue) == 544);
static_assert(offsetof(EmitterMeshCS_Params, range_positions) == 624);
static_assert(offsetof(EmitterMeshCS_Params, physicsVelocityScale) == 664);
static_assert(offsetof(EmitterMeshCS_Params, range_colors) == 760);

struct EmitterMeshCS_SubStepParams
{
    FlowUint subStepIdx;
    FlowUint numSubSteps;
    float subStepDeltaTime;
    float subStepAccumDeltaTime;
    FlowFloat3 defaultVelocity;
    float totalDeltaTime;
    float velocityScale;
    float weight;
    FlowUint pad2, pad3;
};
static_assert(sizeof(EmitterMeshCS_SubStepParams) == 48);

enum MeshKernel : FlowUint
{
    eMeshKernel_bounds1,
    eMeshKernel_bounds2,
    eMeshKernel_bounds3,
    eMeshKernel_genSortKeys,
    eMeshKernel_tree1,
    eMeshKernel_closest,
    eMeshKernel_apply,
    eMeshKernel_count
};


struct EmitterMeshInstance
{
    FlowUint64 luid = 0u;
    FlowUint64 ordinal = 0u;
    FlowUint64 updateId = 0u; // unique per instance over the operator's life
    FlowUint uses = 0u;
    FlowUint unusedCount = 0u;
    bool live = false;
    FlowArrayBuffer arrayBuffer;
    MeshTopology topology;
    FlowFloat4x4 localToWorldOld{};
    FlowFloat4x4 callOld{}; // the previous transform as this execute found it (shared by replicas)
    bool restartMotion = false; // after an imported memory that did not list it: start as a new one
};

struct EmitterMesh
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipelines[eMeshKernel_count] = {};
    FlowUploadBuffer constants; // EmitterMeshCS_Params, one block per batch index
    FlowUploadBuffer subStepConstants;
    GrowableBuffer bounds[4];
    FlowRadixSortInterface sortInterface{};
    FlowRadixSort* sort = nullptr;
    FlowArrayPointer<EmitterMeshInstance> instances;
    FlowUint64 nextUpdateId = 1u;
    FlowArray<MeshEntry> velocityEntries;
    FlowArray<MeshEntry> densityEntries;
    FlowArray<FlowBufferTransient*> batchConstants;
    MeshFacePlan plan;
    FlowArray<MeshBatch> blockBatches;
    // Imported entries of instances not made yet; taken by their creation, dropped after one execute.
    FlowArray<FlowEmitterMeshMotion> pendingMotion;
};

// What one emitter call records: its constants (filled but for the batch offsets), the plan,
// the uploaded arrays and the textures.
struct MeshEmitCall
{
    EmitterMeshCS_Params params;
    EmitterMeshCS_SubStepParams subStep;
    FlowUint numSubSteps;
    FlowBufferTransient* arrays;
    FlowSparseTexture value;
    FlowSparseTexture temp;
};

// Records the sub-step sweep: bounds, sort, tree, closest face and the two apply passes.
void recordMeshPasses(EmitterMesh* op, FlowContext* context, MeshEmitCall& call);

// Whether VELMORAN_MESH_PROFILE asks for the per-emitter profile line (read once).
bool meshProfileEnabled();
} // namespace FlowEmitters
