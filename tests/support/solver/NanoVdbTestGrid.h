// The emitter tests' grid: one full leaf of 8^3 active voxels whose values come from functions
// of the slot, written by the tests' NanoVDB writer and handed over as the 32-bit words an
// emitter record carries.
#pragma once

#include "solver/emitters/FlowEmitterNanoVdbParams.h"
#include "solver/runtime/FlowTypes.h"
#include "solver/sparse/NanoVdbLayout.h"
#include "tests/support/nvdb_writer.h"

#include <cstring>
#include <functional>
#include <vector>

struct NanoVdbTestGridDesc
{
    FlowUint type = nvdb_layout::kTypeFloat;
    int origin[3] = {0, 0, 0}; // the leaf's origin, a multiple of 8
    // Leaf value at leaf slot (i, j, k) of float, Fp16 and half grids.
    std::function<float(int, int, int)> value = [](int i, int j, int k) { return float(1 + i + 8 * j + 64 * k); };
    std::function<FlowUint(int, int, int)> colour;   // RGBA8 grids
    std::function<FlowFloat3(int, int, int)> vector; // Vec3f grids
    float background = 0.f;
    float voxelSize = 1.f;
    float translation[3] = {0.f, 0.f, 0.f};
    bool rootBoxFromLeaf = true;
    int rootMin[3] = {0, 0, 0}, rootMax[3] = {7, 7, 7}; // used when rootBoxFromLeaf is false
};

struct NanoVdbTestGrid
{
    std::vector<FlowUint> words;
    FlowUint64 root = 0;
    float quantum = 0.f; // Fp16 encoding

    template <class T> void put(FlowUint64 at, T v)
    {
        std::memcpy(reinterpret_cast<unsigned char*>(words.data()) + at, &v, sizeof(T));
    }
};

inline NanoVdbTestGrid buildNanoVdbTestGrid(const NanoVdbTestGridDesc& d)
{
    nvdbw::GridSpec s;
    s.type = d.type;
    s.background = d.background;
    s.activeLeafBoxes = true;
    for (int a = 0; a < 3; a++)
    {
        s.mat[4 * a] = d.voxelSize;
        s.vec[a] = d.translation[a];
    }
    if (!d.rootBoxFromLeaf)
    {
        s.rootBox = {d.rootMin[0], d.rootMin[1], d.rootMin[2], d.rootMax[0], d.rootMax[1], d.rootMax[2]};
    }
    s.voxels = nvdbw::fullLeaf({d.origin[0], d.origin[1], d.origin[2]}, [&](int i, int j, int k) {
        nvdbw::Voxel v{0, 0, 0, d.value(i, j, k)};
        if (d.colour)
        {
            v.colour = d.colour(i, j, k);
        }
        if (d.vector)
        {
            const FlowFloat3 f = d.vector(i, j, k);
            v.vector = {f.x, f.y, f.z};
        }
        return v;
    });
    const std::vector<uint8_t> bytes = nvdbw::buildGrid(s);
    NanoVdbTestGrid g;
    g.words = nvdbw::toWords(bytes);
    g.root = nvdbw::kRootAt;
    const uint64_t leaf =
        nvdb_layout::kTree +
        nvdbw::get<uint64_t>(bytes, nvdb_layout::kTree + nvdb_layout::treeNodeOffset(nvdb_layout::kLevelLeaf));
    g.quantum =
        d.type == nvdb_layout::kTypeFp16 ? nvdbw::get<float>(bytes, leaf + nvdb_layout::kLeafQuantQuantum) : 0.f;
    return g;
}

// A density record emitting these grid words as smoke, at a rate that replaces the value in one
// call and with rate 0 for the channels without a grid.
inline FlowEmitterNanoVdbParams nanoVdbSmokeRecord(const std::vector<FlowUint>& words, FlowUint64 luid,
                                                   float smokeScale = 1.f)
{
    FlowEmitterNanoVdbParams r = FlowEmitterNanoVdbParams_default;
    r.luid = luid;
    r.nanoVdbSmokes = words.data();
    r.nanoVdbSmokesCount = words.size();
    r.nanoVdbSmokesVersion = 1u;
    r.smokeScale = smokeScale;
    setNanoVdbCoupleRates(&r, 1.0e6f, false);
    return r;
}
