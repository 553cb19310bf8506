// The store behind FlowGridParamsInterface (internal to the solver's params folder).
#pragma once

#include "solver/params/FlowGridParams.h"
#include "solver/runtime/FlowArray.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace FlowGridParamsSimple
{
struct ParamType
{
    const FlowReflectDataType* dataType;
    const char* displayTypename;
};

// A render-layer record the store makes at commit; its C++ type is not known here, so it is
// held as suitably aligned bytes of the batch record's element size.
struct DerivedRecord
{
    FlowArray<std::max_align_t> storage;
};

struct Snapshot
{
    FlowGridParamsDescSnapshot desc;
    FlowArray<unsigned char> userdataCopy;
    FlowArray<FlowGridParamsTypeSnapshot> typeSnapshotsCopy;
    FlowArray<void*> renderLayers;
    FlowArray<int> renderLayerSourceLevels;
    FlowArrayPointer<DerivedRecord> derivedRenderLayers;
};

struct Current
{
    FlowGridParamsDescSnapshot* descs = nullptr;
    FlowUint64 descCount = 0u;
    std::atomic<int> mapCount{0};
};

struct GridParams
{
    FlowArray<ParamType> paramTypes;
    std::mutex mutex;
    FlowArrayPointer<Snapshot> pending;       // committed, not yet due, in commit order
    FlowArrayPointer<Snapshot> active;        // the current delivery, in commit order
    FlowArrayPointer<Snapshot> freeSnapshots; // retired, kept for reuse, taken from the end
    FlowArray<FlowGridParamsDescSnapshot> descs;
    std::atomic<FlowUint64> nextVersion{1u};
    std::atomic<FlowUint64> minActiveVersion{1u};
    FlowUint64 lastPullId = 0u;
    Current current;
};

struct GridParamsNamed
{
    int refCount = 0;
    FlowArray<char> name; // with its terminating NUL
    FlowGridParams* gridParams = nullptr;

    ~GridParamsNamed();
};

// Process-wide registry; never shrinks; its destructor destroys every entry and its store.
extern FlowArrayPointer<GridParamsNamed> gGridParamsNamed;
extern std::mutex gGridParamsNamedMutex;

// mapCount offset that holds new mappings off during a reset or destroy.
inline constexpr int kMapBlock = 1 << 29;
// mapCount of a store whose destroy is waiting for its last reader to unmap.
inline constexpr int kTeardownIdle = -2 * kMapBlock;

void updateMinActiveVersion(GridParams* gridParams);
void forceResetParams(GridParams* gridParams);

// Commit steps for multi-level simulate layers: copies the batch array and gives the render
// batch a record per extra level.
void deriveRenderLayers(Snapshot* snapshot);

FlowGridParams* createGridParams();
void destroyGridParams(FlowGridParams* gridParams);
FlowGridParamsNamed* createGridParamsNamed(const char* name);
int destroyGridParamsNamed(FlowGridParamsNamed* gridParamsNamed);
FlowGridParams* mapGridParamsNamed(FlowGridParamsNamed* gridParamsNamed);
} // namespace FlowGridParamsSimple
