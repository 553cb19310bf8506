// EmitterBoxCells: the in-block cells a listed block's boxes can reach, as the host packs them into
// the block's range record (z: first cell, w: one past the last, 8 bits per axis), shared by the
// box kernel and its copy so that both touch the same cells.

fn emCellsUnpack(w: u32) -> vec3<i32> {
    return vec3<i32>(i32(w & 0xFFu), i32((w >> 8u) & 0xFFu), i32((w >> 16u) & 0xFFu));
}

// Whether any of the cells t .. t + (run - 1, 0, 0) lies in the range's cells.
fn emRunInCells(range: vec4<u32>, t: vec3<i32>, run: u32) -> bool {
    let lo = emCellsUnpack(range.z);
    let hi = emCellsUnpack(range.w);
    return t.x + i32(run) > lo.x && t.x < hi.x && all(t.yz >= lo.yz) && all(t.yz < hi.yz);
}
