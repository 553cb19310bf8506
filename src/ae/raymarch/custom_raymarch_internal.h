// Pieces of the custom ray-march pass shared between its source files.
#pragma once

#include <string>

#include "src/ae/raymarch/custom_raymarch.h"

namespace smoke {

// Counts the call and decides whether this frame's uniform block is logged: every debug frame
// among the first three calls and on every 60th, otherwise only when the debug mode changed.
// `callIndex` receives the number of this call (from 0).
bool customRaymarchShouldLog(int debugMode, unsigned& callIndex);

void logCustomRaymarchUniforms(const CustomRaymarch::Uniforms& u, unsigned callIndex);

// The full kernel text: the solver's sparse prelude followed by the pass's own source.
std::string customRaymarchShaderText();

}  // namespace smoke
