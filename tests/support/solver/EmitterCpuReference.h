// CPU references of the emitter kernels' arithmetic: box, shape and sphere coverage, the value
// noise and the noise mask, written from the same formulas as the WGSL.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/runtime/FlowTypes.h"
#include "solver/wgpu/flow_wgpu.h"

namespace emitref
{
inline float emhash3(int ix, int iy, int iz, int it, std::uint32_t seed)
{
    std::uint32_t h = seed;
    h ^= std::uint32_t(ix) * 0x8da6b343u;
    h ^= std::uint32_t(iy) * 0xd8163841u;
    h ^= std::uint32_t(iz) * 0xcb1ab31fu;
    h ^= std::uint32_t(it) * 0xbb9a9e85u;
    h ^= h >> 13u;
    h *= 0x5bd1e995u;
    h ^= h >> 15u;
    return float(h) * (2.f / 4294967296.f) - 1.f;
}

inline float emss5(float t)
{
    return t * t * t * (t * (6.f * t - 15.f) + 10.f);
}

inline float mix(float a, float b, float t)
{
    return a * (1.f - t) + b * t;
}

inline float valueNoise(FlowFloat3 p, float t, std::uint32_t seed)
{
    const float cx = std::floor(p.x), cy = std::floor(p.y), cz = std::floor(p.z), ct = std::floor(t);
    const int ix = int(cx), iy = int(cy), iz = int(cz), it = int(ct);
    const float ux = emss5(p.x - cx), uy = emss5(p.y - cy), uz = emss5(p.z - cz), ut = emss5(t - ct);
    float slices[2];
    for (int w = 0; w < 2; w++)
    {
        auto h = [&](int dx, int dy, int dz) { return emhash3(ix + dx, iy + dy, iz + dz, it + w, seed); };
        const float a00 = mix(h(0, 0, 0), h(1, 0, 0), ux), a10 = mix(h(0, 1, 0), h(1, 1, 0), ux);
        const float a01 = mix(h(0, 0, 1), h(1, 0, 1), ux), a11 = mix(h(0, 1, 1), h(1, 1, 1), ux);
        slices[w] = mix(mix(a00, a10, uy), mix(a01, a11, uy), uz);
    }
    return mix(slices[0], slices[1], ut);
}

inline float fbm(FlowFloat3 p, float t, std::uint32_t octaves, float gain, float lacunarity, std::uint32_t seed)
{
    float sum = 0.f, norm = 0.f, amp = 1.f, freq = 1.f;
    for (std::uint32_t i = 0; i < octaves; i++)
    {
        sum += amp * valueNoise({p.x * freq, p.y * freq, p.z * freq}, t * freq, seed + 13u * i);
        norm += amp;
        amp *= gain;
        freq *= lacunarity;
    }
    return sum / std::max(norm, 1e-6f);
}

inline float smoothstep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.f, 1.f);
    return t * t * (3.f - 2.f * t);
}

inline float noiseMask(const FlowEmitterNoiseMaskExtern& m, FlowFloat3 p)
{
    if (m.enabled == 0u)
    {
        return 1.f;
    }
    const float amount = std::clamp(m.threshold, 0.f, 1.f);
    if (amount <= 1e-4f)
    {
        return 1.f;
    }
    const FlowFloat3 q{p.x * m.scale + m.bias.x, p.y * m.scale + m.bias.y, p.z * m.scale + m.bias.z};
    float n = fbm(q, m.simTime * m.animSpeed, std::clamp(m.octaves, 1u, 8u), m.gain, m.lacunarity, m.seed) * 0.5f + 0.5f;
    n = std::clamp((n - 0.5f) * 2.f + 0.5f, 0.f, 1.f);
    if (m.invert != 0u)
    {
        n = 1.f - n;
    }
    const float s = std::clamp(m.softness, 0.01f, 0.5f);
    return mix(1.f, smoothstep(0.5f - s, 0.5f + s, n), amount);
}

