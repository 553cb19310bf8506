// Every uniform and record the vorticity operator copies to the device has, field by field, the
// byte layout of the WGSL struct that reads it, and every kernel is labelled with its name.
#include "solver/ops/VorticityInternal.h"
#include "solver/shaders/FlowShaders.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// Host-shareable WGSL layout: each member at the next multiple of its alignment; structs round
// their size up to their alignment; arrays of structs step by the element size.
struct WgslStructs
{
    // One parsed struct. The constructor also uses size as the running end of the members laid out
    // so far, and rounds it to the struct's alignment only after the last one.
    struct Layout
    {
        // The alignment starts at 1 because the constructor divides by it, even for a struct in
        // which no member was matched.
        std::size_t size = 0u, align = 1u;
        // Member names with their byte offsets in declaration order, in the same shape as
        // VorticityHostRecord::fields so that the two lists compare directly.
        std::vector<std::pair<std::string, std::size_t>> members;
    };
    // Filled in text order while the constructor runs, and read by typeLayout to resolve members
    // whose type is an earlier struct.
    std::map<std::string, Layout> structs;

    // Returns {size, alignment} in bytes. An array is resolved through its element type, then the
    // built-in types are tried, then the structs parsed so far.
    std::pair<std::size_t, std::size_t> typeLayout(const std::string& type) const
    {
        // A vec3 has size 12 but alignment 16, so a following 4-byte scalar lands in its last four
        // bytes: a vec3<f32> at 16 puts the next f32 at 28.
        static const std::map<std::string, std::pair<std::size_t, std::size_t>> basic = {
            {"f32", {4, 4}},         {"u32", {4, 4}},         {"i32", {4, 4}},         {"vec3<f32>", {12, 16}},
            {"vec3<u32>", {12, 16}}, {"vec3<i32>", {12, 16}}, {"vec4<f32>", {16, 16}}, {"vec4<i32>", {16, 16}},
            {"vec4<u32>", {16, 16}}};
        // The element must be a single word, such as a scalar or a struct name, and the count a
        // decimal literal. An array written any other way falls through to the empty layout at the
        // end.
        static const std::regex arrayRe(R"(array<(\w+),\s*(\d+)>)");
        std::smatch m;
        if (std::regex_match(type, m, arrayRe))
        {
            // The plain element size serves as the step because a struct's size is already rounded
            // up to its alignment. An element of 96 bytes with a count of 4 would give 384 bytes
            // at the element's own alignment.
            const auto [size, align] = typeLayout(m[1]);
            return {size * std::stoul(m[2]), align};
        }
        if (auto b = basic.find(type); b != basic.end())
            return b->second;
        // Types that are not host-shareable (bool) count as empty; a record using one then
        // fails its size check.
        auto s = structs.find(type);
        return s != structs.end() ? std::make_pair(s->second.size, s->second.align) : std::make_pair(0ul, 1ul);
    }

    // Parses every struct in the shader text from top to bottom. WGSL lets a struct be used before
    // its declaration, but here a nested struct must stand above the one that contains it, or its
    // member counts as empty.
    explicit WgslStructs(const std::string& text)
    {
        // The body runs to the first closing brace, which is enough because WGSL structs have no
        // nested braces of their own.
        static const std::regex structRe(R"(struct\s+(\w+)\s*\{([^}]*)\})");
        // A member is recorded only if a comma follows its type, so the last member of a struct
        // needs its trailing comma to appear in the list. The array alternative comes first
        // because its type contains a comma and a space itself.
        static const std::regex memberRe(R"((\w+)\s*:\s*(array<[^>]*>|[\w<>]+)\s*,)");
        for (std::sregex_iterator it(text.begin(), text.end(), structRe), end; it != end; ++it)
        {
            Layout l;
            // The body is copied into a named string because the member iterator keeps pointing
            // into it for the whole inner loop.
            const std::string body = (*it)[2];
            for (std::sregex_iterator m(body.begin(), body.end(), memberRe); m != end; ++m)
            {
                const auto [size, align] = typeLayout((*m)[2]);
                // Rounds the running end up to the member's alignment. For the members u32,
                // vec3<f32>, f32 the offsets become 0, (4 + 15) / 16 * 16 = 16, and (28 + 3) / 4 *
                // 4 = 28.
                l.size = (l.size + align - 1u) / align * align;
                // The offset has to be stored after the rounding and before the member's own size
                // is added.
                l.members.push_back({(*m)[1], l.size});
                l.size += size;
                // The strictest member sets the alignment of the whole struct, which matters both
                // for the final rounding and when the struct is nested in another.
                l.align = std::max(l.align, align);
            }
            // Adds the tail padding. A vec3<f32> followed by two f32 ends at 20 and is rounded to
            // 32, the size a host record must then have.
            l.size = (l.size + l.align - 1u) / l.align * l.align;
            structs[(*it)[1]] = l;
        }
    }
};

