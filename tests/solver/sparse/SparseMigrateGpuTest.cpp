// Clearing, rescaling and migration of a small rgba32float field, read back and compared with
// the values computed on the CPU.
#include "tests/support/solver/SparseGpuFixture.h"

#include "solver/sparse/SparseInternal.h"

#include <cmath>
#include <functional>

namespace
{

// Eight cells per block and axis. With one apron texel on either side a block fills a slot of 10
// texels, which is where the tens in the checks below come from.
constexpr FlowUint3 kBits3 = {3u, 3u, 3u};

// Compares all four channels with an absolute tolerance. A NaN in any channel makes its comparison
// false, so it counts as a mismatch.
bool near(const float* got, FlowFloat4 want, float tol = 1e-4f)
{
    return std::fabs(got[0] - want.x) <= tol && std::fabs(got[1] - want.y) <= tol && std::fabs(got[2] - want.z) <= tol &&
           std::fabs(got[3] - want.w) <= tol;
}

// Exact on purpose: cleared texels are written as zero, so no tolerance is wanted that could hide
// small leftovers.
bool isZero(const float* t)
{
    return t[0] == 0.f && t[1] == 0.f && t[2] == 0.f && t[3] == 0.f;
}

std::string show(const float* t)
{
    return "(" + std::to_string(t[0]) + ", " + std::to_string(t[1]) + ", " + std::to_string(t[2]) + ", " +
           std::to_string(t[3]) + ")";
}

} // namespace

// Most tests follow one path: a frame sets the layout, migrate() creates the field, fillRamp()
// writes known values, a further frame changes the layout and migrate() runs again. The texture is
// then read back and each cell is compared with the ramp at its world position, so a cell fetched
// from a wrong place shows up as a wrong value.
class SparseMigrate : public SparseGpuTest
{
protected:
    // What has to outlive a frame: the texture itself and its description. Transient handles are
    // registered anew whenever they are needed.
    struct Field
    {
        FlowTexture* texture = nullptr;
        FlowTextureDesc desc{};
    };

    // Migrates the field to level 0 of this frame's layout and keeps the resulting texture.
    FlowSparseTexture migrate(FlowSparse* s, Field& f, FlowFormat format, FlowBool32 lowPrecision = 0u)
    {
        // A field without a texture passes null, which is how the first migration comes to create
        // one.
        FlowTextureTransient* old = f.texture != nullptr ? wgpu->registerTextureAsTransient(ctx, f.texture) : nullptr;
        FlowSparseTexture value{};
        // The description goes in as that of the old texture and comes back as that of the result,
        // so f.desc stays in step with f.texture.
        sparseIf->addPassesMigrate(ctx, s, lowPrecision, old, &f.desc, format, 0u, &value, &f.desc);
        // The texture is replaced only if migration returned another transient. When it worked in
        // place f.texture keeps its pointer, and tests compare that pointer to tell the two cases
        // apart.
        if (value.textureTransient != old && value.textureTransient != nullptr)
        {
            f.texture = keep(value.textureTransient);
        }
        return value;
    }

    // Every cell of every active block: check(location, cell, texel values).
    void forEachCell(FlowSparse* s, const Volume& v,
                     const std::function<void(const FlowInt4&, FlowInt3, const float*)>& check)
    {
        const FlowSparseParams sp = params(s);
        FlowArray<FlowUint> allocations;
        FlowSparse_accessAllocations(s, &allocations);
        const FlowSparseLevelParams& level = sp.levels[0];
        for (FlowUint64 i = 0; i < sp.locationCount; i++)
        {
            for (int z = 0; z <= int(level.blockDimLessOne.z); z++)
                for (int y = 0; y <= int(level.blockDimLessOne.y); y++)
                    for (int x = 0; x <= int(level.blockDimLessOne.x); x++)
                    {
                        const FlowUint3 texel = texelOf(allocations[i], level, {x, y, z});
                        check(sp.locations[i], {x, y, z}, v.at(texel.x, texel.y, texel.z));
                    }
        }
    }

