// CopyFP32toFP16CS: converts a range of floats into halves packed two per 32-bit word; a half
// whose element lies outside the range keeps its previous bits.

struct CopyFP32toFP16CS_Params {
    blockIdxOffset: u32, // first workgroup of this batch
    threadCount: u32,    // destination words to write
    dstOffset: u32,      // first destination element
    elementCount: u32,
    srcOffset: u32,      // first source element
    pad1: u32,
    pad2: u32,
    pad3: u32,
}

@group(0) @binding(0) var<uniform> paramsIn: CopyFP32toFP16CS_Params;
@group(0) @binding(1) var<storage, read> srcIn: array<f32>;
@group(0) @binding(2) var<storage, read_write> dstOut: array<u32>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let t = gid.x + paramsIn.blockIdxOffset * 128u;
    if (t >= paramsIn.threadCount) {
        return;
    }
    let w = t + paramsIn.dstOffset / 2u;
    var word = dstOut[w];
    for (var i = 0u; i < 2u; i++) {
        let e = 2u * w + i;
        if (e >= paramsIn.dstOffset && e < paramsIn.dstOffset + paramsIn.elementCount) {
            let h = pack2x16float(vec2<f32>(srcIn[paramsIn.srcOffset + e - paramsIn.dstOffset], 0.0)) & 0xFFFFu;
            let shift = 16u * i;
            word = (word & ~(0xFFFFu << shift)) | (h << shift);
        }
    }
    dstOut[w] = word;
}