// What the host side claims about one WGSL struct: where to find it, its name there, and the size
// and offsets it must have.
struct VorticityHostRecord
{
    const char* kernel; // a kernel that declares the struct
    const char* wgslName;
    // Taken from sizeof, so it includes the host struct's tail padding, as the parsed WGSL size
    // does.
    std::size_t size;
    std::vector<std::pair<std::string, std::size_t>> fields; // every field, in order
};

// Makes a {name, offset} pair. The host member's name is turned into the string, so it must be
// spelled exactly like the WGSL member.
#define F(T, f) {#f, offsetof(T, f)}

// A field added, renamed or moved in a shader struct needs the same change in its row here. A
// nested struct appears in its parent's row only as one offset; its inner fields are checked by a
// row of its own.
std::vector<VorticityHostRecord> hostRecords()
{
    // Rows ending in a nested record write the shared prefix offsets as numbers: four 4-byte
    // values fill bytes 0 to 15 and the table starts at 16. Their last entry pairs the WGSL name,
    // such as force or wind, with the offset of the host member called record, so F cannot be used
    // there. In the first row the gate at 176 leaves 160 bytes for the table.
    return {
        {"Vorticity2CS", "VorticityCS_GlobalParams", sizeof(VorticityCS_GlobalParams),
         {{"blockIdxOffset", 0u}, {"pad1", 4u}, {"pad2", 8u}, {"pad3", 12u}, {"table", 16u}, {"gate", 176u}}},
        {"Vorticity1CS", "Vorticity1CS_GlobalParams", sizeof(VorticityUniformPrefix),
         {F(VorticityUniformPrefix, blockIdxOffset), F(VorticityUniformPrefix, pad1), F(VorticityUniformPrefix, pad2),
          F(VorticityUniformPrefix, pad3), F(VorticityUniformPrefix, table)}},
        {"VorticityMaskCentroidsCS", "CentroidsParams", sizeof(VorticityUniformPrefix),
         {F(VorticityUniformPrefix, blockIdxOffset), F(VorticityUniformPrefix, pad1), F(VorticityUniformPrefix, pad2),
          F(VorticityUniformPrefix, pad3), F(VorticityUniformPrefix, table)}},
        {"Vorticity2CS", "FlowVorticityGate", sizeof(FlowVorticityGate),
         {F(FlowVorticityGate, gateMode), F(FlowVorticityGate, gateThreshold), F(FlowVorticityGate, gateFeather),
          F(FlowVorticityGate, gateScale)}},
        {"Vorticity2CS", "VorticityCS_LayerParams", sizeof(VorticityCS_LayerParams),
         {F(VorticityCS_LayerParams, forceScale), F(VorticityCS_LayerParams, velocityLogScale),
          F(VorticityCS_LayerParams, velocityLogMask), F(VorticityCS_LayerParams, velocityLinearMask),
          F(VorticityCS_LayerParams, constantMask), F(VorticityCS_LayerParams, densityMask),
          F(VorticityCS_LayerParams, pad2), F(VorticityCS_LayerParams, pad3), F(VorticityCS_LayerParams, temperatureMask),
          F(VorticityCS_LayerParams, fuelMask), F(VorticityCS_LayerParams, burnMask), F(VorticityCS_LayerParams, smokeMask)}},
        {"Vorticity2CS", "FlowSparseLevelParams", sizeof(FlowSparseLevelParams),
         {F(FlowSparseLevelParams, blockDimLessOne), F(FlowSparseLevelParams, threadsPerBlock),
          F(FlowSparseLevelParams, blockDimBits), F(FlowSparseLevelParams, numLocations),
          F(FlowSparseLevelParams, tableDimLessOne), F(FlowSparseLevelParams, tableDim3),
          F(FlowSparseLevelParams, tableDimBits_x), F(FlowSparseLevelParams, tableDimBits_xy),
          F(FlowSparseLevelParams, tableDimBits_z), F(FlowSparseLevelParams, locationOffset),
          F(FlowSparseLevelParams, allocationOffset), F(FlowSparseLevelParams, newListOffset),
          F(FlowSparseLevelParams, blockLevelOffsetGlobal), F(FlowSparseLevelParams, blockLevelOffsetLocal),
          F(FlowSparseLevelParams, layerParamIdxOffset), F(FlowSparseLevelParams, numLayers),
          F(FlowSparseLevelParams, pad0), F(FlowSparseLevelParams, pad1), F(FlowSparseLevelParams, dim),
          F(FlowSparseLevelParams, maxLocations), F(FlowSparseLevelParams, dimInv),
          F(FlowSparseLevelParams, numNewLocations), F(FlowSparseLevelParams, globalLocationMin),
          F(FlowSparseLevelParams, globalLocationMax)}},
        {"NoiseForceCS", "NoiseForceGlobalParams", sizeof(NoiseForceGlobalParams),
         {{"blockIdxOffset", 0u}, {"pad1", 4u}, {"pad2", 8u}, {"pad3", 12u}, {"table", 16u},
          {"force", offsetof(NoiseForceGlobalParams, record)}}},
        {"NoiseForceCS", "FlowNoiseForceExtern", sizeof(FlowNoiseForceExtern),
         {F(FlowNoiseForceExtern, enabled), F(FlowNoiseForceExtern, curlMode), F(FlowNoiseForceExtern, octaves),
          F(FlowNoiseForceExtern, seed), F(FlowNoiseForceExtern, scale), F(FlowNoiseForceExtern, lacunarity),
          F(FlowNoiseForceExtern, gain), F(FlowNoiseForceExtern, amplitude), F(FlowNoiseForceExtern, simTime),
          F(FlowNoiseForceExtern, timeScale), F(FlowNoiseForceExtern, deltaTime), F(FlowNoiseForceExtern, pad3),
          F(FlowNoiseForceExtern, bias), F(FlowNoiseForceExtern, pad4), F(FlowNoiseForceExtern, constantMask),
          F(FlowNoiseForceExtern, velocityMask), F(FlowNoiseForceExtern, densityMask),
          F(FlowNoiseForceExtern, temperatureMask), F(FlowNoiseForceExtern, smokeMask), F(FlowNoiseForceExtern, gateMode),
          F(FlowNoiseForceExtern, gateThreshold), F(FlowNoiseForceExtern, gateFeather), F(FlowNoiseForceExtern, cellSize),
          F(FlowNoiseForceExtern, gateScale)}},
        {"ForcesCS", "ForcesGlobalParams", sizeof(ForcesGlobalParams),
         {{"blockIdxOffset", 0u}, {"pad1", 4u}, {"pad2", 8u}, {"pad3", 12u}, {"table", 16u},
          {"list", offsetof(ForcesGlobalParams, record)}}},
        {"ForcesCS", "FlowForcesExtern", sizeof(FlowForcesExtern),
         {F(FlowForcesExtern, deltaTime), F(FlowForcesExtern, simTime), F(FlowForcesExtern, numForces),
          F(FlowForcesExtern, enabled), F(FlowForcesExtern, cellSize), F(FlowForcesExtern, pad3),
          F(FlowForcesExtern, forces)}},
        {"ForcesCS", "FlowForceGpu", sizeof(FlowForceGpu),
         {F(FlowForceGpu, centerAndType), F(FlowForceGpu, axisAndStrength), F(FlowForceGpu, sizeFalloffFreqOct),
          F(FlowForceGpu, animGate), F(FlowForceGpu, gateScaleRegion), F(FlowForceGpu, extraA)}},
        {"WindForceCS", "WindForceGlobalParams", sizeof(WindForceGlobalParams),
         {{"blockIdxOffset", 0u}, {"pad1", 4u}, {"pad2", 8u}, {"pad3", 12u}, {"table", 16u},
          {"wind", offsetof(WindForceGlobalParams, record)}}},
        {"WindForceCS", "FlowWindForceParams", sizeof(FlowWindForceParams),
         {F(FlowWindForceParams, enabled), F(FlowWindForceParams, octaves), F(FlowWindForceParams, seed),
          F(FlowWindForceParams, pad3), F(FlowWindForceParams, direction), F(FlowWindForceParams, speed),
          F(FlowWindForceParams, randomization), F(FlowWindForceParams, chaos), F(FlowWindForceParams, chaosScale),
          F(FlowWindForceParams, animSpeed), F(FlowWindForceParams, simTime), F(FlowWindForceParams, deltaTime),
          F(FlowWindForceParams, cellSize), F(FlowWindForceParams, pad4)}},
        {"GeometricForceCS", "GeometricForceParams", sizeof(GeometricForceParams),
         {{"blockIdxOffset", 0u}, {"pad1", 4u}, {"pad2", 8u}, {"pad3", 12u}, {"table", 16u},
          {"force", offsetof(GeometricForceParams, record)}}},
        {"GeometricForceCS", "FlowGeometricForce", sizeof(FlowGeometricForce),
         {F(FlowGeometricForce, forceType), F(FlowGeometricForce, activeSlot), F(FlowGeometricForce, strength),
          F(FlowGeometricForce, radius), F(FlowGeometricForce, position), F(FlowGeometricForce, falloff),
          F(FlowGeometricForce, direction), F(FlowGeometricForce, tangential), F(FlowGeometricForce, radial),
          F(FlowGeometricForce, deltaTime), F(FlowGeometricForce, pad3), F(FlowGeometricForce, pad4),
          F(FlowGeometricForce, cellSize), F(FlowGeometricForce, pad5)}},
        {"ShreddingForceCS", "ShreddingForceGlobalParams", sizeof(ShreddingForceGlobalParams),
         {{"blockIdxOffset", 0u}, {"pad1", 4u}, {"pad2", 8u}, {"pad3", 12u}, {"table", 16u},
          {"slot", offsetof(ShreddingForceGlobalParams, record)}}},
        {"ShreddingForceCS", "FlowShreddingSlot", sizeof(FlowShreddingSlot),
         {F(FlowShreddingSlot, enabled), F(FlowShreddingSlot, octaves), F(FlowShreddingSlot, seed),
          F(FlowShreddingSlot, pad3), F(FlowShreddingSlot, scale), F(FlowShreddingSlot, lacunarity),
          F(FlowShreddingSlot, gain), F(FlowShreddingSlot, amplitude), F(FlowShreddingSlot, simTime),
          F(FlowShreddingSlot, timeScale), F(FlowShreddingSlot, deltaTime), F(FlowShreddingSlot, pad4),
          F(FlowShreddingSlot, constantMask), F(FlowShreddingSlot, velocityMask), F(FlowShreddingSlot, densityMask),
          F(FlowShreddingSlot, temperatureMask), F(FlowShreddingSlot, smokeMask), F(FlowShreddingSlot, pad5),
          F(FlowShreddingSlot, pad6), F(FlowShreddingSlot, pad7), F(FlowShreddingSlot, cellSize),
          F(FlowShreddingSlot, pad8)}},
        {"VelocityDragCS", "VelocityDragGlobalParams", sizeof(VelocityDragGlobalParams),
         {{"blockIdxOffset", 0u}, {"pad1", 4u}, {"pad2", 8u}, {"pad3", 12u}, {"table", 16u},
          {"drag", offsetof(VelocityDragGlobalParams, record)}}},
        {"VelocityDragCS", "FlowVelocityDrag", sizeof(FlowVelocityDrag),
         {F(FlowVelocityDrag, enabled), F(FlowVelocityDrag, pad3), F(FlowVelocityDrag, pad4), F(FlowVelocityDrag, pad5),
          F(FlowVelocityDrag, strength), F(FlowVelocityDrag, base), F(FlowVelocityDrag, smokeCoeff),
          F(FlowVelocityDrag, temperatureCoeff), F(FlowVelocityDrag, velocityCoeff), F(FlowVelocityDrag, deltaTime),
          F(FlowVelocityDrag, pad6), F(FlowVelocityDrag, pad7)}},
    };
}
#undef F
} // namespace

