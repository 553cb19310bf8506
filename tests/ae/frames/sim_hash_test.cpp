// The frame hashes: which parameter bytes reach the simulation and render hashes, the chains over
// frames 0..N, the matrix list with the outlines folded in, the mesh-slot seed and the identity bytes.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "src/ae/frames/pre_render_data.h"
#include "src/ae/frames/sim_hash.h"

namespace {

using smoke::SmokeParams;

// The change-detection hash written out here, apart from the code under test.
uint64_t fnv(const void* data, std::size_t size, uint64_t h = 0x14650fb0739d0383ull) {
  // The bytes are read as unsigned: a signed byte of 0x80 or more would be sign-extended and flip
  // the upper bits of the hash. Passing an earlier result as `h` continues that hash over a
  // further block.
  const auto* b = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  return h;
}
// One link of a chain: the whole 64-bit value goes in with a single xor and multiply, where fnv
// takes one byte at a time. The order of links matters, so the nested calls in the expectations
// below spell out the exact folding order.
uint64_t step(uint64_t chain, uint64_t v) { return (chain ^ v) * 0x100000001b3ull; }

// One parameter edit and which of the two hashes must notice it.
struct Edit {
  const char* name;
  std::function<void(SmokeParams&)> apply;
  bool changesSim, changesRender;
};

// No row changes the simulation hash without the render hash, since whatever alters the simulation
// alters the picture too. Rows with two false flags reach neither hash. A new row must set a value
// other than the default: an edit that changes nothing fails where a change is expected and proves
// nothing where none is.
const Edit kEdits[] = {
    {"smoke colour of emitter 2", [](SmokeParams& p) { p.emitters[2].colorThin[1] = 0.3f; }, false, true},
    {"smoke gradient, last stop", [](SmokeParams& p) { p.emitters[0].smokeGradient[15].b = 0.7f; }, false, true},
    {"model display", [](SmokeParams& p) { p.emitters[3].modelDisplay = 2; }, false, true},
    {"emitter hold-out", [](SmokeParams& p) { p.emitters[1].meshHoldout = 1; }, false, true},
    {"collider hold-out", [](SmokeParams& p) { p.colliders[3].modelDisplay = 1; }, false, true},
    {"force preview gate", [](SmokeParams& p) { p.forces[7].previewGate = 1; }, false, true},
    {"fast preview", [](SmokeParams& p) { p.draftRender = 1; }, false, false},
    {"viewport", [](SmokeParams& p) { p.viewportMode = 2; }, false, false},
    {"particle preview", [](SmokeParams& p) { p.particlePreview = 3; }, false, false},
    {"integer at 6876", [](SmokeParams& p) { p.dissolvePreview = 1; }, false, true},
    {"shadow quality", [](SmokeParams& p) { p.shadowQuality = 9; }, false, true},
    {"depth max", [](SmokeParams& p) { p.depthMax = 123; }, false, true},
    {"fire palette", [](SmokeParams& p) { p.firePalette = 3; }, false, true},
    {"tonemap", [](SmokeParams& p) { p.tonemap = 4; }, false, true},
    {"max ray-march steps", [](SmokeParams& p) { p.maxRaymarchSteps = 77; }, false, true},
    {"disable cache", [](SmokeParams& p) { p.disableCache = 1; }, false, false},
    {"purge only", [](SmokeParams& p) { p.purgeOnly = 1; }, false, false},
    {"model time", [](SmokeParams& p) { p.modelTime = 2.5f; }, false, false},
    // Simulation bytes, several right beside a look-only stretch.
    {"smoke strength", [](SmokeParams& p) { p.emitters[1].smokeStrength = 3.75f; }, true, true},
    {"emitter temperature", [](SmokeParams& p) { p.emitters[0].temperature = 900; }, true, true},
    {"extrude depth", [](SmokeParams& p) { p.emitters[0].meshExtrudeDepth = 12; }, true, true},
    {"particle preview's neighbour", [](SmokeParams& p) { p.reserved6844 = 5; }, true, true},
    {"collider velocity boost", [](SmokeParams& p) { p.colliders[2].velocityBoost = 2; }, true, true},
    {"force type", [](SmokeParams& p) { p.forces[0].type = 4; }, true, true},
    {"culling margin", [](SmokeParams& p) { p.cullingMargin = 15; }, true, true},
    {"solver version", [](SmokeParams& p) { p.solverLevel = 3; }, true, true},
    {"simulation mode", [](SmokeParams& p) { p.simulationMode = 1; }, true, true},
    {"bytes 8404..8411", [](SmokeParams& p) { p.reserved8408 = 1; }, true, true},
};

TEST(FrameHashes, LookOnlyBytesStayOutOfTheSimulationHash) {
  const SmokeParams base = smoke::defaultParams();
  for (const Edit& e : kEdits) {
    // Each edit starts from a new copy, so that edits do not add up and a difference belongs to
    // the one named.
    SmokeParams edited = base;
    e.apply(edited);
    // The comparison result is checked against the flag, so a byte that leaks into a hash fails
    // just as one that is missing does.
    EXPECT_EQ(smoke::hashSimParams(edited) != smoke::hashSimParams(base), e.changesSim) << e.name;
    EXPECT_EQ(smoke::hashRenderParams(edited) != smoke::hashRenderParams(base), e.changesRender) << e.name;
  }
  SmokeParams zero;
  // memset also clears any padding, which the assignment of single fields would not.
  std::memset(&zero, 0, sizeof zero);
  // An all-zero record must hash like a plain run of zeros of the full record size. Bytes left out
  // of a hash therefore count as zeros and are not skipped: skipping them would mean fewer
  // multiplications and another value.
  const std::vector<unsigned char> zeros(sizeof(SmokeParams), 0);
  EXPECT_EQ(smoke::hashSimParams(zero), fnv(zeros.data(), zeros.size()));
  EXPECT_EQ(smoke::hashRenderParams(zero), fnv(zeros.data(), zeros.size()));
}

// Parameters that change at one frame: "Culling Margin (%)" is 20 from `from` on.
smoke::ParamsAtFrame marginFrom(int32_t from) {
  // With `from` beyond the last frame asked for, such as 100 against N = 6, the change is never
  // reached; that gives the baseline for the comparisons below.
  return [from](int32_t k) {
    SmokeParams p = smoke::defaultParams();
    p.cullingMargin = k >= from ? 20.0f : 10.0f;
    p.density = static_cast<float>(k);  // look-only, changes every frame
    return p;
  };
}

TEST(FrameHashes, ChainsCoverFramesZeroToN) {
  const int32_t n = 6;
  // All the chains share this list, so a difference between them can come only from the
  // parameters.
  const std::vector<uint64_t> matrices = smoke::matrixHashList(n, {});
  // 42 takes the place of the mesh-slot hash that seeds the chain.
  const auto sim = [&](int32_t from) { return smoke::simHashChain(n, 42, matrices, marginFrom(from)); };
  EXPECT_NE(sim(3).simHash, sim(100).simHash) << "a change at k <= N";
  EXPECT_NE(sim(6).simHash, sim(100).simHash) << "a change at N itself";
  EXPECT_EQ(sim(7).simHash, sim(100).simHash) << "a change after N";
  EXPECT_NE(sim(3).simParamHash, sim(100).simParamHash);
  EXPECT_NE(smoke::renderHashChain(n, marginFrom(3)), smoke::renderHashChain(n, marginFrom(100)));
  EXPECT_EQ(smoke::renderHashChain(n, marginFrom(7)), smoke::renderHashChain(n, marginFrom(100)));

  // Frame 0: one record per chain, seeded by the mesh slots, two matrix entries.
  const SmokeParams p0 = marginFrom(100)(0);
  // The list holds N + 2 entries, but the chain for frame 0 folds in only the first, as the
  // expected value below shows.
  const std::vector<uint64_t> m0 = smoke::matrixHashList(0, {});
  ASSERT_EQ(m0.size(), 2u);
  const smoke::SimHashes h0 = smoke::simHashChain(0, 42, m0, marginFrom(100));
  // Folding order within a frame: the seed, then the parameter hash, then that frame's matrix
  // entry.
  EXPECT_EQ(h0.simHash, step(step(42, smoke::hashSimParams(p0)), m0[0]));
  // The parameter chain starts from 0 and takes in neither the mesh seed nor the matrices.
  EXPECT_EQ(h0.simParamHash, step(0, smoke::hashSimParams(p0)));
  EXPECT_EQ(smoke::renderHashChain(0, marginFrom(100)), step(0, smoke::hashRenderParams(p0)));
  EXPECT_EQ(smoke::renderHashChain(-3, marginFrom(100)), smoke::renderHashChain(0, marginFrom(100)))
      << "the render chain covers at least frame 0";
  // N = -1 covers no frame, so an empty matrix list is enough and both results are just their
  // starting values: the seed, and 0.
  const smoke::SimHashes before = smoke::simHashChain(-1, 42, {}, marginFrom(100));
  EXPECT_EQ(before.simHash, 42u);
  EXPECT_EQ(before.simParamHash, 0u);

  // Every prefix is the hash of its own frame.
  const std::vector<uint64_t> prefixes = smoke::simHashPrefixes(n, 42, matrices, marginFrom(3));
  // Frames 0 to 6 give seven prefixes, with entry k belonging to frame k.
  ASSERT_EQ(prefixes.size(), 7u);
  EXPECT_EQ(prefixes[4], smoke::simHashChain(4, 42, matrices, marginFrom(3)).simHash);
  // The margin changes at frame 3, so the prefix for frame 2 equals that of a run without the
  // change: an edit leaves the hashes of earlier frames as they were.
  EXPECT_EQ(prefixes[2], smoke::simHashChain(2, 42, matrices, marginFrom(100)).simHash);
}

TEST(FrameHashes, MatrixListFollowsTheLayerMotion) {
  const smoke::LayerMatrix still{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Eight matrices cover the indices 0 to 6 that a list for N = 5 needs.
  std::vector<smoke::LayerMatrix> moving(8, still), parked(8, still);
  // Movement starts at index 3 with x = 30, then 40 and so on, so the entries for frames 0 to 2
  // must match the parked list and those from 3 on must differ.
  for (std::size_t k = 3; k < moving.size(); ++k) moving[k][12] = 10.0f * static_cast<float>(k);
  const std::vector<uint64_t> a = smoke::matrixHashList(5, {parked, moving});
  const std::vector<uint64_t> b = smoke::matrixHashList(5, {parked, parked});
  ASSERT_EQ(a.size(), 7u);
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k] == b[k], k < 3) << "frame " << k;
  // Each entry hashes the 64 bytes of the first layer's matrix and goes on from that result over
  // the second layer's, so the order of the layers counts.
  EXPECT_EQ(b[0], fnv(still.data(), 64, fnv(still.data(), 64)));
  // With no layers nothing is hashed, and each of the seven entries keeps the hash's starting
  // value.
  EXPECT_EQ(smoke::matrixHashList(5, {}), std::vector<uint64_t>(7, 0x14650fb0739d0383ull));

