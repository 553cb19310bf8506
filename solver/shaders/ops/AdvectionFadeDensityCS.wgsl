// AdvectionFadeDensityCS: damping and fade of the density when core advection is off.
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

#include "AdvectionParams.wgsl"

alias AdvectionFadeGlobals = AdvectionDensityCS_GlobalParams;
alias AdvectionFadeLayer = AdvectionDensityCS_LayerParams;

#include "AdvectionFadeBody.wgsl"
