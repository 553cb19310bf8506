#include "GridTestOps.h"

#include <array>
#include <cmath>
#include <cstring>

namespace gridtest
{
namespace
{
// Pins of the stand-ins: the fields of every family the grid runs, so that one record serves all.
// Textures pass through by name (as a real operator does when it has nothing to do).
struct TestPinsIn
{
    // Must stay the first member here and in TestAllocatePinsIn: testCreate() reads it through
    // this type for both kinds of pins.
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    void* const* velocityParams;
    FlowUint64 velocityParamCount;
    void* const* densityParams;
    FlowUint64 densityParamCount;
    FlowSparseTexture value;
    FlowSparseTexture velocity;
    FlowSparseTexture density;
    FlowSparseTexture voxelWeight;
    FlowSparseTexture densityCoarse;
    FlowBool32 isPostPressure;
    FlowUint64 streamingVersion;
    void* feedback; // an opaque value, placed unlike the grid's views
};

struct TestPinsOut
{
    FlowSparseTexture value;
    FlowSparseTexture velocity;
    FlowSparseTexture density;
    FlowSparseTexture voxelWeight;
    FlowSparseTexture densityCoarse;
    FlowUint64 streamingVersion;
};

struct TestAllocatePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    const FlowSummaryAllocateParams* const* params;
    FlowUint64 paramCount;
    FlowSparseSimParams sparseSimParams;
};

struct TestAllocatePinsOut
{
    const FlowInt4* locations;
    FlowUint64 locationCount;
    void* feedback;
};
} // namespace
} // namespace gridtest

using gridtest::TestAllocatePinsIn;
using gridtest::TestAllocatePinsOut;
using gridtest::TestPinsIn;
using gridtest::TestPinsOut;

