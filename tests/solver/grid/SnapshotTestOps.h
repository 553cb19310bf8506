// Deterministic stand-ins for the two advection operators: each field they are handed comes
// back as a new texture holding a fixed non-linear function of its old texels and their
// position, so the state of a frame depends on the whole history of the fields.
#pragma once

#include "solver/grid/FlowGrid.h"

namespace snapshottest
{
FlowOpInterface* mixingAdvectionDensity();
FlowOpInterface* mixingAdvectionVelocity();

// The texel function, as the kernels compute it (tests compare against it).
inline float mix(float value, FlowUint x, FlowUint y, FlowUint z, FlowUint channel)
{
    float p[4] = {float(x), float(y), float(z), 1.f};
    float v = value * 1.618034f + 0.37f + p[channel] * 0.0137f;
    return v - float(int(v));
}
} // namespace snapshottest
