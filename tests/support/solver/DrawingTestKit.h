// What the drawing tests share, whether they drive the operators or the grid: a soft-ball field
// kernel, a trilinear sampler of a field at world points through a sparse table, 2D textures,
// camera matrices and PNG output.
#pragma once

#include <string>
#include <vector>

#include "solver/runtime/FlowContext.h"
#include "solver/sparse/FlowSparse.h"

namespace rendertest
{
// The locations of an n x n x n cube of blocks of layer 0 from the origin.
std::vector<FlowInt4> blockCube(int n);

// A soft ball: per voxel centre p, f = clamp(1 - |p - centre| / radius, 0, 1) and the texel is
// (temperature + f * temperatureSlope, 0, burn, f * smoke).
struct Ball
{
    FlowFloat3 centre{8.f, 8.f, 8.f};
    float radius = 6.f;
    float temperature = 0.3f;
    float temperatureSlope = 0.6f;
    float burn = 1.f;
    float smoke = 1.f;
};

FlowFloat4 ballValue(const Ball& b, FlowFloat3 p);

// A trilinear read at world point p of the ball's voxels: cubic cells of edge `cell` over
// [0, cellCount) per axis, zero outside (as the kernels read a field with empty aprons).
FlowFloat4 ballTrilinear(const Ball& b, FlowFloat3 p, float cell, FlowUint3 cellCount);

// The ball kernel's constants: with `sentinel` above 0 every channel of every texel gets it.
struct BallKernelParams
{
    FlowSparseLevelParams level;
    FlowFloat4 cellSize;
    FlowFloat4 ball;
    FlowFloat4 values;
};
BallKernelParams ballKernelParams(const Ball& ball, const FlowSparseLevelParams& level, float cellSize,
                                  float sentinel = 0.f);

// The kernel that writes the ball into every block of a level, aprons included.
FlowComputePipeline* createBallPipeline(const FlowContextInterface* ci, FlowContext* context);
void addBallPass(const FlowContextInterface* ci, FlowContext* context, FlowComputePipeline* pipeline,
                 FlowBufferTransient* constants, FlowBufferTransient* table, FlowTextureTransient* field,
                 const FlowSparseLevelParams& level);

// Straight-alpha RGBA bytes of an RGBA float image into "render_images/<name>.png" in the run's
// temporary folder.
void writePng(const std::string& name, const std::vector<float>& rgba, FlowUint width, FlowUint height);

// Row-vector camera matrices: a view that only translates (the camera looks down -z) and a
// perspective projection with depth 0 at the near plane, or 1 there when reverse.
FlowFloat4x4 translationView(FlowFloat3 eye);
FlowFloat4x4 perspective(float fovY, float aspect, float nearZ, float farZ, bool reverse = false);

// A field of one sparse layout as a sampler sees it.
struct FieldView
{
    FlowTextureTransient* texture;
    FlowBufferTransient* table;
    FlowSparseLevelParams level;
    FlowFloat3 cellSizeInv;
    int layerAndLevel;
};

// Backend helpers over one context; everything made is released by release().
class DrawingKit
{
public:
    void init(const FlowContextInterface* ci, FlowContext* context);
    void release();

    // An upload buffer holding `bytes` as this frame's transient.
    FlowBufferTransient* upload(FlowUint usage, const void* bytes, std::size_t size);

    // A 2D rgba32float texture holding `rgba` (width * height * 4 floats), and its read-back.
    FlowTextureTransient* texture2D(FlowUint width, FlowUint height, const std::vector<float>& rgba);
    std::vector<float> read2D(FlowTextureTransient* texture, FlowUint width, FlowUint height);
    // An image of one colour.
    FlowTextureTransient* flat2D(FlowUint width, FlowUint height, const float rgba[4]);

    // Trilinear reads of a field at world points through its sparse table, as the kernels read
    // across block faces (aprons included).
    std::vector<FlowFloat4> sampleAt(const FieldView& field, const std::vector<FlowFloat3>& points);

    // The ball written into a new texture shaped like `level`.
    FlowTextureTransient* ballField(const Ball& ball, FlowBufferTransient* table, const FlowSparseLevelParams& level,
                                    float cellSize);

private:
    const FlowContextInterface* ci_ = nullptr;
    FlowContext* context_ = nullptr;
    std::vector<FlowBuffer*> buffers_;
    FlowComputePipeline* ballPipeline_ = nullptr;
    FlowComputePipeline* samplePipeline_ = nullptr;
    FlowSampler* sampler_ = nullptr;
};
} // namespace rendertest
