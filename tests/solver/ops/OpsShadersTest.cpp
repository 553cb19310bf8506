// Every operator kernel compiles on the device and is labelled with its name, and every GPU
// record the operators fill has the byte layout of the WGSL struct it feeds.
#include "tests/support/gpu_fixture.h"

#include "solver/ops/AdvectionRecords.h"
#include "solver/ops/FlowSummary.h"
#include "solver/shaders/FlowShaders.h"

#include <cstddef>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// Each name is used twice: with .wgsl added it finds the shader text, and it must also stand in
// that text's first comment. A new kernel is not tested until it is listed here.
const char* const kKernels[] = {"AdvectionVelocity1CS", "AdvectionVelocity2CS", "AdvectionDownsampleCS",
                                "AdvectionFadeVelocityCS", "AdvectionDensity1CS", "AdvectionDensity2CS",
                                "AdvectionFadeDensityCS", "AdvectionSimpleCS", "SummaryCS"};

// Adds nothing to the GPU fixture but a suite name of its own.
class OpsShaders : public GpuTest
{
};

TEST_F(OpsShaders, EveryKernelCompilesAndIsLabelledWithItsName)
{
    for (const char* name : kKernels)
    {
        SCOPED_TRACE(name);
        const std::string_view text = FlowShaders::shaderSource(std::string(name) + ".wgsl");
        // Stops the test when no text is found, since the substring and the compilation below
        // would have nothing to work on.
        ASSERT_FALSE(text.empty());
        // Compares just the start of the text: the 3 characters of the comment opening plus the
        // name, so 12 characters for SummaryCS. Whatever follows the name is left unchecked.
        EXPECT_EQ(text.substr(0, 3 + std::string_view(name).size()), "// " + std::string(name));
        WGPUComputePipeline p = pipeline(std::string(text));
        EXPECT_TRUE(p);
        // The failed expectation above does not end the test, so a null pipeline must be kept away
        // from the release call while the loop goes on to the next kernel.
        if (p)
        {
            wgpuComputePipelineRelease(p);
        }
    }
}

// WGSL host-shareable layout of the types the records use: (size, alignment) per type, structs
// laid out member by member, each member at the next multiple of its alignment.
struct WgslLayout
{
    struct Member
    {
        std::string name;
        std::size_t offset;
    };
    struct Struct
    {
        // Doubles as the running end offset while parse adds members; it becomes the final size
        // once it has been rounded up to the alignment.
        std::size_t size = 0u;
        std::size_t align = 0u;
        bool hostShareable = true;
        std::vector<Member> members;
    };
    // Finished structs by name. parse looks up member types here, which is how one record can
    // contain another.
    std::map<std::string, Struct> structs;

    // Returns size and alignment, looking at the built-in types first and then at structs parsed
    // so far. An unknown type yields {0, 0}, which parse takes as not host-shareable. A vec3 has
    // size 12 but alignment 16, so a following f32 can sit in its last four bytes.
    std::pair<std::size_t, std::size_t> typeLayout(const std::string& type) const
    {
        static const std::map<std::string, std::pair<std::size_t, std::size_t>> scalars = {
            {"f32", {4, 4}},          {"u32", {4, 4}},          {"i32", {4, 4}},
            {"vec2<f32>", {8, 8}},    {"vec3<f32>", {12, 16}},  {"vec3<u32>", {12, 16}},
            {"vec3<i32>", {12, 16}},  {"vec4<f32>", {16, 16}},  {"vec4<u32>", {16, 16}},
            {"vec4<i32>", {16, 16}}};
        auto s = scalars.find(type);
        if (s != scalars.end())
        {
            return s->second;
        }
        auto st = structs.find(type);
        return st != structs.end() ? std::make_pair(st->second.size, st->second.align) : std::make_pair(0ul, 0ul);
    }

