// The byte ranges of the record that change only the picture, pinned to their fields by
// static checks, and the hash chains built over frames with those ranges left out.
#include "src/ae/frames/sim_hash.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace smoke {

namespace {

// Inclusive byte ranges of the parameter record that change the picture but not the simulation.
struct ByteRange {
  // Builds the hashes that tell whether a simulation or a picture can be reused. A record is
  // copied, the ranges that do not matter for the question are zeroed, and the rest is hashed; the
  // per-frame values are then chained from frame 0 on, so a change in one frame alters the result
  // for each later one. Mesh slots enter the simulation chain as its seed, layer matrices in the
  // step of their own frame. matrixHashList and foldOutlineHashes prepare such per-frame lists,
  // and frameIdentityBytes packs the inputs of one finished picture.
  std::size_t first, last;
};

constexpr std::size_t kEmitterBytes = sizeof(SmokeParams::EmitterSlot);
constexpr std::size_t kColliderBytes = sizeof(SmokeParams::ColliderSlot);
constexpr std::size_t kForceBytes = sizeof(ForceSlot);
constexpr std::size_t kColliders = offsetof(SmokeParams, colliders);
constexpr std::size_t kForces = offsetof(SmokeParams, forces);

// The ranges are byte offsets; tie them to the fields they are meant to cover.
static_assert(offsetof(SmokeParams::EmitterSlot, colorThin) == 108);
static_assert(offsetof(SmokeParams::EmitterSlot, smokeStrength) == 404);
static_assert(offsetof(SmokeParams::EmitterSlot, modelDisplay) == 484);
static_assert(offsetof(SmokeParams::EmitterSlot, meshExtrudeDepth) == 492);
static_assert(offsetof(SmokeParams, draftRender) == 6828 && offsetof(SmokeParams, reserved6844) == 6844);
static_assert(kColliders == 6916 && offsetof(SmokeParams::ColliderSlot, holdout) == 36);
static_assert(kForces == 7092 && offsetof(ForceSlot, previewGate) == 84);
static_assert(offsetof(SmokeParams, density) == 7796 && offsetof(SmokeParams, cullingMargin) == 7888);
static_assert(offsetof(SmokeParams, firePalette) == 7988 && offsetof(SmokeParams, reserved8404) == 8404);
static_assert(offsetof(SmokeParams, maxRaymarchSteps) == 8412 && offsetof(SmokeParams, disableCache) == 8424);

std::vector<ByteRange> lookOnlyRanges() {
  std::vector<ByteRange> r;
  // The offsets count from the start of the record, so emitter k's slot begins at kEmitterBytes *
  // k. Bytes 404..483 of each slot, from smokeStrength on, stay in the hash.
  for (std::size_t k = 0; k < 4; ++k) {
    r.push_back({kEmitterBytes * k + 108, kEmitterBytes * k + 403});  // smoke colours and gradient
    r.push_back({kEmitterBytes * k + 484, kEmitterBytes * k + 491});  // model display, hold-out
  }
  r.push_back({6828, 6843});  // draft, viewport, particle preview
  r.push_back({6876, 6879});
  for (std::size_t k = 0; k < 4; ++k)
    r.push_back({kColliders + kColliderBytes * k + 36, kColliders + kColliderBytes * k + 43});
  for (std::size_t k = 0; k < 8; ++k) r.push_back({kForces + kForceBytes * k + 84, kForces + kForceBytes * k + 87});
  // Ends just before cullingMargin at 7888, which therefore still counts as a simulation input.
  r.push_back({7796, 7887});  // density, lighting, shadows
  r.push_back({7988, 8403});  // fire look and render engine
  r.push_back({8412, 8435});  // ray-march settings and housekeeping
  return r;
}

const std::vector<ByteRange>& simZeroed() {
  static const std::vector<ByteRange> ranges = lookOnlyRanges();
  return ranges;
}

// Far shorter than the simulation list: colours, lighting and fire look change the picture and so
// must stay in this hash.
const std::vector<ByteRange>& renderZeroed() {
  static const std::vector<ByteRange> ranges = {{6828, 6843}, {8424, 8435}};
  return ranges;
}

uint64_t hashZeroed(const SmokeParams& params, const std::vector<ByteRange>& zeroed) {
  SmokeParams copy = params;
  auto* bytes = reinterpret_cast<unsigned char*>(&copy);
  // Both ends are inclusive, hence the + 1: 108..403 clears 296 bytes. The caller's record is
  // untouched, as only the copy is changed.
  for (const ByteRange& r : zeroed) std::memset(bytes + r.first, 0, r.last - r.first + 1);
  return changeHashBytes(kChangeHashBasis, &copy, sizeof copy);
}

template <class T>
void appendBytes(std::vector<uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

}  // namespace

uint64_t hashSimParams(const SmokeParams& params) { return hashZeroed(params, simZeroed()); }
uint64_t hashRenderParams(const SmokeParams& params) { return hashZeroed(params, renderZeroed()); }

uint64_t renderHashChain(int32_t frame, const ParamsAtFrame& paramsAt) {
  uint64_t chain = 0;
  // A negative frame is treated as frame 0, so at least one record is hashed.
  for (int32_t k = 0; k <= std::max(frame, 0); ++k) chain = chainStep(chain, hashRenderParams(paramsAt(k)));
  return chain;
}

// Entry k covers frames 0..k, so two runs that differ first at frame 5 share entries 0..4. A
// negative frame gives an empty list. The parameter chain is kept apart, without mesh seed or
// matrices.
std::vector<uint64_t> simHashPrefixes(int32_t frame, uint64_t meshSlotHash, const std::vector<uint64_t>& matrixHashes,
                                      const ParamsAtFrame& paramsAt, uint64_t* simParamHash) {
  std::vector<uint64_t> prefixes;
  uint64_t chain = meshSlotHash, paramChain = 0;
  for (int32_t k = 0; k <= frame; ++k) {
    const uint64_t h = hashSimParams(paramsAt(k));
    const auto at = static_cast<std::size_t>(k);
    // A frame past the end of the list counts like one without matrices, since matrixHashList
    // starts its entries from the same basis.
    const uint64_t matrices = at < matrixHashes.size() ? matrixHashes[at] : kChangeHashBasis;
    chain = chainStep(chainStep(chain, h), matrices);
    paramChain = chainStep(paramChain, h);
    prefixes.push_back(chain);
  }
  if (simParamHash) *simParamHash = paramChain;
  return prefixes;
}

SimHashes simHashChain(int32_t frame, uint64_t meshSlotHash, const std::vector<uint64_t>& matrixHashes,
                       const ParamsAtFrame& paramsAt) {
  SimHashes out;
  const std::vector<uint64_t> prefixes =
      simHashPrefixes(frame, meshSlotHash, matrixHashes, paramsAt, &out.simParamHash);
  // With no frames there is nothing to chain, and the seed itself is the hash.
  out.simHash = prefixes.empty() ? meshSlotHash : prefixes.back();
  return out;
}

std::vector<uint64_t> matrixHashList(int32_t frame, const std::vector<std::vector<LayerMatrix>>& slotSequences) {
  // Frames below -2 would give a negative count: no entries, as for -2.
  const int64_t count = std::max<int64_t>(int64_t{frame} + 2, 0);
  // Covers frames 0..frame + 1, one beyond the target: frame 5 gives 7 entries.
  std::vector<uint64_t> hashes(static_cast<std::size_t>(count), kChangeHashBasis);
  // Each slot continues the hash left by the slot before it, so the order of the slots matters. A
  // shorter sequence leaves the later frames as they are.
  for (const std::vector<LayerMatrix>& seq : slotSequences)
    for (std::size_t k = 0; k < hashes.size() && k < seq.size(); ++k)
      hashes[k] = changeHashBytes(hashes[k], seq[k].data(), sizeof(LayerMatrix));
  return hashes;
}

// Changes the list in place, so it has to run before the list is used for a chain, and only once
// for each set of outlines.
void foldOutlineHashes(std::vector<uint64_t>& frameHashes, const std::vector<std::vector<uint64_t>>& slotOutlines) {
  for (const std::vector<uint64_t>& seq : slotOutlines)
    for (std::size_t k = 0; k < frameHashes.size() && k < seq.size(); ++k)
      frameHashes[k] = chainStep(frameHashes[k], seq[k]);
}

uint64_t modelPathHash(const std::string& path) {
  const uint64_t h = path.empty() ? 0 : changeHashBytes(kChangeHashBasis, path.data(), path.size());
  // Values 0 and 1 are both mapped to 1, so a path never yields 0, and an empty path yields 1.
  return h <= 1 ? 1 : h;
}

MeshSlotHashes meshSlotHashes(const PreRenderData& data, const LayerSlotSample (&layers)[8]) {
  MeshSlotHashes out;
  for (int i = 0; i < 8; ++i) {
    const bool emitter = i < 4;
    // Samples 0..3 belong to emitters and 4..7 to colliders: i = 5 is collider 1.
    const int k = i % 4;
    const PreRenderData::EmitterModel& m = emitter ? data.emitterModels[k] : data.colliderModels[k];
    if (!m.present) continue;
    if (m.isLayerMesh) {
      // The depth is rounded to sixteenths, so 2.5 gives 40 and a smaller change may leave the tag
      // the same. Colliders use a constant.
      const uint64_t depthTag =
          emitter ? static_cast<uint64_t>(std::llround(data.params.emitters[k].meshExtrudeDepth * 16.0f)) : 800;
      // Emitters get 1..4 and colliders 256..259, so the same shape moved to another slot changes
      // the hash.
      const uint64_t slotTag = emitter ? static_cast<uint64_t>(k + 1) : static_cast<uint64_t>(256 + k);
      // The shape itself enters each frame's own step (foldOutlineHashes), not the seed.
      uint64_t t = chainStep(chainStep(kChangeHashBasis, layers[i].seedVertices), depthTag);
      t = chainStep(t, slotTag);
      out.meshSlotHash = chainStep(out.meshSlotHash, t);
      out.contentHash = chainStep(out.contentHash, layers[i].content);
    } else {
      const uint64_t pathHash = modelPathHash(m.path);
      out.meshSlotHash = chainStep(out.meshSlotHash, pathHash);
      out.contentHash = chainStep(out.contentHash, pathHash);
      // The placement goes only into the content hash; meshSlotHash sees just the path.
      if (m.hasLayerMatrix)
        out.contentHash =
            chainStep(out.contentHash, changeHashBytes(kChangeHashBasis, m.layerToWorld.data(), sizeof(LayerMatrix)));
    }
  }
  return out;
}

std::vector<uint8_t> frameIdentityBytes(const CamData& cam, uint64_t renderHash, uint64_t lightsHash,
                                        const float* rotation9, uint64_t meshContentHash, uint64_t draftTick) {
  std::vector<uint8_t> bytes;
  appendBytes(bytes, cam);
  appendBytes(bytes, renderHash);
  appendBytes(bytes, lightsHash);
  // Without a rotation nothing is written in its place, so the result is 36 bytes shorter. Values
  // are appended one by one in a fixed order, and changing that order changes each identity.
  if (rotation9)
    for (int i = 0; i < 9; ++i) appendBytes(bytes, rotation9[i]);
  appendBytes(bytes, meshContentHash);
  appendBytes(bytes, draftTick);
  return bytes;
}

}  // namespace smoke
