// The reflection records of the primitives and handles, field lookup by name, and the copy by
// field name between two versions of a record, bounded by both records' sizes.
#include "solver/runtime/FlowReflect.h"

#include <cstring>

// ---- records of the primitives, the opaque handles and the two reflection types ----

#define FLOW_REFLECT_PRIMITIVE(T, code, size)                                                                  \
    extern const FlowReflectDataType T##_FlowReflectDataType;                                                  \
    const FlowReflectDataType T##_FlowReflectDataType = {(code), (size), nullptr, nullptr, 0u, nullptr};

// Builds constant type records from sizes, names and field tables, then uses them to find fields
// and to fill one record from another with a different layout. FlowReflectCopyByName settles null
// arguments and hands over to copyRecord, which copies the common leading bytes and then walks the
// destination's field table. For each field, findFrom looks for the source field of that name;
// clearField handles a miss and copyMatchedField a hit, calling copyRecord again for records
// nested by value. Field offsets are clipped against the record's size through boundedSize before
// bytes are touched. Nothing mutable is shared: the search position is a local of copyRecord.
FLOW_REFLECT_PRIMITIVE(void, eFlowReflectType_void, 0u)
FLOW_REFLECT_PRIMITIVE(function, eFlowReflectType_function, 0u)
FLOW_REFLECT_PRIMITIVE(int, eFlowReflectType_int, sizeof(int))
FLOW_REFLECT_PRIMITIVE(FlowInt4, eFlowReflectType_int4, sizeof(FlowInt4))
FLOW_REFLECT_PRIMITIVE(FlowUint, eFlowReflectType_uint, sizeof(FlowUint))
FLOW_REFLECT_PRIMITIVE(FlowUint3, eFlowReflectType_uint3, sizeof(FlowUint3))
FLOW_REFLECT_PRIMITIVE(float, eFlowReflectType_float, sizeof(float))
FLOW_REFLECT_PRIMITIVE(FlowFloat3, eFlowReflectType_float3, sizeof(FlowFloat3))
FLOW_REFLECT_PRIMITIVE(FlowFloat4, eFlowReflectType_float4, sizeof(FlowFloat4))
FLOW_REFLECT_PRIMITIVE(FlowFloat4x4, eFlowReflectType_float4x4, sizeof(FlowFloat4x4))
FLOW_REFLECT_PRIMITIVE(FlowBool32, eFlowReflectType_bool32, sizeof(FlowBool32))
FLOW_REFLECT_PRIMITIVE(FlowUint64, eFlowReflectType_uint64, sizeof(FlowUint64))
FLOW_REFLECT_PRIMITIVE(char, eFlowReflectType_char, sizeof(char))
FLOW_REFLECT_PRIMITIVE(double, eFlowReflectType_double, sizeof(double))

FLOW_REFLECT_HANDLE(FlowContext)
FLOW_REFLECT_HANDLE(FlowBufferTransient)
FLOW_REFLECT_HANDLE(FlowTextureTransient)
FLOW_REFLECT_HANDLE(FlowSparse)
FLOW_REFLECT_HANDLE(FlowOpGraph)
FLOW_REFLECT_HANDLE(FlowInteropHandle)
FLOW_REFLECT_HANDLE(FlowRayMarchTargetTexture)
FLOW_REFLECT_HANDLE(FlowSummaryFeedback)
FLOW_REFLECT_HANDLE(FlowEmitterPointFeedback)
FLOW_REFLECT_HANDLE(FlowEmitterMeshFeedback)
FLOW_REFLECT_HANDLE(FlowEmitterNanoVdbFeedback)
FLOW_REFLECT_HANDLE(FlowEllipsoidRasterFeedback)

#define FLOW_REFLECT_TYPE FlowReflectDataType
FLOW_REFLECT_BEGIN(FlowReflectDataType)
FLOW_REFLECT_VALUE(FlowUint, dataType, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, elementSize, 0u, nullptr)
FLOW_REFLECT_POINTER(char, structTypename, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowReflectData, childReflectDatas, childReflectDataCount, 0u, nullptr)
FLOW_REFLECT_POINTER(void, defaultValue, 0u, nullptr)
FLOW_REFLECT_END(FlowReflectDataType, nullptr)
#undef FLOW_REFLECT_TYPE

