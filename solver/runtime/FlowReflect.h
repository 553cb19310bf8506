// Run-time reflection of the solver's records.
//
// Every function table, operator pins record and parameter record T has a constant
//   T_FlowReflectDataType   its type record (code, element size, name, field table, default)
//   T_reflectDatas          its field table, in member declaration order
//   T_default               its default instance (parameter records only)
// Components copy tables and records received from others with FlowReflectCopyByName, which
// matches fields by name, so sender and receiver may order, add or drop fields independently.
// A type is identified by element size together with its name (FlowReflectIsType), never by
// the address of its record alone.
//
// Defining the record of a type, in one .cpp of the type's owner:
//
//   #define FLOW_REFLECT_TYPE FlowPointsParams
//   FLOW_REFLECT_BEGIN(FlowPointsParams)
//   FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
//   FLOW_REFLECT_ARRAY_VERSIONED(FlowFloat3, points, pointsCount, pointsVersion,
//                                eFlowReflectHint_asset, "asset(array)")
//   FLOW_REFLECT_END(FlowPointsParams, &FlowPointsParams_default)
//   #undef FLOW_REFLECT_TYPE
//
// and in the type's header FLOW_REFLECT_DECLARE(FlowPointsParams); . Function tables reflect
// each operation with FLOW_REFLECT_FUNCTION_POINTER; their first member
// interfaceReflectDataType is never in the table. Defaults are best written as
// `inline constexpr T T_default{...}` in the type's header, so that a parent record's default
// can nest them without depending on the order of static initialisation.
#pragma once

#include "solver/runtime/FlowTypes.h"

#include <cstddef>

// Data-type codes (FlowReflectDataType::dataType). Codes not listed do not occur.
enum FlowReflectDataTypeCode : FlowUint
{
    eFlowReflectType_void = 1,
    eFlowReflectType_function = 2,
    eFlowReflectType_struct = 3, // any record or opaque handle; carries its name
    eFlowReflectType_int = 4,
    eFlowReflectType_int4 = 7,
    eFlowReflectType_uint = 8,
    eFlowReflectType_uint3 = 10,
    eFlowReflectType_float = 12,
    eFlowReflectType_float3 = 14,
    eFlowReflectType_float4 = 15,
    eFlowReflectType_float4x4 = 16,
    eFlowReflectType_bool32 = 17,
    eFlowReflectType_uint64 = 20,
    eFlowReflectType_char = 21,
    eFlowReflectType_double = 22
};

// reflectMode bits and the combinations in use.
enum FlowReflectMode : FlowUint
{
    eFlowReflectMode_value = 0,
    eFlowReflectMode_pointer = 1,      // bit: one pointer at dataOffset
    eFlowReflectMode_array = 2,        // bit: pointer to count elements, count at arraySizeOffset
    eFlowReflectMode_pointerArray = 3, // pointer to count element pointers
    eFlowReflectMode_versioned = 4,    // bit: FlowUint64 version at versionOffset
    eFlowReflectMode_arrayVersioned = 6
};

// reflectHints values. Carried as data; no component reads them.
enum FlowReflectHint : FlowUint
{
    eFlowReflectHint_none = 0,
    eFlowReflectHint_identity = 3,       // luid, isVisible, localToWorld(Velocity), luid arrays
    eFlowReflectHint_asset = 12,         // bulk asset arrays (with a metadata tag)
    eFlowReflectHint_pin = 0x10000,      // every field of a PinsIn / PinsOut record
    eFlowReflectHint_pinGlobal = 0x20000,  // added on contextInterface, context, deltaTime, baseBlockDimBits
    eFlowReflectHint_pinInPlace = 0x40000  // added on texture pins written in place or used as scratch
};

struct FlowReflectData;

struct FlowReflectDataType
{
    FlowUint dataType;                        // FlowReflectDataTypeCode
    FlowUint64 elementSize;                   // 0 for void, function and opaque handles
    const char* structTypename;               // records only: exactly the type's name
    const FlowReflectData* childReflectDatas; // field table, or null
    FlowUint64 childReflectDataCount;
    const void* defaultValue;                 // default instance, or null
};

