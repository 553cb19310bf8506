// A layout change that keeps the cells (budget, pool extent, slots) moves the live blocks in
// place of resampling them: both ways give the same texture, byte for byte, over its whole
// extent, with blocks kept, dropped and newly allocated.
#include "tests/support/solver/SparseGpuFixture.h"

#include "solver/runtime/FlowContextOpt.h"
#include "solver/sparse/SparseInternal.h"

#include <cstdint>
#include <set>

namespace
{

// The fixture's helpers fill a texture with shader-made noise and read its texels back as packed
// bytes, through any context handed to them. The first test builds an old texture, changes the
// layout, runs both the resample and the move from that one source, and compares the results with
// each other and with the old cells looked up on the CPU. The second test looks only at which pass
// a migration records. The third performs one budget change twice, once per context, and compares
// the migrated bytes. Old dimensions, locations and slots have to be captured before the layout
// changes, because the checks need them afterwards.
struct FormatCase
{
    FlowFormat format;
    const char* storage; // WGSL storage format
    // A multiple of 4, because each channel is a 32-bit float; the test divides by 4 to get the
    // channel count, so 16 bytes give 4 channels.
    FlowUint bytesPerTexel;
};

constexpr FormatCase kR32{eFlowFormat_r32float, "r32float", 4u};
constexpr FormatCase kRg32{eFlowFormat_rg32float, "rg32float", 8u};
constexpr FormatCase kRgba32{eFlowFormat_rgba32float, "rgba32float", 16u};

// One layout change: the field's format, the block bits, the budgets (no reset when the budget
// after is 0), the blocks before and after, and the blocks of a commit in between within the
// same frame (the slots the old texture holds are then no longer at hand on the CPU).
struct MoveCase
{
    const char* name;
    FormatCase format;
    FlowUint3 bits;
    FlowUint budgetBefore;
    FlowUint budgetAfter;
    std::vector<FlowInt4> before;
    std::vector<FlowInt4> after;
    // When empty, frame() does the single commit. When filled, the test calls updateLocations
    // twice itself and addPasses once.
    std::vector<FlowInt4> between = {};
};

} // namespace

class SparseMove : public SparseGpuTest
{
protected:
    // Fills every texel of the texture, aprons and free slots included, with finite values that
    // differ from texel to texel and channel to channel.
    void fillNoise(FlowTextureTransient* tex, FlowUint3 dim, const FormatCase& f, FlowUint seed)
    {
        // The work sits in a static function that takes the context as an argument, so that the
        // recording context can fill its textures the same way. The pipeline made here goes into
        // the fixture's own list.
        fillNoiseOn(wgpu, ctx, tex, dim, f, seed, pipelines);
    }

