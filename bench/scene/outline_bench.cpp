// Triangulating a layer outline at the 16384-point cap, against one plain pass over the same
// points (their signed area): one outer ring with 4095 holes, a comb of 4095 teeth, and a spiral.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "src/ae/scene/layer_rings.h"
#include "src/ae/scene/outline_mesh.h"

namespace {

using smoke::Ring;

constexpr std::size_t kCap = smoke::layer_rings::kMaxRingPoints;

Ring box(double x0, double y0, double w, double h) { return {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}; }

// 4095 square holes in rows of 64 inside one square.
smoke::RingSet manyHoles() {
  std::vector<Ring> rings{box(0, 0, 640, 640)};
  for (int k = 0; k + 1 < int(kCap / 4); ++k) rings.push_back(box(10 * (k % 64) + 3, 10 * (k / 64) + 3, 4, 4));
  return smoke::flattenRings(std::move(rings));
}

// A comb: 4095 teeth 200 px long on a 20 px back, every tooth and gap 2 px wide.
smoke::RingSet comb() {
  const int teeth = int(kCap / 4) - 1;
  Ring r;
  for (int k = 0; k < teeth; ++k) {
    const double x = 4.0 * k;
    r.push_back({x, 220});
    r.push_back({x, 20});
    r.push_back({x + 2, 20});
    r.push_back({x + 2, 220});
  }
  r.push_back({4.0 * teeth, 220});
  r.push_back({4.0 * teeth, 0});
  r.push_back({0, 0});
  r.push_back({-2, 110});
  return smoke::flattenRings({r});
}

// A band 6 px wide wound eight times round a centre, sampled along both of its sides.
smoke::RingSet spiral() {
  const int half = int(kCap / 2);
  Ring r;
  for (int k = 0; k < half; ++k) {
    const double a = 8 * 6.283185307179586 * k / half, rad = 20 + 16 * a / 6.283185307179586;
    r.push_back({std::round(256 * rad * std::cos(a)) / 256, std::round(256 * rad * std::sin(a)) / 256});
  }
  for (int k = half - 1; k >= 0; --k) {
    const double a = 8 * 6.283185307179586 * k / half, rad = 26 + 16 * a / 6.283185307179586;
    r.push_back({std::round(256 * rad * std::cos(a)) / 256, std::round(256 * rad * std::sin(a)) / 256});
  }
  return smoke::flattenRings({r});
}

void Ref_PlainPassOverPoints(benchmark::State& state) {
  const smoke::RingSet set = manyHoles();
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t k = 0; k < set.points.size(); ++k) {
      const smoke::V2 &p = set.points[k], &q = set.points[(k + 1) % set.points.size()];
      sum += p.x * q.y - q.x * p.y;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(Ref_PlainPassOverPoints)->Unit(benchmark::kMicrosecond);

void triangulate(benchmark::State& state, const smoke::RingSet& set) {
  state.SetLabel("ref=Ref_PlainPassOverPoints");
  std::size_t triangles = 0;
  for (auto _ : state) {
    const std::vector<std::uint32_t> t = smoke::triangulateRings(set);
    triangles = t.size() / 3;
    benchmark::DoNotOptimize(t.data());
  }
  state.counters["triangles"] = double(triangles);
}

void TriangulateManyHolesAtCap(benchmark::State& state) { triangulate(state, manyHoles()); }
BENCHMARK(TriangulateManyHolesAtCap)->Unit(benchmark::kMicrosecond);

void TriangulateCombAtCap(benchmark::State& state) { triangulate(state, comb()); }
BENCHMARK(TriangulateCombAtCap)->Unit(benchmark::kMicrosecond);

void TriangulateSpiralAtCap(benchmark::State& state) { triangulate(state, spiral()); }
BENCHMARK(TriangulateSpiralAtCap)->Unit(benchmark::kMicrosecond);

}  // namespace