    // Reads every struct of the text, in order (a struct uses only structs declared before it).
    void parse(const std::string& text)
    {
        // The body ends at the first closing brace, so a struct is expected to have no braces
        // inside it.
        static const std::regex structRe(R"(struct\s+(\w+)\s*\{([^}]*)\})");
        // A member is recognised by its trailing comma, so the last one needs a comma too. The
        // type pattern takes letters, digits, underscores and angle brackets, enough for vec3<f32>
        // or the name of a struct.
        static const std::regex memberRe(R"((\w+)\s*:\s*([\w<>]+)\s*,)");
        for (std::sregex_iterator it(text.begin(), text.end(), structRe), end; it != end; ++it)
        {
            Struct s;
            const std::string body = (*it)[2];
            for (std::sregex_iterator m(body.begin(), body.end(), memberRe); m != end; ++m)
            {
                auto [size, align] = typeLayout((*m)[2]);
                s.hostShareable = s.hostShareable && size > 0u; // bool members make a struct private
                // An unknown type comes back with alignment 0, which would make the rounding on
                // the next line divide by zero.
                align = std::max<std::size_t>(align, 1u);
                // Rounds up to the next multiple of align. After 20 bytes, a vec3<f32> starts at
                // (20 + 15) / 16 * 16 = 32 and ends at 44; an f32 after it stays at 44, because 44
                // is already a multiple of 4.
                s.size = (s.size + align - 1u) / align * align;
                s.members.push_back({(*m)[1], s.size});
                s.size += size;
                s.align = std::max(s.align, align);
            }
            // The size of a struct is a multiple of its largest member alignment, so 44 bytes with
            // alignment 16 become 48. Without this, a struct nested in another one would put the
            // members after it at wrong offsets.
            s.size = (s.size + s.align - 1u) / s.align * s.align;
            structs[(*it)[1]] = s;
        }
    }
};

// What the C++ compiler made of one record. Its size and offsets are compared with those that
// WgslLayout works out from the shader text.
struct HostRecord
{
    const char* kernel; // a kernel whose text declares the struct
    const char* name;
    std::size_t size;
    std::vector<std::pair<const char*, std::size_t>> offsets;
};

// Turns the member name into the string that is looked up in the WGSL struct, so both sides must
// spell the member alike.
#define FIELD(T, f) {#f, offsetof(T, f)}

