/*
 * Checks that FlowReflectCopyByName moves data between structs whose layouts differ, matching
 * fields by name, and that the reflection records describe their types. Each sample struct gets a
 * field list from the FLOW_REFLECT macros, which yields a record named after the type with the
 * suffix _FlowReflectDataType; tests pass that record beside the raw data. Where clearing matters,
 * the destination starts with marker values, so a field the copy skipped differs from one it
 * zeroed. fieldBytes and bitsOf turn ints, floats and pointers into 64-bit values that one case
 * table can compare.
 */
#include "solver/params/FlowAssetParams.h"
#include "solver/runtime/FlowReflect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// ---- record layouts that differ the way independently built components differ ----

struct RecBase
{
    // With 8-byte pointers the offsets are a 0, b 4, c 8, arr 16 and arrCount 24, 32 bytes in all.
    // The records below move, drop, add to or resize these same names.
    int a;
    float b;
    FlowUint64 c;
    const int* arr;
    FlowUint64 arrCount;
};

// Same members and same 32 bytes as RecBase, so size alone cannot tell the two apart. A plain byte
// copy into RecBase would put half of c into a.
struct RecReordered
{
    FlowUint64 c;
    const int* arr;
    FlowUint64 arrCount;
    float b;
    int a;
};

// Matches the first 8 bytes of RecBase. As a source it has nothing for c, arr and arrCount, which
// must then come out as zero.
struct RecMissing
{
    int a;
    float b;
};

// The first 32 bytes match RecBase; hidden sits at 32 and extra at 36. The 40 bytes contain no
// padding, which lets a test compare whole records with memcmp.
struct RecExtra
{
    int a;
    float b;
    FlowUint64 c;
    const int* arr;
    FlowUint64 arrCount;
    int hidden; // not reflected
    int extra;
};

// `c` is 4 bytes and the last member: a copy that reads 8 bytes there runs past the record.
struct RecNarrowC
{
    int a;
    float b;
    FlowUint c;
};
// With tail padding up to 16 bytes, an 8-byte read of c at offset 8 would stay inside the record,
// and the out-of-bounds cases would prove nothing.
static_assert(sizeof(RecNarrowC) == 12u);

// Here c is 8 bytes at offset 0; in RecNarrowC it is 4 bytes at offset 8. Copying one way tests
// widening, the other way truncation.
struct RecWideCFirst
{
    FlowUint64 c;
    int a;
    float b;
};

