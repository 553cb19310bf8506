// Plain value types, format codes and log levels shared by every part of the solver.
// These records are copied by value and mirrored byte for byte by WGSL structs, so their
// layouts are fixed: components x, y, z, w in order, 32-bit each, no widening of FlowFloat3.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::uint32_t FlowUint;
typedef std::uint64_t FlowUint64;
typedef FlowUint FlowBool32; // 0 = false, 1 = true

struct FlowUint2
{
    FlowUint x, y;
};

struct FlowUint3
{
    FlowUint x, y, z;
};

struct FlowInt3
{
    int x, y, z;
};

struct FlowInt4
{
    int x, y, z, w;
};

struct FlowFloat3
{
    float x, y, z;
};

struct FlowFloat4
{
    float x, y, z, w;
};

// Row-major: rows x, y, z, w stored one after the other; points transform as row vectors.
struct FlowFloat4x4
{
    FlowFloat4 x, y, z, w;
};

static_assert(sizeof(FlowBool32) == 4);
static_assert(sizeof(FlowUint2) == 8);
static_assert(sizeof(FlowUint3) == 12 && alignof(FlowUint3) == 4);
static_assert(sizeof(FlowInt3) == 12);
static_assert(sizeof(FlowInt4) == 16);
static_assert(sizeof(FlowFloat3) == 12 && alignof(FlowFloat3) == 4);
static_assert(sizeof(FlowFloat4) == 16);
static_assert(sizeof(FlowFloat4x4) == 64 && offsetof(FlowFloat4x4, w) == 48);

// Element format of textures and typed buffers. Codes 1..45 are valid; the ones named after a
// WebGPU format are the ones the WebGPU backend can create (see FlowFormat.h for texel sizes).
enum FlowFormat : FlowUint
{
    eFlowFormat_unknown = 0,
    eFlowFormat_rgba32float = 1,
    eFlowFormat_rgba32uint = 2,
    eFlowFormat_rgba32sint = 3,
    eFlowFormat_rgb32float = 4,   // no WebGPU equivalent
    eFlowFormat_rgb32uint = 5,    // no WebGPU equivalent
    eFlowFormat_rgb32sint = 6,    // no WebGPU equivalent
    eFlowFormat_rgba16float = 7,
    eFlowFormat_rgba16unorm = 8,  // no WebGPU equivalent
    eFlowFormat_rgba16uint = 9,
    eFlowFormat_rgba16snorm = 10, // no WebGPU equivalent
    eFlowFormat_rgba16sint = 11,
    eFlowFormat_rg32float = 12,
    eFlowFormat_rg32uint = 13,
    eFlowFormat_rg32sint = 14,
    eFlowFormat_rgb10a2unorm = 15,
    eFlowFormat_rgb10a2uint = 16,
    eFlowFormat_rg11b10ufloat = 17,
    eFlowFormat_rgba8unorm = 18,
    eFlowFormat_rgba8unorm_srgb = 19,
    eFlowFormat_rgba8uint = 20,
    eFlowFormat_rgba8snorm = 21,
    eFlowFormat_rgba8sint = 22,
    eFlowFormat_rg16float = 23,
    eFlowFormat_rg16unorm = 24, // no WebGPU equivalent
    eFlowFormat_rg16uint = 25,
    eFlowFormat_rg16snorm = 26, // no WebGPU equivalent
    eFlowFormat_rg16sint = 27,
    eFlowFormat_r32float = 28,
    eFlowFormat_r32uint = 29,
    eFlowFormat_r32sint = 30,
    eFlowFormat_rg8unorm = 31,
    eFlowFormat_rg8uint = 32,
    eFlowFormat_rg8snorm = 33,
    eFlowFormat_rg8sint = 34,
    eFlowFormat_r16float = 35,
    eFlowFormat_r16unorm = 36, // no WebGPU equivalent
    eFlowFormat_r16uint = 37,
    eFlowFormat_r16snorm = 38, // no WebGPU equivalent
    eFlowFormat_r16sint = 39,
    eFlowFormat_r8unorm = 40,
    eFlowFormat_r8uint = 41,
    eFlowFormat_r8snorm = 42,
    eFlowFormat_r8sint = 43,
    eFlowFormat_bgra8unorm = 44,
    eFlowFormat_bgra8unorm_srgb = 45,

    eFlowFormat_count = 46
};
static_assert(sizeof(FlowFormat) == 4);

// Levels of the solver's log callback.
enum FlowLogLevel : FlowUint
{
    eFlowLogLevel_error = 0,
    eFlowLogLevel_warning = 1,
    eFlowLogLevel_info = 2
};

// The solver's log callback: level, printf-style format, arguments. Each backend hands one out
// through its compute-context interface.
typedef void (*FlowLogPrint_t)(FlowLogLevel level, const char* format, ...);
