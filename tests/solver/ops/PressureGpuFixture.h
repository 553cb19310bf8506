// The pressure operator on the software device, run directly on a small sparse grid: velocity
// fields are computed on the CPU (aprons included) and uploaded, the projected velocity is read
// back and compared with CPU computations of divergence and collider shapes.
#pragma once

#include "tests/support/solver/SparseGpuFixture.h"

#include <functional>
#include <map>
#include <tuple>

#include "solver/ops/FlowPressure.h"

// Carries a velocity field from a formula over voxel indices through the pressure operator and
// back into a map keyed by voxel and layer, and computes the same projection in plain loops for
// comparison. A test first calls layout, which stores the sparse table that is later bundled with
// the velocity texture; upload, project and sample then follow in that order. Upload and sample
// both find a block by its allocation slot and step over a one-cell apron. The CPU side reads a
// cell missing from its map as zero, which matches the zeroed outer aprons.
class PressureGpuTest : public SparseGpuTest
{
public:
    // A velocity field given by the virtual voxel index of the velocity level.
    using Field = std::function<FlowFloat4(FlowInt3 v)>;

    // Values per virtual voxel of the level (every cell of every block).
    using Key = std::tuple<int, int, int, int>; // virtual voxel and layerAndLevel
    using Sampled = std::map<Key, FlowFloat4>;

protected:

    // The base fixture goes first because the pins need its recorder and context.
    void SetUp() override
    {
        SparseGpuTest::SetUp();
        table = FlowOp_Pressure_getOpInterface();
        // Creation is handed just the interface and the context, in the same order as the first
        // two values that initialise FlowPressurePinsIn in TearDown.
        struct
        {
            const FlowContextInterface* ci;
            FlowContext* c;
        } pins{&recorder, ctx};
        op = table->create(table, reinterpret_cast<const FlowOpGenericPinsIn*>(&pins), nullptr);
        ASSERT_TRUE(op != nullptr);
        FlowContextWgpu_setColliders(ctx, nullptr, 0u);
    }

