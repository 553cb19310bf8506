// The GPU table after addPasses, read back and compared with the encoding computed on the CPU,
// and the prelude's lookups run on the device.
#include "tests/support/solver/SparseGpuFixture.h"

#include <map>
#include <tuple>

#include "solver/shaders/FlowShaders.h"

namespace
{

// CPU reference of a table value: brick of `slot` seen from direction dir.
FlowUint encode(FlowUint3 slot, FlowInt3 dir, FlowUint3 b, bool present)
{
    // Slots lie b + 2 texels apart, a brick plus an apron texel on either side. Taking off dir * b
    // lets a reader add its own block-relative coordinate, even one past the edge, and arrive in
    // the neighbour's brick. Block sides are even here, so halving loses nothing; negative results
    // wrap and are cut to the field's width.
    const FlowUint hx = ((slot.x * (b.x + 2u) - FlowUint(dir.x) * b.x) >> 1) & 0x7FFu;
    const FlowUint hy = ((slot.y * (b.y + 2u) - FlowUint(dir.y) * b.y) >> 1) & 0x3FFu;
    const FlowUint hz = ((slot.z * (b.z + 2u) - FlowUint(dir.z) * b.z) >> 1) & 0x3FFu;
    // x fills bits 0 to 10, y bits 11 to 20, z bits 21 to 30, and bit 31 says whether the block
    // exists.
    return hx | (hy << 11) | (hz << 21) | (present ? 0x80000000u : 0u);
}

// The prelude's read rule, for the worked examples.
FlowUint3 decode(FlowInt3 t, FlowUint v)
{
    // Doubles the stored half, adds the coordinate and 1 for the apron, then wraps at 4096 in x
    // and 2048 in y and z. The wrap is what cancels the offsets stored as negative numbers.
    return {(FlowUint(t.x) + 2u * (v & 0x7FFu) + 1u) & 4095u, (FlowUint(t.y) + 2u * ((v >> 11) & 0x3FFu) + 1u) & 2047u,
            (FlowUint(t.z) + 2u * ((v >> 21) & 0x3FFu) + 1u) & 2047u};
}

constexpr FlowInt4 kA = {1, 0, 0, 0};
constexpr FlowInt4 kB = {2, 0, 0, 0}; // +x neighbour of A, sorted first: slot x 0
constexpr FlowInt4 kC = {1, 1, 0, 0};
constexpr FlowInt4 kD = {-3, -3, -3, 0}; // no neighbours at all
constexpr FlowInt4 kE = {0, 0, 0, 0};   // the origin block of layer 0

using TableKey = std::tuple<int, int, int, int>;

} // namespace

class SparseTable : public SparseGpuTest
{
protected:
    void build()
    {
        createSparse(8u);
        table = frame(sparse, {layer(0, 1.f)}, {kA, kB, kC, kD, kE}, {5u, 4u, 4u});
        sp = params(sparse);
        FlowSparse_accessAllocations(sparse, &allocations);
        // Block indices follow the table's order, not the order of the request, so the tests find
        // a block's index through this map.
        for (FlowUint64 i = 0; i < sp.locationCount; i++)
        {
            const FlowInt4 l = sp.locations[i];
            index[{l.x, l.y, l.z, l.w}] = FlowUint(i);
        }
        const FlowSparseLevelParams& last = sp.levels[sp.levelCount - 1];
        // Offsets are in words. The last level's local table has 32 words per block, and its end
        // is as far as these tests read.
        words = readBuffer<FlowUint>(table, last.blockLevelOffsetLocal + 32u * last.numLocations);
    }

    FlowUint blockOf(const FlowInt4& l) const
    {
        auto it = index.find({l.x, l.y, l.z, l.w});
        // Returns all ones for a block not in the layout, the same value the prelude's lookup
        // gives.
        return it == index.end() ? ~0u : it->second;
    }

    FlowBufferTransient* table = nullptr;
    FlowSparseParams sp{};
    // The slot of each block, in the order of sp.locations.
    FlowArray<FlowUint> allocations;
    std::map<TableKey, FlowUint> index;
    std::vector<FlowUint> words;
};