    // Builds the kernel text for one format and seed, compiles it and records one dispatch over
    // the texture. The new pipeline is appended to owned, and whoever passes that list has to see
    // to its destruction through the same context.
    static void fillNoiseOn(const FlowContextInterface* ci, FlowContext* cx, FlowTextureTransient* tex, FlowUint3 dim,
                            const FormatCase& f, FlowUint seed, std::vector<FlowComputePipeline*>& owned)
    {
        std::string text = "// TestNoiseCS: fills a whole texture with noise\n";
        // The seed is part of the source text, so each pair of format and seed has its own string
        // in the set below and needs no constant buffer.
        text += "const kSeed = " + std::to_string(seed) + "u;\n";
        text += "@group(0) @binding(0) var valueOut: texture_storage_3d<" + std::string(f.storage) + ", write>;\n";
        // x and y take 11 bits each and z the top 10, so coordinates below 2048, 2048 and 1024
        // pack without overlap, and the hash maps distinct inputs to distinct outputs. The low 24
        // bits become a float from -100 up to but not including 100: 0 gives -100 and 0x800000
        // gives 0. No NaN or infinity can arise, so bytes can be compared directly.
        text += R"wgsl(
fn hash(x: u32) -> u32 {
    var h = x;
    h ^= h >> 16u;
    h *= 0x7feb352du;
    h ^= h >> 15u;
    h *= 0x846ca68bu;
    h ^= h >> 16u;
    return h;
}
fn noise(h: u32) -> f32 {
    return (f32(hash(h) & 0xFFFFFFu) / 8388608.0 - 1.0) * 100.0;
}
@compute @workgroup_size(4, 4, 4)
fn main(@builtin(global_invocation_id) g: vec3<u32>) {
    if (any(g >= textureDimensions(valueOut))) {
        return;
    }
    let base = hash(g.x | (g.y << 11u) | (g.z << 22u)) ^ kSeed;
    textureStore(valueOut, g, vec4<f32>(noise(base), noise(base + 1u), noise(base + 2u), noise(base + 3u)));
}
)wgsl";
        // The recording context compiles at replay: the text has to outlive the call.
        static std::set<std::string> sources;
        // A std::set never moves its elements, so c_str() stays valid while later calls insert
        // more texts. Inserting a text that is already there returns the stored one.
        const std::string& source = *sources.insert(text).first;
        FlowComputePipelineDesc desc{};
        desc.bytecode = source.c_str();
        // The size counts the terminating zero as well.
        desc.bytecodeSizeInBytes = source.size() + 1u;
        FlowComputePipeline* pipeline = ci->createComputePipeline(cx, &desc);
        // A failed ASSERT returns from this helper only; the calling test carries on with an
        // unfilled texture, already marked as failed.
        ASSERT_TRUE(pipeline);
        owned.push_back(pipeline);
        FlowDescriptorWrite write{};
        write.type = eFlowDescriptorType_rwTexture;
        write.binding = 0u;
        FlowDescriptorResource resource{};
        resource.textureTransient = tex;
        FlowPassComputeParams pass{};
        pass.pipeline = pipeline;
        // Rounded up to whole groups of 4: a side of 10 gives 3 groups, or 12 invocations, and the
        // last 2 leave at the kernel's bounds check.
        pass.gridDim = {(dim.x + 3u) / 4u, (dim.y + 3u) / 4u, (dim.z + 3u) / 4u};
        pass.descriptorWriteCount = 1u;
        pass.descriptorWrites = &write;
        pass.resources = &resource;
        pass.debugLabel = "TestNoiseCS";
        ci->addPassCompute(cx, &pass);
    }

    // The extent counts texels of the whole texture, aprons included, not cells. Both usages are
    // set because the noise kernel writes these textures as storage before they serve as a source.
    static FlowTextureDesc fieldDesc(FlowUint3 dim, FlowFormat format)
    {
        FlowTextureDesc desc{};
        desc.textureType = eFlowTextureType_3d;
        desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
        desc.format = format;
        desc.width = dim.x;
        desc.height = dim.y;
        desc.depth = dim.z;
        desc.mipLevels = 1u;
        return desc;
    }

    FlowTexture* createTexture(FlowUint3 dim, FlowFormat format)
    {
        const FlowTextureDesc desc = fieldDesc(dim, format);
        FlowTexture* t = wgpu->createTexture(ctx, &desc);
        textures.push_back(t);
        return t;
    }

    // Every texel's bytes, rows packed.
    std::vector<std::uint8_t> readBytes(FlowTextureTransient* tex, FlowUint3 dim, FlowUint bytesPerTexel)
    {
        return readBytesOn(wgpu, ctx, tex, dim, bytesPerTexel, [] {});
    }

    // The same through any context; replay() runs what was recorded before the map.
    template <class Replay>
    static std::vector<std::uint8_t> readBytesOn(const FlowContextInterface* ci, FlowContext* cx,
                                                 FlowTextureTransient* tex, FlowUint3 dim, FlowUint bytesPerTexel,
                                                 Replay replay)
    {
        const FlowUint rowBytes = dim.x * bytesPerTexel;
        // WebGPU wants the row pitch of a texture-to-buffer copy to be a multiple of 256. A row of
        // 20 texels at 16 bytes is 320 bytes and is padded to 512.
        const FlowUint rowPitch = (rowBytes + 255u) & ~255u;
        // Widened to 64 bits before multiplying, so the product of the three sizes can't wrap in
        // 32 bits.
        FlowBufferDesc desc{0u, 0u, 0u, FlowUint64(rowPitch) * dim.y * dim.z};
        FlowBuffer* rb = ci->createBuffer(cx, eFlowMemoryType_readback, &desc);
        FlowPassCopyTextureToBufferParams copy{};
        copy.bufferRowPitch = rowPitch;
        // Counted in rows, not bytes: slices follow each other without spare rows, which is what
        // the buffer size above assumes.
        copy.bufferDepthPitch = dim.y;
        copy.textureExtent = dim;
        copy.src = tex;
        copy.dst = ci->registerBufferAsTransient(cx, rb);
        copy.debugLabel = "read back texture";
        ci->addPassCopyTextureToBuffer(cx, &copy);
        // Has to come after the copy is added and before the map. With a recording context the
        // copy is only noted down until then, and the buffer would be mapped without the texture's
        // contents.
        replay();
        // Zero-filled at full size, so after a failed map the callers still get a vector of the
        // expected length, with the failure already reported.
        std::vector<std::uint8_t> out(std::size_t(rowBytes) * dim.y * dim.z);
        const std::uint8_t* mapped = static_cast<const std::uint8_t*>(ci->mapBuffer(cx, rb));
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(mapped != nullptr);
        if (mapped != nullptr)
        {
            // Walks the rows of all slices as one run and drops the padding. Texel (x, y, z) then
            // starts at (x + dim.x * (y + dim.y * z)) * bytesPerTexel, the rule the cell checks
            // index by.
            for (std::size_t row = 0; row < std::size_t(dim.y) * dim.z; row++)
            {
                std::memcpy(&out[row * rowBytes], mapped + row * rowPitch, rowBytes);
            }
            ci->unmapBuffer(cx, rb);
        }
        ci->destroyBuffer(cx, rb);
        return out;
    }

    // Reads the grid's parameters at the time of the call, so it must be called after the commit
    // whose layout the texture is meant for.
    FlowSparseTexture target(FlowTextureTransient* tex, FlowFormat format)
    {
        FlowSparseTexture value{};
        value.sparseBuffer = sparseIf->getSparseBuffer(ctx, sparse);
        sparseIf->getParams(sparse, &value.sparseParams);
        value.levelIdx = 0u;
        value.format = format;
        value.textureTransient = tex;
        return value;
    }
};