    FlowUint3 dimOf(FlowSparse* s) { return params(s).levels[0].dim; }

    // Counts cells whose value is not ramp() at their centre, among cells whose old-layout sample
    // lies in [lo, hi) of old cells on every axis (the interior of the old data).
    int rampMismatches(FlowSparse* s, const Volume& v, float cellSize, float oldCellSize, float lo, float hi)
    {
        int bad = 0;
        const FlowUint3 bits = params(s).levels[0].blockDimBits;
        forEachCell(s, v, [&](const FlowInt4& loc, FlowInt3 t, const float* got) {
            // World position of the cell centre in the new layout; divided by the old cell size it
            // becomes a position counted in old cells.
            const FlowFloat3 w = cellCentre(loc, bits, t, cellSize);
            const float px = w.x / oldCellSize, py = w.y / oldCellSize, pz = w.z / oldCellSize;
            if (px < lo || px > hi || py < lo || py > hi || pz < lo || pz > hi)
            {
                return;
            }
            if (!near(got, ramp(w)))
            {
                // Every mismatch is counted but only the first three are printed, so a broken pass
                // doesn't flood the log with hundreds of cells.
                if (bad++ < 3)
                {
                    ADD_FAILURE() << "cell (" << t.x << "," << t.y << "," << t.z << ") of block (" << loc.x << ","
                                  << loc.y << "," << loc.z << ") holds " << show(got);
                }
            }
        });
        return bad;
    }
};

TEST_F(SparseMigrate, ClearTextureCoversItsBoxOnly)
{
    createSparse(8u);
    // Two neighbours in slots 0 and 1: texels 9 and 10 are the aprons they share.
    FlowBufferTransient* table = frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}, {1, 0, 0, 0}}, kBits3);
    Field f;
    f.texture = createField(params(sparse).levels[0], &f.desc);
    FlowTextureTransient* t = wgpu->registerTextureAsTransient(ctx, f.texture);
    // The whole field is filled first, since texels that were zero from the start could not show
    // where the clear stopped.
    fillRamp(sparse, table, t, {1.f / 8.f});
    passes.clear();
    // The box is the single row x 1 to 9 at y 1, z 1. These nine texels take two workgroups on x,
    // so the second one is only partly used and must not write past the box.
    FlowSparseDefault::addPassesClearTexture(ctx, sparse, eFlowFormat_rgba32float, {1, 1, 1}, {9, 1, 1}, t);
    const auto recorded = takePasses("SparseClearTexture4CS");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].gridDim.x, 2u);
    EXPECT_EQ(recorded[0].gridDim.y, 1u);
    const Volume v = readTexture(t, dimOf(sparse));
    // Runs on to x 12, beyond the end of the box: texel 9 has to be zero and texel 10, the first
    // of the neighbouring slot, must keep its value.
    for (FlowUint x = 1; x <= 12; x++)
    {
        EXPECT_EQ(isZero(v.at(x, 1, 1)), x >= 1 && x <= 9) << "x " << x;
    }
    EXPECT_FALSE(isZero(v.at(1, 2, 1)));
}

// A new texture is written where blocks are live, never over its whole extent.
TEST_F(SparseMigrate, FirstFrameZeroesTheLiveSlotsOfANewTextureOnly)
{
    createSparse(8u);
    frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}, {1, 0, 0, 0}}, kBits3);
    Field f;
    passes.clear();
    const FlowSparseTexture value = migrate(sparse, f, eFlowFormat_rgba32float);
    ASSERT_TRUE(value.textureTransient);
    // Eight locations make a pool of two slots per axis, and 2 * 10 texels give the width of 20.
    EXPECT_EQ(f.desc.width, 20u);
    // Takes every recorded pass and not just those with a certain label, so an additional clear
    // under any name fails the count.
    const std::vector<RecordedPass> recorded = passes;
    ASSERT_EQ(recorded.size(), 1u) << "no pass over the whole texture";
    EXPECT_EQ(recorded[0].label, "SparseClearLayers4CS");
    EXPECT_EQ(recorded[0].gridDim.y, 2u) << "one workgroup row per live block";
    // The two live slots, each a block of 8 with its apron: x 0..19, y and z 0..9.
    const Volume v = readTexture(value.textureTransient, dimOf(sparse));
    for (FlowUint z = 0; z < 10u; z++)
        for (FlowUint y = 0; y < 10u; y++)
            for (FlowUint x = 0; x < 20u; x++)
            {
                ASSERT_TRUE(isZero(v.at(x, y, z))) << x << "," << y << "," << z << " " << show(v.at(x, y, z));
            }
}