TEST(VorticityRecords, EveryHostRecordMatchesTheWgslStructFieldByField)
{
    for (const VorticityHostRecord& r : hostRecords())
    {
        // Adds the kernel and struct name to any failure below, since the assertions themselves
        // look the same for every row.
        SCOPED_TRACE(std::string(r.kernel) + " " + r.wgslName);
        const std::string text(FlowShaders::shaderSource(std::string(r.kernel) + ".wgsl"));
        // A fatal check leaves the whole test, so the rows after a missing shader are not
        // examined; the size and field checks below let the loop go on.
        ASSERT_FALSE(text.empty());
        const WgslStructs wgsl(text);
        auto it = wgsl.structs.find(r.wgslName);
        ASSERT_TRUE(it != wgsl.structs.end());
        // The offsets alone do not show how far the last member reaches; the total size covers
        // that.
        EXPECT_EQ(it->second.size, r.size);
        // Compares names, offsets, order and count, so an extra or missing member fails as well.
        // Member types are not compared: a u32 and an f32 at the same offset look alike.
        EXPECT_EQ(it->second.members, r.fields);
    }
}

TEST(VorticityRecords, EveryKernelIsLabelledWithItsName)
{
    // The enumerators are taken as running from 0 without gaps up to the count, so a new pipeline
    // is covered without changing this test.
    for (FlowUint i = 0u; i < eVorticityPipelineCount; i++)
    {
        const std::string name = Vorticity_pipelineName(VorticityPipeline(i));
        const std::string_view text = FlowShaders::shaderSource(name + ".wgsl");
        ASSERT_FALSE(text.empty()) << name;
        // The 4 extra characters are the leading slashes with their space and the closing colon:
        // Vorticity2CS has 12 characters, so the first 16 are compared. The colon keeps a longer
        // name with the same beginning from passing. A shorter text gives a shorter substring and
        // fails normally.
        EXPECT_EQ(text.substr(0, name.size() + 4u), "// " + name + ":") << name;
    }
}