TEST_F(SparseMove, MovingTheBlocksGivesWhatTheResampleGives)
{
    // Blocks a..d and e (layer 1) before; after, c is dropped (a and d lose a neighbour), f and
    // g are new beside kept blocks, and layer 1 keeps e.
    const FlowInt4 a{0, 0, 0, 0}, b{1, 0, 0, 0}, c{0, 1, 0, 0}, d{1, 1, 0, 0}, e{0, 0, 0, 1}, f{2, 0, 0, 0},
        g{0, 0, 1, 0};
    // Ten blocks: i from 0 to 8 fills a 3 by 3 sheet at z 0, and i = 9 gives {0, 0, 1, 0}. That is
    // two more than the budget of 8 they are moved into.
    std::vector<FlowInt4> ten;
    for (int i = 0; i < 10; i++)
    {
        ten.push_back({i % 3, (i / 3) % 3, i / 9, 0});
    }
    // The bits set the cells per side, so 2, 3 and 4 give 4, 8 and 16. In the last case the commit
    // in between keeps only a and adds f; b, d and e leave the layout and return within the frame,
    // and must still get their cells from the old texture.
    const std::vector<MoveCase> cases = {
        {"budget grows, same blocks, 16 cells a side", kRgba32, {4u, 4u, 4u}, 4u, 8u, {a, b, c, d}, {a, b, c, d}},
        {"budget grows, blocks dropped and added", kRgba32, {3u, 3u, 3u}, 8u, 27u, {a, b, c, d, e}, {a, b, d, e, f, g}},
        {"budget shrinks below the active count", kRg32, {3u, 3u, 3u}, 27u, 8u, ten, ten},
        {"reset to the same budget", kR32, {2u, 2u, 2u}, 8u, 8u, {a, b, c, d, e}, {a, d, e, f, g}},
        {"two commits in one frame", kRgba32, {3u, 3u, 3u}, 8u, 27u, {a, b, c, d, e}, {a, b, d, e, f, g}, {a, f}},
    };
    const std::vector<FlowSparseUpdateLayerParams> layers = {layer(0, 1.f), layer(1, 1.f)};
    for (const MoveCase& mc : cases)
    {
        SCOPED_TRACE(mc.name);
        // Each case starts on a grid of its own, so no slots or blocks carry over from the case
        // before.
        if (sparse != nullptr)
        {
            sparseIf->destroy(ctx, sparse);
        }
        createSparse(mc.budgetBefore);
        const FormatCase& fc = mc.format;
        frame(sparse, layers, mc.before, mc.bits);
        // Taken before the reset, as the texture's extent may change with the budget while the old
        // bytes stay laid out by this one.
        const FlowUint3 oldDim = params(sparse).levels[0].dim;
        FlowTexture* old = createTexture(oldDim, fc.format);
        fillNoise(wgpu->registerTextureAsTransient(ctx, old), oldDim, fc, 1u);
        const std::vector<std::uint8_t> oldBytes =
            readBytes(wgpu->registerTextureAsTransient(ctx, old), oldDim, fc.bytesPerTexel);
        const FlowSparseParams before = params(sparse);
        // Copied, because before.locations only points at the list and the commits below replace
        // the layout.
        const std::vector<FlowInt4> oldLocations(before.locations, before.locations + before.locationCount);
        // Entry k is the slot of oldLocations[k]. Both lists have to come from the same commit, or
        // the old cells would be looked up in the wrong brick.
        FlowArray<FlowUint> oldAllocations;
        FlowSparse_accessAllocations(sparse, &oldAllocations);

        if (mc.budgetAfter != 0u)
        {
            sparseIf->reset(ctx, sparse, mc.budgetAfter);
        }
        if (mc.between.empty())
        {
            frame(sparse, layers, mc.after, mc.bits);
        }
        else
        {
            // Written out by hand because frame() makes one commit per call. Each commit gets its
            // own id, n + 1 and then n + 2, and addPasses follows only once, after the second.
            FlowContextWgpu_beginFrame(ctx);
            updateId++;
            std::vector<FlowSparseUpdateLayerParams> records = layers;
            sparseIf->updateLayers(sparse, updateId, records.data(), FlowUint(records.size()));
            // Local copies, since the update calls take pointers to non-const elements and the
            // case is const.
            std::vector<FlowInt4> between = mc.between, after = mc.after;
            sparseIf->updateLocations(ctx, sparse, updateId, between.data(), FlowUint(between.size()), mc.bits, 0u);
            sparseIf->updateLocations(ctx, sparse, updateId + 1u, after.data(), FlowUint(after.size()), mc.bits, 0u);
            updateId++;
            FlowBufferTransient* table = nullptr;
            sparseIf->addPasses(ctx, sparse, &table);
        }
        const FlowSparseParams sp = params(sparse);
        const FlowSparseLevelParams& level = sp.levels[0];
        const FlowUint3 dim = level.dim;

        // Both targets start with the same noise, so a texel only one way writes shows too.
        FlowTextureTransient* oldTex = wgpu->registerTextureAsTransient(ctx, old);
        FlowTextureTransient* resampled = wgpu->registerTextureAsTransient(ctx, createTexture(dim, fc.format));
        FlowTextureTransient* moved = wgpu->registerTextureAsTransient(ctx, createTexture(dim, fc.format));
        // Seed 2 differs from the old texture's seed 1. With equal seeds a target would already
        // hold the old value at every shared coordinate, and a block staying in its slot would
        // look moved even if nothing had been written.
        fillNoise(resampled, dim, fc, 2u);
        fillNoise(moved, dim, fc, 2u);
        const FlowSparseTexture resampledValue = target(resampled, fc.format);
        const FlowSparseTexture movedValue = target(moved, fc.format);
        // Both ways read the same old texture, and the resample's result is the reference. A false
        // return ends the whole test, including the cases not yet run.
        ASSERT_TRUE(FlowSparseDefault::addPassesRescale(ctx, sparse, oldTex, &resampledValue, 0u));
        ASSERT_TRUE(FlowSparseDefault::addPassesMove(ctx, sparse, oldTex, fc.format, &movedValue));

        const std::vector<std::uint8_t> want = readBytes(resampled, dim, fc.bytesPerTexel);
        const std::vector<std::uint8_t> got = readBytes(moved, dim, fc.bytesPerTexel);
        ASSERT_EQ(got.size(), want.size());
        int mismatches = 0;
        // Goes channel by channel, 4 bytes at a time, so a report can name the channel as well as
        // the texel.
        for (std::size_t i = 0; i < got.size(); i += 4u)
        {
            // The counter rises on every mismatch, but only the first four are printed, which
            // keeps a wholly wrong texture from flooding the log. Bytes are compared, so 0 and -0
            // count as different.
            if (std::memcmp(&got[i], &want[i], 4u) != 0 && mismatches++ < 4)
            {
                // Undoes the packed order of readBytesOn. In a texture 40 wide and 20 high, texel
                // 845 is x 5, row 21, hence y 1 and z 1.
                const std::size_t texel = i / fc.bytesPerTexel;
                float g1 = 0.f, w1 = 0.f;
                std::memcpy(&g1, &got[i], 4u);
                std::memcpy(&w1, &want[i], 4u);
                ADD_FAILURE() << "texel (" << texel % dim.x << "," << texel / dim.x % dim.y << ","
                              << texel / dim.x / dim.y << ") channel " << (i % fc.bytesPerTexel) / 4u << ": moved "
                              << g1 << ", resampled " << w1;
            }
        }
        EXPECT_EQ(mismatches, 0);

        // And both are the old cells: every cell of a block kept holds its old value, every cell
        // of a new block is zero.
        FlowArray<FlowUint> allocations;
        FlowSparse_accessAllocations(sparse, &allocations);
        const FlowUint channels = fc.bytesPerTexel / 4u;
        int wrongCells = 0;
        for (FlowUint64 i = 0; i < sp.locationCount; i++)
        {
            // Finds the block among the old ones by all four integers, so the same position in
            // another layer does not match. If k ends at oldLocations.size(), the block is new.
            FlowUint64 k = 0;
            while (k < oldLocations.size() && std::memcmp(&oldLocations[k], &sp.locations[i], sizeof(FlowInt4)) != 0)
            {
                k++;
            }
            // Visits the block's own cells only; aprons are covered by the byte comparison above.
            for (int z = 0; z <= int(level.blockDimLessOne.z); z++)
                for (int y = 0; y <= int(level.blockDimLessOne.y); y++)
                    for (int x = 0; x <= int(level.blockDimLessOne.x); x++)
                    {
                        const FlowUint3 t = texelOf(allocations[i], level, {x, y, z});
                        const std::uint8_t* cell =
                            &got[(t.x + dim.x * (t.y + std::size_t(dim.y) * t.z)) * fc.bytesPerTexel];
                        // Stays at zero for a new block. The comparison is bytewise, so a cell
                        // holding -0 would count as wrong.
                        std::vector<float> expected(channels, 0.f);
                        if (k < oldLocations.size())
                        {
                            // The new level's parameters also serve for the old slot because both
                            // commits use the same block bits; only the texture extent differs,
                            // hence oldDim in the index below.
                            const FlowUint3 o = texelOf(oldAllocations[k], level, {x, y, z});
                            const std::uint8_t* was = &oldBytes[(o.x + oldDim.x * (o.y + std::size_t(oldDim.y) * o.z)) *
                                                                fc.bytesPerTexel];
                            std::memcpy(expected.data(), was, 4u * channels);
                        }
                        if (std::memcmp(cell, expected.data(), 4u * channels) != 0)
                        {
                            wrongCells++;
                        }
                    }
        }
        EXPECT_EQ(wrongCells, 0);
    }
}