TEST_F(SparseTable, ReadBackMatchesTheCpuEncodingOnEveryLevel)
{
    build();
    ASSERT_EQ(sp.levelCount, 4u);
    ASSERT_EQ(sp.locationCount, 5u);
    const FlowSparseLevelParams& p0 = sp.levels[0];

    // Head: bucket ranges, locations, layer indices, allocations, new list.
    for (FlowUint64 b = 0; b < sp.bucketRangeCount; b++)
    {
        // The ranges sit at the very start of the table, two words per bucket.
        EXPECT_EQ(words[2 * b], sp.bucketRanges[b].x) << "bucket " << b;
        EXPECT_EQ(words[2 * b + 1], sp.bucketRanges[b].y) << "bucket " << b;
    }
    for (FlowUint i = 0; i < 5; i++)
    {
        EXPECT_EQ(int(words[p0.locationOffset + 4 * i]), sp.locations[i].x);
        EXPECT_EQ(int(words[p0.locationOffset + 4 * i + 2]), sp.locations[i].z);
        // There is only one layer, so each block refers to entry 0.
        EXPECT_EQ(words[p0.layerParamIdxOffset + i], 0u);
        EXPECT_EQ(words[p0.allocationOffset + i], allocations[i]);
        EXPECT_EQ(words[p0.newListOffset + i], i) << "all blocks are new, in table order";
    }

    for (FlowUint j = 0; j < sp.levelCount; j++)
    {
        const FlowSparseLevelParams& p = sp.levels[j];
        const FlowUint3 b = {p.blockDimLessOne.x + 1, p.blockDimLessOne.y + 1, p.blockDimLessOne.z + 1};
        for (FlowUint i = 0; i < 5; i++)
        {
            SCOPED_TRACE(testing::Message() << "level " << j << " block " << i);
            const FlowInt4 l = sp.locations[i];
            const FlowUint3 own = slotOf(allocations[i]);
            // The global table has one word per block: its own brick seen from direction zero.
            EXPECT_EQ(words[p.blockLevelOffsetGlobal + i], encode(own, {0, 0, 0}, b, true));
            // 32 words per block: four for the location, one for the layer index and 27 for the
            // directions.
            const FlowUint* local = &words[p.blockLevelOffsetLocal + 32 * i];
            EXPECT_EQ(int(local[0]), l.x);
            EXPECT_EQ(int(local[1]), l.y);
            EXPECT_EQ(int(local[2]), l.z);
            EXPECT_EQ(int(local[3]), l.w);
            EXPECT_EQ(local[4], 0u);
            for (int n = 0; n < 27; n++)
            {
                // x runs fastest, then y, then z. n = 13 is the block itself, which puts its own
                // entry in lane 5 + 13 = 18.
                const FlowInt3 d = {n % 3 - 1, (n / 3) % 3 - 1, n / 9 - 1};
                // The layer stays the same, so a block at the neighbouring position in another
                // layer is no neighbour.
                const FlowUint nb = blockOf({l.x + d.x, l.y + d.y, l.z + d.z, l.w});
                // An absent neighbour gets the block's own brick with direction zero and bit 31
                // clear, so a step over the edge ends in the block's own apron instead of another
                // brick.
                const FlowUint expected =
                    nb != ~0u ? encode(slotOf(allocations[nb]), d, b, true) : encode(own, {0, 0, 0}, b, false);
                EXPECT_EQ(local[5 + n], expected) << "direction " << d.x << "," << d.y << "," << d.z;
            }
        }
    }
}

TEST_F(SparseTable, WorkedExamples)
{
    build();
    const FlowSparseLevelParams& p0 = sp.levels[0];
    ASSERT_EQ(p0.blockDimLessOne.x, 31u);
    const FlowUint a = blockOf(kA);
    const FlowUint b = blockOf(kB);
    // The numbers below hold only if B sits in slot x 0, so this stops the test if the slots are
    // given out differently.
    ASSERT_EQ(slotOf(allocations[b]).x, 0u);
    // Direction (1, 0, 0) is lane 5 + 9 + 3 + 2.
    const FlowUint v = words[p0.blockLevelOffsetLocal + 32 * a + 19];
    EXPECT_EQ(v >> 31, 1u);
    // Half of 0 * 34 - 32 is -16, which wraps to 2048 - 16 = 2032 in 11 bits.
    EXPECT_EQ(v & 0x7FFu, 2032u);
    // 32 + 2 * 2032 + 1 = 4097 wraps to 1. Texel 0 is the apron, so the brick's first cell is at
    // 1.
    const FlowUint3 texel = decode({32, 0, 0}, v);
    EXPECT_EQ(texel.x, 1u) << "cell 32 of A is the first cell of B's brick";

    // D has no neighbour: every lane but its own decodes into its own brick, bit 31 clear.
    const FlowUint d = blockOf(kD);
    const FlowUint own = words[p0.blockLevelOffsetLocal + 32 * d + 18];
    for (FlowUint lane = 5; lane < 32; lane++)
    {
        const FlowUint w = words[p0.blockLevelOffsetLocal + 32 * d + lane];
        EXPECT_EQ(w >> 31, lane == 18 ? 1u : 0u) << "lane " << lane;
        // The top bit is masked off because it is the one part in which lane 18 differs from the
        // rest.
        EXPECT_EQ(w & 0x7FFFFFFFu, own & 0x7FFFFFFFu) << "lane " << lane;
    }
}