// The curl-noise velocity: the curl, by central differences of step 0.1, of three fbm fields
// (the second and third offset), scaled by the amplitude.
inline FlowFloat3 curlVelocity(const FlowEmitterVelocityShapeExtern& v, FlowFloat3 p)
{
    const std::uint32_t octaves = std::clamp(v.curlOctaves, 1u, 6u);
    const float tau = v.simTime * v.curlAnimSpeed;
    const FlowFloat3 offsets[3] = {{0.f, 0.f, 0.f}, {31.17f, 73.19f, 17.23f}, {11.13f, 29.31f, 97.41f}};
    const float h = 0.1f;
    float d[3][3]; // d[a][j]: derivative of field j along axis a
    for (int a = 0; a < 3; a++)
    {
        for (int j = 0; j < 3; j++)
        {
            float sample[2];
            for (int s = 0; s < 2; s++)
            {
                FlowFloat3 q{p.x * v.curlScale, p.y * v.curlScale, p.z * v.curlScale};
                (&q.x)[a] += s == 0 ? h : -h;
                const FlowFloat3 o = offsets[j];
                sample[s] = fbm({q.x + o.x, q.y + o.y, q.z + o.z}, tau, octaves, 0.5f, 2.f, v.curlSeed);
            }
            d[a][j] = (sample[0] - sample[1]) * (0.5f / h);
        }
    }
    return {(d[1][2] - d[2][1]) * v.curlAmplitude, (d[2][0] - d[0][2]) * v.curlAmplitude,
            (d[0][1] - d[1][0]) * v.curlAmplitude};
}

// m x (p, 1) for a row-major matrix read as a column-vector transform.
inline FlowFloat3 columnTransform(const FlowFloat4x4& m, FlowFloat3 p)
{
    return {m.x.x * p.x + m.x.y * p.y + m.x.z * p.z + m.x.w, m.y.x * p.x + m.y.y * p.y + m.y.z * p.z + m.y.w,
            m.z.x * p.x + m.z.y * p.y + m.z.z * p.z + m.z.w};
}

// Rotation about z by `degrees` for column vectors (stored rows are the matrix's rows).
inline FlowFloat4x4 rotationZ(float degrees)
{
    const float a = degrees * 3.14159265f / 180.f, c = std::cos(a), s = std::sin(a);
    return {{c, -s, 0.f, 0.f}, {s, c, 0.f, 0.f}, {0.f, 0.f, 1.f, 0.f}, {0.f, 0.f, 0.f, 1.f}};
}

// Box coverage of a world point for a box of that column-form frame: 1 strictly inside.
inline float boxInside(const FlowFloat4x4& worldToLocal, FlowFloat3 position, FlowFloat3 h, FlowFloat3 p)
{
    const FlowFloat3 l = columnTransform(worldToLocal, p);
    const FlowFloat3 t{l.x - position.x, l.y - position.y, l.z - position.z};
    return std::fabs(t.x) < h.x && std::fabs(t.y) < h.y && std::fabs(t.z) < h.z ? 1.f : 0.f;
}

// Cylinder (3) and torus (4) carve about the box's y axis at box-frame offset s.
inline float shapeMask(int mode, FlowFloat3 h, float voxel, FlowFloat3 s)
{
    const float soft = std::max(0.5f * voxel, 1e-4f);
    const float radial = std::sqrt(s.x * s.x + s.z * s.z);
    float d = 0.f;
    if (mode == 3)
    {
        d = std::max(radial - std::max(h.x, 1e-4f), std::fabs(s.y) - std::max(h.y, 1e-4f));
    }
    else if (mode == 4)
    {
        const float tube = std::max(h.y, 1e-4f), major = std::max(h.x - tube, 1e-4f);
        d = std::sqrt((radial - major) * (radial - major) + s.y * s.y) - tube;
    }
    else
    {
        return 1.f;
    }
    return 1.f - smoothstep(-soft, soft, d);
}

// Two half-step sweeps toward `target` at rate a per sweep (a = clamp(dt / 2 * rate * coverage)).
inline float twoSweeps(float v, float target, float a)
{
    for (int s = 0; s < 2; s++)
    {
        v += a * (target - v);
    }
    return v;
}
} // namespace emitref
