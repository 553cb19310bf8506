// FBX files through the isolated importer, and the importer's reply as the host decodes it.
// First byte even: the rest is an FBX file opened and sampled by the model (the import runs in
// a child process with low limits). Odd: the rest is a reply from the child, decoded and, when
// accepted, evaluated and gathered as the model does.
#include <cmath>

#include "src/ae/models/fbx_isolated.h"
#include "src/ae/models/fbx_model.h"
#include "src/ae/models/fbx_wire.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace smoke::fbx;

void checkFrame(const smoke::alembic::MeshFrame& f) {
  FUZZ_CHECK(f.positions.size() == 3 * std::size_t(f.vertexCount));
  FUZZ_CHECK(f.indices.size() == 3 * std::size_t(f.triangleCount));
  for (const std::uint32_t i : f.indices) FUZZ_CHECK(i < f.vertexCount);
  FUZZ_CHECK(f.normals.empty() || f.normals.size() == f.positions.size());
  FUZZ_CHECK(f.velocities.empty() || f.velocities.size() == f.positions.size());
}

void openFile(std::string_view bytes) {
  const std::string path = fuzz::writeFile(fuzz::scratch() / "model.fbx", bytes);
  Model model;
  if (!model.open(path)) {
    FUZZ_CHECK(!model.is_open());
    FUZZ_CHECK(model.last_error().find(path) != std::string::npos);
    return;
  }
  for (const double t : {0.0, 0.5, -1.0}) {
    smoke::alembic::MeshFrame frame;
    if (model.sample(t, frame)) checkFrame(frame);
  }
}

void decode(std::string_view bytes) {
  ImportedModel m;
  std::string error;
  if (decodeReply(bytes, m, error) != Decoded::Model) return;
  for (const double t : {0.0, 0.25, 1e300}) {
    std::vector<Mat4> world;
    evaluateNodes(m.rig, m.animated ? &m.animation : nullptr, t, world);
    FUZZ_CHECK(world.size() == m.rig.nodes.size());
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> triangles;
    gatherPositions(m.rig, world, positions, &normals, &triangles);
    FUZZ_CHECK(positions.size() == 3 * m.rig.vertices.size() && normals.size() == positions.size());
    for (const std::uint32_t i : triangles) FUZZ_CHECK(i < m.rig.vertices.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IsolationLimits limits;
  limits.addressSpaceBytes = std::uint64_t(1) << 30;
  limits.cpuSeconds = 5;
  limits.wallSeconds = 10;
  limits.replyBytes = std::uint64_t(256) << 20;
  setFbxImportLimits(limits);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::asText(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    openFile(rest);
  } else {
    decode(rest);
  }
  return 0;
}
