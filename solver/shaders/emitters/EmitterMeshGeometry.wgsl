// EmitterMeshGeometry: vertex positions of the current sub-step and face boxes, read from the
// mesh arrays. The including kernel declares paramsIn, subStepIn and arrayValuesIn.

fn meshWordFloat(i: u32) -> f32 {
    return bitcast<f32>(arrayValuesIn[i]);
}

fn meshFloat3(r: vec2<u32>, i: u32) -> vec3<f32> {
    let b = r.x + 3u * i;
    return vec3<f32>(meshWordFloat(b), meshWordFloat(b + 1u), meshWordFloat(b + 2u));
}

fn meshEntry(r: vec2<u32>, i: u32, fallback: f32) -> f32 {
    if (i < r.y) {
        return meshWordFloat(r.x + i);
    }
    return fallback;
}

// World position of a vertex; sub-steps from 1 on lie between the previous and the current
// transform, moved back along the vertex velocity. No perspective divide.
fn meshVertexWorld(vertex: u32) -> vec4<f32> {
    let local = vec4<f32>(meshFloat3(paramsIn.range_positions, vertex), 1.0);
    var world = local * paramsIn.localToWorld;
    if (subStepIn.subStepIdx >= 1u) {
        world = (1.0 - subStepIn.weight) * world + subStepIn.weight * (local * paramsIn.localToWorldOld);
        var v = vec4<f32>(subStepIn.defaultVelocity, 0.0);
        if (vertex < paramsIn.range_velocities.y) {
            v = vec4<f32>(meshFloat3(paramsIn.range_velocities, vertex), 0.0);
        }
        if (paramsIn.velocityIsWorldSpace == 0u) {
            v = v * paramsIn.localToWorldVelocity;
        }
        world = vec4<f32>(world.xyz - subStepIn.subStepAccumDeltaTime * subStepIn.velocityScale * v.xyz, world.w);
    }
    return world;
}

// (first corner, corner count) of a face.
fn meshFaceCorners(f: u32) -> vec2<u32> {
    if (f >= paramsIn.range_faceVertexCounts.y) {
        return vec2<u32>(0u, 0u);
    }
    return vec2<u32>(arrayValuesIn[paramsIn.range_faceVertexStarts.x + f],
                     arrayValuesIn[paramsIn.range_faceVertexCounts.x + f]);
}

fn meshCornerVertex(c: u32) -> u32 {
    return arrayValuesIn[paramsIn.range_faceVertexIndices.x + c];
}

fn meshFaceBox(f: u32) -> MeshBox {
    var box = meshEmptyBox(paramsIn);
    let fc = meshFaceCorners(f);
    for (var k = 0u; k < fc.y; k++) {
        let w = meshVertexWorld(meshCornerVertex(fc.x + k));
        box.lo = min(box.lo, w);
        box.hi = max(box.hi, w);
    }
    return box;
}
