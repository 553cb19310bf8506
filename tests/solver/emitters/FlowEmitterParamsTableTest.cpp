// The reflection tables of the point, mesh and NanoVDB emitter records, the same checks for all
// three: what a copy by name needs of a table, what the grid twin shares, and what a caller that
// starts from the default record and sets only what it has relies on. Each record's own numbers
// are in its traits below.
#include "solver/emitters/FlowEmitterMeshParams.h"
#include "solver/emitters/FlowEmitterNanoVdbParams.h"
#include "solver/emitters/FlowEmitterPointParams.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// One spot check of a table: the entry at index must have this name and this offset.
struct NamedField
{
    FlowUint64 index;
    const char* name;
    std::size_t offset;
};

// Pairs an array field with the type object its entry must point to; the comparison is by address.
struct ArrayElement
{
    const char* name;
    const FlowReflectDataType* element;
};

// What one record's table holds, besides what all three share.
template <class T> struct RecordFacts
{
    const char* name;
    const char* twinName;
    const FlowReflectDataType* type;
    const FlowReflectDataType* twin;
    // Compared with the twin's elementSize, separately from sizeof(T), which is checked against
    // the record's own type.
    FlowUint64 twinSize;
    const T* defaults;
    FlowUint64 fieldCount;
    // Leaves out the array of luids: the point record has 17 arrays in all but states 16 here.
    int assetArrays;
    // The string each asset array must carry; the NanoVDB record has a different one from the
    // other two.
    const char* assetMetadata;
    const char* luidArray; // the array of luids, if the record has one
    // A selection, not the whole table. Fields left out are still covered by the count and by the
    // check that offsets rise.
    std::vector<NamedField> namedFields;
    // May be empty, in which case the loop over it checks nothing.
    std::vector<ArrayElement> elements;
};

// Declared without a general body, so each record type in EmitterRecords needs its own
// specialization below. The compiler matches a specialization to its T through the return type. A
// fourth record needs a specialization and an entry in EmitterRecords.
template <class T> RecordFacts<T> facts();

template <> RecordFacts<FlowEmitterPointParams> facts()
{
    using P = FlowEmitterPointParams;
    // The values fill RecordFacts in the order its members are declared, so a member added in the
    // middle shifts all three lists. Offsets come from offsetof and follow the record's layout by
    // themselves; the indices and counts are literals and have to be kept up by hand. Index 55 is
    // the last of the 56 fields.
    return {"FlowEmitterPointParams",
            "FlowGridEmitterPointParams",
            &FlowEmitterPointParams_FlowReflectDataType,
            &FlowGridEmitterPointParams_FlowReflectDataType,
            FlowGridEmitterPointParams_elementSize,
            &FlowEmitterPointParams_default,
            56u,
            16,
            "asset(array)",
            "pointsLuids",
            {{0, "luid", offsetof(P, luid)},
             {1, "pointsLuids", offsetof(P, pointsLuids)},
             {11, "allocateMask", offsetof(P, allocateMask)},
             {31, "coupleRateSmoke", offsetof(P, coupleRateSmoke)},
             {32, "pointPositions", offsetof(P, pointPositions)},
             {47, "pointCoupleRateSmokes", offsetof(P, pointCoupleRateSmokes)},
             {55, "voxelsPerPoint", offsetof(P, voxelsPerPoint)}},
            {{"pointPositions", &FlowFloat3_FlowReflectDataType},
             {"pointAllocateMasks", &FlowBool32_FlowReflectDataType},
             {"pointSmokes", &float_FlowReflectDataType}}};
}

// The mesh offsets as written, so that a change of the record's layout shows here too.
template <> RecordFacts<FlowEmitterMeshParams> facts()
{
    // The nullptr says that this record has no array of luids, so all 19 arrays are checked as
    // assets. Each takes 24 bytes: the one at index 39 is 8 after the first, at 256 + 8 * 24 =
    // 448.
    return {"FlowEmitterMeshParams",
            "FlowGridEmitterMeshParams",
            &FlowEmitterMeshParams_FlowReflectDataType,
            &FlowGridEmitterMeshParams_FlowReflectDataType,
            FlowGridEmitterMeshParams_elementSize,
            &FlowEmitterMeshParams_default,
            53u,
            19,
            "asset(array)",
            nullptr,
            {{0, "luid", 0},
             {5, "numSubSteps", 144},
             {8, "minDistance", 156},
             {17, "orientationLeftHanded", 200},
             {30, "coupleRateSmoke", 252},
             {31, "meshSubsetFaceCounts", 256},
             {34, "meshPositions", 328},
             {35, "meshFaceVertexIndices", 352},
             {36, "meshFaceVertexCounts", 376},
             {39, "meshColors", 448},
             {49, "meshCoupleRateSmokes", 688},
             {50, "physicsVelocityScale", 712},
             {52, "isPhysicsCollision", 720}},
            {{"meshPositions", &FlowFloat3_FlowReflectDataType},
             {"meshFaceVertexIndices", &int_FlowReflectDataType},
             {"meshFaceVertexCounts", &int_FlowReflectDataType},
             {"meshSubsetEnableds", &FlowBool32_FlowReflectDataType},
             {"meshVelocities", &FlowFloat3_FlowReflectDataType},
             {"meshColors", &FlowFloat3_FlowReflectDataType},
             {"meshSmokes", &float_FlowReflectDataType}}};
}