TEST_F(SparseMigrate, ClearNewZeroesExactlyTheNewBlocksAndTheirAprons)
{
    createSparse(8u);
    const FlowInt4 a = {0, 0, 0, 0}, b = {1, 0, 0, 0}, x = {5, 5, 5, 0}, c = {0, 1, 0, 0};
    FlowBufferTransient* table = frame(sparse, {layer(0, 1.f)}, {a, b, x}, kBits3);
    Field f;
    f.texture = createField(params(sparse).levels[0], &f.desc);
    // Filled while x is still active, so its slot holds ramp values that become stale once the
    // block is dropped.
    fillRamp(sparse, table, wgpu->registerTextureAsTransient(ctx, f.texture), {1.f / 8.f});
    // The state to compare with: texels outside the reused slot must come back bit for bit the
    // same.
    const Volume before = readTexture(wgpu->registerTextureAsTransient(ctx, f.texture), dimOf(sparse));
    FlowArray<FlowUint> allocations;
    FlowSparse_accessAllocations(sparse, &allocations);
    const FlowUint slotX = allocations[params(sparse).locationCount - 1]; // x sorts last (bucket 7)

    frame(sparse, {layer(0, 1.f)}, {a, b}, kBits3);    // x is dropped, its slot freed
    frame(sparse, {layer(0, 1.f)}, {a, b, c}, kBits3); // c takes x's stale slot
    FlowSparse_accessAllocations(sparse, &allocations);
    const FlowSparseParams sp = params(sparse);
    ASSERT_EQ(sp.levels[0].numNewLocations, 1u);
    // Stays at this value if c isn't found, and the comparison with slotX then fails. Block c is
    // the only one of the three with y = 1, so that coordinate identifies it.
    FlowUint slotC = ~0u;
    for (FlowUint64 i = 0; i < sp.locationCount; i++)
    {
        if (sp.locations[i].y == 1)
        {
            slotC = allocations[i];
        }
    }
    // The rest of the test depends on this reuse: in a fresh slot there would be no stale ramp
    // values for the clear to remove.
    ASSERT_EQ(slotC, slotX) << "the new block reuses the freed slot";
    passes.clear();
    const FlowSparseTexture value = migrate(sparse, f, eFlowFormat_rgba32float);
    EXPECT_EQ(takePasses("SparseClearNew4CS").size(), 1u);
    const Volume after = readTexture(value.textureTransient, dimOf(sparse));

    const FlowUint3 s = slotOf(slotC);
    int changedOutside = 0;
    for (FlowUint z = 0; z < after.dim.z; z++)
        for (FlowUint y = 0; y < after.dim.y; y++)
            for (FlowUint xx = 0; xx < after.dim.x; xx++)
            {
                // Integer division by 10 gives the slot of a texel, apron included. Texels 10 to
                // 19 belong to slot 1, for example, so aprons of neighbouring slots count as
                // outside.
                const bool inBrick = xx / 10 == s.x && y / 10 == s.y && z / 10 == s.z;
                if (inBrick)
                {
                    ASSERT_TRUE(isZero(after.at(xx, y, z))) << xx << "," << y << "," << z;
                }
                else if (std::memcmp(after.at(xx, y, z), before.at(xx, y, z), 16) != 0)
                {
                    changedOutside++;
                }
            }
    EXPECT_EQ(changedOutside, 0);
}