  // Negative frames: N + 2 entries down to none at -2, and none below.
  EXPECT_EQ(smoke::matrixHashList(-1, {moving}).size(), 1u);
  // The length must stop at zero: N + 2 for -40 is negative and would turn into a huge count if
  // used as an unsigned size.
  EXPECT_TRUE(smoke::matrixHashList(-2, {moving}).empty());
  EXPECT_TRUE(smoke::matrixHashList(-40, {moving}).empty());
}

// Builds a record with one layer mesh. `vertices` is the target frame's count, which the tests set
// apart from frame 0's, and `slot` runs from 0 within the emitters or the colliders. `depth` is
// ignored for a collider.
PreRenderData withLayerMesh(int slot, uint32_t vertices, float depth, bool collider = false) {
  PreRenderData d;
  d.params = smoke::defaultParams();
  PreRenderData::EmitterModel& m = collider ? d.colliderModels[slot] : d.emitterModels[slot];
  m.present = m.isLayerMesh = true;
  m.mesh.vertexCount = vertices;
  if (!collider) d.params.emitters[slot].meshExtrudeDepth = depth;
  return d;
}

// `content` identifies the mask's shape at the target frame, while `seedVertices` is the vertex
// count at frame 0; the two go into different hashes.
smoke::LayerSlotSample layerSample(uint64_t content, uint32_t seedVertices) { return {content, seedVertices}; }