struct FlowReflectData
{
    FlowUint reflectHints;
    FlowUint reflectMode;
    const FlowReflectDataType* dataType; // type of one element of the field
    const char* name;                    // exactly the member name
    FlowUint64 dataOffset;               // offset of the field (of the pointer for pointer/array modes)
    FlowUint64 arraySizeOffset;          // array modes: offset of the FlowUint64 count, else 0
    FlowUint64 versionOffset;            // versioned modes: offset of the FlowUint64 version, else 0
    const char* metadata;                // null, "asset(array)" or "asset(nanovdb)"
};

#define FLOW_REFLECT_DECLARE(T) extern const FlowReflectDataType T##_FlowReflectDataType

// The two reflection types describe themselves.
FLOW_REFLECT_DECLARE(FlowReflectDataType);
FLOW_REFLECT_DECLARE(FlowReflectData);

// Primitive records: null name, no fields, no default.
FLOW_REFLECT_DECLARE(void);
FLOW_REFLECT_DECLARE(function);
FLOW_REFLECT_DECLARE(int);
FLOW_REFLECT_DECLARE(FlowInt4);
FLOW_REFLECT_DECLARE(FlowUint);
FLOW_REFLECT_DECLARE(FlowUint3);
FLOW_REFLECT_DECLARE(float);
FLOW_REFLECT_DECLARE(FlowFloat3);
FLOW_REFLECT_DECLARE(FlowFloat4);
FLOW_REFLECT_DECLARE(FlowFloat4x4);
FLOW_REFLECT_DECLARE(FlowBool32);
FLOW_REFLECT_DECLARE(FlowUint64);
FLOW_REFLECT_DECLARE(char);
FLOW_REFLECT_DECLARE(double);

// Opaque handle records: code 3, their name, element size 0, no fields.
FLOW_REFLECT_DECLARE(FlowContext);
FLOW_REFLECT_DECLARE(FlowBufferTransient);
FLOW_REFLECT_DECLARE(FlowTextureTransient);
FLOW_REFLECT_DECLARE(FlowSparse);
FLOW_REFLECT_DECLARE(FlowOpGraph);
FLOW_REFLECT_DECLARE(FlowInteropHandle);
FLOW_REFLECT_DECLARE(FlowRayMarchTargetTexture);
FLOW_REFLECT_DECLARE(FlowSummaryFeedback);
FLOW_REFLECT_DECLARE(FlowEmitterPointFeedback);
FLOW_REFLECT_DECLARE(FlowEmitterMeshFeedback);
FLOW_REFLECT_DECLARE(FlowEmitterNanoVdbFeedback);
FLOW_REFLECT_DECLARE(FlowEllipsoidRasterFeedback);

// Fills the record at dst (described by dstType) from the record at src (described by srcType):
// a leading byte copy of the smaller element size, then every destination field by name.
// Destination fields the source lacks end up zero (with their array count and version).
// A field copy never reads past the source field or writes past the destination field: of two
// fields of different sizes the smaller size is copied and the rest of the destination zeroed.
// Pointers and arrays are copied shallowly. A null srcType counts as a record with no bytes and
// no fields. dst must not be in use elsewhere during the copy.
void FlowReflectCopyByName(void* dst, const FlowReflectDataType* dstType, const void* src,
                           const FlowReflectDataType* srcType);

// True when record describes the type: it is the caller's own record, or its element size and
// name (null read as "") match.
bool FlowReflectIsType(const FlowReflectDataType* record, const FlowReflectDataType* ownRecord,
                       FlowUint64 elementSize, const char* structTypename);

#define FLOW_REFLECT_IS_TYPE(record, T) FlowReflectIsType((record), &T##_FlowReflectDataType, sizeof(T), #T)

// Names compare as NUL-terminated byte strings; null counts as "".
bool FlowReflectNameEquals(const char* a, const char* b);

// The field of that name, or null.
const FlowReflectData* FlowReflectFindField(const FlowReflectDataType* type, const char* name);