TEST_F(SparseMigrate, ClearNewSplitsBatchesAt32768Blocks)
{
    forwardPasses = false; // recorded only: the field would be far too large to run
    createSparse(70000u);
    std::vector<FlowInt4> request;
    for (int i = 0; i < 70000; i++)
    {
        // Gives 70000 different locations, 50 by 50 on x and y with 28 layers on z. Duplicates
        // would lower the number of blocks and with it the batch sizes checked below.
        request.push_back({i % 50, (i / 50) % 50, i / 2500, 0});
    }
    frame(sparse, {layer(0, 1.f)}, request, {1u, 1u, 1u});
    // Only the parameters and the format are filled in. No texture is attached, which works here
    // because the passes are not run.
    FlowSparseTexture texture{};
    sparseIf->getParams(sparse, &texture.sparseParams);
    texture.format = eFlowFormat_rgba32float;
    passes.clear();
    FlowSparseDefault::addPassesClearNew(ctx, sparse, &texture);
    const auto recorded = takePasses("SparseClearNew4CS");
    // One workgroup row per block: 70000 = 2 * 32768 + 4464, so two full batches are followed by
    // one with the rest.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].gridDim.y, 32768u);
    EXPECT_EQ(recorded[1].gridDim.y, 32768u);
    EXPECT_EQ(recorded[2].gridDim.y, 4464u);
    EXPECT_EQ(recorded[0].gridDim.x, 1u) << "8 cells per block in one workgroup of 128";
}

TEST_F(SparseMigrate, UnchangedLayoutKeepsTheTextureAndItsContent)
{
    createSparse(8u);
    FlowBufferTransient* table = frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}}, kBits3, 1u);
    Field f;
    migrate(sparse, f, eFlowFormat_rgba32float);
    // The fill has to come after the first migration, which creates the texture and zeroes the
    // live slots.
    fillRamp(sparse, table, wgpu->registerTextureAsTransient(ctx, f.texture), {1.f / 8.f});
    frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}}, kBits3, 1u);
    FlowTexture* before = f.texture;
    passes.clear();
    const FlowSparseTexture value = migrate(sparse, f, eFlowFormat_rgba32float);
    // The same pointer means that nothing was copied. Together with the missing rescale pass and
    // the intact ramp, it shows that an unchanged layout leaves the field alone.
    EXPECT_EQ(f.texture, before);
    EXPECT_TRUE(takePasses("SparseRescale4CS").empty());
    const Volume v = readTexture(value.textureTransient, dimOf(sparse));
    EXPECT_EQ(rampMismatches(sparse, v, 1.f / 8.f, 1.f / 8.f, -1e9f, 1e9f), 0);
}

TEST_F(SparseMigrate, LinearRampSurvivesABlockSizeChange)
{
    createSparse(16u);
    FlowBufferTransient* table = frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}}, kBits3, 4u);
    Field f;
    migrate(sparse, f, eFlowFormat_rgba32float);
    fillRamp(sparse, table, wgpu->registerTextureAsTransient(ctx, f.texture), {1.f / 8.f});

    // Block size halves: the block is carried over into eight, resampled into a new texture.
    frame(sparse, {layer(0, 0.5f)}, {}, kBits3, 4u);
    ASSERT_EQ(params(sparse).locationCount, 8u);
    passes.clear();
    const FlowSparseTexture value = migrate(sparse, f, eFlowFormat_rgba32float);
    EXPECT_EQ(takePasses("SparseRescale4CS").size(), 1u);
    const Volume v = readTexture(value.textureTransient, dimOf(sparse));
    // Linear filtering reproduces a linear ramp exactly between old cell centres, which lie at 0.5
    // to 7.5 in a block of eight. Beyond them a neighbour outside the block would be mixed in, so
    // those cells are left out.
    EXPECT_EQ(rampMismatches(sparse, v, 0.5f / 8.f, 1.f / 8.f, 0.5f, 7.5f), 0);
}

