// EmitterPointSample: the goal, rate and weight contributions of one sample, from the point's
// arrays in the array buffer (scalars of the record where an array is shorter) and the weight
// quantised into its packed key. The including kernel binds arrayValuesIn.

fn epWord(r: vec2<u32>, i: u32) -> f32 {
    return bitcast<f32>(arrayValuesIn[r.x + i]);
}

fn epVec3(r: vec2<u32>, i: u32) -> vec3<f32> {
    let o = r.x + 3u * i;
    return vec3<f32>(bitcast<f32>(arrayValuesIn[o]), bitcast<f32>(arrayValuesIn[o + 1u]), bitcast<f32>(arrayValuesIn[o + 2u]));
}

fn epSrgbToLinear(c: f32) -> f32 {
    if (c <= 0.04045) {
        return c / 12.92;
    }
    return pow((c + 0.055) / 1.055, 2.4);
}

fn epKeyWeight(packed: u32) -> f32 {
    return f32(packed >> 22u) / 1023.0;
}

// Contributions of a sample of point p whose packed key is `packed`.
fn epContribution(p: u32, packed: u32) -> EpSums {
    var goal = gParams.defaultTargetValue;
    var rate = gParams.defaultCoupleRate;
    if (gParams.isVelocity != 0u) {
        if (p < gParams.range_coupleRateVelocities.y) {
            rate = vec4<f32>(vec3<f32>(epWord(gParams.range_coupleRateVelocities, p)), rate.w);
        }
        if (p < gParams.range_coupleRateDivergences.y) {
            rate.w = epWord(gParams.range_coupleRateDivergences, p);
        }
        if (p < gParams.range_velocities.y) {
            goal = vec4<f32>(epVec3(gParams.range_velocities, p), goal.w);
        }
        if (p < gParams.range_divergences.y) {
            goal.w = epWord(gParams.range_divergences, p);
        }
        if (gParams.velocityIsWorldSpace == 0u) {
            goal = vec4<f32>((vec4<f32>(goal.xyz, 0.0) * gParams.localToWorldVelocity).xyz, goal.w);
        }
    } else {
        if (p < gParams.range_coupleRateTemperatures.y) {
            rate.x = epWord(gParams.range_coupleRateTemperatures, p);
        }
        if (p < gParams.range_coupleRateFuels.y) {
            rate.y = epWord(gParams.range_coupleRateFuels, p);
        }
        if (p < gParams.range_coupleRateBurns.y) {
            rate.z = epWord(gParams.range_coupleRateBurns, p);
        }
        if (p < gParams.range_coupleRateSmokes.y) {
            rate.w = epWord(gParams.range_coupleRateSmokes, p);
        }
        if (p < gParams.range_temperatures.y) {
            goal.x = epWord(gParams.range_temperatures, p);
        }
        if (p < gParams.range_fuels.y) {
            goal.y = epWord(gParams.range_fuels, p);
        }
        if (p < gParams.range_burns.y) {
            goal.z = epWord(gParams.range_burns, p);
        }
        if (p < gParams.range_smokes.y) {
            goal.w = epWord(gParams.range_smokes, p);
        }
        if (p < gParams.range_colors.y) {
            goal = vec4<f32>(epVec3(gParams.range_colors, p), goal.w);
        }
        if (gParams.needsSrgbConversion != 0u) {
            goal = vec4<f32>(epSrgbToLinear(goal.x), epSrgbToLinear(goal.y), epSrgbToLinear(goal.z), goal.w);
        }
    }
    goal = goal * gParams.targetValueScale;
    let w = epKeyWeight(packed);
    var c = w;
    if (gParams.enableInterpolation != 0u) {
        c = 1.0;
    }
    return EpSums(w * goal, c * w * rate, w);
}