// Offset of a value field (mode 0) of that name and data-type code that lies wholly inside the
// record; false when the record has no such field. Lets a component read a field of a record
// whose C++ type it does not know.
bool FlowReflectValueFieldOffset(const FlowReflectDataType* type, const char* name, FlowUint dataTypeCode,
                                 FlowUint64* pOffset);

// ---- definition macros (see the top of this file) ----

#define FLOW_REFLECT_BEGIN(T)                                                                                  \
    extern const FlowReflectData T##_reflectDatas[];                                                           \
    const FlowReflectData T##_reflectDatas[] = {

#define FLOW_REFLECT_END(T, defaultPointer)                                                                    \
    }                                                                                                          \
    ;                                                                                                          \
    extern const FlowReflectDataType T##_FlowReflectDataType;                                                  \
    const FlowReflectDataType T##_FlowReflectDataType = {eFlowReflectType_struct,                              \
                                                         sizeof(T),                                            \
                                                         #T,                                                   \
                                                         T##_reflectDatas,                                     \
                                                         sizeof(T##_reflectDatas) / sizeof(FlowReflectData),   \
                                                         (defaultPointer)};

// A record with its own name that shares the field table, element size and default of Base
// (the grid-side emitter twins). Place it in the .cpp that defines Base's record.
#define FLOW_REFLECT_TWIN(Twin, Base, defaultPointer)                                                          \
    extern const FlowReflectDataType Twin##_FlowReflectDataType;                                               \
    const FlowReflectDataType Twin##_FlowReflectDataType = {eFlowReflectType_struct,                           \
                                                            sizeof(Base),                                      \
                                                            #Twin,                                             \
                                                            Base##_reflectDatas,                               \
                                                            sizeof(Base##_reflectDatas) /                      \
                                                                sizeof(FlowReflectData),                       \
                                                            (defaultPointer)};

#define FLOW_REFLECT_HANDLE(T)                                                                                 \
    extern const FlowReflectDataType T##_FlowReflectDataType;                                                  \
    const FlowReflectDataType T##_FlowReflectDataType = {eFlowReflectType_struct, 0u, #T, nullptr, 0u, nullptr};

#define FLOW_REFLECT_FIELD_ENTRY(hints, mode, type, name, arrayOffset, versionOffset, metadata)                \
    {(hints), (mode), &type##_FlowReflectDataType, #name, offsetof(FLOW_REFLECT_TYPE, name), (arrayOffset),     \
     (versionOffset), (metadata)},

#define FLOW_REFLECT_VALUE(type, name, hints, metadata)                                                        \
    FLOW_REFLECT_FIELD_ENTRY(hints, eFlowReflectMode_value, type, name, 0u, 0u, metadata)

#define FLOW_REFLECT_POINTER(type, name, hints, metadata)                                                      \
    FLOW_REFLECT_FIELD_ENTRY(hints, eFlowReflectMode_pointer, type, name, 0u, 0u, metadata)

#define FLOW_REFLECT_FUNCTION_POINTER(name, hints, metadata)                                                   \
    FLOW_REFLECT_FIELD_ENTRY(hints, eFlowReflectMode_pointer, function, name, 0u, 0u, metadata)

#define FLOW_REFLECT_ARRAY(type, name, countName, hints, metadata)                                             \
    FLOW_REFLECT_FIELD_ENTRY(hints, eFlowReflectMode_array, type, name, offsetof(FLOW_REFLECT_TYPE, countName), \
                             0u, metadata)

#define FLOW_REFLECT_POINTER_ARRAY(type, name, countName, hints, metadata)                                     \
    FLOW_REFLECT_FIELD_ENTRY(hints, eFlowReflectMode_pointerArray, type, name,                                 \
                             offsetof(FLOW_REFLECT_TYPE, countName), 0u, metadata)

#define FLOW_REFLECT_ARRAY_VERSIONED(type, name, countName, versionName, hints, metadata)                      \
    FLOW_REFLECT_FIELD_ENTRY(hints, eFlowReflectMode_arrayVersioned, type, name,                               \
                             offsetof(FLOW_REFLECT_TYPE, countName), offsetof(FLOW_REFLECT_TYPE, versionName), \
                             metadata)