// A budget change migrates by moving; a voxel size change still resamples.
TEST_F(SparseMove, MigrationMovesOnlyWhereTheCellsStay)
{
    createSparse(8u);
    const std::vector<FlowInt4> blocks = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    frame(sparse, {layer(0, 1.f)}, blocks, {3u, 3u, 3u}, 4u);
    FlowTextureDesc desc{};
    FlowTexture* field = nullptr;
    // Runs one migration on the current field and makes the result the field for the next call.
    // desc is passed both as the old description and as the place for the new one, so it follows
    // the field from call to call.
    auto migrate = [&] {
        FlowTextureTransient* old = field != nullptr ? wgpu->registerTextureAsTransient(ctx, field) : nullptr;
        FlowSparseTexture value{};
        sparseIf->addPassesMigrate(ctx, sparse, 0u, old, &desc, eFlowFormat_rgba32float, 0u, &value, &desc);
        // If the migration hands back the old texture there is nothing new to keep, and field
        // stays as it is.
        if (value.textureTransient != old)
        {
            field = keep(value.textureTransient);
        }
    };
    // There is no old field yet, so this call only provides the texture that the next two migrate.
    migrate();

    sparseIf->reset(ctx, sparse, 27u);
    frame(sparse, {layer(0, 1.f)}, blocks, {3u, 3u, 3u}, 4u);
    // frame() records table passes of its own; clearing after it leaves only those of the
    // migration.
    passes.clear();
    migrate();
    EXPECT_EQ(takePasses("SparseMove4CS").size(), 1u);

    // Halving the layer's voxel size changes what region a cell covers, so old cells can't simply
    // be carried over.
    frame(sparse, {layer(0, 0.5f)}, {}, {3u, 3u, 3u}, 4u);
    passes.clear();
    migrate();
    const std::vector<RecordedPass> recorded = passes;
    // Counts every pass of the migration, not just those with one label, so a move pass beside the
    // resample would fail here.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].label, "SparseRescale4CS");
}