// With fewer cells per block (the small-blocks setting) and the same block size, new cells are
// twice as large: resampling must compare cell sizes, not block sizes.
TEST_F(SparseMigrate, RampSurvivesAChangeOfCellsPerBlock)
{
    createSparse(8u);
    FlowBufferTransient* table = frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}, {1, 0, 0, 0}}, kBits3, 4u);
    Field f;
    migrate(sparse, f, eFlowFormat_rgba32float);
    fillRamp(sparse, table, wgpu->registerTextureAsTransient(ctx, f.texture), {1.f / 8.f});

    frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}, {1, 0, 0, 0}}, {2u, 2u, 2u}, 4u);
    const FlowSparseTexture value = migrate(sparse, f, eFlowFormat_rgba32float);
    // Slots shrink to 4 cells plus 2 apron texels, and two of them give 12 instead of 20.
    EXPECT_EQ(f.desc.width, 12u) << "a new pool extent: the field moves to a new texture";
    const Volume v = readTexture(value.textureTransient, dimOf(sparse));
    // New centres lie at 1, 3, 5 and 7 old cells, so every cell of block 0 is checked. Block 1
    // starts at 9 on x and falls outside the limit of 7.5.
    EXPECT_EQ(rampMismatches(sparse, v, 1.f / 4.f, 1.f / 8.f, 0.5f, 7.5f), 0);
}

TEST_F(SparseMigrate, PoolGrowthMovesTheFieldIntoANewTexture)
{
    createSparse(8u);
    FlowBufferTransient* table = frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}, {1, 0, 0, 0}}, kBits3, 4u);
    Field f;
    migrate(sparse, f, eFlowFormat_rgba32float);
    fillRamp(sparse, table, wgpu->registerTextureAsTransient(ctx, f.texture), {1.f / 8.f});

    // Room for 27 blocks needs three slots per axis instead of two, so the pool is rebuilt and the
    // new texture is 3 * 10 = 30 texels wide.
    sparseIf->reset(ctx, sparse, 27u);
    frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}, {1, 0, 0, 0}}, kBits3, 4u);
    EXPECT_EQ(params(sparse).levels[0].numNewLocations, 2u) << "every block got a new slot";
    passes.clear();
    const FlowSparseTexture value = migrate(sparse, f, eFlowFormat_rgba32float);
    // The cells stay, so the blocks are moved (slot copies, then one pass over the live blocks):
    // nothing else of the new texture is touched.
    const std::vector<RecordedPass> recorded = passes;
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].label, "SparseMove4CS");
    EXPECT_EQ(recorded[0].gridDim.y, 2u) << "one workgroup per live block";
    EXPECT_EQ(f.desc.width, 30u);
    const Volume v = readTexture(value.textureTransient, dimOf(sparse));
    // Cells are copied and not filtered, so unlike after a rescale the outermost cells must match
    // as well and no limits are set.
    EXPECT_EQ(rampMismatches(sparse, v, 1.f / 8.f, 1.f / 8.f, -1e9f, 1e9f), 0);
}