    // Reverses SetUp: the operator is destroyed before the base fixture tears down, while the
    // context is still there to pass in.
    void TearDown() override
    {
        // Google Test calls TearDown even after a fatal failure in SetUp, so op can still be null
        // here.
        if (op != nullptr)
        {
            FlowPressurePinsIn in{&recorder, ctx, nullptr, 0u, {}};
            table->destroy(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in), nullptr);
        }
        FlowContextWgpu_setColliders(ctx, nullptr, 0u);
        SparseGpuTest::TearDown();
    }

    // A cube of n^3 blocks of one layer (block size in world units `blockSize`) at the origin.
    static std::vector<FlowInt4> cube(int n, int layer = 0)
    {
        // x runs fastest, then y, then z. With n = 0 the list stays empty, which is how a test
        // gets a grid without locations.
        std::vector<FlowInt4> out;
        for (int z = 0; z < n; z++)
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                    out.push_back({x, y, z, FlowSparse_layerAndLevel(layer, 0)});
        return out;
    }

    // Lays out the blocks and uploads the table; returns the layout of this frame.
    FlowSparseParams layout(const std::vector<FlowInt4>& blocks, FlowUint3 bits,
                            std::vector<FlowSparseUpdateLayerParams> layers = {layer(0, 1.f)})
    {
        // The sparse object is reused between calls. A test that changes the block size destroys
        // it and nulls the pointer first, so that a fresh one is created here.
        if (sparse == nullptr)
        {
            createSparse(64u);
        }
        // velocityOf attaches whichever table was stored last, so a texture must be used with the
        // layout it was created for.
        sparseTable = frame(sparse, layers, blocks, bits);
        return params(sparse);
    }

    // Uploads `field` into a new texture at `levelIdx`: each block's cells and aprons, where an
    // apron outside every block holds zero, as the write rule leaves it.
    FlowTextureTransient* upload(const FlowSparseParams& sp, FlowUint levelIdx, const Field& field)
    {
        const FlowSparseLevelParams& level = sp.levels[levelIdx];
        FlowTextureDesc desc{};
        FlowTexture* tex = createField(level, &desc);
        std::vector<float> texels(std::size_t(level.dim.x) * level.dim.y * level.dim.z * 4u, 0.f);
        FlowArray<FlowUint> allocations;
        FlowSparse_accessAllocations(sparse, &allocations);
        const FlowInt3 b = blockDim(level);
        // Locations and allocations run in parallel: entry i of one names the block, entry i of
        // the other gives its slot in the atlas.
        for (FlowUint64 i = 0; i < sp.locationCount; i++)
        {
            const FlowInt4 loc = sp.locations[i];
            for (int z = -1; z <= b.z; z++)
                for (int y = -1; y <= b.y; y++)
                    for (int x = -1; x <= b.x; x++)
                    {
                        // An apron cell gets the index of the neighbour's cell it mirrors: with 8
                        // cells per axis, block 2 at x = -1 gives 15, the last cell of block 1, so
                        // both hold the same value.
                        const FlowInt3 v = {loc.x * b.x + x, loc.y * b.y + y, loc.z * b.z + z};
                        const bool inside = x >= 0 && y >= 0 && z >= 0 && x < b.x && y < b.y && z < b.z;
                        FlowFloat4 value{};
                        // loc.w is passed on unchanged, so a neighbour counts only within the same
                        // layer and level. Testing `inside` first spares the block's own cells the
                        // linear search in hasBlock.
                        if (inside || hasBlock(sp, {floorDiv(v.x, b.x), floorDiv(v.y, b.y), floorDiv(v.z, b.z), loc.w}))
                        {
                            value = field(v);
                        }
                        const FlowUint3 s = slotOf(allocations[i]);
                        // A slot is b + 2 texels wide and the + 1 skips the low apron. With 8
                        // cells, slot 1 starts at texel 10: x = -1 lands on 10, x = 0 on 11 and x
                        // = 8 on 19.
                        const std::size_t tx = s.x * (b.x + 2u) + 1 + x, ty = s.y * (b.y + 2u) + 1 + y,
                                          tz = s.z * (b.z + 2u) + 1 + z;
                        float* dst = &texels[4u * (tx + level.dim.x * (ty + level.dim.y * tz))];
                        dst[0] = value.x;
                        dst[1] = value.y;
                        dst[2] = value.z;
                        dst[3] = value.w;
                    }
        }
        // WebGPU wants the row pitch of a buffer-to-texture copy to be a multiple of 256 bytes. At
        // 16 bytes per texel, a row of 40 texels takes 640 bytes and is padded to 768.
        const FlowUint rowPitch = (level.dim.x * 16u + 255u) & ~255u;
        std::vector<unsigned char> staging(std::size_t(rowPitch) * level.dim.y * level.dim.z, 0u);
        // The texels are tightly packed but the staging rows are padded, so the data has to be
        // moved row by row.
        for (FlowUint z = 0; z < level.dim.z; z++)
            for (FlowUint y = 0; y < level.dim.y; y++)
                std::memcpy(&staging[std::size_t(rowPitch) * (y + level.dim.y * std::size_t(z))],
                            &texels[4u * level.dim.x * (y + level.dim.y * std::size_t(z))], level.dim.x * 16u);
        FlowBufferDesc bdesc{0u, 0u, 0u, staging.size()};
        FlowBuffer* ub = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &bdesc);
        buffers.push_back(ub);
        std::memcpy(wgpu->mapBuffer(ctx, ub), staging.data(), staging.size());
        wgpu->unmapBuffer(ctx, ub);
        FlowTextureTransient* transient = wgpu->registerTextureAsTransient(ctx, tex);
        FlowPassCopyBufferToTextureParams copy{};
        copy.bufferRowPitch = rowPitch;
        // A count of rows, not bytes; it matches the staging layout, where slice z starts after z
        // * dim.y rows.
        copy.bufferDepthPitch = level.dim.y;
        copy.textureExtent = level.dim;
        copy.src = wgpu->registerBufferAsTransient(ctx, ub);
        copy.dst = transient;
        copy.debugLabel = "upload field";
        wgpu->addPassCopyBufferToTexture(ctx, &copy);
        return transient;
    }

    // Does not clamp levelIdx, so a test can pass the operator an index beyond the last level.
    FlowSparseTexture velocityOf(const FlowSparseParams& sp, FlowUint levelIdx, FlowTextureTransient* tex)
    {
        return FlowSparseTexture{tex, sparseTable, sp, levelIdx, eFlowFormat_rgba32float};
    }

    // Runs the operator with the given params records; an empty list means one default record per
    // layer unless `defaults` is false.
    FlowSparseTexture project(const FlowSparseTexture& velocity, std::vector<FlowPressureParams> perLayer = {},
                              bool defaults = true)
    {
        // With `defaults` false an empty list stays empty, and the operator sees zero params
        // records.
        if (perLayer.empty() && defaults)
        {
            perLayer.assign(velocity.sparseParams.layerCount, FlowPressureParams_default);
        }
        // These pointers refer to elements of perLayer, which must not grow or be reassigned from
        // here until execute has returned.
        std::vector<const FlowPressureParams*> pointers;
        for (const FlowPressureParams& p : perLayer)
        {
            pointers.push_back(&p);
        }
        FlowPressurePinsIn in{&recorder, ctx, pointers.data(), pointers.size(), velocity};
        FlowPressurePinsOut out{};
        table->execute(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                       reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        return out.velocity;
    }

    // Every cell of every block of the level, read back from `tex`.
    Sampled sample(const FlowSparseParams& sp, FlowUint levelIdx, FlowTextureTransient* tex)
    {
        const FlowSparseLevelParams& level = sp.levels[levelIdx];
        const Volume vol = readTexture(tex, level.dim);
        FlowArray<FlowUint> allocations;
        FlowSparse_accessAllocations(sparse, &allocations);
        const FlowInt3 b = blockDim(level);
        Sampled out;
        for (FlowUint64 i = 0; i < sp.locationCount; i++)
        {
            const FlowInt4 loc = sp.locations[i];
            const FlowUint3 s = slotOf(allocations[i]);
            for (int z = 0; z < b.z; z++)
                for (int y = 0; y < b.y; y++)
                    for (int x = 0; x < b.x; x++)
                    {
                        // The same slot arithmetic as in upload, but over inner cells only: aprons
                        // are left out, so each virtual voxel has a single entry.
                        const float* t = vol.at(s.x * (b.x + 2u) + 1 + x, s.y * (b.y + 2u) + 1 + y,
                                                s.z * (b.z + 2u) + 1 + z);
                        out[key(loc.x * b.x + x, loc.y * b.y + y, loc.z * b.z + z, loc.w)] = {t[0], t[1], t[2], t[3]};
                    }
        }
        return out;
    }

    // Central-difference divergence of the xyz velocity (zero outside the blocks), as the solver
    // measures it; w is not subtracted.
    static std::map<Key, float> divergence(const Sampled& u)
    {
        std::map<Key, float> d;
        for (const auto& [k, value] : u)
        {
            const auto [x, y, z, w] = k;
            // The two neighbours are two cells apart, hence the factor 0.5: for u.x = x the result
            // is 0.5 * ((x + 1) - (x - 1)) = 1. Neighbours are looked up with the same w, so
            // layers do not mix.
            d[k] = 0.5f * (at(u, x + 1, y, z, w).x - at(u, x - 1, y, z, w).x + at(u, x, y + 1, z, w).y -
                           at(u, x, y - 1, z, w).y + at(u, x, y, z + 1, w).z - at(u, x, y, z - 1, w).z);
        }
        return d;
    }

    static double l2(const std::map<Key, float>& d)
    {
        // The sum is not divided by the cell count, so results compare only between fields on the
        // same cells.
        double s = 0.0;
        for (const auto& [k, value] : d)
        {
            s += double(value) * value;
        }
        return std::sqrt(s);
    }

    static FlowFloat4 at(const Sampled& u, int x, int y, int z, int w)
    {
        // Uses find so that a missing neighbour reads as zero without being added to the map.
        auto it = u.find(key(x, y, z, w));
        return it != u.end() ? it->second : FlowFloat4{};
    }

    // ---- CPU reference of the projection without colliders ----

    // The solver's schedule over levels levelIdx .. levelCount - 1 on the CPU: pressure (x) and
    // right-hand side (y) per cell of every block; cells outside every block read as zero.
    Sampled reference(const FlowSparseParams& sp, FlowUint levelIdx, const Sampled& velocity)
    {
        // levelIdx must be below levelCount, or this unsigned difference wraps around.
        const FlowUint L = sp.levelCount - levelIdx;
        std::vector<FlowInt3> dims;
        for (FlowUint k = 0; k < L; k++)
        {
            dims.push_back(blockDim(sp.levels[levelIdx + k]));
        }
        auto cells = [&](FlowUint k, const std::function<void(int, int, int, int)>& f) {
            const FlowInt3 b = dims[k];
            for (FlowUint64 i = 0; i < sp.locationCount; i++)
            {
                const FlowInt4 loc = sp.locations[i];
                for (int z = 0; z < b.z; z++)
                    for (int y = 0; y < b.y; y++)
                        for (int x = 0; x < b.x; x++)
                            f(loc.x * b.x + x, loc.y * b.y + y, loc.z * b.z + z, loc.w);
            }
        };
        auto neighbours = [](const Sampled& p, int x, int y, int z, int w) {
            return at(p, x + 1, y, z, w).x + at(p, x - 1, y, z, w).x + at(p, x, y + 1, z, w).x +
                   at(p, x, y - 1, z, w).x + at(p, x, y, z + 1, w).x + at(p, x, y, z - 1, w).x;
        };
        // Cell size of level k relative to the velocity level, taken along x: block widths of 8, 4
        // and 2 give 1, 2 and 4.
        auto ratio = [&](FlowUint k) { return float(dims[0].x) / float(dims[k].x); };
        // One Jacobi sweep. It reads `in` and writes a separate map, so the result does not depend
        // on the cell order; updating in place would turn it into a different iteration.
        auto sweep = [&](FlowUint k, const Sampled& in) {
            Sampled out;
            const float dx2 = L < 2u ? 1.f : ratio(k) * ratio(k);
            cells(k, [&](int x, int y, int z, int w) {
                const FlowFloat4 c = at(in, x, y, z, w);
                // Solves (neighbour sum - 6p) / dx2 = rhs for the centre p. The right-hand side is
                // copied along because the next sweep reads it from the same map.
                out[key(x, y, z, w)] = {(neighbours(in, x, y, z, w) - dx2 * c.y) * (1.f / 6.f), c.y, 0.f, 0.f};
            });
            return out;
        };
        std::vector<Sampled> P(L);
        cells(0u, [&](int x, int y, int z, int w) {
            // The expansion in w is the divergence the field is meant to keep, so it is taken off
            // the right-hand side and the pressure removes just the rest.
            const float d = 0.5f * (at(velocity, x + 1, y, z, w).x - at(velocity, x - 1, y, z, w).x +
                                    at(velocity, x, y + 1, z, w).y - at(velocity, x, y - 1, z, w).y +
                                    at(velocity, x, y, z + 1, w).z - at(velocity, x, y, z - 1, w).z) -
                            at(velocity, x, y, z, w).w;
            P[0][key(x, y, z, w)] = {0.f, d, 0.f, 0.f};
        });
        if (L < 2u)
        {
            for (int i = 0; i < 40; i++)
            {
                P[0] = sweep(0u, P[0]);
            }
        }
        else
        {
            // Way down: smooth once, compute what the pressure leaves unsolved, and average that
            // into the right-hand side of the next level. The coarsest level is left to the sweeps
            // below.
            for (FlowUint k = 0; k + 1u < L; k++)
            {
                P[k] = sweep(k, P[k]);
                Sampled R;
                const float dx2Inv = 1.f / (ratio(k) * ratio(k));
                cells(k, [&](int x, int y, int z, int w) {
                    const FlowFloat4 c = at(P[k], x, y, z, w);
                    R[key(x, y, z, w)] = {0.f, c.y - dx2Inv * (neighbours(P[k], x, y, z, w) - 6.f * c.x), 0.f, 0.f};
                });
                // A coarse cell averages its eight children, so coarse x = 3 reads fine x = 6 and
                // 7; the bits of i choose the child, i = 5 being offset (1, 0, 1). Pressure starts
                // at zero because the coarse level solves for a correction, not for the pressure
                // itself.
                cells(k + 1u, [&](int x, int y, int z, int w) {
                    float sum = 0.f;
                    for (int i = 0; i < 8; i++)
                    {
                        sum += at(R, 2 * x + (i & 1), 2 * y + ((i >> 1) & 1), 2 * z + (i >> 2), w).y;
                    }
                    P[k + 1u][key(x, y, z, w)] = {0.f, sum * 0.125f, 0.f, 0.f};
                });
            }
            for (int i = 0; i < 4; i++)
            {
                P[L - 1u] = sweep(L - 1u, P[L - 1u]);
            }
            // The decrement sits in the condition so that the unsigned k can reach 0 and stop:
            // three levels visit k = 1, then 0.
            for (FlowUint k = L - 1u; k-- > 0u;)
            {
                Sampled U;
                cells(k, [&](int x, int y, int z, int w) {
                    // Trilinear read of the coarse pressure at the fine cell's centre.
                    const float c[3] = {(x + 0.5f) * 0.5f - 0.5f, (y + 0.5f) * 0.5f - 0.5f, (z + 0.5f) * 0.5f - 0.5f};
                    // Must be floor, not a cast: fine x = 0 gives c = -0.25, which needs cells -1
                    // and 0 with weights 0.25 and 0.75. A cast would start at cell 0 with a
                    // negative fraction.
                    const int i0[3] = {int(std::floor(c[0])), int(std::floor(c[1])), int(std::floor(c[2]))};
                    float correction = 0.f;
                    for (int i = 0; i < 8; i++)
                    {
                        float weight = 1.f;
                        int q[3];
                        for (int a = 0; a < 3; a++)
                        {
                            const int o = (i >> a) & 1;
                            const float f = c[a] - float(i0[a]);
                            weight *= o != 0 ? f : 1.f - f;
                            q[a] = i0[a] + o;
                        }
                        // Corners outside the blocks add zero but keep their weight, so the
                        // correction fades towards the walls.
                        correction += weight * at(P[k + 1u], q[0], q[1], q[2], w).x;
                    }
                    const FlowFloat4 fine = at(P[k], x, y, z, w);
                    U[key(x, y, z, w)] = {fine.x + correction, fine.y, 0.f, 0.f};
                });
                P[k] = sweep(k, U);
            }
            // Two extra sweeps on the finest level end the cycle. For L levels that makes (L - 1)
            // + 4 + (L - 1) + 2 = 4 + 2L sweeps.
            P[0] = sweep(0u, sweep(0u, P[0]));
        }
        Sampled out;
        cells(0u, [&](int x, int y, int z, int w) {
            const Sampled& p = P[0];
            const FlowFloat4 u = at(velocity, x, y, z, w);
            // Subtracts the central-difference pressure gradient. Its divergence spans cells two
            // apart, unlike the six-neighbour stencil of the sweep, so even a converged pressure
            // can leave some measured divergence.
            out[key(x, y, z, w)] = {u.x - 0.5f * (at(p, x + 1, y, z, w).x - at(p, x - 1, y, z, w).x),
                                    u.y - 0.5f * (at(p, x, y + 1, z, w).x - at(p, x, y - 1, z, w).x),
                                    u.z - 0.5f * (at(p, x, y, z + 1, w).x - at(p, x, y, z - 1, w).x), u.w};
        });
        return out;
    }

    static Key key(int x, int y, int z, int w) { return {x, y, z, w}; }

    static FlowInt3 blockDim(const FlowSparseLevelParams& level)
    {
        return {int(level.blockDimLessOne.x + 1u), int(level.blockDimLessOne.y + 1u), int(level.blockDimLessOne.z + 1u)};
    }

    // Rounds towards minus infinity for positive b: -1 over 8 gives -1 and -9 gives -2. Plain
    // division would put cell -1 in block 0 and fill an outer apron that should stay zero.
    static int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

    static bool hasBlock(const FlowSparseParams& sp, FlowInt4 loc)
    {
        for (FlowUint64 i = 0; i < sp.locationCount; i++)
        {
            const FlowInt4 l = sp.locations[i];
            if (l.x == loc.x && l.y == loc.y && l.z == loc.z && l.w == loc.w)
            {
                return true;
            }
        }
        return false;
    }

    FlowOpInterface* table = nullptr;
    FlowOp* op = nullptr;
    // Set by layout; null until its first call.
    FlowBufferTransient* sparseTable = nullptr;
};