// Every grid is an array of words; the record's own test checks them all.
template <> RecordFacts<FlowEmitterNanoVdbParams> facts()
{
    using P = FlowEmitterNanoVdbParams;
    // Grids and their first elements alternate from index 37 to 64, which is 28 entries for 14
    // grids. The luid array at index 1 is not among the 14.
    return {"FlowEmitterNanoVdbParams",
            "FlowGridEmitterNanoVdbParams",
            &FlowEmitterNanoVdbParams_FlowReflectDataType,
            &FlowGridEmitterNanoVdbParams_FlowReflectDataType,
            FlowGridEmitterNanoVdbParams_elementSize,
            &FlowEmitterNanoVdbParams_default,
            86u,
            14,
            "asset(nanovdb)",
            "volumeLuids",
            {{0, "luid", offsetof(P, luid)},
             {1, "volumeLuids", offsetof(P, volumeLuids)},
             {10, "allocationScale", offsetof(P, allocationScale)},
             {36, "maxSmoke", offsetof(P, maxSmoke)},
             {37, "nanoVdbDistances", offsetof(P, nanoVdbDistances)},
             {38, "nanoVdbDistanceFirstElement", offsetof(P, nanoVdbDistanceFirstElement)},
             {64, "nanoVdbRgba8FirstElement", offsetof(P, nanoVdbRgba8FirstElement)},
             {71, "allocateActiveLeaves", offsetof(P, allocateActiveLeaves)},
             {72, "nanoVdbDistancesInterop", offsetof(P, nanoVdbDistancesInterop)},
             {85, "nanoVdbSmokeCountInterop", offsetof(P, nanoVdbSmokeCountInterop)}},
            {}};
}

// Empty because the tests need no set-up; typed tests only require a class template that takes the
// record type, which they then see as TypeParam.
template <class T> class EmitterRecordTable : public ::testing::Test
{
};

// Puts the record's name into the test names in place of a running number, so a failure tells
// which record it belongs to. GoogleTest passes the position in the type list, which is not needed
// here.
struct EmitterRecordName
{
    template <class T> static std::string GetName(int) { return facts<T>().name; }
};

using EmitterRecords = ::testing::Types<FlowEmitterPointParams, FlowEmitterMeshParams, FlowEmitterNanoVdbParams>;
TYPED_TEST_SUITE(EmitterRecordTable, EmitterRecords, EmitterRecordName);

// Reads the 8 bytes at a byte offset of a record, which serves for a pointer, a count or a version
// alike. The caller must make sure that offset + 8 stays within the record. Copying with memcpy
// avoids reading a pointer member through an integer type, which the language does not allow.
FlowUint64 wordAt(const void* record, FlowUint64 offset)
{
    FlowUint64 word = 0u;
    std::memcpy(&word, static_cast<const unsigned char*>(record) + offset, sizeof(word));
    return word;
}

TYPED_TEST(EmitterRecordTable, ListsEveryFieldInRecordOrderWithItsOffset)
{
    const RecordFacts<TypeParam> record = facts<TypeParam>();
    const FlowReflectDataType& type = *record.type;
    EXPECT_EQ(type.dataType, eFlowReflectType_struct);
    EXPECT_EQ(type.elementSize, sizeof(TypeParam));
    EXPECT_STREQ(type.structTypename, record.name);
    EXPECT_EQ(type.defaultValue, record.defaults);
    // Stops the test on a wrong count, since the named fields below index the table as far as its
    // last entry.
    ASSERT_EQ(type.childReflectDataCount, record.fieldCount);
    for (const NamedField& f : record.namedFields)
    {
        EXPECT_STREQ(type.childReflectDatas[f.index].name, f.name);
        EXPECT_EQ(type.childReflectDatas[f.index].dataOffset, f.offset) << f.name;
    }
    // Offsets rise strictly: the table follows the declaration order.
    for (FlowUint64 i = 1; i < type.childReflectDataCount; i++)
    {
        EXPECT_LT(type.childReflectDatas[i - 1].dataOffset, type.childReflectDatas[i].dataOffset)
            << type.childReflectDatas[i].name;
    }
}