TEST(FrameHashes, MeshSlotSeedIsTheSameForEveryMaskShapeAndTheContentGoesToTheCacheIdentity) {
  // The samples sit at index 1, matching emitter 1 below. They agree in the frame 0 count of 24
  // and differ only in content.
  const smoke::LayerSlotSample maskA[8] = {{}, layerSample(0xAAAA, 24)}, maskB[8] = {{}, layerSample(0xBBBB, 24)};
  const PreRenderData d = withLayerMesh(1, 30, 40);
  const smoke::MeshSlotHashes a = smoke::meshSlotHashes(d, maskA), b = smoke::meshSlotHashes(d, maskB);
  EXPECT_EQ(a.meshSlotHash, b.meshSlotHash) << "the target frame's shape is no part of the seed";
  EXPECT_NE(a.contentHash, b.contentHash) << "but of the host's cache identity and the bake key";

  // The seed terms: frame 0's vertex count (not the target frame's 30), depth tag, slot tag.
  const uint64_t basis = 0x14650fb0739d0383ull;
  // The three parts are folded into a term of their own, starting from the basis, before that term
  // enters the slot hash, which starts at 0.
  const uint64_t t = step(step(step(basis, 24), 640), 2);  // 40 px x 16, emitter 1 has tag 2
  EXPECT_EQ(a.meshSlotHash, step(0, t));
  EXPECT_EQ(a.contentHash, step(0, 0xAAAA));

  struct Variant {
    const char* name;
    PreRenderData data;
    int slot;  // emitters 0..3, colliders 4..7
    uint32_t seedVertices;
  };
  // Each variant must move the seed away from that of `a`. A depth of 40.1 gives 40.1 x 16 =
  // 641.6, which cannot end up as 640 whether it is cut or rounded, so even a tenth of a pixel
  // shows.
  const Variant others[] = {
      {"frame 0's vertex count", withLayerMesh(1, 30, 40), 1, 25},
      {"extrude depth", withLayerMesh(1, 30, 40.1f), 1, 24},
      {"another emitter slot", withLayerMesh(2, 30, 40), 2, 24},
      {"a collider slot", withLayerMesh(1, 30, 40, true), 5, 24},
  };
  for (const Variant& v : others) {
    smoke::LayerSlotSample layers[8] = {};
    // The sample has to sit at the slot's index in the shared list of eight, or the hash would not
    // find the vertex count given here.
    layers[v.slot] = layerSample(0xAAAA, v.seedVertices);
    EXPECT_NE(smoke::meshSlotHashes(v.data, layers).meshSlotHash, a.meshSlotHash) << v.name;
  }
  // A collider layer mesh: depth tag 800, slot tag 256 + k.
  smoke::LayerSlotSample collider[8] = {};
  // Index 7 is collider 3, as the colliders follow the four emitters; its slot tag is 256 + 3 =
  // 259.
  collider[7] = layerSample(0x77, 10);
  const PreRenderData c = withLayerMesh(3, 10, 0, true);
  EXPECT_EQ(smoke::meshSlotHashes(c, collider).meshSlotHash, step(0, step(step(step(basis, 10), 800), 259)));
}

