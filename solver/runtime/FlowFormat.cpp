// The table of channel counts and texel sizes by format code.
#include "solver/runtime/FlowFormat.h"

namespace
{
struct FormatInfo
{
    FlowUint channels;
    FlowUint texelBytes;
};

// Indexed by code; {0, 0} marks codes that have no WebGPU equivalent.
constexpr FormatInfo kFormatInfo[eFlowFormat_count] = {
    {0, 0},  // 0 unknown
    {4, 16}, // 1 rgba32float
    {4, 16}, // 2 rgba32uint
    {4, 16}, // 3 rgba32sint
    {0, 0},  // 4
    {0, 0},  // 5
    {0, 0},  // 6
    {4, 8},  // 7 rgba16float
    {0, 0},  // 8
    {4, 8},  // 9 rgba16uint
    {0, 0},  // 10
    {4, 8},  // 11 rgba16sint
    {2, 8},  // 12 rg32float
    {2, 8},  // 13 rg32uint
    {2, 8},  // 14 rg32sint
    {4, 4},  // 15 rgb10a2unorm
    {4, 4},  // 16 rgb10a2uint
    {3, 4},  // 17 rg11b10ufloat
    {4, 4},  // 18 rgba8unorm
    {4, 4},  // 19 rgba8unorm-srgb
    {4, 4},  // 20 rgba8uint
    {4, 4},  // 21 rgba8snorm
    {4, 4},  // 22 rgba8sint
    {2, 4},  // 23 rg16float
    {0, 0},  // 24
    {2, 4},  // 25 rg16uint
    {0, 0},  // 26
    {2, 4},  // 27 rg16sint
    {1, 4},  // 28 r32float
    {1, 4},  // 29 r32uint
    {1, 4},  // 30 r32sint
    {2, 2},  // 31 rg8unorm
    {2, 2},  // 32 rg8uint
    {2, 2},  // 33 rg8snorm
    {2, 2},  // 34 rg8sint
    {1, 2},  // 35 r16float
    {0, 0},  // 36
    {1, 2},  // 37 r16uint
    {0, 0},  // 38
    {1, 2},  // 39 r16sint
    {1, 1},  // 40 r8unorm
    {1, 1},  // 41 r8uint
    {1, 1},  // 42 r8snorm
    {1, 1},  // 43 r8sint
    {4, 4},  // 44 bgra8unorm
    {4, 4},  // 45 bgra8unorm-srgb
};

FormatInfo infoOf(FlowFormat format)
{
    return FlowFormat_isValid(format) ? kFormatInfo[format] : FormatInfo{0, 0};
}
} // namespace

bool FlowFormat_isValid(FlowFormat format)
{
    return format > eFlowFormat_unknown && format < eFlowFormat_count;
}

FlowUint FlowFormat_channelCount(FlowFormat format)
{
    return infoOf(format).channels;
}

FlowUint FlowFormat_texelByteSize(FlowFormat format)
{
    return infoOf(format).texelBytes;
}
