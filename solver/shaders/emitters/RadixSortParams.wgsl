// RadixSortParams: the 32-byte uniform block every radix-sort pass binds at 0.

struct RadixSortCSParams {
    gridDim: u32,        // blocks of 1024 keys in the whole sort
    passStart: u32,      // first key bit of this digit
    passMask: u32,
    passNumBits: u32,
    numCounters: u32,    // 16 per block
    numKeyBits: u32,
    numKeys: u32,
    blockIdxOffset: u32, // first block of this dispatch: dispatches are cut below the y limit
}

@group(0) @binding(0) var<uniform> paramsIn: RadixSortCSParams;