TEST(FrameHashes, AnOutlineEditedFromFrameKOnChangesTheChainFromKOnOnly) {
  const SmokeParams p = smoke::defaultParams();
  // The parameters are the same at each frame, so only the folded outlines can make the chains
  // differ.
  const smoke::ParamsAtFrame at = [&](int32_t) { return p; };
  const std::vector<uint64_t> matrices = smoke::matrixHashList(8, {});
  std::vector<uint64_t> original = matrices, edited = matrices, twoSlots = matrices;
  // Nine entries cover frames 0 to 8, and the edit begins at frame 5. The matrix list for N = 8
  // has ten entries, so one is left over to show that the fold stops with the outlines.
  const std::vector<uint64_t> outline(9, 0x5151), editedOutline = {0x5151, 0x5151, 0x5151, 0x5151, 0x5151,
                                                                   0x6262, 0x6262, 0x6262, 0x6262};
  // The fold changes the list in place and takes one sequence per slot, which is why each list
  // above begins as a copy of `matrices`.
  smoke::foldOutlineHashes(original, {outline});
  smoke::foldOutlineHashes(edited, {editedOutline});
  smoke::foldOutlineHashes(twoSlots, {outline, std::vector<uint64_t>(3, 0x11)});
  for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(original[k], step(matrices[k], 0x5151)) << k;
  EXPECT_EQ(original[9], matrices[9]) << "entries past the outlines stay";
  // Slots fold in the order given: the first outline goes in, then the second on top of it.
  EXPECT_EQ(twoSlots[2], step(step(matrices[2], 0x5151), 0x11));
  EXPECT_EQ(twoSlots[3], step(matrices[3], 0x5151)) << "a shorter sequence folds only its own frames";

  const std::vector<uint64_t> a = smoke::simHashPrefixes(8, 7, original, at);
  const std::vector<uint64_t> b = smoke::simHashPrefixes(8, 7, edited, at);
  // Frames 0 to 4 agree. From frame 5 on each link builds on one that already differs, so the
  // change carries through to frame 8.
  for (std::size_t k = 0; k < 9; ++k)
    if (k < 5)
      EXPECT_EQ(a[k], b[k]) << "frame " << k << " lies before the edit";
    else
      EXPECT_NE(a[k], b[k]) << "frame " << k << " lies on or after the edit";
}