TEST(OpsRecords, EveryHostRecordMatchesTheWgslStructItFeeds)
{
    // Nested records such as SemiLagrangianParams have entries of their own, so a mismatch is
    // reported at the inner struct as well as at the one that holds it. A member left out of a
    // list is covered by the size comparison alone.
    const std::vector<HostRecord> records = {
        {"AdvectionVelocity1CS", "SemiLagrangianParams", sizeof(SemiLagrangianParams),
         {FIELD(SemiLagrangianParams, valueToVelocityBlockScale), FIELD(SemiLagrangianParams, globalFetch),
          FIELD(SemiLagrangianParams, cellSizeInv), FIELD(SemiLagrangianParams, deltaTime),
          FIELD(SemiLagrangianParams, maxDisplacement), FIELD(SemiLagrangianParams, pad0)}},
        {"AdvectionVelocity1CS", "MacCormackParams", sizeof(MacCormackParams),
         {FIELD(MacCormackParams, base), FIELD(MacCormackParams, blendThreshold), FIELD(MacCormackParams, blendFactor),
          FIELD(MacCormackParams, dampingRate), FIELD(MacCormackParams, fadeRate)}},
        {"AdvectionVelocity1CS", "AdvectionCombustionParams", sizeof(AdvectionCombustionParams),
         {FIELD(AdvectionCombustionParams, gravity), FIELD(AdvectionCombustionParams, burnPerFuel),
          FIELD(AdvectionCombustionParams, ignitionTemp), FIELD(AdvectionCombustionParams, burnPerTemp),
          FIELD(AdvectionCombustionParams, fuelPerBurn), FIELD(AdvectionCombustionParams, tempPerBurn),
          FIELD(AdvectionCombustionParams, smokePerBurn), FIELD(AdvectionCombustionParams, divergencePerBurn),
          FIELD(AdvectionCombustionParams, buoyancyPerTemp), FIELD(AdvectionCombustionParams, coolingRate),
          FIELD(AdvectionCombustionParams, buoyancyPerSmoke), FIELD(AdvectionCombustionParams, buoyancyMaxSmoke),
          FIELD(AdvectionCombustionParams, combustionEnabled), FIELD(AdvectionCombustionParams, pad3)}},
        {"AdvectionVelocity2CS", "AdvectionVelocityCS_GlobalParams", sizeof(AdvectionVelocityCS_GlobalParams),
         {FIELD(AdvectionVelocityCS_GlobalParams, blockIdxOffset), FIELD(AdvectionVelocityCS_GlobalParams, pad3),
          FIELD(AdvectionVelocityCS_GlobalParams, table), FIELD(AdvectionVelocityCS_GlobalParams, tableDensity)}},
        {"AdvectionVelocity2CS", "AdvectionVelocityCS_LayerParams", sizeof(AdvectionVelocityCS_LayerParams),
         {FIELD(AdvectionVelocityCS_LayerParams, advectParams), FIELD(AdvectionVelocityCS_LayerParams, combustParams),
          FIELD(AdvectionVelocityCS_LayerParams, velocityToDensityBlockScale),
          FIELD(AdvectionVelocityCS_LayerParams, pad0)}},
        {"AdvectionDensity2CS", "AdvectionDensityCS_GlobalParams", sizeof(AdvectionDensityCS_GlobalParams),
         {FIELD(AdvectionDensityCS_GlobalParams, blockIdxOffset), FIELD(AdvectionDensityCS_GlobalParams, pad1),
          FIELD(AdvectionDensityCS_GlobalParams, pad2), FIELD(AdvectionDensityCS_GlobalParams, pad3),
          FIELD(AdvectionDensityCS_GlobalParams, table), FIELD(AdvectionDensityCS_GlobalParams, tableVelocity)}},
        {"AdvectionDensity2CS", "AdvectionDensityCS_LayerParams", sizeof(AdvectionDensityCS_LayerParams),
         {FIELD(AdvectionDensityCS_LayerParams, advectParams), FIELD(AdvectionDensityCS_LayerParams, combustParams)}},
        {"AdvectionSimpleCS", "AdvectionSimpleCS_GlobalParams", sizeof(AdvectionSimpleCS_GlobalParams),
         {FIELD(AdvectionSimpleCS_GlobalParams, blockIdxOffset), FIELD(AdvectionSimpleCS_GlobalParams, table)}},
        {"AdvectionSimpleCS", "AdvectionSimpleCS_LayerParams", sizeof(AdvectionSimpleCS_LayerParams),
         {FIELD(AdvectionSimpleCS_LayerParams, advectParams), FIELD(AdvectionSimpleCS_LayerParams, dampingRate)}},
        {"SummaryCS", "SummaryCS_GlobalParams", sizeof(SummaryCS_GlobalParams),
         {FIELD(SummaryCS_GlobalParams, blockIdxOffset), FIELD(SummaryCS_GlobalParams, locationOffset),
          FIELD(SummaryCS_GlobalParams, layerCount), FIELD(SummaryCS_GlobalParams, anyNeighborAllocation),
          FIELD(SummaryCS_GlobalParams, anyEnabled), FIELD(SummaryCS_GlobalParams, pad3),
          FIELD(SummaryCS_GlobalParams, table)}},
        {"SummaryCS", "SummaryCS_LayerParams", sizeof(SummaryCS_LayerParams),
         {FIELD(SummaryCS_LayerParams, smokeThreshold), FIELD(SummaryCS_LayerParams, speedThresholdMinSmoke),
          FIELD(SummaryCS_LayerParams, speedThreshold), FIELD(SummaryCS_LayerParams, enableNeighborAllocation),
          FIELD(SummaryCS_LayerParams, forceClear), FIELD(SummaryCS_LayerParams, layerAndLevel),
          FIELD(SummaryCS_LayerParams, enabled), FIELD(SummaryCS_LayerParams, pad3),
          FIELD(SummaryCS_LayerParams, blockSizeWorld), FIELD(SummaryCS_LayerParams, pad4)}},
    };
    for (const HostRecord& r : records)
    {
        SCOPED_TRACE(r.name);
        WgslLayout layout;
        // The whole shader text is parsed, not just the struct in question, because the types of
        // its members may be structs declared earlier in the same text.
        layout.parse(std::string(FlowShaders::shaderSource(std::string(r.kernel) + ".wgsl")));
        auto it = layout.structs.find(r.name);
        // Must be an assertion that ends the test, since the iterator is dereferenced right after
        // it.
        ASSERT_NE(it, layout.structs.end()) << "not declared by " << r.kernel;
        // A false value means some member had a type of unknown size. It was counted as zero
        // bytes, so the offsets behind it could not be relied on.
        EXPECT_TRUE(it->second.hostShareable);
        EXPECT_EQ(it->second.size, r.size);
        for (const auto& [field, offset] : r.offsets)
        {
            // Without this flag, a field renamed on one side would match no member, and its offset
            // would go uncompared without any failure.
            bool found = false;
            for (const WgslLayout::Member& m : it->second.members)
            {
                if (m.name == field)
                {
                    found = true;
                    EXPECT_EQ(m.offset, offset) << field;
                }
            }
            EXPECT_TRUE(found) << field;
        }
    }
}
} // namespace