// A snapshot restored into a new grid, then a format change while the layout stays: the
// texture matches the current table, and the other table does not even exist.
TEST_F(SparseMigrate, FormatChangeAfterARestoreResamplesThroughTheCurrentTable)
{
    createSparse(8u);
    const std::vector<FlowInt4> request = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    frame(sparse, {layer(0, 1.f)}, request, kBits3, 4u);
    SparseCPUSnapshot snapshot;
    FlowSparse_exportCPUState(sparse, &snapshot);

    // A separate grid that has seen no frame of its own, so everything it knows about the layout
    // comes from the snapshot.
    FlowSparse* restored = sparseIf->create(&recorder, ctx, 8u);
    extraSparse.push_back(restored);
    FlowSparse_importCPUState(restored, &snapshot);
    FlowBufferTransient* table = nullptr;
    // Uploads the imported layout and returns the table that fillRamp() needs to find the blocks.
    sparseIf->addPasses(ctx, restored, &table);
    Field f;
    f.texture = createField(params(restored).levels[0], &f.desc);
    fillRamp(restored, table, wgpu->registerTextureAsTransient(ctx, f.texture), {1.f / 8.f});

    // Repeats the request with the same layers and bits, so only the format passed to migrate()
    // differs from the state of the texture.
    frame(restored, {layer(0, 1.f)}, request, kBits3, 4u);
    const FlowSparseTexture value = migrate(restored, f, eFlowFormat_rgba16float);
    EXPECT_EQ(f.desc.format, FlowUint(eFlowFormat_rgba16float));
    const Volume v = readTexture(value.textureTransient, dimOf(restored));
    EXPECT_EQ(rampMismatches(restored, v, 1.f / 8.f, 1.f / 8.f, -1e9f, 1e9f), 0);
}

TEST_F(SparseMigrate, LowPrecisionRescaleInPlace)
{
    createSparse(16u);
    FlowBufferTransient* table = frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}}, kBits3, 4u);
    Field f;
    migrate(sparse, f, eFlowFormat_rgba32float);
    fillRamp(sparse, table, wgpu->registerTextureAsTransient(ctx, f.texture), {1.f / 8.f});

    frame(sparse, {layer(0, 0.5f)}, {}, kBits3, 4u);
    FlowTexture* before = f.texture;
    passes.clear();
    // The last argument asks for the low-precision way, which rewrites the existing texture
    // instead of resampling into a second one.
    const FlowSparseTexture value = migrate(sparse, f, eFlowFormat_rgba32float, 1u);
    EXPECT_EQ(f.texture, before) << "in place";
    std::vector<std::string> inplace;
    for (const auto& p : passes)
    {
        if (p.label.find("Inplace") != std::string::npos)
        {
            inplace.push_back(p.label);
        }
    }
    // Order matters as much as number: the four passes build on each other in the same texture, so
    // the labels are compared as a sequence.
    EXPECT_EQ(inplace, (std::vector<std::string>{"SparseInplaceRescale4aCS", "SparseInplaceRescale4bCS",
                                                 "SparseInplaceRescale4cCS", "SparseInplaceRescale4dCS"}));
    const Volume v = readTexture(value.textureTransient, dimOf(sparse));

    // Each cell holds the unfiltered old value that pass 4a read for the even-parity cell of
    // its x pair.
    int bad = 0;
    const float oldCell = 1.f / 8.f;
    forEachCell(sparse, v, [&](const FlowInt4& loc, FlowInt3 t, const float* got) {
        FlowInt3 e = t;
        // Cells with an odd coordinate sum take the value of their partner on x. Cells (0,0,0) and
        // (1,0,0) form such a pair, and both start from e = (0,0,0).
        if (((t.x ^ t.y ^ t.z) & 1) != 0)
        {
            e.x ^= 1;
        }
        // Cell position in the whole layer, 8 cells per block. Old cells are twice as large, so
        // the new centre is halved and rounded down: cell 5 gives 5.5 * 0.5 = 2.75, which lies in
        // old cell 2.
        const int vx = (loc.x << 3) + e.x, vy = (loc.y << 3) + e.y, vz = (loc.z << 3) + e.z;
        FlowInt3 o = {int(std::floor((vx + 0.5f) * 0.5f)), int(std::floor((vy + 0.5f) * 0.5f)),
                      int(std::floor((vz + 0.5f) * 0.5f))};
        // The old cell that is read always has an odd coordinate sum, so an even one moves to its
        // partner on x. For the pair above, old cell (0,0,0) becomes (1,0,0), and both new cells
        // must hold the ramp at (1.5, 0.5, 0.5) * 1/8.
        if (((o.x ^ o.y ^ o.z) & 1) == 0)
        {
            o.x ^= 1;
        }
        const bool inside = o.x >= 0 && o.x < 8 && o.y >= 0 && o.y < 8 && o.z >= 0 && o.z < 8;
        const FlowFloat3 w = {(o.x + 0.5f) * oldCell, (o.y + 0.5f) * oldCell, (o.z + 0.5f) * oldCell};
        const FlowFloat4 want = inside ? ramp(w) : FlowFloat4{0.f, 0.f, 0.f, 0.f};
        // The counter is reached only on a mismatch, because && stops at a match; from the fourth
        // one on they are counted but not printed.
        if (!near(got, want) && bad++ < 3)
        {
            ADD_FAILURE() << "cell (" << t.x << "," << t.y << "," << t.z << ") of (" << loc.x << "," << loc.y << ","
                          << loc.z << ") holds " << show(got);
        }
    });
    EXPECT_EQ(bad, 0);
}

