// NanoVDB files: the load with its choice of grids, the value-range walk and the transforms.
// The input is a file (a container or a raw grid buffer); the load walks every grid it keeps.
#include <cmath>
#include <cstring>

#include "src/ae/vdb/nanovdb_bytes.h"
#include "src/ae/vdb/nanovdb_reader.h"
#include "src/ae/vdb/nanovdb_xform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void checkBox(bool ok, const float* lo, const float* hi) {
  if (!ok) return;
  for (int a = 0; a < 3; ++a) FUZZ_CHECK(std::isfinite(lo[a]) && std::isfinite(hi[a]) && lo[a] <= hi[a]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = fuzz::writeFile(fuzz::scratch() / "grid.nvdb", fuzz::asText(data, size));
  const uint64_t refused = nvdb_detail::refusedAccesses();
  NanoVdbGrid g;
  char msg[128];
  const bool ok = nanovdb_load(file.c_str(), g, msg, sizeof msg);
  FUZZ_CHECK(ok == g.loaded);
  FUZZ_CHECK(std::strlen(msg) < sizeof msg);
  if (ok) {
    FUZZ_CHECK(!g.densityWords.empty());
    FUZZ_CHECK(g.hasTemperature == !g.temperatureWords.empty());
    FUZZ_CHECK(g.hasFlames == !g.flamesWords.empty());
    float lo[3], hi[3];
    checkBox(nanovdb_probe_world_bbox(g, lo, hi), lo, hi);
    checkBox(nanovdb_probe_temp_world_bbox(g, lo, hi), lo, hi);
    checkBox(nanovdb_probe_flames_world_bbox(g, lo, hi), lo, hi);
    const std::size_t words = g.densityWords.size();
    const float centre[3] = {1, 2, 3}, turn[3] = {10, 20, 30};
    nanovdb_apply_world_xform(g, 2.0f, centre, centre, centre, centre, 1, turn);
    FUZZ_CHECK(g.densityWords.size() == words);  // the rewrite never resizes a grid
  }
  // Every access stayed inside the buffer its step worked on.
  FUZZ_CHECK(nvdb_detail::refusedAccesses() == refused);
  return 0;
}