TYPED_TEST(EmitterRecordTable, ArraysAreVersionedWithTheirCountAndVersionBehindThePointer)
{
    const RecordFacts<TypeParam> record = facts<TypeParam>();
    const FlowReflectDataType& type = *record.type;
    int assets = 0;
    for (FlowUint64 i = 0; i < type.childReflectDataCount; i++)
    {
        const FlowReflectData& f = type.childReflectDatas[i];
        if (f.reflectMode == eFlowReflectMode_value)
        {
            EXPECT_EQ(f.metadata, nullptr) << f.name;
            continue;
        }
        EXPECT_EQ(f.reflectMode, eFlowReflectMode_arrayVersioned) << f.name;
        EXPECT_EQ(f.arraySizeOffset, f.dataOffset + 8u) << f.name;
        EXPECT_EQ(f.versionOffset, f.dataOffset + 16u) << f.name;
        // The null test comes first because the mesh record has no such name to compare with. The
        // array of luids identifies things rather than holding asset data, so it has its own
        // expectations and skips the asset count.
        if (record.luidArray != nullptr && FlowReflectNameEquals(f.name, record.luidArray))
        {
            EXPECT_EQ(f.reflectHints, FlowUint(eFlowReflectHint_identity));
            EXPECT_EQ(f.metadata, nullptr);
            EXPECT_EQ(f.dataType, &FlowUint64_FlowReflectDataType);
            continue;
        }
        assets++;
        EXPECT_EQ(f.reflectHints, FlowUint(eFlowReflectHint_asset)) << f.name;
        EXPECT_STREQ(f.metadata, record.assetMetadata) << f.name;
    }
    EXPECT_EQ(assets, record.assetArrays);
    for (const ArrayElement& e : record.elements)
    {
        const FlowReflectData* f = FlowReflectFindField(&type, e.name);
        // The next line dereferences f, so a name that is not in the table has to end the test
        // here.
        ASSERT_NE(f, nullptr) << e.name;
        EXPECT_EQ(f->dataType, e.element) << e.name;
    }
    // These three fields exist in all three records and carry the identity hint in each, so they
    // are listed here and not in the traits.
    for (const char* name : {"luid", "localToWorld", "localToWorldVelocity"})
    {
        EXPECT_EQ(FlowReflectFindField(&type, name)->reflectHints, FlowUint(eFlowReflectHint_identity)) << name;
    }
}

TYPED_TEST(EmitterRecordTable, GridTwinSharesTableSizeAndDefaultUnderItsOwnName)
{
    const RecordFacts<TypeParam> record = facts<TypeParam>();
    const FlowReflectDataType& twin = *record.twin;
    EXPECT_STREQ(twin.structTypename, record.twinName);
    EXPECT_EQ(twin.elementSize, record.twinSize);
    // The same address, not merely equal contents: both names are served by one table.
    EXPECT_EQ(twin.childReflectDatas, record.type->childReflectDatas);
    EXPECT_EQ(twin.childReflectDataCount, record.type->childReflectDataCount);
    EXPECT_EQ(twin.defaultValue, record.defaults);

    // A record copied by name through the twin arrives whole, every byte of it.
    TypeParam src;
    // Any object may be written through unsigned char, which lets the loop fill all bytes whatever
    // the member types are. Pointer members then hold no real address, and the test compares them
    // only as bytes.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&src);
    for (std::size_t i = 0; i < sizeof(src); i++)
    {
        // Neighbouring bytes differ, so data copied to a shifted place shows up. The pattern
        // starts 1, 8, 15 and wraps at 256: byte 37 is 260, stored as 4. As 7 and 256 share no
        // factor, it repeats only after 256 bytes.
        bytes[i] = static_cast<unsigned char>(i * 7u + 1u);
    }
    TypeParam dst{};
    FlowReflectCopyByName(&dst, &twin, &src, record.type);
    EXPECT_EQ(std::memcmp(&dst, &src, sizeof(src)), 0);
}

// A caller takes the default and sets only what it has (its identity, its arrays): the record
// is then an emitter that is on, placed and moving in the grid's own frame, that carries no
// array the caller did not give it.
TYPED_TEST(EmitterRecordTable, DefaultIsAnEnabledEmitterInTheGridFrameWithoutArrays)
{
    const RecordFacts<TypeParam> record = facts<TypeParam>();
    // A reference, so the checks read the shared default instance itself and must not change it.
    const TypeParam& d = *record.defaults;
    EXPECT_EQ(d.enabled, 1u);
    EXPECT_EQ(std::memcmp(&d.localToWorld, &FlowFloat4x4_identity, sizeof(FlowFloat4x4)), 0);
    EXPECT_EQ(std::memcmp(&d.localToWorldVelocity, &FlowFloat4x4_identity, sizeof(FlowFloat4x4)), 0);
    const FlowReflectDataType& type = *record.type;
    // Going through the table rather than naming members covers every array it lists, the luids
    // included, and picks up new ones without a change here.
    for (FlowUint64 i = 0; i < type.childReflectDataCount; i++)
    {
        const FlowReflectData& f = type.childReflectDatas[i];
        // Plain values may have a default other than zero, such as enabled, so only arrays are
        // held to zero.
        if (f.reflectMode == eFlowReflectMode_value)
        {
            continue;
        }
        // The pointer is read as a 64-bit word, so a null pointer is expected to have all bits
        // zero.
        EXPECT_EQ(wordAt(&d, f.dataOffset), 0u) << f.name << " points at data";
        EXPECT_EQ(wordAt(&d, f.arraySizeOffset), 0u) << f.name << " has a count";
        EXPECT_EQ(wordAt(&d, f.versionOffset), 0u) << f.name << " has a version";
    }
}
} // namespace
