// The chained hashes that identify a frame of the simulation. A fluid frame N depends on every
// earlier frame, so each chain covers the parameter records of frames 0..N. The simulation hash
// leaves look-only bytes out and keys the live session and the snapshot cache; the render hash
// is wider and goes into the host's frame-cache identity.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/ae/frames/pre_render_data.h"
#include "src/helpers/change_hash.h"

namespace smoke {

// One chain step over a whole 64-bit value: (chain XOR value) x prime.
inline uint64_t chainStep(uint64_t chain, uint64_t value) { return (chain ^ value) * kChangeHashPrime; }

// The record's hash with the look-only bytes zeroed.
uint64_t hashSimParams(const SmokeParams& params);
// The record's hash with only the view toggles and the housekeeping tail zeroed.
uint64_t hashRenderParams(const SmokeParams& params);

using ParamsAtFrame = std::function<SmokeParams(int32_t frame)>;

// Render hash over frames 0..max(N, 0).
uint64_t renderHashChain(int32_t frame, const ParamsAtFrame& paramsAt);

struct SimHashes {
  uint64_t simHash = 0;
  uint64_t simParamHash = 0;
};
// The simulation chain value after each frame 0..N, so a replay can tell which prefix a cached
// state belongs to; the last entry is frame N's simulation hash. Empty for N < 0.
std::vector<uint64_t> simHashPrefixes(int32_t frame, uint64_t meshSlotHash, const std::vector<uint64_t>& matrixHashes,
                                      const ParamsAtFrame& paramsAt, uint64_t* simParamHash = nullptr);
SimHashes simHashChain(int32_t frame, uint64_t meshSlotHash, const std::vector<uint64_t>& matrixHashes,
                       const ParamsAtFrame& paramsAt);

// Per-frame hashes of the layer matrices of every placed mesh slot: N + 2 entries (frames
// 0..N+1), none below N = -2. Each sequence holds one slot's matrices from frame 0.
std::vector<uint64_t> matrixHashList(int32_t frame, const std::vector<std::vector<LayerMatrix>>& slotSequences);
// Folds each layer-mesh slot's outline hash of frame k into entry k, so that a mesh edited or
// animated from frame k on changes the chain from k on and leaves the frames before it alone.
// Each sequence holds one slot's outline hashes from frame 0; entries past a sequence stay.
void foldOutlineHashes(std::vector<uint64_t>& frameHashes, const std::vector<std::vector<uint64_t>>& slotOutlines);

// Identity of the slots' mesh sources: the seed of the simulation chain, and the content hash
// that goes into the host's frame-cache identity and the bake key.
struct MeshSlotHashes {
  uint64_t meshSlotHash = 0;
  uint64_t contentHash = 0;
};
// What pre-render sampled of one slot's layer mesh: the content hash of the target frame's mesh,
// and the slab's vertex count at frame 0, which seeds the chain: the seed must be the same for
// every target frame, also when an animated outline changes its point count.
struct LayerSlotSample {
  uint64_t content = 0;
  uint32_t seedVertices = 0;
};
// `layers` holds emitters 0..3, then colliders 0..3; slots that are not layer meshes ignore theirs.
MeshSlotHashes meshSlotHashes(const PreRenderData& data, const LayerSlotSample (&layers)[8]);
uint64_t modelPathHash(const std::string& path);

// The bytes mixed into the host's frame-cache identity, in order: camera, render hash, lights
// hash, the effect layer's rotation when it turned an emitter velocity, mesh content, draft tick.
std::vector<uint8_t> frameIdentityBytes(const CamData& cam, uint64_t renderHash, uint64_t lightsHash,
                                        const float* rotation9, uint64_t meshContentHash, uint64_t draftTick);

}  // namespace smoke
