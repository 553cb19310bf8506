// Making a session: the grid with its block budget, every layer record filled with its
// defaults and one identity per emitter, and its destruction.
#include "src/ae/engine/flow_session.h"

#include "solver/ops/FlowOp.h"
#include "src/ae/diagnostics/logger.h"

namespace smoke {
namespace {

// Emitter identities: every record keeps its own GPU-side state in its operator.
constexpr uint64_t kBoxLuidBase = 1;
// Box emitters take 1 to 4, collider boxes 5 to 8 and spheres 101 to 104. Boxes and collider boxes
// use the same record type and their ranges touch, so a fifth box emitter would collide with the
// first collider box.
constexpr uint64_t kSphereLuidBase = 101;
constexpr uint64_t kColliderBoxLuidBase = 5;

// Each emitter record is first overwritten with the solver's defaults and only then given its
// identity and switched off; the other order would lose both settings. Everything starts disabled,
// so a new session emits nothing until its records are filled.
void fillLayerDefaults(FlowSession& s) {
  s.simulateLayer = FlowGridSimulateLayerParams_default;
  for (uint64_t k = 0; k < 4; ++k) {
    s.boxes[k] = FlowEmitterBoxParams_default;
    s.boxes[k].luid = kBoxLuidBase + k;
    s.boxes[k].enabled = 0;
    s.spheres[k] = FlowEmitterSphereParams_default;
    s.spheres[k].luid = kSphereLuidBase + k;
    s.spheres[k].enabled = 0;
    s.colliderBoxes[k] = FlowEmitterBoxParams_default;
    s.colliderBoxes[k].luid = kColliderBoxLuidBase + k;
    s.colliderBoxes[k].enabled = 0;
  }

  // Colliders 4-7 get their own identities too: shared luids would share GPU state.
  for (uint64_t k = 0; k < 8; ++k) {
    MeshInstance& m = s.meshes[k];
    m.emission = FlowEmitterMeshParams_default;
    // Two identities per instance keep emission and collision of one mesh apart. The last
    // instance, k = 7, gets 214 and 215, still well below the volumes at 400.
    m.emission.luid = kMeshLuidBase + 2 * k;
    m.emission.enabled = 0;
    m.collision = FlowEmitterMeshParams_default;
    m.collision.luid = kMeshLuidBase + 2 * k + 1;
    m.collision.enabled = 0;
  }
  for (uint64_t k = 0; k < 4; ++k) {
    s.vdbs[k].params = FlowEmitterNanoVdbParams_default;
    s.vdbs[k].params.luid = kVdbLuidBase + k;
    s.vdbs[k].params.enabled = 0;
  }

  FlowGridOffscreenLayerParams& o = s.offscreenLayer;
  o = FlowGridOffscreenLayerParams_default;
  o.shadow.enabled = 0;
  o.shadow.isPointLight = 0;
  o.shadow.attenuation = 0.045f;
  o.shadow.stepSizeScale = 0.75f;
  o.shadow.stepOffsetScale = 1.0f;
  o.shadow.minIntensity = 0.125f;
  o.shadow.numSteps = 16;
  o.shadow.coarsePropagate = 1;
  o.colormap.resolution = 32;
  // The colormap pointers refer to arrays inside this same session. A copied session would still
  // point into the old one, so the session has to stay at its heap address, and the counts of 2
  // must follow the array sizes.
  o.colormap.xPoints = s.colormapX;
  o.colormap.xPointCount = 2;
  o.colormap.rgbaPoints = s.colormapRgba;
  o.colormap.rgbaPointCount = 2;
  o.colormap.colorScalePoints = s.colormapScale;
  o.colormap.colorScalePointCount = 2;
  o.colormap.colorScale = 1.0f;

  FlowGridRenderLayerParams& r = s.renderLayer;
  // Value-initialised, not taken from a solver default: every field not set below is zero.
  r = FlowGridRenderLayerParams{};
  r.rayMarch.rawModeIsosurface = 1;
  r.rayMarch.rawModeNormalize = 1;
  r.rayMarch.colorScale = 1.0f;
  r.rayMarch.attenuation = 0.45f;
  r.rayMarch.stepSizeScale = 0.35f;
  r.rayMarch.shadowFactor = 0.3f;
  r.rayMarch.colormapXMin = 0.0f;
  r.rayMarch.colormapXMax = 1.0f;
  // Filled by position, so a change in the member order or count of these solver structs changes
  // what each number sets.
  r.rayMarch.cloud = {1u, {1, 1, 1}, {0.4f, 0.55f, 0.9f}, 1.0f, 1.0f, {1.1f, 1.0f, 0.95f}, 1.0f, 1.0f, 10, {1, 1, 1}};
  r.renderSettings = {1u, 1u, 0, 0u, 1u, 1u, 1u, 0u, 1u};
}

}  // namespace

// Only the first field follows the budget: 0 gives {4096, 4096}, 1000 gives {1000, 4096} and 10000
// gives {10000, 4096}.
FlowGridDesc sessionGridDesc(uint32_t maxBlocks) {
  return FlowGridDesc{maxBlocks != 0 ? maxBlocks : kDefaultMaxBlocks, kDefaultMaxBlocks};
}

// The test comes before the cast because a negative int would wrap to a huge unsigned budget: -1
// would become 4294967295 rather than 0.
uint32_t blockBudgetOf(int maxBlocks) { return maxBlocks > 0 ? uint32_t(maxBlocks) : 0u; }

// Resources are acquired in a fixed order, grid before named store, and each failure branch
// releases what came before it. A new step that can fail needs the same unwinding. The interfaces
// and the context are borrowed, not owned.
FlowSession* createFlowSession(FlowContextInterface* contextInterface, FlowContext* context,
                               FlowGridInterface* gridInterface, FlowGridParamsInterface* gridParamsInterface) {
  if (contextInterface == nullptr || context == nullptr || gridInterface == nullptr ||
      gridParamsInterface == nullptr) {
    VELMORAN_LOG(err) << "createFlowSession: null interface input";
    return nullptr;
  }
  FlowOpList* opList = FlowGetOpList();
  FlowExtOpList* extOpList = FlowGetExtOpList();
  if (opList == nullptr || extOpList == nullptr) {
    VELMORAN_LOG(err) << "createFlowSession: op-list resolution failed";
    return nullptr;
  }
  auto* session = new FlowSession();
  session->contextInterface = contextInterface;
  session->context = context;
  session->gridInterface = gridInterface;
  session->gridParamsInterface = gridParamsInterface;

  // A session's first grid always has the default capacity; a budget applies from the next rebuild.
  const FlowGridDesc desc = sessionGridDesc(0);
  session->grid = gridInterface->createGrid(contextInterface, context, opList, extOpList, &desc);
  if (session->grid == nullptr) {
    VELMORAN_LOG(err) << "createFlowSession: createGrid failed";
    delete session;
    return nullptr;
  }
  // Remembers the size the grid was really built with, here 4096, so that a later budget can be
  // compared with it.
  session->gridCapacity = desc.maxLocations;
  session->gridParamsNamed = gridParamsInterface->createGridParamsNamed("VelmoranFlowParams");
  if (session->gridParamsNamed == nullptr) {
    VELMORAN_LOG(err) << "createFlowSession: createGridParamsNamed failed";
    gridInterface->destroyGrid(context, session->grid);
    delete session;
    return nullptr;
  }
  session->gridParams = gridParamsInterface->mapGridParamsNamed(session->gridParamsNamed);
  fillLayerDefaults(*session);
  VELMORAN_LOG(info) << "FlowSession: initialised (grid + named params + layer defaults ready)";
  return session;
}

// Releases the named store, then the grid, then the session with its stashes. The pointer checks
// let it take a session whose grid or store is absent; the context and interfaces must still be
// alive here.
void destroyFlowSession(FlowSession* session) {
  if (session == nullptr) return;
  VELMORAN_LOG(debug) << "FlowSession destroy";
  if (session->gridParamsNamed != nullptr && session->gridParamsInterface != nullptr) {
    session->gridParamsInterface->destroyGridParamsNamed(session->gridParamsNamed);
    session->gridParamsNamed = nullptr;
    // This pointer was mapped from the named store, so it ends with it.
    session->gridParams = nullptr;
  }
  if (session->grid != nullptr && session->gridInterface != nullptr && session->context != nullptr) {
    session->gridInterface->destroyGrid(session->context, session->grid);
    session->grid = nullptr;
  }
  delete session;
}

}  // namespace smoke