TEST(FrameHashes, ModelFileSlotsHashTheirPathAndPlacement) {
  PreRenderData d;
  PreRenderData::EmitterModel& m = d.emitterModels[0];
  m.present = true;
  m.path = "/models/ship.glb";
  // The layer samples stay empty: a slot with a model file takes its hash from the path instead.
  const smoke::LayerSlotSample none[8] = {};
  const uint64_t pathHash = fnv(m.path.data(), m.path.size());
  EXPECT_EQ(smoke::modelPathHash(m.path), pathHash);
  // An empty path gives the fixed value 1, not the hash's starting value that a run over no bytes
  // would return.
  EXPECT_EQ(smoke::modelPathHash(""), 1u);
  const smoke::MeshSlotHashes unplaced = smoke::meshSlotHashes(d, none);
  EXPECT_EQ(unplaced.meshSlotHash, step(0, pathHash));
  EXPECT_EQ(unplaced.contentHash, step(0, pathHash));

  // Moving the model by 50 in y must change the content hash, which identifies the picture, but
  // not the seed; counting it there too would fold the same motion in twice.
  m.hasLayerMatrix = true;
  m.layerToWorld[13] = 50;
  const smoke::MeshSlotHashes placed = smoke::meshSlotHashes(d, none);
  EXPECT_EQ(placed.meshSlotHash, unplaced.meshSlotHash) << "placement reaches the chain through the matrix list";
  EXPECT_EQ(placed.contentHash, step(step(0, pathHash), fnv(m.layerToWorld.data(), 64)));

  // The path and the matrix stay set, so the `present` flag alone must take the slot out and leave
  // the starting value of 0.
  m.present = false;
  EXPECT_EQ(smoke::meshSlotHashes(d, none).meshSlotHash, 0u) << "absent slots add nothing";
}

TEST(FrameHashes, IdentityBytesInOrder) {
  CamData cam{};
  cam.fovY = 0.7f;
  const float rotation[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  const std::vector<uint8_t> plain = smoke::frameIdentityBytes(cam, 0x1111, 0x2222, nullptr, 0x3333, 7);
  const std::vector<uint8_t> turned = smoke::frameIdentityBytes(cam, 0x1111, 0x2222, rotation, 0x3333, 7);
  // 80 bytes of camera and four 8-byte words make 112; the optional rotation adds nine floats, 36
  // bytes, for 148.
  ASSERT_EQ(plain.size(), 80u + 8 + 8 + 8 + 8);
  ASSERT_EQ(turned.size(), plain.size() + 36);
  const auto word = [](const std::vector<uint8_t>& b, std::size_t at) {
    uint64_t v = 0;
    // Copied rather than read through a pointer, because with a rotation the words start at
    // offsets such as 132, which are not multiples of 8.
    std::memcpy(&v, &b[at], 8);
    return v;
  };
  EXPECT_EQ(std::memcmp(plain.data(), &cam, 80), 0);
  EXPECT_EQ(word(plain, 80), 0x1111u);
  EXPECT_EQ(word(plain, 88), 0x2222u);
  EXPECT_EQ(word(plain, 96), 0x3333u);
  EXPECT_EQ(word(plain, 104), 7u);
  // The rotation goes in after the second hash, so the words behind it move from 96 and 104 to 132
  // and 140. Without a rotation no gap is left for it.
  EXPECT_EQ(std::memcmp(&turned[96], rotation, 36), 0);
  EXPECT_EQ(word(turned, 132), 0x3333u);
  EXPECT_EQ(word(turned, 140), 7u);
}

// Bytes the allocator has handed out and not had back, over all its arenas.
int64_t bytesInUse() {
  // glibc may map a large block on its own instead of taking it from an arena, and such blocks
  // count only in hblkhd, so both figures are needed. The sum is signed so that differences can be
  // taken.
  const struct mallinfo2 m = ::mallinfo2();
  return int64_t(m.uordblks) + int64_t(m.hblkhd);
}

// The host hands the record back through the dispose function (none at all when pre-render
// made none): the record goes, with all it holds.
TEST(FrameHashes, DisposeFreesTheRecordAndAcceptsNull) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no count of the bytes in use";
#else
  DisposePreRenderData(nullptr);
  constexpr int64_t kHeld = int64_t(48) << 20;
  auto* record = new PreRenderData;
  // Half of the 48 MiB sits in a vector of the record itself and half deep inside an emitter's
  // mesh, so the check fails if either level is not freed.
  record->matrixHashes.assign(std::size_t(kHeld / 2) / sizeof(uint64_t), 1);
  record->emitterModels[3].mesh.positions.assign(std::size_t(kHeld / 2) / sizeof(float), 1.0f);
  // Measured once both vectors are filled, so the drop after disposal must be at least what they
  // hold.
  const int64_t held = bytesInUse();
  DisposePreRenderData(record);
  EXPECT_GE(held - bytesInUse(), kHeld) << "what the record held is still allocated";
#endif
}

}  // namespace
