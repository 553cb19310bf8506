// Per-frame cost of the CPU mesh paths. Decimation: applying the cached plan of an animated mesh
// and planning a new topology, against one plain copy of the frame (which every caller makes
// anyway). Overlay: a mesh with a vertex a hair in front of the camera, whose edges reach
// billions of pixels outside the frame, against the same mesh held inside the frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/models/mesh_frame.h"
#include "src/ae/scene/mesh_decimate.h"
#include "src/ae/scene/mesh_overlay.h"

namespace {

// The overlay logs a line per call; keep the log file out of the timings.
const bool kQuiet = (logger::set_min_level(logger::lvl::off), true);

smoke::alembic::MeshFrame sphere(int rings, int segments, float radius, bool flip) {
  smoke::alembic::MeshFrame f;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const float theta = 3.14159265f * float(r) / float(rings - 1), phi = 6.2831853f * float(s) / float(segments);
      const float n[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
      for (float c : n) f.positions.push_back(radius * c), f.normals.push_back(c);
    }
  for (int r = 0; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments, c = a + segments, d = b + segments;
      if (flip) f.indices.insert(f.indices.end(), {a, c, d, a, d, b});
      else f.indices.insert(f.indices.end(), {a, c, b, b, c, d});
    }
  f.vertexCount = uint32_t(rings * segments);
  f.triangleCount = uint32_t(f.indices.size() / 3);
  return f;
}

const smoke::alembic::MeshFrame& denseSphere(bool flip) {
  static const smoke::alembic::MeshFrame a = sphere(300, 300, 480.0f, false), b = sphere(300, 300, 480.0f, true);
  return flip ? b : a;
}

void Ref_MeshFrameCopy(benchmark::State& state) {
  for (auto _ : state) {
    smoke::alembic::MeshFrame f = denseSphere(false);
    benchmark::DoNotOptimize(f.positions.data());
  }
}
BENCHMARK(Ref_MeshFrameCopy)->Unit(benchmark::kMillisecond);

void DecimateCachedPlan(benchmark::State& state) {
  state.SetLabel("ref=Ref_MeshFrameCopy");
  for (auto _ : state) {
    smoke::alembic::MeshFrame f = denseSphere(false);
    benchmark::DoNotOptimize(smoke::decimateMeshFrame("bench-cached", 48, f));
  }
}
BENCHMARK(DecimateCachedPlan)->Unit(benchmark::kMillisecond);

// Alternating topologies under one key: every call plans again.
void DecimateNewTopology(benchmark::State& state) {
  state.SetLabel("ref=Ref_MeshFrameCopy");
  bool flip = false;
  for (auto _ : state) {
    smoke::alembic::MeshFrame f = denseSphere(flip);
    flip = !flip;
    benchmark::DoNotOptimize(smoke::decimateMeshFrame("bench-replan", 48, f));
  }
}
BENCHMARK(DecimateNewTopology)->Unit(benchmark::kMillisecond);

// A fan of triangles around a hub; `nearCamera` puts the hub 2e-4 in front of the camera.
void overlayFan(benchmark::State& state, bool nearCamera) {
  const int w = 1920, h = 1080;
  CamData cam;
  std::memset(&cam, 0, sizeof cam);
  const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, w / 2.0f, h / 2.0f, -1000, 1};
  std::memcpy(cam.camToWorld, rows, sizeof rows);
  cam.fovY = 2.0f * std::atan(h / 1000.0f * 0.5f);
  std::vector<float> positions = {w / 2.0f + 3000, h / 2.0f + 2000, nearCamera ? -1000 + 2e-4f : 0.0f};
  std::vector<int32_t> indices;
  for (int k = 0; k < 64; ++k) {
    const float a = 6.2831853f * float(k) / 64.0f;
    positions.insert(positions.end(), {w / 2.0f + 400 * std::cos(a), h / 2.0f + 400 * std::sin(a), 0.0f});
    indices.insert(indices.end(), {0, 1 + k, 1 + (k + 1) % 64});
  }
  if (!nearCamera) positions[0] = w / 2.0f + 450, positions[1] = h / 2.0f;
  std::vector<uint8_t> pixels(size_t(w) * h * 4, 0);
  PF_EffectWorld out{};
  out.data = pixels.data();
  out.rowbytes = w * 4;
  out.width = w;
  out.height = h;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (auto _ : state)
    smoke::drawMeshOverlay(&out, PF_PixelFormat_ARGB32, cam, w, h, positions, indices, identity, 1, 1, 1,
                           smoke::kMeshDisplayWire);
}

void Ref_OverlayInsideFrame(benchmark::State& state) { overlayFan(state, false); }
BENCHMARK(Ref_OverlayInsideFrame)->Unit(benchmark::kMillisecond);

void OverlayVertexAtCamera(benchmark::State& state) {
  state.SetLabel("ref=Ref_OverlayInsideFrame");
  overlayFan(state, true);
}
BENCHMARK(OverlayVertexAtCamera)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