// versionOffset and metadata are deliberately not reflected.
#define FLOW_REFLECT_TYPE FlowReflectData
FLOW_REFLECT_BEGIN(FlowReflectData)
FLOW_REFLECT_VALUE(FlowUint, reflectHints, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, reflectMode, 0u, nullptr)
FLOW_REFLECT_POINTER(void, dataType, 0u, nullptr)
FLOW_REFLECT_POINTER(char, name, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, dataOffset, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, arraySizeOffset, 0u, nullptr)
FLOW_REFLECT_END(FlowReflectData, nullptr)
#undef FLOW_REFLECT_TYPE

// ---- lookups ----

bool FlowReflectNameEquals(const char* a, const char* b)
{
    // strcmp is undefined on null, and null names do occur: the primitive records have no
    // structTypename.
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool FlowReflectIsType(const FlowReflectDataType* record, const FlowReflectDataType* ownRecord,
                       FlowUint64 elementSize, const char* structTypename)
{
    if (record == nullptr)
    {
        return false;
    }
    // The address is only a shortcut. Another copy of the same type's record has a different
    // address and is accepted below by size and name. For opaque handles, whose size is 0, the
    // name alone decides between them.
    if (record == ownRecord)
    {
        return true;
    }
    return record->elementSize == elementSize && FlowReflectNameEquals(record->structTypename, structTypename);
}

const FlowReflectData* FlowReflectFindField(const FlowReflectDataType* type, const char* name)
{
    if (type == nullptr || type->childReflectDatas == nullptr)
    {
        return nullptr;
    }
    // A linear scan in table order, so the first entry wins if a name occurs twice.
    for (FlowUint64 i = 0u; i < type->childReflectDataCount; i++)
    {
        if (FlowReflectNameEquals(type->childReflectDatas[i].name, name))
        {
            return &type->childReflectDatas[i];
        }
    }
    return nullptr;
}

bool FlowReflectValueFieldOffset(const FlowReflectDataType* type, const char* name, FlowUint dataTypeCode,
                                 FlowUint64* pOffset)
{
    const FlowReflectData* field = FlowReflectFindField(type, name);
    // The mode must equal value exactly; a pointer, array or versioned field of the right name is
    // refused, so a caller never mistakes a pointer's bytes for the value.
    if (field == nullptr || field->reflectMode != eFlowReflectMode_value || field->dataType == nullptr ||
        field->dataType->dataType != dataTypeCode)
    {
        return false;
    }
    FlowUint64 size = field->dataType->elementSize;
    // The offset is tested before the subtraction because the unsigned difference would wrap if
    // the offset were larger. In a 24-byte record an 8-byte field at 16 passes (8 bytes left),
    // while one at 20 fails (4 left). Size 0 rejects void, function and handle types.
    if (size == 0u || field->dataOffset > type->elementSize || type->elementSize - field->dataOffset < size)
    {
        return false;
    }
    // A null pOffset turns the call into a pure existence test. On false the caller's offset is
    // left as it was.
    if (pOffset)
    {
        *pOffset = field->dataOffset;
    }
    return true;
}

// ---- copy by name ----

namespace
{
// Stands in for a missing source: size 0 stops any byte from being read, and the null field table
// makes each name search miss, so each destination field is cleared.
constexpr FlowReflectDataType kEmptyType = {eFlowReflectType_struct, 0u, nullptr, nullptr, 0u, nullptr};

bool hasBit(const FlowReflectData& field, FlowUint bit)
{
    return (field.reflectMode & bit) != 0u;
}

// Size of what is stored in the record itself. Pointer and array modes take one pointer whatever
// they point to; arrayVersioned (6) contains the array bit (2) and so lands here too. A field
// without a type counts as 0 bytes and nothing is copied for it.
FlowUint64 fieldSize(const FlowReflectData& field)
{
    if (hasBit(field, eFlowReflectMode_pointer) || hasBit(field, eFlowReflectMode_array))
    {
        return sizeof(void*);
    }
    return field.dataType ? field.dataType->elementSize : 0u;
}

// Bytes of [offset, offset + size) that lie inside a record of recordSize bytes.
FlowUint64 boundedSize(FlowUint64 offset, FlowUint64 size, FlowUint64 recordSize)
{
    if (offset >= recordSize)
    {
        return 0u;
    }
    // Compares with the room left instead of forming offset + size, which could overflow. Offset
    // 20, size 8 in a 24-byte record gives 4.
    return size < recordSize - offset ? size : recordSize - offset;
}

// Compares whole modes, not bits: a pointer to a record or an array of records stores only an
// address, which must be copied as such and not walked as fields.
bool isNestedRecord(const FlowReflectData& field)
{
    return field.dataType != nullptr && field.dataType->dataType == eFlowReflectType_struct &&
           (field.reflectMode == eFlowReflectMode_value || field.reflectMode == eFlowReflectMode_versioned);
}

struct Record
{
    unsigned char* bytes;
    FlowUint64 size;
};

// bytes may be null, in which case copyRecord sets size to 0.
struct ConstRecord
{
    const unsigned char* bytes;
    FlowUint64 size;
};

void zeroBytes(Record dst, FlowUint64 offset, FlowUint64 size)
{
    FlowUint64 n = boundedSize(offset, size, dst.size);
    if (n != 0u)
    {
        std::memset(dst.bytes + offset, 0, n);
    }
}

// Copies what both sides hold of one field and zeroes the rest of the destination field.
void copyBytes(Record dst, FlowUint64 dstOffset, FlowUint64 dstSize, ConstRecord src, FlowUint64 srcOffset,
               FlowUint64 srcSize)
{
    FlowUint64 writable = boundedSize(dstOffset, dstSize, dst.size);
    // A null source offers nothing to read, so the whole writable part is zeroed below.
    FlowUint64 readable = src.bytes ? boundedSize(srcOffset, srcSize, src.size) : 0u;
    FlowUint64 n = writable < readable ? writable : readable;
    if (n != 0u)
    {
        std::memmove(dst.bytes + dstOffset, src.bytes + srcOffset, n);
    }
    // Clears the old or stray tail. A 12-byte destination field fed from a 4-byte one gets 4 bytes
    // copied and 8 zeroed.
    if (writable > n)
    {
        std::memset(dst.bytes + dstOffset + n, 0, writable - n);
    }
}

void copyWord(Record dst, FlowUint64 dstOffset, ConstRecord src, FlowUint64 srcOffset)
{
    copyBytes(dst, dstOffset, sizeof(FlowUint64), src, srcOffset, sizeof(FlowUint64));
}

// Needed even on a fresh destination: the leading byte copy may have put an unrelated source
// field's bytes at these offsets.
void clearField(Record dst, const FlowReflectData& d)
{
    zeroBytes(dst, d.dataOffset, fieldSize(d));
    if (hasBit(d, eFlowReflectMode_array))
    {
        zeroBytes(dst, d.arraySizeOffset, sizeof(FlowUint64));
    }
    if (hasBit(d, eFlowReflectMode_versioned))
    {
        zeroBytes(dst, d.versionOffset, sizeof(FlowUint64));
    }
}

void copyRecord(void* dst, const FlowReflectDataType* dstType, const void* src, const FlowReflectDataType* srcType);

void copyMatchedField(Record dst, const FlowReflectData& d, ConstRecord src, const FlowReflectData& f)
{
    if (isNestedRecord(d) && isNestedRecord(f))
    {
        FlowUint64 dstRoom = boundedSize(d.dataOffset, d.dataType->elementSize, dst.size);
        FlowUint64 srcRoom = boundedSize(f.dataOffset, f.dataType->elementSize, src.size);
        // copyRecord relies on the full elementSize of both types, so it may only be entered when
        // both nested records lie wholly inside their parents. Otherwise the clipped flat copy
        // below is used. Equal offsets do not allow skipping this step, since the inner layouts
        // may still differ.
        if (dstRoom == d.dataType->elementSize && srcRoom == f.dataType->elementSize)
        {
            copyRecord(dst.bytes + d.dataOffset, d.dataType, src.bytes + f.dataOffset, f.dataType);
            return;
        }
    }
    // Equal offset and size: the leading byte copy already carried the field.
    FlowUint64 sizeD = fieldSize(d);
    FlowUint64 sizeF = fieldSize(f);
    if (d.dataOffset != f.dataOffset || sizeD != sizeF)
    {
        // Reads from src, never from the bytes already in dst, because earlier fields may have
        // overwritten those. If the source holds A at 0 and B at 8 and the destination has them
        // swapped, writing B at 0 destroys the leading copy of A.
        copyBytes(dst, d.dataOffset, sizeD, src, f.dataOffset, sizeF);
    }
    // A count or version is only taken from a source field that has one.
    if (hasBit(d, eFlowReflectMode_array))
    {
        if (!hasBit(f, eFlowReflectMode_array))
        {
            // Without this, whatever the leading copy left here would be read as an element count.
            zeroBytes(dst, d.arraySizeOffset, sizeof(FlowUint64));
        }
        else if (d.arraySizeOffset != f.arraySizeOffset)
        {
            copyWord(dst, d.arraySizeOffset, src, f.arraySizeOffset);
        }
    }
    if (hasBit(d, eFlowReflectMode_versioned))
    {
        if (!hasBit(f, eFlowReflectMode_versioned))
        {
            zeroBytes(dst, d.versionOffset, sizeof(FlowUint64));
        }
        else if (d.versionOffset != f.versionOffset)
        {
            copyWord(dst, d.versionOffset, src, f.versionOffset);
        }
    }
}

// Searches from start, wrapping once; the name search of consecutive fields in the same order
// therefore costs one comparison each.
const FlowReflectData* findFrom(const FlowReflectDataType* type, const char* name, FlowUint64* pStart)
{
    // A type without a field table has count 0, so the loop is skipped and the search misses.
    FlowUint64 count = type->childReflectDatas ? type->childReflectDataCount : 0u;
    for (FlowUint64 tried = 0u, j = *pStart; tried < count; tried++)
    {
        if (j >= count)
        {
            j = 0u;
        }
        if (FlowReflectNameEquals(type->childReflectDatas[j].name, name))
        {
            *pStart = (j + 1u < count) ? j + 1u : 0u;
            // The start has moved past the hit, while a miss leaves it alone. With source fields
            // a, b, c and destination a, x, b: a moves the start to 1, x tries all three and
            // leaves it at 1, and b then matches at once.
            return &type->childReflectDatas[j];
        }
        j++;
    }
    return nullptr;
}

// Requires non-null dst and both types; only srcPtr may be null. Members absent from the
// destination's field table keep what the leading copy gave them.
void copyRecord(void* dstPtr, const FlowReflectDataType* dstType, const void* srcPtr,
                const FlowReflectDataType* srcType)
{
    Record dst{static_cast<unsigned char*>(dstPtr), dstType->elementSize};
    ConstRecord src{static_cast<const unsigned char*>(srcPtr), srcPtr ? srcType->elementSize : 0u};

    FlowUint64 leading = dst.size < src.size ? dst.size : src.size;
    if (leading != 0u)
    {
        std::memmove(dst.bytes, src.bytes, leading);
    }
    // One shared type record means one layout, so the byte copy was already complete.
    if (dstType == srcType)
    {
        return;
    }
    // Without a field table there is nothing to match; bytes beyond the source's size keep their
    // previous contents.
    if (dstType->childReflectDatas == nullptr)
    {
        return;
    }
    // Kept across iterations so that each search resumes where the last hit ended.
    FlowUint64 searchStart = 0u;
    for (FlowUint64 i = 0u; i < dstType->childReflectDataCount; i++)
    {
        const FlowReflectData& d = dstType->childReflectDatas[i];
        const FlowReflectData* f = findFrom(srcType, d.name, &searchStart);
        if (f == nullptr)
        {
            clearField(dst, d);
        }
        else
        {
            copyMatchedField(dst, d, src, *f);
        }
    }
}
} // namespace

void FlowReflectCopyByName(void* dst, const FlowReflectDataType* dstType, const void* src,
                           const FlowReflectDataType* srcType)
{
    if (dst == nullptr || dstType == nullptr)
    {
        return;
    }
    // Either one missing discards both, so a size is never paired with a null pointer. The copy
    // still runs, which zeroes the destination's reflected fields.
    if (srcType == nullptr || src == nullptr)
    {
        srcType = &kEmptyType;
        src = nullptr;
    }
    copyRecord(dst, dstType, src, srcType);
}