TEST_F(SparseMigrate, LowPrecisionRescaleOfASingleChannelFieldRecordsNothing)
{
    createSparse(16u);
    frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}}, kBits3, 4u);
    Field f;
    migrate(sparse, f, eFlowFormat_r32float);
    frame(sparse, {layer(0, 0.5f)}, {}, kBits3, 4u);
    FlowTexture* before = f.texture;
    passes.clear();
    migrate(sparse, f, eFlowFormat_r32float, 1u);
    EXPECT_EQ(f.texture, before);
    for (const auto& p : passes)
    {
        // The text occurs in the labels of both the normal and the in-place rescale passes, so
        // this rules out either way for the single-channel format.
        EXPECT_EQ(p.label.find("Rescale"), std::string::npos) << p.label;
    }
}

TEST_F(SparseMigrate, ClearOnRescaleZeroesOnlyThatLayer)
{
    createSparse(8u);
    const FlowInt4 a0 = {0, 0, 0, 0}, a1 = {0, 0, 0, 1};
    // Only layer 0 sets clearOnRescale; layer 1 takes the default of 0 and keeps its block size
    // throughout.
    std::vector<FlowSparseUpdateLayerParams> layers = {layer(0, 1.f, 1u), layer(1, 1.f)};
    FlowBufferTransient* table = frame(sparse, layers, {a0, a1}, kBits3, 4u);
    Field f;
    migrate(sparse, f, eFlowFormat_rgba32float);
    fillRamp(sparse, table, wgpu->registerTextureAsTransient(ctx, f.texture), {1.f / 8.f, 1.f / 8.f});

    layers[0].blockSizeWorld = {0.5f, 0.5f, 0.5f};
    // Block a0 is requested again at half its former size. Its old content would be wrong at that
    // scale, so it is cleared rather than resampled, and the texture can stay the same.
    frame(sparse, layers, {a0, a1}, kBits3, 4u);
    FlowTexture* before = f.texture;
    passes.clear();
    const FlowSparseTexture value = migrate(sparse, f, eFlowFormat_rgba32float);
    EXPECT_EQ(f.texture, before);
    EXPECT_EQ(takePasses("SparseClearLayers4CS").size(), 1u);
    const Volume v = readTexture(value.textureTransient, dimOf(sparse));
    // Counts cells that are right instead of cells that are wrong, so a layer whose cells were
    // never visited fails as well.
    int zeros = 0, kept = 0;
    forEachCell(sparse, v, [&](const FlowInt4& loc, FlowInt3 t, const float* got) {
        if (loc.w == 0)
        {
            zeros += isZero(got) ? 1 : 0;
        }
        else
        {
            kept += near(got, ramp(cellCentre(loc, kBits3, t, 1.f / 8.f))) ? 1 : 0;
        }
    });
    // One block of 8 * 8 * 8 cells per layer. More than 512 zeros would mean that layer 0 was
    // split into smaller blocks instead of starting afresh with the requested one.
    EXPECT_EQ(zeros, 512);
    EXPECT_EQ(kept, 512);
}
