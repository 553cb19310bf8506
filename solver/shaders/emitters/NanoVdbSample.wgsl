// NanoVdbSample: the trilinear sample of a grid at an index position, for kernels that include
// NanoVdbAccess. Voxel ijk covers [ijk, ijk + 1] (its box is [min, max + 1] and a nearest read
// takes floor), so its value sits at ijk + 0.5: the taps are the voxels around the position
// half a voxel back, and a position on a voxel's centre reads that voxel alone.

fn nvdbFinite(x: f32) -> bool {
    return (bitcast<u32>(x) & 0x7f800000u) != 0x7f800000u;
}

// The root-to-leaf walk is the costly part of a read, so each 8^3 leaf region that the eight
// taps touch is walked once (most voxels' taps share one region): the first tap read in a region
// walks, and the region's other taps take their values from the node it found. Taps of no weight
// are not read, and a weight that is not finite (a position that is not) adds nothing, so no NaN
// leaves the sample.
fn nvdbSample(r: vec4<u32>, index: vec3<f32>, kind: u32) -> vec4<f32> {
    let gridType = nvdbType(r);
    if (!nvdbReadable(gridType, kind)) {
        return vec4<f32>(0.0);
    }
    let f = index - 0.5;
    let base = floor(f);
    let w1 = f - base;
    let ijk0 = vec3<i32>(base);
    let leafValues = NVDB_LEAF_VALUES[gridType];
    let valueSize = NVDB_LEAF_VALUE_SIZE[gridType];
    // Axes on which the upper taps fall into the next leaf region; a region is named by the
    // crossing axes its taps lie beyond.
    let cross = (ijk0 & vec3<i32>(7)) == vec3<i32>(7);
    let crossMask = select(0u, 1u, cross.x) | select(0u, 2u, cross.y) | select(0u, 4u, cross.z);
    var sum = vec4<f32>(0.0);
    for (var region = 0u; region < 8u; region++) {
        if ((region & ~crossMask) != 0u) {
            continue;
        }
        var walked = false;
        var node: NvdbValueAddress;
        for (var tap = region; tap < 8u; tap++) {
            if ((tap & crossMask) != region) {
                continue;
            }
            let o = vec3<u32>(tap & 1u, (tap >> 1u) & 1u, (tap >> 2u) & 1u);
            let w = select(1.0 - w1, w1, o == vec3<u32>(1u));
            let weight = w.x * w.y * w.z;
            if (weight == 0.0 || !nvdbFinite(weight)) {
                continue;
            }
            let ijk = ijk0 + vec3<i32>(o);
            var a: NvdbValueAddress;
            if (walked) {
                a = nvdbInLeafRegion(node, leafValues, valueSize, ijk);
            } else {
                a = nvdbValueAddress(r, gridType, ijk);
                node = a;
                walked = true;
            }
            sum += weight * nvdbValueAt(r, gridType, a, kind);
        }
    }
    return sum;
}
