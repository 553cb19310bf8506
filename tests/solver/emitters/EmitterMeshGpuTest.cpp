// Mesh emission on the software device: the allocate operator picks the blocks, the emit
// operator's hierarchy and closest-face query are compared per voxel with a CPU reference of
// the band test (surface voxels, a single triangle, a 12-triangle cube across 4 x 4 x 4 blocks),
// records with their own identities, collision replication over layers and the sub-step sweep.
#include "tests/support/solver/EmitterGpuFixture.h"

#include "solver/emitters/FlowEmitterMeshPins.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

namespace
{
using Voxel = std::array<int, 4>; // world voxel x, y, z and the packed layer id

struct Mesh
{
    std::vector<FlowFloat3> positions;
    std::vector<int> indices;
    std::vector<int> counts;
};

FlowFloat3 sub(FlowFloat3 a, FlowFloat3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
FlowFloat3 add(FlowFloat3 a, FlowFloat3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
FlowFloat3 mul(float s, FlowFloat3 a)
{
    return {s * a.x, s * a.y, s * a.z};
}
float dot(FlowFloat3 a, FlowFloat3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
FlowFloat3 cross(FlowFloat3 a, FlowFloat3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float edgeParam(FlowFloat3 p, FlowFloat3 a, FlowFloat3 b)
{
    const FlowFloat3 ab = sub(b, a);
    const float d = dot(ab, ab);
    return d <= 0.f ? 0.f : std::clamp(dot(sub(p, a), ab) / d, 0.f, 1.f);
}

// Signed distance to the triangle as the kernel constructs it: along the normal onto the plane,
// clamped to the triangle; positive on the normal's side (and off the triangle in its plane).
bool triangleDistance(FlowFloat3 p, FlowFloat3 a, FlowFloat3 b, FlowFloat3 c, float* out, FlowFloat3* weights = nullptr)
{
    const FlowFloat3 e1 = sub(b, a), e2 = sub(c, a), n = cross(e1, e2), q = cross(n, e2);
    const float det = dot(e1, q);
    if (det == 0.f)
    {
        return false;
    }
    const FlowFloat3 tv = sub(p, a), qv = cross(tv, e1);
    float u = dot(tv, q) / det, v = dot(n, qv) / det;
    const float s = dot(e2, qv) / det;
    const FlowFloat3 hit = add(p, mul(s, n));
    if (1.f - u - v < 0.f)
    {
        const float t = edgeParam(hit, b, c);
        u = 1.f - t;
        v = t;
    }
    else if (u < 0.f)
    {
        const float t = edgeParam(hit, c, a);
        u = 0.f;
        v = 1.f - t;
    }
    else if (v < 0.f)
    {
        u = edgeParam(hit, a, b);
        v = 0.f;
    }
    const FlowFloat3 nearest = add(add(mul(1.f - u - v, a), mul(u, b)), mul(v, c));
    const FlowFloat3 d = sub(p, nearest);
    const float len = std::sqrt(dot(d, d));
    *out = s > 0.f ? -len : len;
    if (weights != nullptr)
    {
        *weights = {1.f - u - v, u, v};
    }
    return true;
}

// The band voxel's nearest triangle of a mesh of single-triangle faces: its first corner and
// the barycentric weights of the nearest point; false off the band.
bool bandCorner(const Mesh& m, FlowFloat3 p, std::size_t* corner, FlowFloat3* weights)
{
    float best = INFINITY;
    for (std::size_t f = 0; f < m.counts.size(); f++)
    {
        const std::size_t s = 3 * f;
        float d;
        FlowFloat3 w;
        if (triangleDistance(p, m.positions[m.indices[s]], m.positions[m.indices[s + 1]],
                             m.positions[m.indices[s + 2]], &d, &w) &&
            std::fabs(d) < std::fabs(best))
        {
            best = d;
            *corner = s;
            *weights = w;
        }
    }
    return best >= -0.8f && best <= 0.3f;
}

float srgbToLinear(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The signed distance of the nearest triangle of the mesh moved by `offset`; false without one.
bool meshDistance(const Mesh& m, FlowFloat3 offset, FlowFloat3 p, float* out)
{
    float best = INFINITY;
    bool found = false;
    std::size_t s = 0;
    for (int n : m.counts)
    {
        for (int k = 0; k + 2 < n; k++)
        {
            float d;
            if (triangleDistance(p, add(m.positions[m.indices[s]], offset), add(m.positions[m.indices[s + k + 1]], offset),
                                 add(m.positions[m.indices[s + k + 2]], offset), &d) &&
                std::fabs(d) < std::fabs(best))
            {
                best = d;
                found = true;
            }
        }
        s += std::size_t(n);
    }
    *out = best;
    return found;
}

// Two half steps toward goal at rate, step dt.
float halfSteps(float value, float goal, float rate, float dt)
{
    const float k = std::clamp(0.5f * dt * rate, 0.f, 1.f);
    value += k * (goal - value);
    return value + k * (goal - value);
}

Mesh triangle(FlowFloat3 a, FlowFloat3 b, FlowFloat3 c)
{
    return {{a, b, c}, {0, 1, 2}, {3}};
}

// A cube [lo, hi]^3 as twelve outward-facing triangles (quads split along a diagonal).
Mesh cube(float lo, float hi)
{
    Mesh m;
    for (int i = 0; i < 8; i++)
    {
        m.positions.push_back({(i & 1) ? hi : lo, (i & 2) ? hi : lo, (i & 4) ? hi : lo});
    }
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads)
    {
        m.indices.insert(m.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        m.counts.insert(m.counts.end(), {3, 3});
    }
    return m;
}

FlowEmitterMeshParams record(const Mesh& m, FlowUint64 luid)
{
    FlowEmitterMeshParams r = FlowEmitterMeshParams_default;
    r.luid = luid;
    r.meshPositions = m.positions.data();
    r.meshPositionsCount = m.positions.size();
    r.meshPositionsVersion = 1u;
    r.meshFaceVertexIndices = m.indices.data();
    r.meshFaceVertexIndicesCount = m.indices.size();
    r.meshFaceVertexIndicesVersion = 1u;
    r.meshFaceVertexCounts = m.counts.data();
    r.meshFaceVertexCountsCount = m.counts.size();
    r.meshFaceVertexCountsVersion = 1u;
    return r;
}

FlowFloat4x4 translation(FlowFloat3 t)
{
    FlowFloat4x4 m = FlowFloat4x4_identity;
    m.w = {t.x, t.y, t.z, 1.f};
    return m;
}

constexpr float kDt = 0.1f;
} // namespace

class EmitterMeshGpuTest : public EmitterGpuTest
{
protected:
    // Allocates for the records on these layers, then lays out exactly the allocated blocks.
    std::vector<FlowInt4> allocate(const std::vector<const FlowEmitterMeshParams*>& records,
                                   const std::vector<int>& layerIds = {0}, const std::vector<int>& collision = {})
    {
        layers.clear();
        for (int id : layerIds)
        {
            layers.push_back(layer(id, 8.f));
            layers.back().blockSizeWorld = blockSize;
        }
        // A first layout of the layers alone gives the allocator their block sizes.
        table = frame(sparse, layers, {{0, 0, 0, layerIds[0]}}, bits);
        FlowEmitterMeshAllocatePinsIn in{};
        in.contextInterface = &recorder;
        in.context = ctx;
        in.sparseParams = params(sparse);
        in.params = records.data();
        in.paramCount = records.size();
        in.physicsCollisionLayers = collision.empty() ? nullptr : collision.data();
        in.physicsCollisionLayerCount = collision.size();
        in.baseBlockDimBits = bits;
        FlowEmitterMeshAllocatePinsOut out{};
        FlowOpInterface* t = FlowOp_EmitterMeshAllocate_getOpInterface();
        t->execute(opFor(t), reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                   reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        feedback = out.feedback;
        std::vector<FlowInt4> got(out.locations, out.locations + out.locationCount);
        std::set<std::array<int, 4>> unique;
        for (const FlowInt4& l : got)
        {
            unique.insert({l.x, l.y, l.z, l.w});
        }
        std::vector<FlowInt4> blocks;
        for (const auto& u : unique)
        {
            blocks.push_back({u[0], u[1], u[2], u[3]});
        }
        table = frame(sparse, layers, blocks, bits);
        FlowTextureDesc desc{};
        field = createField(params(sparse).levels[0], &desc);
        value = valueTexture(field);
        return blocks;
    }

    void emit(const std::vector<const FlowEmitterMeshParams*>& records, bool velocity, bool postPressure = false,
              const std::vector<int>& collision = {})
    {
        FlowEmitterMeshPinsIn in{};
        in.deltaTime = kDt;
        (velocity ? in.velocityParams : in.densityParams) = records.data();
        (velocity ? in.velocityParamCount : in.densityParamCount) = records.size();
        in.physicsCollisionLayers = collision.empty() ? nullptr : collision.data();
        in.physicsCollisionLayerCount = collision.size();
        in.value = value;
        in.isPostPressure = postPressure ? 1u : 0u;
        in.feedback = feedback;
        execute<FlowEmitterMeshPinsIn, FlowEmitterMeshPinsOut>(FlowOp_EmitterMesh_getOpInterface(), in);
    }

    // Every voxel of the layout with its value.
    std::map<Voxel, FlowFloat4> readVoxels()
    {
        const FlowSparseParams sp = params(sparse);
        const FlowSparseLevelParams& level = sp.levels[0];
        const Volume v = readTexture(value.textureTransient, level.dim);
        FlowArray<FlowUint> allocations;
        FlowSparse_accessAllocations(sparse, &allocations);
        std::map<Voxel, FlowFloat4> out;
        const int dx = int(level.blockDimLessOne.x) + 1, dy = int(level.blockDimLessOne.y) + 1,
                  dz = int(level.blockDimLessOne.z) + 1;
        for (FlowUint64 i = 0; i < sp.locationCount; i++)
        {
            const FlowInt4 loc = sp.locations[i];
            for (int z = 0; z < dz; z++)
                for (int y = 0; y < dy; y++)
                    for (int x = 0; x < dx; x++)
                    {
                        const FlowUint3 texel = texelOf(allocations[i], level, {x, y, z});
                        const float* t = v.at(texel.x, texel.y, texel.z);
                        out[{loc.x * dx + x, loc.y * dy + y, loc.z * dz + z, loc.w}] = {t[0], t[1], t[2], t[3]};
                    }
        }
        return out;
    }

    // Voxels whose temperature differs from want(voxel, centre) (the first few reported).
    int mismatches(const std::map<Voxel, FlowFloat4>& voxels,
                   const std::function<float(const Voxel&, FlowFloat3)>& want, int* emitted = nullptr)
    {
        int bad = 0;
        for (const auto& [vox, got] : voxels)
        {
            const FlowFloat3 c = {vox[0] + 0.5f, vox[1] + 0.5f, vox[2] + 0.5f};
            const float w = want(vox, c);
            if (emitted != nullptr && got.x != 0.f)
            {
                (*emitted)++;
            }
            if (std::fabs(got.x - w) > 1e-4f && bad++ < 4)
            {
                ADD_FAILURE() << "voxel (" << vox[0] << ", " << vox[1] << ", " << vox[2] << ") layer " << vox[3]
                              << ": got " << got.x << ", want " << w;
            }
        }
        return bad;
    }

    // Temperature after one density pass of a record with the default targets where the
    // mesh (moved by offset) is within the band.
    static float bandTemperature(const Mesh& m, FlowFloat3 offset, FlowFloat3 centre, float lo = -0.8f,
                                 float hi = 0.3f)
    {
        float d;
        const bool in = meshDistance(m, offset, centre, &d) && d >= lo && d <= hi;
        return in ? halfSteps(0.f, 2.f, 10.f, kDt) : 0.f;
    }

    // Blocks of 8^3 voxels of size 1 unless a test picks others.
    FlowUint3 bits = kBits;
    FlowFloat3 blockSize = {8.f, 8.f, 8.f};
    std::vector<FlowSparseUpdateLayerParams> layers;
    const FlowEmitterMeshFeedback* feedback = nullptr;
};

TEST_F(EmitterMeshGpuTest, SurfaceVoxelsAndASingleTriangleEmitInTheBandOnly)
{
    struct Case
    {
        const char* name;
        float planeZ;
        bool leftHanded;
    };
    // Plane 0.5 runs through voxel centres (distance 0); plane 0 lies between them, so the
    // band [-0.8, 0.3] takes the layer behind the normal, or in front of it once flipped.
    const Case cases[] = {{"through centres", 0.5f, false}, {"between centres", 0.f, false},
                          {"flipped orientation", 0.f, true}};
    FlowUint64 luid = 1u; // new data under a new identity: equal versions would keep the old arrays
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Mesh m = triangle({-6.f, -6.f, c.planeZ}, {6.f, -6.f, c.planeZ}, {-6.f, 5.f, c.planeZ});
        FlowEmitterMeshParams r = record(m, luid++);
        r.orientationLeftHanded = c.leftHanded ? 1u : 0u;
        const std::vector<FlowInt4> blocks = allocate({&r});
        EXPECT_EQ(blocks.size(), 8u) << "the triangle and its band reach into all eight blocks";
        emit({&r}, false);
        int emitted = 0;
        EXPECT_EQ(mismatches(readVoxels(),
                             [&](const Voxel&, FlowFloat3 p) {
                                 float d;
                                 if (!meshDistance(m, {}, p, &d))
                                 {
                                     return 0.f;
                                 }
                                 d = c.leftHanded ? -d : d;
                                 return d >= -0.8f && d <= 0.3f ? halfSteps(0.f, 2.f, 10.f, kDt) : 0.f;
                             },
                             &emitted),
                  0);
        EXPECT_GT(emitted, 60) << "most of the triangle's footprint emits";
        const FlowFloat4 surface = readVoxels().at({-3, -3, c.planeZ == 0.5f ? 0 : (c.leftHanded ? 0 : -1), 0});
        EXPECT_NEAR(surface.x, halfSteps(0.f, 2.f, 10.f, kDt), 1e-4f) << "the voxel on or behind the surface";
        EXPECT_NEAR(surface.w, halfSteps(0.f, 2.f, 2.f, kDt), 1e-4f) << "smoke at its own rate";
    }
}

TEST_F(EmitterMeshGpuTest, ACubeOfFourBlocksPerEdgeEmitsOnTheWholeOfEachFace)
{
    // Faces at 1 and 31: the band keeps the voxel layer just inside each face.
    const Mesh m = cube(1.f, 31.f);
    FlowEmitterMeshParams r = record(m, 3u);
    const std::vector<FlowInt4> blocks = allocate({&r});
    // The shell of the 4 x 4 x 4 blocks: every block a face passes through, and no interior one.
    std::set<std::array<int, 3>> got;
    for (const FlowInt4& b : blocks)
    {
        got.insert({b.x, b.y, b.z});
    }
    std::set<std::array<int, 3>> want;
    for (int z = 0; z < 4; z++)
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                if (x == 0 || x == 3 || y == 0 || y == 3 || z == 0 || z == 3)
                    want.insert({x, y, z});
    EXPECT_EQ(got, want);

    emit({&r}, false);
    const std::map<Voxel, FlowFloat4> voxels = readVoxels();
    EXPECT_EQ(mismatches(voxels, [&](const Voxel&, FlowFloat3 p) { return bandTemperature(m, {}, p); }), 0);
    // The middle of every face, far from any vertex, and a point near each edge midpoint.
    const float hot = halfSteps(0.f, 2.f, 10.f, kDt);
    const Voxel faceCentres[] = {{1, 16, 16, 0}, {30, 16, 16, 0}, {16, 1, 16, 0},
                                 {16, 30, 16, 0}, {16, 16, 1, 0}, {16, 16, 30, 0}};
    for (const Voxel& v : faceCentres)
    {
        EXPECT_NEAR(voxels.at(v).x, hot, 1e-4f) << v[0] << ", " << v[1] << ", " << v[2];
    }
    EXPECT_EQ(voxels.at({16, 16, 4, 0}).x, 0.f) << "inside, off the band";
}

TEST_F(EmitterMeshGpuTest, RecordsKeepTheirOwnInstancesAndArrays)
{
    // Same versions on both records: a shared instance would skip the second upload and emit
    // the first mesh twice.
    for (FlowUint64 secondLuid : {FlowUint64(2u), FlowUint64(1u)})
    {
        SCOPED_TRACE(secondLuid == 1u ? "the same luid" : "distinct luids");
        const Mesh a = triangle({-6.f, -6.f, -4.f}, {6.f, -6.f, -4.f}, {-6.f, 6.f, -4.f});
        const Mesh b = triangle({-6.f, -6.f, 4.f}, {6.f, -6.f, 4.f}, {6.f, 6.f, 4.f});
        FlowEmitterMeshParams ra = record(a, 1u), rb = record(b, secondLuid);
        allocate({&ra, &rb});
        for (int frame = 0; frame < 2; frame++)
        {
            newFrame(); // the same eight blocks, a fresh field
            emit({&ra, &rb}, false);
            EXPECT_EQ(mismatches(readVoxels(),
                                 [&](const Voxel&, FlowFloat3 p) {
                                     float da, db;
                                     const bool ina = meshDistance(a, {}, p, &da) && da >= -0.8f && da <= 0.3f;
                                     const bool inb = meshDistance(b, {}, p, &db) && db >= -0.8f && db <= 0.3f;
                                     return (ina || inb) ? halfSteps(0.f, 2.f, 10.f, kDt) : 0.f;
                                 }),
                      0)
                << "frame " << frame;
        }
    }
}

TEST_F(EmitterMeshGpuTest, CollisionRecordsEmitOnEveryCollisionLayer)
{
    const Mesh m = triangle({-6.f, -6.f, 0.f}, {6.f, -6.f, 0.f}, {-6.f, 6.f, 0.f});
    FlowEmitterMeshParams collider = record(m, 4u);
    collider.isPhysicsCollision = 1u;
    collider.layer = 7; // no such layer: only the replicas emit
    const std::vector<int> collision = {2, 0, 1};
    const std::vector<FlowInt4> blocks = allocate({&collider}, {0, 1, 2}, collision);
    EXPECT_EQ(blocks.size(), 24u) << "eight blocks on each of the three layers";
    emit({&collider}, false, false, collision);
    int emitted = 0;
    EXPECT_EQ(mismatches(readVoxels(), [&](const Voxel&, FlowFloat3 p) { return bandTemperature(m, {}, p); },
                         &emitted),
              0);
    std::set<int> layersHit;
    for (const auto& [v, value] : readVoxels())
    {
        if (value.x != 0.f)
        {
            layersHit.insert(v[3]);
        }
    }
    EXPECT_EQ(layersHit, (std::set<int>{0, 1, 2}));

    // Without collision layers the record keeps its own layer, which does not exist here.
    newFrame();
    emit({&collider}, false);
    EXPECT_EQ(mismatches(readVoxels(), [](const Voxel&, FlowFloat3) { return 0.f; }), 0);
}

TEST_F(EmitterMeshGpuTest, SubStepsSweepFromThePreviousToTheCurrentTransform)
{
    // A horizontal triangle at z = 1 moved to z = 5 within one substep: sub-step 1 of 2 lies at
    // z = 3, sub-step 0 at z = 5; each emits into the voxel layer just below it.
    const Mesh m = triangle({-6.f, -6.f, 1.f}, {6.f, -6.f, 1.f}, {-6.f, 6.f, 1.f});
    for (FlowUint n : {1u, 2u})
    {
        SCOPED_TRACE(n);
        FlowEmitterMeshParams r = record(m, 10u + n);
        r.velocity = {0.f, 0.f, 0.f}; // no motion along the vertex velocity, only the transforms
        r.numSubSteps = n;
        allocate({&r});
        emit({&r}, true, true); // the post-pressure velocity call remembers the transform
        r.localToWorld = translation({0.f, 0.f, 4.f});
        const std::vector<FlowInt4> blocks = allocate({&r});
        emit({&r}, false);
        const float rate = 10.f;
        const float dtSub = kDt / float(n);
        EXPECT_EQ(mismatches(readVoxels(),
                             [&](const Voxel&, FlowFloat3 p) {
                                 float v = 0.f;
                                 for (FlowUint k = n; k-- > 0u;)
                                 {
                                     const float z = 4.f * (1.f - float(k) / float(n));
                                     float d;
                                     if (meshDistance(m, {0.f, 0.f, z}, p, &d) && d >= -0.8f && d <= 0.3f)
                                     {
                                         v = halfSteps(v, 2.f, rate, dtSub);
                                     }
                                 }
                                 return v;
                             }),
                  0);
        EXPECT_EQ(readVoxels().at({-3, -3, 2, 0}).x != 0.f, n == 2u) << "the swept position emits";
    }
}

TEST_F(EmitterMeshGpuTest, CornerTargetsInterpolateOverTheNearestTriangle)
{
    // Two triangles of three corners each, in the plane z = 0 between voxel centres.
    const Mesh m = {{{-7.f, -7.f, 0.f}, {-1.f, -7.f, 0.f}, {-7.f, 7.f, 0.f}, {1.f, -7.f, 0.f}, {7.f, -7.f, 0.f},
                     {1.f, 7.f, 0.f}},
                    {0, 1, 2, 3, 4, 5},
                    {3, 3}};
    const std::vector<float> temperatures = {0.5f, 1.f, 3.f, 4.f}; // corners 4 and 5 keep the default 2
    const std::vector<FlowFloat3> colors = {{0.f, 0.f, 0.f}, {0.5f, 0.f, 0.f}, {1.f, 0.f, 0.f},
                                            {0.02f, 0.f, 0.f}, {0.7f, 0.f, 0.f}, {0.3f, 0.f, 0.f}};
    const std::vector<FlowFloat3> velocities = {{1.f, 0.f, 0.f}, {3.f, 0.f, 0.f}, {5.f, 0.f, 0.f},
                                                {-1.f, 0.f, 0.f}, {0.f, 0.f, 0.f}, {2.f, 0.f, 0.f}};
    struct Case
    {
        const char* name;
        bool velocity;
        bool useColors;
        std::function<float(std::size_t)> cornerGoal; // x of the corner's target
        float rate;
    };
    const Case cases[] = {
        {"four temperatures for six corners", false, false,
         [&](std::size_t c) { return c < temperatures.size() ? temperatures[c] : 2.f; }, 10.f},
        {"sRGB colours replace the temperature", false, true, [&](std::size_t c) { return srgbToLinear(colors[c].x); },
         10.f},
        {"vertex velocities through the velocity transform", true, false,
         [&](std::size_t c) { return 2.f * velocities[std::size_t(m.indices[c])].x; }, 2.f},
    };
    FlowUint64 luid = 20u;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FlowEmitterMeshParams r = record(m, luid++);
        r.meshTemperatures = temperatures.data();
        r.meshTemperaturesCount = temperatures.size();
        r.meshTemperaturesVersion = 1u;
        if (c.useColors)
        {
            r.meshColors = colors.data();
            r.meshColorsCount = colors.size();
            r.meshColorsVersion = 1u;
            r.colorIsSrgb = 1u;
        }
        r.meshVelocities = velocities.data();
        r.meshVelocitiesCount = velocities.size();
        r.meshVelocitiesVersion = 1u;
        r.localToWorldVelocity = FlowFloat4x4_identity;
        r.localToWorldVelocity.x.x = 2.f;
        allocate({&r});
        emit({&r}, c.velocity);
        EXPECT_EQ(mismatches(readVoxels(),
                             [&](const Voxel&, FlowFloat3 p) {
                                 std::size_t corner = 0;
                                 FlowFloat3 w{};
                                 if (!bandCorner(m, p, &corner, &w))
                                 {
                                     return 0.f;
                                 }
                                 const float goal = w.x * c.cornerGoal(corner) + w.y * c.cornerGoal(corner + 1) +
                                                    w.z * c.cornerGoal(corner + 2);
                                 return halfSteps(0.f, goal, c.rate, kDt);
                             }),
                  0);
    }
}

TEST_F(EmitterMeshGpuTest, BlocksTooSmallForASubTileFindTheirFacesToo)
{
    // Blocks of 8 x 4 x 4 voxels (128 threads, no 8 x 8 x 4 sub-tile) on a grid of their own.
    extraSparse.push_back(sparse);
    createSparse(64u);
    bits = {3u, 2u, 2u};
    blockSize = {8.f, 4.f, 4.f};
    const Mesh m = triangle({-6.f, -6.f, 0.f}, {6.f, -6.f, 0.f}, {-6.f, 6.f, 0.f});
    FlowEmitterMeshParams r = record(m, 1u);
    const std::vector<FlowInt4> blocks = allocate({&r});
    EXPECT_EQ(blocks.size(), 14u) << "4 x 2 x 2 blocks less the two beyond the hypotenuse";
    emit({&r}, false);
    int emitted = 0;
    EXPECT_EQ(mismatches(readVoxels(), [&](const Voxel&, FlowFloat3 p) { return bandTemperature(m, {}, p); },
                         &emitted),
              0);
    EXPECT_GT(emitted, 60);
}
