// AdvectionFadeVelocityCS: damping and fade of the velocity when core advection is off.
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

#include "AdvectionParams.wgsl"

alias AdvectionFadeGlobals = AdvectionVelocityCS_GlobalParams;
alias AdvectionFadeLayer = AdvectionVelocityCS_LayerParams;

#include "AdvectionFadeBody.wgsl"
