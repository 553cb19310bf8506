// The pre-render command: the input checked out, cameras and mesh sources read, emitter
// velocities turned with the layer, and the chained hashes of frames 0..N computed.
#include "src/ae/frames/pre_render.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "solver/runtime/EnvSwitch.h"
#include "src/ae/app/global.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/frames/bake_id.h"
#include "src/ae/frames/camera_draft.h"
#include "src/ae/frames/pre_render_data.h"
#include "src/ae/frames/pre_render_state.h"
#include "src/ae/frames/render_entry.h"
#include "src/ae/frames/sim_hash.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/scene/comp_camera.h"
#include "src/ae/scene/layer_geom.h"
#include "src/ae/scene/lights_fetch.h"
#include "src/ae/scene/mesh_emit.h"
#include "src/helpers/ms_clock.h"

namespace velmoran {

// Gathers what a frame's render needs into a PreRenderData record and hands it to the host
// together with its deleter. PreRender checks out the input, lets gatherFrameInputs fill the
// record, mixes the frame's identity into the host's cache key and then gives up ownership. Inside
// gatherFrameInputs the order matters: parameters select the mesh slots, the sampled slots decide
// whose motion and outlines are hashed, and those hashes feed the simulation chain. The slot
// samples share one array of eight, emitters at 0 to 3 and colliders at 4 to 7.
FrameTime frameTimeOf(const PF_InData& in) {
  FrameTime t;
  t.step = in.local_time_step > 0 ? in.local_time_step : std::abs(in.time_step);
  // Integer division truncates: time 250 at step 100 is frame 2. Seconds come from the undivided
  // time and keep the fraction.
  t.frame = t.step != 0 ? in.current_time / t.step : 0;
  t.seconds = in.time_scale != 0 ? static_cast<double>(in.current_time) / in.time_scale : 0.0;
  return t;
}

namespace {

void unionInto(PF_LRect& into, const PF_LRect& r) {
  // Empty rectangles are left out on both sides, because min and max would treat their corners as
  // real. Joining an empty 0,0,0,0 with 100,50,300,200 would otherwise pull the left and top edges
  // to 0.
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (into.right <= into.left || into.bottom <= into.top) {
    into = r;
    return;
  }
  into.left = std::min(into.left, r.left);
  into.top = std::min(into.top, r.top);
  into.right = std::max(into.right, r.right);
  into.bottom = std::max(into.bottom, r.bottom);
}

void logCall(const PF_InData& in, const PF_PreRenderInput& input, const FrameTime& t) {
  VELMORAN_LOG(debug) << "[PRE-RENDER] f=" << t.frame << "  t=" << t.seconds << "s" << "  ds=" << in.downsample_x.num
                      << "/" << in.downsample_x.den << "  " << input.bitdepth << "bit" << "  "
                      << (in.quality == PF_Quality_HI ? "HI" : "LO") << "  comp=" << in.width << "x" << in.height;
  VELMORAN_LOG(debug) << "[PRE-RENDER raw] quality=" << in.quality << " bitdepth=" << input.bitdepth << " dsx="
                      << in.downsample_x.num << "/" << in.downsample_x.den << " dsy=" << in.downsample_y.num << "/"
                      << in.downsample_y.den << " gpu=" << input.what_gpu << " device=" << input.device_index
                      << " effect=" << static_cast<const void*>(in.effect_ref) << " time=" << in.current_time
                      << " step=" << in.time_step << " localStep=" << in.local_time_step;
}

// The input at this time; with wide time also the previous frame, which declares the dependence.
PF_Err checkoutInput(PF_InData* in, PF_PreRenderExtra* extra) {
  // Works on a copy, so the flag set below does not change the host's own request.
  PF_RenderRequest req = extra->input->output_request;
  req.preserve_rgb_of_zero_alpha = 1;
  PF_CheckoutResult result{};
  const PF_Err err = extra->cb->checkout_layer(in->effect_ref, 0, 0, &req, in->current_time, in->time_step,
                                               in->time_scale, &result);
  // A failed checkout leaves the output rectangles as they were; the error is passed back and does
  // not stop the rest of the pre-render.
  if (err == PF_Err_NONE) {
    unionInto(extra->output->result_rect, result.result_rect);
    unionInto(extra->output->max_result_rect, result.max_result_rect);
  }
  // The second condition keeps the earlier time from going below zero: at step 100, time 0 is
  // skipped and time 100 asks for time 0. The checkout uses its own id, 9000, apart from the 0
  // above, and its result and error are both dropped.
  if (envSet("VELMORAN_WIDETIME") && in->time_step > 0 && in->time_step <= in->current_time) {
    PF_CheckoutResult previous{};
    extra->cb->checkout_layer(in->effect_ref, 0, 9000, &req, in->current_time - in->time_step, in->time_step,
                              in->time_scale, &previous);
  }
  return err;
}

// The effect's camera, and the scene camera's planes that cull blocks outside the view.
void readCameras(PF_InData* in, PreRenderData& d) {
  // Clamped before the cast, since a negative size would turn into a huge unsigned one.
  const auto w = static_cast<unsigned>(std::max(in->width, 0)), h = static_cast<unsigned>(std::max(in->height, 0));
  d.cam = smoke::acquireCamData(in, w, h, nullptr);
  VELMORAN_LOG(debug) << "Camera: fov=" << d.cam.fovY << " ortho=" << d.cam.isOrtho;
  const CamData scene = smoke::acquireSceneCamData(in, w, h, nullptr);
  d.frustum = smoke::extractFrustumPlanes(scene, w, h, 1.0f, 20000.0f);
  // Set unconditionally, so a record filled here gives frameInputsOf a set of planes.
  d.frustumValid = true;
  if (frustumLogOn()) {
    const float* p0 = d.frustum.planes[0];
    const float* top = d.frustum.planes[3];
    VELMORAN_LOG(info) << "[FRUSTUMSCENE] sceneFov=" << scene.fovY << " ortho=" << scene.isOrtho << " eye=("
                       << scene.camToWorld[12] << "," << scene.camToWorld[13] << "," << scene.camToWorld[14] << ")"
                       << " plane0=(" << p0[0] << "," << p0[1] << "," << p0[2] << "," << p0[3] << ")"
                       << " planeTop=(" << top[0] << "," << top[1] << "," << top[2] << "," << top[3] << ")";
  }
}

// Emitter velocities follow the effect layer's rotation unless a slot opts out; true when any
// slot was turned.
bool rotateEmitterVelocities(smoke::SmokeParams& p, const float (&m)[9]) {
  bool rotated = false;
  for (auto& e : p.emitters) {
    if (e.velocityIgnoresRotation != 0) continue;
    // The three components are saved first because each result needs all of them, while the writes
    // below overwrite the source. The velocity is a row vector times a row-major matrix: with rows
    // (0,1,0), (-1,0,0), (0,0,1), a velocity of (10,0,0) becomes (0,10,0).
    const float x = e.velocity[0], y = e.velocity[1], z = e.velocity[2];
    e.velocity[0] = x * m[0] + y * m[3] + z * m[6];
    e.velocity[1] = x * m[1] + y * m[4] + z * m[7];
    e.velocity[2] = x * m[2] + y * m[5] + z * m[8];
    // Set for a zero velocity too: the result says that a slot took part, not that its numbers
    // changed.
    rotated = true;
  }
  return rotated;
}

// One slot's mesh source: a model file behind the picked layer, else the layer as a slab mesh.
bool sampleSlot(PF_InData* in, int paramIndex, float depth, PreRenderData::EmitterModel& m, uint64_t& content) {
  smoke::ModelLayerInfo info;
  // A model file wins over the layer's own outline. On this path `content` is not written and
  // keeps the caller's value, and the matrix is stored even when hasLayerMatrix is false, so
  // readers must check that flag.
  if (smoke::fetchModelLayer(in, Global::get().pluginId, paramIndex, info)) {
    m.present = true;
    m.path = info.path;
    m.hasLayerMatrix = smoke::isAERenderableFormat(info.path);
    m.layerToWorld = info.layerToWorld;
    return true;
  }
  float layerToWorld[16];
  if (!smoke::sampleLayerMesh(in, Global::get().pluginId, paramIndex, depth, m.mesh, layerToWorld, content))
    return false;
  // Marked present only after sampling succeeded; a failed slot stays absent and is skipped when
  // motion is hashed.
  m.present = m.isLayerMesh = true;
  std::copy(layerToWorld, layerToWorld + 16, m.layerToWorld.begin());
  return true;
}

using smoke::colliderLayerParam;
using smoke::emitterLayerParam;
// The emitter type and collider shape that make a slot take its geometry from a layer; other slots
// are not sampled.
constexpr int kMeshEmitterType = 4;
constexpr int kMeshColliderShape = 3;

void sampleMeshSlots(PF_InData* in, PreRenderData& d, smoke::LayerSlotSample (&layers)[8]) {
  smoke::resetLayerGeomTessCache();
  int resolved = 0;
  // The type is tested before sampleSlot runs, so a layer picked in a slot of another type costs
  // nothing and leaves no source behind. The count serves the log and covers emitters alone.
  for (int k = 0; k < 4; ++k)
    if (d.params.emitters[k].type == kMeshEmitterType &&
        sampleSlot(in, emitterLayerParam(k), smoke::layerSlabDepth(d.params, k), d.emitterModels[k],
                   layers[k].content))
      ++resolved;
  VELMORAN_LOG(debug) << "[MESH] mesh-type slots with a resolved model: " << resolved;
  // Colliders write their content to entries 4 to 7, the same numbering sampleFrameHashes uses to
  // find a slot's source and parameter.
  for (int k = 0; k < 4; ++k)
    if (d.params.colliders[k].shape == kMeshColliderShape)
      sampleSlot(in, colliderLayerParam(k), smoke::layerSlabDepth(d.params, -1), d.colliderModels[k],
                 layers[4 + k].content);
}

// A layer mesh's outline hash at frames 0..max(N, 0); the slab's vertex count at frame 0 seeds the chain.
std::vector<uint64_t> sampleOutlineSeq(PF_InData* in, int param, const FrameTime& t, uint32_t& seedVertices) {
  std::vector<uint64_t> hashes;
  // Frame 3 gives four hashes, for frames 0 to 3; a negative frame still gives one, for frame 0,
  // so the seed is set either way.
  for (int32_t k = 0; k <= std::max(t.frame, 0); ++k) {
    const A_Time time{k * t.step, in->time_scale};
    const smoke::OutlineIdentity id = smoke::sampleLayerOutline(in, Global::get().pluginId, param, &time);
    // Two vertices for each outline point: 12 points seed 24. Later frames leave the seed alone.
    if (k == 0) seedVertices = 2 * id.points;
    hashes.push_back(id.hash);
  }
  return hashes;
}

// Layer motion of every placed slot over frames 0..N+1 and the outline of every layer mesh over
// frames 0..N, hashed per frame.
void sampleFrameHashes(PF_InData* in, const FrameTime& t, PreRenderData& d, smoke::LayerSlotSample (&layers)[8]) {
  std::vector<std::vector<smoke::LayerMatrix>> sequences;
  std::vector<std::vector<uint64_t>> outlines;
  for (int i = 0; i < 8; ++i) {
    PreRenderData::EmitterModel& m = i < 4 ? d.emitterModels[i] : d.colliderModels[i - 4];
    // A model file without a layer matrix adds no motion here, because its layer does not place
    // it.
    if (!m.present || !(m.isLayerMesh || m.hasLayerMatrix)) continue;
    const int param = i < 4 ? emitterLayerParam(i) : colliderLayerParam(i - 4);
    if (m.isLayerMesh) outlines.push_back(sampleOutlineSeq(in, param, t, layers[i].seedVertices));
    std::vector<smoke::LayerMatrix> seq;
    // The outline was already added above, so a slot whose matrices cannot be read still
    // contributes its shape. The two lists can therefore differ in length and must not be paired
    // by index.
    if (t.frame + 1 < 0 || !smoke::sampleLayerMatrixSeq(in, Global::get().pluginId, param, t.step, t.frame + 1, seq))
      continue;
    // Copied into the record before the move below empties `seq`.
    if (m.isLayerMesh) m.matrixSeq = seq;
    sequences.push_back(std::move(seq));
  }
  d.matrixHashes = smoke::matrixHashList(t.frame, sequences);
  // Folds into the list built on the line above, so the two calls cannot be swapped.
  smoke::foldOutlineHashes(d.matrixHashes, outlines);
}

// The chained hashes over frames 0..N, and the optional comparison with the host's own state.
void computeHashes(PF_InData* in, PF_OutData* out, const FrameTime& t, PreRenderData& d, uint64_t meshSlotHash,
                   const smoke::ParamsAtFrame* earlier) {
  const auto started = velmoran::MsClock::now();
  const int32_t step = t.step;
  // Without `earlier`, frame k's parameters are fetched at time k * step; at step 100, frame 3 is
  // read at 300. Both chains below take this same source, so a caller that already holds the
  // parameters spares repeated fetches. It is called within this function only, while the captured
  // `in` is valid.
  const smoke::ParamsAtFrame paramsAt =
      earlier ? *earlier : smoke::ParamsAtFrame([in, step](int32_t k) { return smoke::FetchAtTime(in, k * step, step); });
  d.renderHash = smoke::renderHashChain(t.frame, paramsAt);
  const smoke::SimHashes sim = smoke::simHashChain(t.frame, meshSlotHash, d.matrixHashes, paramsAt);
  d.simHash = sim.simHash;
  d.simParamHash = sim.simParamHash;
  // Needs simParamHash from the chain above, and `out` to report a missing suite. Its time counts
  // towards the logged hashMs.
  if (out && StateSamples::enabled()) StateSamples::Get().check(in, out, t.frame, step, d.simParamHash);
  const double ms = velmoran::msSince(started);
  VELMORAN_LOG(debug) << "PreRender accumulated-hash f=" << t.frame << " hashMs=" << ms;
}

}  // namespace

FrameRotation gatherFrameInputs(PF_InData* in, PF_OutData* out, PreRenderData& d, const smoke::ParamsAtFrame* earlier) {
  const FrameTime t = frameTimeOf(*in);
  d.frame = t.frame;
  readCameras(in, d);
  d.params = smoke::FetchAtTime(in, in->current_time, in->time_step);
  VELMORAN_LOG(debug) << "[FASTPREVIEW] viewport=" << (d.params.viewportMode == 2 ? "Draft" : "Final")
                      << " suppressed=0  cell=" << d.params.densityCellSize << "px maxBlocks=" << d.params.maxBlocks;
  FrameRotation rotation;
  // If the rotation cannot be read, the velocities stay as fetched and `rotated` is false. The
  // turn changes d.params alone: the hash chains get their parameters from their own source, which
  // is why the matrix is returned for PreRender to mix in separately.
  rotation.rotated =
      smoke::fetchEffectLayerRotation(in, rotation.matrix) && rotateEmitterVelocities(d.params, rotation.matrix);

  smoke::LayerSlotSample layers[8] = {};
  // Needs d.params, whose types and shapes select the slots. The zeroed samples above stand for
  // slots that yield nothing.
  sampleMeshSlots(in, d, layers);
  sampleFrameHashes(in, t, d, layers);
  const smoke::MeshSlotHashes slots = smoke::meshSlotHashes(d, layers);
  d.meshSlotHash = slots.meshSlotHash;
  d.meshContentHash = slots.contentHash;
  computeHashes(in, out, t, d, slots.meshSlotHash, earlier);

  // Hashes the record's raw bytes, so a difference in representation counts as a camera change,
  // even 0.0 against -0.0.
  d.camHash = smoke::changeHashBytes(smoke::kChangeHashBasis, &d.cam, sizeof d.cam);
  d.lights = smoke::gatherFrameLights(in, d.params, nullptr);
  VELMORAN_LOG(debug) << "Lights: " << (d.params.useHostLights ? "AE fetch" : "manual override") << ", "
                      << d.lights.size() << " lights";
  d.lightsHash = smoke::hashLights(d.lights);
  return rotation;
}

}  // namespace velmoran