// The field macros take member names without their struct, so FLOW_REFLECT_TYPE has to name the
// struct while a list is expanded. It is undefined after each list because the next one defines it
// with another value. An array entry names its pointer and its count together; the count gets no
// line of its own.
#define FLOW_REFLECT_TYPE RecBase
FLOW_REFLECT_BEGIN(RecBase)
FLOW_REFLECT_VALUE(int, a, 0u, nullptr)
FLOW_REFLECT_VALUE(float, b, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, c, 0u, nullptr)
FLOW_REFLECT_ARRAY(int, arr, arrCount, 0u, nullptr)
FLOW_REFLECT_END(RecBase, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE RecReordered
FLOW_REFLECT_BEGIN(RecReordered)
FLOW_REFLECT_VALUE(FlowUint64, c, 0u, nullptr)
FLOW_REFLECT_ARRAY(int, arr, arrCount, 0u, nullptr)
FLOW_REFLECT_VALUE(float, b, 0u, nullptr)
FLOW_REFLECT_VALUE(int, a, 0u, nullptr)
FLOW_REFLECT_END(RecReordered, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE RecMissing
FLOW_REFLECT_BEGIN(RecMissing)
FLOW_REFLECT_VALUE(int, a, 0u, nullptr)
FLOW_REFLECT_VALUE(float, b, 0u, nullptr)
FLOW_REFLECT_END(RecMissing, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE RecExtra
FLOW_REFLECT_BEGIN(RecExtra)
FLOW_REFLECT_VALUE(int, a, 0u, nullptr)
FLOW_REFLECT_VALUE(float, b, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, c, 0u, nullptr)
FLOW_REFLECT_ARRAY(int, arr, arrCount, 0u, nullptr)
FLOW_REFLECT_VALUE(int, extra, 0u, nullptr)
FLOW_REFLECT_END(RecExtra, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE RecNarrowC
FLOW_REFLECT_BEGIN(RecNarrowC)
FLOW_REFLECT_VALUE(int, a, 0u, nullptr)
FLOW_REFLECT_VALUE(float, b, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, c, 0u, nullptr)
FLOW_REFLECT_END(RecNarrowC, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE RecWideCFirst
FLOW_REFLECT_BEGIN(RecWideCFirst)
FLOW_REFLECT_VALUE(FlowUint64, c, 0u, nullptr)
FLOW_REFLECT_VALUE(int, a, 0u, nullptr)
FLOW_REFLECT_VALUE(float, b, 0u, nullptr)
FLOW_REFLECT_END(RecWideCFirst, nullptr)
#undef FLOW_REFLECT_TYPE

// Nested records whose inner layouts differ too.
struct InnerA
{
    int x;
    int y;
};
// x moves from offset 0 to 8 and z has no partner in InnerA, so InnerA {1, 2} must arrive as y 2,
// z 0, x 1.
struct InnerB
{
    int y;
    int z;
    int x;
};
struct OuterA
{
    int tag;
    InnerA inner;
    const InnerA* link;
};
// Also 24 bytes, like OuterA, but with the members in reverse order. Copying inner as one block
// would be wrong too: its fields have to be matched by name a second time.
struct OuterB
{
    const InnerB* link;
    InnerB inner;
    int tag;
};

// The inner lists come before the outer ones, whose entries use InnerA and InnerB as field types.
#define FLOW_REFLECT_TYPE InnerA
FLOW_REFLECT_BEGIN(InnerA)
FLOW_REFLECT_VALUE(int, x, 0u, nullptr)
FLOW_REFLECT_VALUE(int, y, 0u, nullptr)
FLOW_REFLECT_END(InnerA, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE InnerB
FLOW_REFLECT_BEGIN(InnerB)
FLOW_REFLECT_VALUE(int, y, 0u, nullptr)
FLOW_REFLECT_VALUE(int, z, 0u, nullptr)
FLOW_REFLECT_VALUE(int, x, 0u, nullptr)
FLOW_REFLECT_END(InnerB, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE OuterA
FLOW_REFLECT_BEGIN(OuterA)
FLOW_REFLECT_VALUE(int, tag, 0u, nullptr)
FLOW_REFLECT_VALUE(InnerA, inner, 0u, nullptr)
FLOW_REFLECT_POINTER(InnerA, link, 0u, nullptr)
FLOW_REFLECT_END(OuterA, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE OuterB
FLOW_REFLECT_BEGIN(OuterB)
FLOW_REFLECT_POINTER(InnerB, link, 0u, nullptr)
FLOW_REFLECT_VALUE(InnerB, inner, 0u, nullptr)
FLOW_REFLECT_VALUE(int, tag, 0u, nullptr)
FLOW_REFLECT_END(OuterB, nullptr)
#undef FLOW_REFLECT_TYPE

// Two generations of one function table.
namespace
{
// opAdd and opMul share a signature, so the compiler cannot notice swapped slots. Their results
// can: 2 and 3 give 5 or 6.
int opAdd(int x, int y)
{
    return x + y;
}
int opMul(int x, int y)
{
    return x * y;
}
void opNothing() {}
} // namespace

// The first member points to the record describing the table's own layout. A receiver built with
// another layout passes it to the copy as the source type.
struct TableV1
{
    const FlowReflectDataType* interfaceReflectDataType;
    int (*add)(int, int);
    int (*mul)(int, int);
};

// mul stays at offset 16, but add moves from 8 to 32 and sub takes its old place. A copy by
// position would therefore put opAdd into sub.
struct TableV2
{
    const FlowReflectDataType* interfaceReflectDataType;
    int (*sub)(int, int);
    int (*mul)(int, int);
    void (*reset)();
    int (*add)(int, int);
};

// Neither table's list names interfaceReflectDataType, yet the copy is expected to fill it in.
#define FLOW_REFLECT_TYPE TableV1
FLOW_REFLECT_BEGIN(TableV1)
FLOW_REFLECT_FUNCTION_POINTER(add, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(mul, 0u, nullptr)
FLOW_REFLECT_END(TableV1, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE TableV2
FLOW_REFLECT_BEGIN(TableV2)
FLOW_REFLECT_FUNCTION_POINTER(sub, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(mul, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(reset, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(add, 0u, nullptr)
FLOW_REFLECT_END(TableV2, nullptr)
#undef FLOW_REFLECT_TYPE

// A twin record: own name, shared table, size and default.
struct TwinBase
{
    int value;
};
// To the compiler this is the same type as TwinBase. Only the separate reflection record, with its
// own name, distinguishes the two.
typedef TwinBase TwinGrid;
inline constexpr TwinBase TwinBase_default = {42};

#define FLOW_REFLECT_TYPE TwinBase
FLOW_REFLECT_BEGIN(TwinBase)
FLOW_REFLECT_VALUE(int, value, 0u, nullptr)
FLOW_REFLECT_END(TwinBase, &TwinBase_default)
FLOW_REFLECT_TWIN(TwinGrid, TwinBase, &TwinBase_default)
#undef FLOW_REFLECT_TYPE

namespace
{
// Tests compare the address of this array, not its elements, since the copy hands over the pointer
// itself.
const int kArrayA[3] = {1, 2, 3};

// Field value of a record read through its reflection, as raw bytes widened to 64 bits.
FlowUint64 fieldBytes(const void* record, const FlowReflectDataType* type, const char* name, FlowUint64* pCount = nullptr)
{
    const FlowReflectData* field = FlowReflectFindField(type, name);
    EXPECT_NE(field, nullptr) << name;
    if (field == nullptr)
    {
        return 0u;
    }
    // A nonzero value in the low two mode bits means the record holds a pointer, read as 8 bytes
    // whatever the element size. Otherwise the element itself is read, which must be at most 8
    // bytes to fit in value. Smaller fields leave the upper bytes zero.
    FlowUint64 size = (field->reflectMode & 3u) ? 8u : field->dataType->elementSize;
    FlowUint64 value = 0u;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + field->dataOffset, size);
    if (pCount)
    {
        // The count means something for array fields only; the caller passes pCount for every
        // field but checks the result just for arr.
        std::memcpy(pCount, static_cast<const unsigned char*>(record) + field->arraySizeOffset, 8u);
    }
    return value;
}

// Zero-extends the 32 float bits, the same form in which fieldBytes returns a 4-byte field.
FlowUint64 bitsOf(float f)
{
    FlowUint v = 0u;
    std::memcpy(&v, &f, 4u);
    return v;
}

FlowUint64 bitsOf(const void* p)
{
    FlowUint64 v = 0u;
    std::memcpy(&v, &p, 8u);
    return v;
}

struct Expect
{
    const char* field;
    FlowUint64 bytes;
};

// fillSource writes a record of srcType into raw memory, which lets one loop handle unrelated
// structs. expected lists the destination fields to check; others go unchecked.
struct CopyCase
{
    const char* name;
    const FlowReflectDataType* srcType;
    std::function<void(void*)> fillSource;
    const FlowReflectDataType* dstType;
    std::vector<Expect> expected;
};
} // namespace

TEST(FlowReflectCopyByName, CaseTable)
{
    const RecBase base = {7, 2.5f, 0x1122334455667788ull, kArrayA, 3u};
    // The last two rows change the width of c. 0xCAFE widens with zero high bytes, while
    // 0xAAAABBBBCCCCDDDD keeps its low half, 0xCCCCDDDD.
    const CopyCase cases[] = {
        {"reordered source", &RecReordered_FlowReflectDataType,
         [](void* p) { *static_cast<RecReordered*>(p) = {0x1122334455667788ull, kArrayA, 3u, 2.5f, 7}; },
         &RecBase_FlowReflectDataType,
         {{"a", 7u}, {"b", bitsOf(2.5f)}, {"c", 0x1122334455667788ull}, {"arr", bitsOf(kArrayA)}}},
        {"source missing fields", &RecMissing_FlowReflectDataType,
         [](void* p) { *static_cast<RecMissing*>(p) = {7, 2.5f}; }, &RecBase_FlowReflectDataType,
         {{"a", 7u}, {"b", bitsOf(2.5f)}, {"c", 0u}, {"arr", 0u}}},
        {"source with extra fields", &RecExtra_FlowReflectDataType,
         [](void* p) { *static_cast<RecExtra*>(p) = {7, 2.5f, 9u, kArrayA, 3u, 5, 6}; }, &RecBase_FlowReflectDataType,
         {{"a", 7u}, {"b", bitsOf(2.5f)}, {"c", 9u}, {"arr", bitsOf(kArrayA)}}},
        {"shorter source, newer destination", &RecBase_FlowReflectDataType,
         [&](void* p) { *static_cast<RecBase*>(p) = base; }, &RecExtra_FlowReflectDataType,
         {{"a", 7u}, {"c", 0x1122334455667788ull}, {"arr", bitsOf(kArrayA)}, {"extra", 0u}}},
        {"narrower source field", &RecNarrowC_FlowReflectDataType,
         [](void* p) { *static_cast<RecNarrowC*>(p) = {7, 2.5f, 0xCAFEu}; }, &RecWideCFirst_FlowReflectDataType,
         {{"c", 0xCAFEu}, {"a", 7u}, {"b", bitsOf(2.5f)}}},
        {"wider source field", &RecWideCFirst_FlowReflectDataType,
         [](void* p) { *static_cast<RecWideCFirst*>(p) = {0xAAAABBBBCCCCDDDDull, 7, 2.5f}; },
         &RecNarrowC_FlowReflectDataType, {{"a", 7u}, {"b", bitsOf(2.5f)}, {"c", 0xCCCCDDDDu}}},
    };
    for (const CopyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Source in an allocation of exactly its size, followed by nothing readable.
        std::unique_ptr<unsigned char[]> src(new unsigned char[c.srcType->elementSize]);
        c.fillSource(src.get());
        // With 0xAB everywhere, an expected 0 shows that the copy cleared the field, not that the
        // buffer happened to start out empty.
        std::vector<unsigned char> dst(c.dstType->elementSize, 0xAB);
        FlowReflectCopyByName(dst.data(), c.dstType, src.get(), c.srcType);
        for (const Expect& e : c.expected)
        {
            FlowUint64 count = 0u;
            EXPECT_EQ(fieldBytes(dst.data(), c.dstType, e.field, &count), e.bytes) << e.field;
            if (std::strcmp(e.field, "arr") == 0)
            {
                // Sources that have arr set its count to 3, so a nonzero pointer implies 3 and a
                // null one implies 0.
                EXPECT_EQ(count, e.bytes ? 3u : 0u) << "array count travels with (or is cleared with) the pointer";
            }
        }
    }
}

TEST(FlowReflectCopyByName, NarrowFieldAtTheEndNeverReadsPastTheSource)
{
    // The source record sits right before bytes of another object. A copy that takes the
    // destination field's 8 bytes from the 4-byte source field would pull in those bytes (and,
    // with the record alone in its allocation, read out of bounds).
    struct Padded
    {
        // after directly follows c, at offset 12. An 8-byte read of c would give
        // 0xFFFFFFFF12345678 instead of 0x12345678.
        RecNarrowC record;
        FlowUint after;
    } padded = {{1, 2.f, 0x12345678u}, 0xFFFFFFFFu};
    RecWideCFirst dst = {0xABABABABABABABABull, -1, -1.f};
    FlowReflectCopyByName(&dst, &RecWideCFirst_FlowReflectDataType, &padded.record, &RecNarrowC_FlowReflectDataType);
    EXPECT_EQ(dst.c, 0x12345678ull) << "the missing high bytes are zero, not the neighbour's";
    EXPECT_EQ(dst.a, 1);
    EXPECT_EQ(dst.b, 2.f);
}

TEST(FlowReflectCopyByName, SameRecordIsOneByteCopyIncludingUnreflectedBytes)
{
    // hidden is 99 and has no reflection entry, so a field-by-field copy would leave it 0 and fail
    // the memcmp below.
    RecExtra src = {1, 2.f, 3u, kArrayA, 3u, 99, 4};
    RecExtra dst = {};
    FlowReflectCopyByName(&dst, &RecExtra_FlowReflectDataType, &src, &RecExtra_FlowReflectDataType);
    EXPECT_EQ(std::memcmp(&dst, &src, sizeof(src)), 0);
}

TEST(FlowReflectCopyByName, UnreflectedBytesBeyondAShorterSourceKeepTheirContent)
{
    RecBase src = {1, 2.f, 3u, kArrayA, 3u};
    // hidden lies at offset 32, just past the end of a RecBase, and no entry names it. Its 77 must
    // survive, while the reflected 88 in extra must not.
    RecExtra dst = {0, 0.f, 0u, nullptr, 0u, 77, 88};
    FlowReflectCopyByName(&dst, &RecExtra_FlowReflectDataType, &src, &RecBase_FlowReflectDataType);
    EXPECT_EQ(dst.hidden, 77);
    EXPECT_EQ(dst.extra, 0) << "a reflected field the source lacks is cleared";
    EXPECT_EQ(dst.arrCount, 3u);
}

TEST(FlowReflectCopyByName, NestedRecordsByNameAndPointersShallow)
{
    InnerA linked = {5, 6};
    OuterA src = {9, {1, 2}, &linked};
    OuterB dst;
    std::memset(&dst, 0xAB, sizeof(dst));
    FlowReflectCopyByName(&dst, &OuterB_FlowReflectDataType, &src, &OuterA_FlowReflectDataType);
    EXPECT_EQ(dst.tag, 9);
    EXPECT_EQ(dst.inner.x, 1);
    EXPECT_EQ(dst.inner.y, 2);
    EXPECT_EQ(dst.inner.z, 0) << "a nested field the source lacks is cleared";
    // The pointer is copied, not what it points to, so dst.link now holds the address of an
    // InnerA. It is compared as an address only: reading it as an InnerB would take x for y.
    EXPECT_EQ(static_cast<const void*>(dst.link), static_cast<const void*>(&linked));
}

TEST(FlowReflectCopyByName, FunctionTableIntoNewerAndOlderLayouts)
{
    const TableV1 v1 = {&TableV1_FlowReflectDataType, opAdd, opMul};
    TableV2 v2;
    std::memset(&v2, 0xAB, sizeof(v2));
    // The source type comes from the table itself, as it would when the sender's layout is not
    // known beforehand.
    FlowReflectCopyByName(&v2, &TableV2_FlowReflectDataType, &v1, v1.interfaceReflectDataType);
    EXPECT_EQ(v2.interfaceReflectDataType, &TableV1_FlowReflectDataType) << "the copy names the sender's record";
    EXPECT_EQ(v2.add, opAdd);
    EXPECT_EQ(v2.mul, opMul);
    EXPECT_EQ(v2.sub, nullptr);
    EXPECT_EQ(v2.reset, nullptr);
    EXPECT_EQ(v2.add(2, 3), 5);

    // The opposite direction: add must come from offset 32 back to 8, and reset has no slot in the
    // older table and is dropped.
    TableV2 newer = {&TableV2_FlowReflectDataType, nullptr, opMul, opNothing, opAdd};
    TableV1 older = {};
    FlowReflectCopyByName(&older, &TableV1_FlowReflectDataType, &newer, newer.interfaceReflectDataType);
    EXPECT_EQ(older.add, opAdd);
    EXPECT_EQ(older.mul, opMul);

    // A null record on the source side clears every reflected slot rather than leaving garbage.
    TableV1 none;
    std::memset(&none, 0xAB, sizeof(none));
    FlowReflectCopyByName(&none, &TableV1_FlowReflectDataType, &v1, nullptr);
    EXPECT_EQ(none.add, nullptr);
    EXPECT_EQ(none.mul, nullptr);
}

TEST(FlowReflectCopyByName, MissingVersionedArraysClearPointerCountAndVersion)
{
    // The two parameter types share luid, layerOffset and localToWorld, which must carry over. The
    // volume has no points array.
    FlowVolumeParams volume = FlowVolumeParams_default;
    volume.luid = 17u;
    volume.layerOffset = 3;
    volume.localToWorld.w = {1.f, 2.f, 3.f, 1.f};
    const FlowFloat3 point = {1.f, 1.f, 1.f};
    FlowPointsParams points = FlowPointsParams_default;
    // Pointer, count and version all start out nonzero, so the zeros expected below must come from
    // the copy. A count left at 1 beside a null pointer would send a reader through null.
    points.points = &point;
    points.pointsCount = 1u;
    points.pointsVersion = 5u;
    points.extentCount = 9u;
    FlowReflectCopyByName(&points, &FlowPointsParams_FlowReflectDataType, &volume, &FlowVolumeParams_FlowReflectDataType);
    EXPECT_EQ(points.luid, 17u);
    EXPECT_EQ(points.layerOffset, 3);
    EXPECT_EQ(points.localToWorld.w.y, 2.f);
    EXPECT_EQ(points.points, nullptr);
    EXPECT_EQ(points.pointsCount, 0u);
    EXPECT_EQ(points.pointsVersion, 0u);
    EXPECT_EQ(points.extentCount, 0u);
}

TEST(FlowReflect, RecordsDescribeTheirTypes)
{
    // These totals count reflection entries, not struct members, so changing a type's field list
    // means changing its number here.
    EXPECT_EQ(FlowReflectDataType_FlowReflectDataType.childReflectDataCount, 5u);
    EXPECT_EQ(FlowReflectData_FlowReflectDataType.childReflectDataCount, 6u);
    EXPECT_EQ(FlowPointsParams_FlowReflectDataType.childReflectDataCount, 10u);
    EXPECT_EQ(FlowVolumeParams_FlowReflectDataType.childReflectDataCount, 12u);
    EXPECT_EQ(FlowNanoVdbAssetParams_FlowReflectDataType.childReflectDataCount, 4u);
    EXPECT_EQ(FlowFloat4x4_FlowReflectDataType.elementSize, 64u);
    EXPECT_EQ(FlowFloat3_FlowReflectDataType.dataType, FlowUint(eFlowReflectType_float3));
    EXPECT_EQ(FlowContext_FlowReflectDataType.elementSize, 0u);
    EXPECT_STREQ(FlowContext_FlowReflectDataType.structTypename, "FlowContext");

    const FlowReflectData* points = FlowReflectFindField(&FlowPointsParams_FlowReflectDataType, "points");
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->reflectMode, FlowUint(eFlowReflectMode_arrayVersioned));
    EXPECT_EQ(points->arraySizeOffset, offsetof(FlowPointsParams, pointsCount));
    EXPECT_EQ(points->versionOffset, offsetof(FlowPointsParams, pointsVersion));
    EXPECT_STREQ(points->metadata, "asset(array)");
    // defaultValue is untyped and has to be cast to the type that the record describes.
    EXPECT_EQ(static_cast<const FlowPointsParams*>(FlowPointsParams_FlowReflectDataType.defaultValue)->localToWorld.z.z, 1.f);
}

TEST(FlowReflect, TypeIdentityIsSizeAndNameAndTwinsDifferOnlyByName)
{
    EXPECT_STRNE(TwinGrid_FlowReflectDataType.structTypename, TwinBase_FlowReflectDataType.structTypename);
    EXPECT_EQ(TwinGrid_FlowReflectDataType.childReflectDatas, TwinBase_FlowReflectDataType.childReflectDatas);
    EXPECT_EQ(TwinGrid_FlowReflectDataType.defaultValue, TwinBase_FlowReflectDataType.defaultValue);
    EXPECT_EQ(TwinGrid_FlowReflectDataType.elementSize, TwinBase_FlowReflectDataType.elementSize);

    // Another component's copy of the record: a different address, the same size and name.
    FlowReflectDataType foreign = RecBase_FlowReflectDataType;
    EXPECT_TRUE(FLOW_REFLECT_IS_TYPE(&foreign, RecBase));
    // The size goes from 32 to 40 while the name stays, which must be enough to reject the type.
    foreign.elementSize += 8u;
    EXPECT_FALSE(FLOW_REFLECT_IS_TYPE(&foreign, RecBase)) << "same name, other layout";
    EXPECT_FALSE(FLOW_REFLECT_IS_TYPE(&TwinGrid_FlowReflectDataType, TwinBase));
    // A null record matches nothing, even when the wanted name is null and the wanted size 0.
    EXPECT_FALSE(FlowReflectIsType(nullptr, nullptr, 0u, nullptr));
    FlowReflectDataType unnamed = {eFlowReflectType_struct, 4u, nullptr, nullptr, 0u, nullptr};
    EXPECT_TRUE(FlowReflectIsType(&unnamed, nullptr, 4u, "")) << "a null name reads as empty text";
}