TEST_F(SparseTable, EmptyLayoutUploadsBucketRangesOnlyAndAQuietFrameRecordsNothing)
{
    createSparse(4u);
    FlowBufferTransient* t = nullptr;
    sparseIf->addPasses(ctx, sparse, &t);
    ASSERT_TRUE(t);
    EXPECT_EQ(takePasses("SparseUploadCS").size(), 1u);
    EXPECT_TRUE(takePasses("SparseCS").empty());
    const auto head = readBuffer<FlowUint>(t, 2);
    // An empty bucket has all ones in both words of its range.
    EXPECT_EQ(head[0], 0xFFFFFFFFu);
    EXPECT_EQ(head[1], 0xFFFFFFFFu);

    frame(sparse, {layer(0, 1.f)}, {kA}, {3u, 3u, 3u}, 1u);
    EXPECT_EQ(takePasses("SparseCS").size(), 1u);
    frame(sparse, {layer(0, 1.f)}, {kA}, {3u, 3u, 3u}, 1u); // empties the new list: a commit
    // The first frame adds the block and the second still commits to clear the new list, so only
    // the third can be quiet.
    passes.clear();
    FlowBufferTransient* quiet = frame(sparse, {layer(0, 1.f)}, {kA}, {3u, 3u, 3u}, 1u);
    EXPECT_TRUE(passes.empty()) << "an unchanged layout records no pass";
    EXPECT_EQ(quiet, sparseIf->getSparseBuffer(ctx, sparse));
}