PF_Err PreRender(PF_InData* in, PF_OutData* out, PF_PreRenderExtra* extra) {
  using namespace velmoran;
  // The checkout callback is required, while GuidMixInPtr is optional and tested where it is used.
  if (!in || !extra || !extra->input || !extra->output || !extra->cb || !extra->cb->checkout_layer)
    return PF_Err_BAD_CALLBACK_PARAM;
  const FrameTime t = frameTimeOf(*in);
  logCall(*in, *extra->input, t);
  const PF_Err checkout = checkoutInput(in, extra);

  // Held by a unique_ptr until the hand-over, so an exception on the way frees the record.
  auto data = std::make_unique<PreRenderData>();
  const FrameRotation rotation = gatherFrameInputs(in, out, *data);
  if (RequestOrder::enabled()) RequestOrder::Get().note(t.frame);

  if (extra->cb->GuidMixInPtr) {
    // The matrix goes in only when a slot was turned, so rotating a layer whose slots all opt out
    // does not change the identity through it. The tick grows with each camera-move draft, which
    // gives frames requested afterwards a new key.
    const std::vector<uint8_t> identity =
        smoke::frameIdentityBytes(data->cam, data->renderHash, data->lightsHash,
                                  rotation.rotated ? rotation.matrix : nullptr, data->meshContentHash,
                                  CameraDraftState::Get().tick.load());
    extra->cb->GuidMixInPtr(in->effect_ref, static_cast<uint32_t>(identity.size()), identity.data());
  }
  data->queueRendering = queueRenderingNow(in);
  data->bakeId = resolveBakeId(in);

  PreRenderFlags& flags = PreRenderFlags::Get();
  // Stored before preRendered, so a reader that sees that flag set also finds a purge request at
  // least as recent as this call's.
  flags.purgeOnlyRequest.store(data->params.purgeOnly != 0);
  flags.preRendered.store(true);
  // Ownership passes to the host here; the deleter must go with it, as release() ends the cleanup
  // on this side.
  extra->output->pre_render_data = data.release();
  extra->output->delete_pre_render_data_func = &DisposePreRenderData;
  return checkout;
}