// The grid records its passes through the recording context: the slot copies and the move pass
// it replays give the texture the direct context gives.
TEST_F(SparseMove, TheRecordingContextMovesTheSameBlocks)
{
    const std::vector<FlowSparseUpdateLayerParams> layers = {layer(0, 1.f), layer(1, 1.f)};
    const FlowInt4 a{0, 0, 0, 0}, b{1, 0, 0, 0}, c{0, 1, 0, 0}, d{1, 1, 0, 0}, e{0, 0, 0, 1}, f{2, 0, 0, 0};
    const std::vector<FlowInt4> before = {a, b, c, d, e}, after = {a, b, d, e, f};
    const FlowUint3 bits = {3u, 3u, 3u};
    // Shared by both runs and raised once per step, so the direct run uses 101 and 102 and the
    // recorded one 103 and 104.
    FlowUint64 id = 100u;
    // One budget change on a grid of its own; returns the migrated field's bytes.
    auto run = [&](FlowContextInterface* ci, FlowContext* cx, auto endFrame) {
        // Kept apart from the fixture's list, because these pipelines must be destroyed through
        // the context that created them.
        std::vector<FlowComputePipeline*> owned;
        FlowSparse* s = sparseIf->create(ci, cx, 8u);
        // Commits one set of blocks and records the table passes. The request is taken by value
        // because updateLocations wants a pointer to non-const elements.
        auto step = [&](std::vector<FlowInt4> request) {
            std::vector<FlowSparseUpdateLayerParams> records = layers;
            id++;
            sparseIf->updateLayers(s, id, records.data(), FlowUint(records.size()));
            sparseIf->updateLocations(cx, s, id, request.data(), FlowUint(request.size()), bits, 0u);
            FlowBufferTransient* table = nullptr;
            sparseIf->addPasses(cx, s, &table);
        };
        step(before);
        FlowSparseParams sp{};
        sparseIf->getParams(s, &sp);
        FlowTextureDesc desc = fieldDesc(sp.levels[0].dim, eFlowFormat_rgba32float);
        FlowTexture* field = ci->createTexture(cx, &desc);
        fillNoiseOn(ci, cx, ci->registerTextureAsTransient(cx, field), sp.levels[0].dim, kRgba32, 1u, owned);
        // Ends the frame that set up the old field, so the recording context replays the noise
        // fill before the layout change is recorded.
        endFrame();
        sparseIf->reset(cx, s, 27u);
        step(after);
        FlowSparseTexture value{};
        sparseIf->addPassesMigrate(cx, s, 0u, ci->registerTextureAsTransient(cx, field), &desc, eFlowFormat_rgba32float,
                                   0u, &value, &desc);
        // Fetched again because the second step changed the layout; the readback needs the extent
        // of the migrated texture, not of the old field.
        sparseIf->getParams(s, &sp);
        // endFrame doubles as the replay step, so the recorded move and copy have run before the
        // buffer is mapped.
        std::vector<std::uint8_t> bytes = readBytesOn(ci, cx, value.textureTransient, sp.levels[0].dim, 16u, endFrame);
        ci->destroyTexture(cx, field);
        for (FlowComputePipeline* p : owned)
        {
            ci->destroyComputePipeline(cx, p);
        }
        sparseIf->destroy(cx, s);
        endFrame();
        return bytes;
    };
    // A local copy gives run the non-const interface pointer it takes. It outlives the grid, which
    // run destroys before returning.
    FlowContextInterface direct = *wgpu;
    const std::vector<std::uint8_t> want = run(&direct, ctx, [&] { FlowContextWgpu_beginFrame(ctx); });

    FlowContextOptInterface* oi = FlowGetContextOptInterface();
    FlowContextOpt* opt = oi->create(wgpu, ctx);
    ASSERT_TRUE(opt);
    FlowContextInterface* rci = nullptr;
    FlowContext* rctx = nullptr;
    oi->getContext(opt, &rci, &rctx);
    const std::vector<std::uint8_t> got = run(rci, rctx, [&] {
        // The flush comes first, so the recorded passes are replayed into the frame they belong to
        // before the next one begins.
        oi->flush(opt);
        FlowContextWgpu_beginFrame(ctx);
    });
    // Only after run has destroyed its grid, field and pipelines, as they were made through the
    // context that belongs to opt.
    oi->destroy(opt);
    ASSERT_EQ(got.size(), want.size());
    std::size_t differing = 0;
    // Compares whole texels of 16 bytes, so the count is of texels, not of channels.
    for (std::size_t i = 0; i < got.size(); i += 16u)
    {
        differing += std::memcmp(&got[i], &want[i], 16u) != 0 ? 1u : 0u;
    }
    EXPECT_EQ(differing, 0u);
}