// The prelude's lookups, run on the device against the same layout.
TEST_F(SparseTable, PreludeHelpersOnTheDevice)
{
    build();
    std::string text = "// TestPreludeCS: prelude lookups\n";
    text += FlowShaders::shaderSource("FlowShader.wgsl");
    // The prelude text comes first, so the kernel calls the real helpers. Results go to fixed
    // places in out: single values at 0 to 4, then groups of four starting at 5, 9 and so on up to
    // 33.
    text += R"wgsl(
@group(0) @binding(0) var<storage, read> gTable: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<i32>;
struct Params { p: FlowSparseLevelParams, }
@group(0) @binding(2) var<uniform> paramsIn: Params;

fn put4(o: u32, v: vec4<i32>) {
    out[o] = v.x; out[o + 1u] = v.y; out[o + 2u] = v.z; out[o + 3u] = v.w;
}

@compute @workgroup_size(1)
fn main() {
    let p = paramsIn.p;
    out[0] = i32(FlowLocationToBlockIdx(p, vec4<i32>(1, 0, 0, 0)));
    out[1] = i32(FlowLocationToBlockIdx(p, vec4<i32>(2, 0, 0, 0)));
    out[2] = i32(FlowLocationToBlockIdx(p, vec4<i32>(-3, -3, -3, 0)));
    out[3] = i32(FlowLocationToBlockIdx(p, vec4<i32>(-3, -3, -3, 1)));
    let none = FlowBlockIdxToLocation(p, p.numLocations);
    out[4] = select(0, 1, none.valid);
    put4(5u, none.location);
    let a = FlowLocationToBlockIdx(p, vec4<i32>(1, 0, 0, 0));
    put4(9u, FlowLocalVirtualToReal(p, a, vec3<i32>(32, 0, 0)));
    put4(13u, FlowGlobalVirtualToReal(p, vec4<i32>(64, 0, 0, 0)));
    let d = FlowLocationToBlockIdx(p, vec4<i32>(-3, -3, -3, 0));
    put4(17u, FlowLocalVirtualToReal(p, d, vec3<i32>(-1, 0, 0)));
    let w = FlowLocalWriteNeighborIdx(p, -1, 0, 0, d, vec3<i32>(0, 3, 4));
    put4(21u, vec4<i32>(w.xyz, select(0, 1, w.valid)));
    let acc = FlowGlobalAccessorVirtualToReal(p, vec4<i32>(5, 6, 7, 0), FlowGlobalAccessorInit());
    put4(25u, acc.readIdx);
    put4(29u, FlowGlobalVirtualToReal(p, vec4<i32>(5, 6, 7, 0)));
    put4(33u, vec4<i32>(FlowLocalComputeNeighbor(p, vec3<i32>(0, 15, 7)), 0));
}
)wgsl";
    FlowComputePipelineDesc desc{};
    desc.bytecode = text.c_str();
    desc.bytecodeSizeInBytes = text.size() + 1u;
    FlowComputePipeline* pipeline = wgpu->createComputePipeline(ctx, &desc);
    ASSERT_TRUE(pipeline);
    pipelines.push_back(pipeline);

    // 256 bytes hold 64 integers, and the kernel fills 37.
    FlowBufferDesc outDesc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, 256u};
    FlowBuffer* outBuffer = wgpu->createBuffer(ctx, eFlowMemoryType_device, &outDesc);
    buffers.push_back(outBuffer);
    FlowBufferDesc uDesc{eFlowBufferUsage_constantBuffer, 0u, 0u, sizeof(FlowSparseLevelParams)};
    FlowBuffer* ub = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &uDesc);
    buffers.push_back(ub);
    // Copied as raw bytes, so the C++ struct and the WGSL struct of the same name must have the
    // same layout.
    std::memcpy(wgpu->mapBuffer(ctx, ub), &sp.levels[0], sizeof(FlowSparseLevelParams));
    wgpu->unmapBuffer(ctx, ub);
    // Entry i describes binding i and is paired with res[i], so the two arrays must keep the same
    // order.
    FlowDescriptorWrite writes[3] = {};
    writes[0] = {eFlowDescriptorType_structuredBuffer, 0, 0, 0, 0u, 0, 0};
    writes[1] = {eFlowDescriptorType_rwStructuredBuffer, 0, 0, 0, 1u, 0, 0};
    writes[2] = {eFlowDescriptorType_constantBuffer, 0, 0, 0, 2u, 0, 0};
    FlowDescriptorResource res[3] = {};
    res[0].bufferTransient = table;
    FlowBufferTransient* outT = wgpu->registerBufferAsTransient(ctx, outBuffer);
    res[1].bufferTransient = outT;
    res[2].bufferTransient = wgpu->registerBufferAsTransient(ctx, ub);
    FlowPassComputeParams pass{pipeline, {1, 1, 1}, 3u, writes, res, "TestPreludeCS"};
    wgpu->addPassCompute(ctx, &pass);
    // The last group starts at 33 and has four values, which makes 37.
    const auto r = readBuffer<int>(outT, 37);

    const FlowSparseLevelParams& p0 = sp.levels[0];
    EXPECT_EQ(FlowUint(r[0]), blockOf(kA));
    EXPECT_EQ(FlowUint(r[1]), blockOf(kB));
    EXPECT_EQ(FlowUint(r[2]), blockOf(kD)) << "negative coordinates hash by their low bits";
    EXPECT_EQ(FlowUint(r[3]), 0xFFFFFFFFu) << "w is part of the location";
    EXPECT_EQ(r[4], 0);
    for (int i = 5; i < 9; i++)
    {
        // An index one past the last block gives this value in all four coordinates, along with
        // the cleared valid flag.
        EXPECT_EQ(r[i], 0x40000000);
    }
    // Cell 32 of A's frame and cell 0 of B (virtual x 64) are the same texel of B's brick.
    const FlowUint3 bCell0 = texelOf(allocations[blockOf(kB)], p0, {0, 0, 0});
    EXPECT_EQ(FlowUint(r[9]), bCell0.x);
    EXPECT_EQ(FlowUint(r[10]), bCell0.y);
    EXPECT_EQ(r[12], 1);
    EXPECT_EQ(FlowUint(r[13]), bCell0.x);
    EXPECT_EQ(FlowUint(r[15]), bCell0.z);
    EXPECT_EQ(r[16], 1);
    // An absent neighbour reads invalid, with the sign bit set so it lies outside every texture.
    EXPECT_LT(r[17], 0);
    EXPECT_EQ(r[20], 0);
    // Writing toward an absent neighbour lands in the block's own apron.
    const FlowUint3 dCell = texelOf(allocations[blockOf(kD)], p0, {0, 3, 4});
    // The cell lies on the block's low x side, so the apron texel is one below it; y and z don't
    // change.
    EXPECT_EQ(FlowUint(r[21]), dCell.x - 1u);
    EXPECT_EQ(FlowUint(r[22]), dCell.y);
    EXPECT_EQ(FlowUint(r[23]), dCell.z);
    EXPECT_EQ(r[24], 0);
    // The accessor's first read of the origin block of layer 0 finds it.
    const FlowUint3 eCell = texelOf(allocations[blockOf(kE)], p0, {5, 6, 7});
    EXPECT_EQ(FlowUint(r[25]), eCell.x);
    EXPECT_EQ(FlowUint(r[27]), eCell.z);
    EXPECT_EQ(r[28], 1);
    // The plain global lookup must agree with the accessor on the same cell.
    EXPECT_EQ(FlowUint(r[29]), eCell.x);
    EXPECT_EQ(r[32], 1);
    // For cell (0, 15, 7) in a block of 32 by 16 by 16, x is on the low face, y on the high face
    // and z on neither, giving -1, 1 and 0.
    EXPECT_EQ(r[33], -1);
    EXPECT_EQ(r[34], 1);
    EXPECT_EQ(r[35], 0);
}
