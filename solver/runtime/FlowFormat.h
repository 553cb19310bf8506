// Channel counts and texel sizes of the format codes the WebGPU backend can create.
#pragma once

#include "solver/runtime/FlowTypes.h"

// True for codes 1..45 (valid members of the enumeration, with or without a WebGPU equivalent).
bool FlowFormat_isValid(FlowFormat format);

// Channels per texel of a creatable format; 0 for unknown codes and codes without a WebGPU
// equivalent.
FlowUint FlowFormat_channelCount(FlowFormat format);

// Bytes per texel of a creatable format; 0 for unknown codes and codes without a WebGPU
// equivalent.
FlowUint FlowFormat_texelByteSize(FlowFormat format);