TEST(VorticityRecords, OperatorStandsInItsListSlotWithReflectedPins)
{
    FlowOpList* list = FlowGetOpList();
    // Fatal because the next line calls through this pointer.
    ASSERT_TRUE(list->pVorticity != nullptr);
    const FlowOpInterface* table = list->pVorticity();
    // Compares addresses: the list slot must lead to the very interface object the operator's own
    // getter returns.
    ASSERT_EQ(table, FlowOp_Vorticity_getOpInterface());
    EXPECT_STREQ(table->opTypename, "FlowVorticity");
    // The pin types are also compared by address, so the name lookups below search the operator's
    // own reflection data.
    EXPECT_EQ(table->pinsIn, &FlowVorticityPinsIn_FlowReflectDataType);
    EXPECT_EQ(table->pinsOut, &FlowVorticityPinsOut_FlowReflectDataType);
    // Pins are looked up by name, so their order is free and further pins do no harm; the streamed
    // name tells which one is missing.
    for (const char* pin : {"contextInterface", "context", "deltaTime", "params", "velocity", "coarseDensity"})
    {
        EXPECT_TRUE(FlowReflectFindField(table->pinsIn, pin) != nullptr) << pin;
    }
    EXPECT_TRUE(FlowReflectFindField(table->pinsOut, "velocity") != nullptr);
}
