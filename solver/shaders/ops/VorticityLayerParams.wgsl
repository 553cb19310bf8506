// VorticityLayerParams: the per-layer confinement record both confinement passes read.

struct VorticityCS_LayerParams {
    forceScale: f32,
    velocityLogScale: f32,
    velocityLogMask: f32,
    velocityLinearMask: f32,
    constantMask: f32,
    densityMask: f32,
    pad2: f32,
    pad3: f32,
    temperatureMask: f32,
    fuelMask: f32,
    burnMask: f32,
    smokeMask: f32,
}