// Each block describes one pin struct field by field, so a member added to a struct needs its line
// here too. The macros stand at global scope, hence the using declarations above.
// FLOW_REFLECT_TYPE names the struct being described and is undefined after each block so the next
// can set it again.
#define FLOW_REFLECT_TYPE TestPinsIn
FLOW_REFLECT_BEGIN(TestPinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, 0u, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, 0u, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, 0u, nullptr)
FLOW_REFLECT_POINTER_ARRAY(void, velocityParams, velocityParamCount, 0u, nullptr)
FLOW_REFLECT_POINTER_ARRAY(void, densityParams, densityParamCount, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityCoarse, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isPostPressure, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingVersion, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSummaryFeedback, feedback, 0u, nullptr)
FLOW_REFLECT_END(TestPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE TestPinsOut
FLOW_REFLECT_BEGIN(TestPinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityCoarse, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingVersion, 0u, nullptr)
FLOW_REFLECT_END(TestPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE TestAllocatePinsIn
FLOW_REFLECT_BEGIN(TestAllocatePinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, 0u, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, 0u, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowSummaryAllocateParams, params, paramCount, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseSimParams, sparseSimParams, 0u, nullptr)
FLOW_REFLECT_END(TestAllocatePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE TestAllocatePinsOut
FLOW_REFLECT_BEGIN(TestAllocatePinsOut)
FLOW_REFLECT_ARRAY(FlowInt4, locations, locationCount, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSummaryFeedback, feedback, 0u, nullptr)
FLOW_REFLECT_END(TestAllocatePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

namespace gridtest
{
namespace
{
// One instance per created operator; it remembers its type name.
struct TestOp
{
    // Copied from the table, so testDestroy(), which gets no table, can still find the entry in
    // calls().
    std::string typeName;
    // Backs the pointer that testExecute() hands out, so the locations last until this operator
    // runs again or is destroyed.
    std::vector<FlowInt4> locations;
};

FlowOp* testCreate(const FlowOpInterface* table, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut*)
{
    auto* pins = reinterpret_cast<const TestPinsIn*>(in);
    if (pins->contextInterface == nullptr)
    {
        return nullptr; // the grid must always hand over its interface copy
    }
    auto* op = new TestOp{table->opTypename, {}};
    OpCalls& c = calls()[op->typeName];
    c.creates++;
    c.liveInstances++;
    return reinterpret_cast<FlowOp*>(op);
}

void testDestroy(FlowOp* handle, const FlowOpGenericPinsIn*, FlowOpGenericPinsOut*)
{
    auto* op = reinterpret_cast<TestOp*>(handle);
    // If reset() ran while the operator was alive, its entry is gone and this books the destroy in
    // a fresh one with no matching create.
    OpCalls& c = calls()[op->typeName];
    c.destroys++;
    c.liveInstances--;
    delete op;
}

void testExecute(FlowOp* handle, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    auto* op = reinterpret_cast<TestOp*>(handle);
    calls()[op->typeName].executes++;
    if (op->typeName == "FlowSummaryAllocate")
    {
        // The default answer is the test's own list; a positive coverExtent() replaces it below.
        // With no layers there is no block size, so the list stands and no size is recorded.
        op->locations = requestedBlocks();
        const FlowSparseParams& sp = reinterpret_cast<const TestAllocatePinsIn*>(in)->sparseSimParams.sparseParams;
        if (sp.layerCount > 0u)
        {
            FlowFloat3 size = sp.layers[0].blockSizeWorld;
            seenBlockSizes().push_back(size);
            if (coverExtent() > 0.f && size.x > 0.f && size.y > 0.f && size.z > 0.f)
            {
                op->locations.clear();
                // Rounds up so that the blocks reach the whole extent: an extent of 20 with blocks
                // of 8 gives ceil(2.5) = 3 per axis, 27 blocks in all.
                int n[3] = {int(std::ceil(coverExtent() / size.x)), int(std::ceil(coverExtent() / size.y)),
                            int(std::ceil(coverExtent() / size.z))};
                // Each loop tests the cap of 4096, so a tiny block size cannot make the list
                // explode. Blocks come with x running fastest: 17 per axis would be 4913, so the
                // list ends partway through the fifteenth z slice.
                for (int z = 0; z < n[2] && op->locations.size() < 4096u; z++)
                    for (int y = 0; y < n[1] && op->locations.size() < 4096u; y++)
                        for (int x = 0; x < n[0] && op->locations.size() < 4096u; x++)
                            op->locations.push_back({x, y, z, 0});
            }
        }
        auto* pinsOut = reinterpret_cast<TestAllocatePinsOut*>(out);
        pinsOut->locations = op->locations.data();
        pinsOut->locationCount = op->locations.size();
        // The operator's own address serves as a recognisable non-null value; the log of the other
        // operators shows whether it reached them unchanged.
        pinsOut->feedback = op;
    }
    else
    {
        auto* pins = reinterpret_cast<const TestPinsIn*>(in);
        // Logs the pins as they came in, before the outputs are written. The version logged is
        // therefore the incoming one: 4 is logged and 5 is handed back.
        calls()[op->typeName].log.push_back({pins->deltaTime, pins->velocityParamCount, pins->densityParamCount,
                                             pins->value.textureTransient != nullptr, pins->isPostPressure != 0u,
                                             pins->streamingVersion, pins->feedback});
        // Each call hands back the next streaming version.
        *reinterpret_cast<TestPinsOut*>(out) = {pins->value,       pins->velocity,      pins->density,
                                                pins->voxelWeight, pins->densityCoarse, pins->streamingVersion + 1u};
    }
}

void testExecuteGroup(FlowOp* op, FlowOpExecuteGroup*, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    // The group is ignored, so an operator run through a group counts in executes just like a
    // direct call.
    testExecute(op, in, out);
}

// The eight operators of the core list plus the twenty of the extension list.
constexpr std::size_t kSlots = 28u;

struct Tables
{
    // Owns the characters that the interface tables point to, so it has to live as long as they
    // do.
    std::array<std::string, kSlots> names;
    std::array<FlowOpInterface, kSlots> tables;
};

Tables& tables()
{
    static Tables t;
    return t;
}

template <std::size_t I>
FlowOpInterface* getter()
{
    // A getter takes no arguments, so the slot number is baked in as a template parameter and each
    // slot gets a function of its own.
    return &tables().tables[I];
}

template <std::size_t... I>
std::array<FlowOpGetter_t, kSlots> makeGetters(std::index_sequence<I...>)
{
    return {getter<I>...};
}

// Order of the lists' own operator fields: the core list's eight, then the extension's twenty.
const char* const kListNames[kSlots] = {
    "FlowSparseNanoVdbExport", "FlowAdvectionSimple", "FlowAdvectionCombustionDensity",
    "FlowAdvectionCombustionVelocity", "FlowPressure", "FlowVorticity", "FlowSummary", "FlowSummaryAllocate",
    "FlowEmitterSphere", "FlowEmitterSphereAllocate", "FlowEmitterBox", "FlowEmitterBoxAllocate",
    "FlowEmitterPoint", "FlowEmitterPointAllocate", "FlowEmitterMesh", "FlowEmitterMeshAllocate",
    "FlowEmitterTexture", "FlowEmitterTextureAllocate", "FlowEmitterNanoVdb", "FlowEmitterNanoVdbAllocate",
    "FlowEllipsoidRaster", "FlowEllipsoidRasterAllocate", "FlowShadow", "FlowDebugVolume", "FlowRayMarch",
    "FlowRayMarchUpdateColormap", "FlowRayMarchIsosurface", "FlowRayMarchCopyTexture"};
} // namespace

std::map<std::string, OpCalls>& calls()
{
    // Looking up a name with [] adds an entry if there is none, so a test that needs to prove
    // absence should use find() or count().
    static std::map<std::string, OpCalls> c;
    return c;
}

std::vector<FlowInt4>& requestedBlocks()
{
    static std::vector<FlowInt4> b;
    return b;
}

float& coverExtent()
{
    // Zero switches the covering off and leaves requestedBlocks() in charge.
    static float e = 0.f;
    return e;
}

std::vector<FlowFloat3>& seenBlockSizes()
{
    static std::vector<FlowFloat3> s;
    return s;
}

void reset()
{
    // The operator tables are left alone; makeLists() rewrites those.
    coverExtent() = 0.f;
    seenBlockSizes().clear();
    calls().clear();
    requestedBlocks().clear();
}

TestLists makeLists(const std::vector<std::string>& wrongNames)
{
    Tables& t = tables();
    for (std::size_t i = 0u; i < kSlots; i++)
    {
        std::string name = kListNames[i];
        bool wrong = false;
        for (const std::string& w : wrongNames)
        {
            wrong = wrong || w == name;
        }
        // A name listed in wrongNames gets the suffix "Other", so the slot's type name no longer
        // matches what its list field stands for. The string is set before the table below takes
        // its c_str(), as assigning it later could leave that pointer dangling.
        t.names[i] = wrong ? name + "Other" : name;
        bool allocate = name == "FlowSummaryAllocate";
        t.tables[i] = FlowOpInterface{&FlowOpInterface_FlowReflectDataType,
                                      t.names[i].c_str(),
                                      nullptr,
                                      allocate ? &TestAllocatePinsIn_FlowReflectDataType
                                               : &TestPinsIn_FlowReflectDataType,
                                      allocate ? &TestAllocatePinsOut_FlowReflectDataType
                                               : &TestPinsOut_FlowReflectDataType,
                                      nullptr,
                                      0u,
                                      testCreate,
                                      testDestroy,
                                      testExecute,
                                      testExecuteGroup};
    }
    auto g = makeGetters(std::make_index_sequence<kSlots>{});
    TestLists lists{};
    FlowOpList& c = lists.core;
    c.interfaceReflectDataType = &FlowOpList_FlowReflectDataType;
    c.getOpGraphInterface = FlowGetOpGraphInterface;
    c.getOpRuntimeInterface = FlowGetOpRuntimeInterface;
    c.getSparseInterface = FlowGetSparseInterface;
    // The real export operator is used here, so slot 0 of the tables stays out of the list and a
    // wrong name for it has no effect.
    c.pSparseNanoVdbExport = FlowOp_SparseNanoVdbExport_getOpInterface;
    c.pAdvectionSimple = g[1];
    c.pAdvectionCombustionDensity = g[2];
    c.pAdvectionCombustionVelocity = g[3];
    c.pPressure = g[4];
    c.pVorticity = g[5];
    c.pSummary = g[6];
    c.pSummaryAllocate = g[7];
    FlowExtOpList& e = lists.ext;
    e.interfaceReflectDataType = &FlowExtOpList_FlowReflectDataType;
    // Fills the twenty getters as one array starting at pEmitterSphere. This relies on the fields
    // lying next to each other in the order of kListNames from index 8 on; a field inserted or
    // moved there would shift operators into the wrong places.
    FlowOpGetter_t* ext = &e.pEmitterSphere;
    for (std::size_t i = 0u; i < 20u; i++)
    {
        ext[i] = g[8u + i];
    }
    e.pEllipsoidRaster = FlowOp_EllipsoidRaster_getOpInterface;
    e.pEllipsoidRasterAllocate = FlowOp_EllipsoidRasterAllocate_getOpInterface;
    return lists;
}
} // namespace gridtest
