// EmitterMeshTriangle: the point of a triangle nearest to a point, found through the triangle's
// plane along its normal and clamped to the triangle, with its signed distance.

struct MeshNearest {
    valid: bool,   // false for a degenerate triangle
    distance: f32, // positive on the side the normal points to
    u: f32,        // barycentric weights (1 - u - v, u, v) of the nearest point
    v: f32,
}

fn meshEdgeParam(p: vec3<f32>, a: vec3<f32>, b: vec3<f32>) -> f32 {
    let ab = b - a;
    let d = dot(ab, ab);
    if (d <= 0.0) {
        return 0.0;
    }
    return clamp(dot(p - a, ab) / d, 0.0, 1.0);
}

fn meshTriangleNearest(p: vec3<f32>, a: vec3<f32>, b: vec3<f32>, c: vec3<f32>, leftHanded: bool) -> MeshNearest {
    var r: MeshNearest;
    let e1 = b - a;
    let e2 = c - a;
    let n = cross(e1, e2);
    let q = cross(n, e2);
    let det = dot(e1, q);
    if (det == 0.0) {
        r.valid = false;
        return r;
    }
    let inv = 1.0 / det;
    let tv = p - a;
    var u = dot(tv, q) * inv;
    let qv = cross(tv, e1);
    var v = dot(n, qv) * inv;
    let s = dot(e2, qv) * inv;
    let hit = p + s * n;
    if (1.0 - u - v < 0.0) {
        let t = meshEdgeParam(hit, b, c);
        u = 1.0 - t;
        v = t;
    } else if (u < 0.0) {
        let t = meshEdgeParam(hit, c, a);
        u = 0.0;
        v = 1.0 - t;
    } else if (v < 0.0) {
        let t = meshEdgeParam(hit, a, b);
        u = t;
        v = 0.0;
    }
    let nearest = (1.0 - u - v) * a + u * b + v * c;
    // A point in the plane but off the triangle lies outside: only the surface itself has 0.
    var d = length(p - nearest);
    if (s > 0.0) {
        d = -d;
    }
    if (leftHanded) {
        d = -d;
    }
    r.valid = true;
    r.distance = d;
    r.u = u;
    r.v = v;
    return r;
}
