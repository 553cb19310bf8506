// Writing the launch snapshot's bytes (header, record, camera, time base, lights, keyframes) and
// the mesh blob of whole mesh records.
#include "src/ae/bridge/launch_snapshot.h"

#include <algorithm>
#include <cstring>

#include "src/ae/diagnostics/logger.h"

namespace smoke {
namespace {

// Appends the value's bytes as they lie in memory, with no padding or tag, so the width of T is
// part of the file layout: callers cast to fix it.
template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

void putBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

// Overwrites bytes already in the buffer and never grows it; the caller must keep offset plus
// sizeof(T) within its size.
template <class T>
void at(std::vector<uint8_t>& buf, size_t offset, const T& v) {
  std::memcpy(buf.data() + offset, &v, sizeof(T));
}

}  // namespace

// A scale of 24000 with a step of 1001 gives about 23.976; a step below 1 would divide by zero or
// run backwards, so it falls back to 30.
double launchFramesPerSecond(int timeStep, int timeScale) {
  return timeStep >= 1 ? static_cast<double>(static_cast<uint32_t>(timeScale)) / timeStep : 30.0;
}

// The division drops a partial last frame: 10500 units at a step of 1001 give 10 frames.
int launchDurationFrames(int64_t totalTime, int timeStep) {
  return timeStep >= 1 ? static_cast<int>(totalTime / timeStep) : 0;
}

std::vector<uint8_t> composeLaunchSnapshot(const LaunchSnapshotInput& in) {
  // Starts zeroed, so a missing record, camera or light list reads as zeros at its fixed offset.
  std::vector<uint8_t> payload(kLaunchSnapshotPayload, 0);
  if (in.params) std::memcpy(payload.data(), in.params, sizeof(SmokeParams));
  if (in.camera) {
    std::memcpy(payload.data() + 8436, in.camera->view, 64);
    std::memcpy(payload.data() + 8500, in.camera->projection, 64);
  }
  at(payload, 8564, static_cast<int32_t>(in.width));
  at(payload, 8568, static_cast<int32_t>(in.height));
  at(payload, 8572, static_cast<int32_t>(in.timeStep));
  at(payload, 8576, static_cast<uint32_t>(in.timeScale));
  at(payload, 8580, static_cast<float>(in.framesPerSecond));
  // The matrices above are copied even when they are not valid; this flag is what tells the two
  // cases apart.
  at(payload, 8584, static_cast<uint32_t>(in.camera && in.camera->matricesValid ? 1 : 0));
  at(payload, 8588, static_cast<int32_t>(in.durationFrames));
  // Lights past the sixteenth are dropped. The room from 8608 to the payload's end at 9888 is 1280
  // bytes, 80 for each of 16 lights.
  const size_t lightCount = in.lights ? std::min<size_t>(in.lights->size(), kLaunchMaxLights) : 0;
  at(payload, 8592, static_cast<uint32_t>(lightCount));
  if (lightCount) std::memcpy(payload.data() + 8608, in.lights->data(), lightCount * sizeof(GpuLight));

  std::vector<uint8_t> out;
  out.reserve(kLaunchSnapshotBase);
  putBytes(out, "VSVS", 4);
  put(out, kLaunchSnapshotVersion);
  put(out, kLaunchSnapshotPayload);
  put(out, in.token);
  out.insert(out.end(), payload.begin(), payload.end());
  // The payload size in the header does not count the sections from here on; the first one present
  // starts at byte 9912.
  if (in.keyframes && !in.keyframes->empty()) {
    out.insert(out.end(), in.keyframes->begin(), in.keyframes->end());
    VELMORAN_LOG(info) << "[RealtimeSim] appended VSKF keyframe section (" << in.keyframes->size() << " bytes).";
  }
  if (in.meshBlob && !in.meshBlob->empty()) {
    out.insert(out.end(), in.meshBlob->begin(), in.meshBlob->end());
    VELMORAN_LOG(info) << "[RealtimeSim] appended mesh geometry section (" << in.meshBlob->size() << " bytes).";
  }
  return out;
}

namespace mesh_snapshot {
namespace {

// The 3ull keeps the products in 64 bits, so a huge count cannot wrap to a small one and pass.
// Normals are not checked, as putRecord fills in for short ones.
bool recordIsWhole(const MeshRecord& r) {
  const auto& m = r.mesh;
  return m.positions.size() >= 3ull * m.vertexCount && m.indices.size() >= 3ull * m.triangleCount;
}

void putRecord(std::vector<uint8_t>& out, const MeshRecord& r) {
  const auto& m = r.mesh;
  put(out, static_cast<uint32_t>(r.slot));
  put(out, static_cast<uint32_t>(r.kind));
  put(out, m.vertexCount);
  put(out, m.triangleCount);
  putBytes(out, r.localToWorld, 64);
  const size_t v3 = 3ull * m.vertexCount;
  putBytes(out, m.positions.data(), v3 * sizeof(float));
  // Short normals become zeros of the same length, so the indices still start where the vertex
  // count puts them.
  if (m.normals.size() >= v3)
    putBytes(out, m.normals.data(), v3 * sizeof(float));
  else
    out.insert(out.end(), v3 * sizeof(float), 0);
  putBytes(out, m.indices.data(), 3ull * m.triangleCount * sizeof(uint32_t));
  // Whole matrices only: 40 floats give 2, and the last 8 are left out.
  const uint32_t matrices = static_cast<uint32_t>(r.layerMatrices.size() / 16);
  put(out, matrices);
  putBytes(out, r.layerMatrices.data(), matrices * 16ull * sizeof(float));
}

}  // namespace

std::vector<uint8_t> serialize(const std::vector<MeshRecord>& records) {
  std::vector<uint8_t> out;
  putBytes(out, "VMSH", 4);
  put(out, static_cast<uint32_t>(3));
  put(out, static_cast<uint32_t>(0));  // record count, written once the records are known
  uint32_t written = 0;
  for (const MeshRecord& r : records) {
    if (!recordIsWhole(r)) {
      VELMORAN_LOG(warn) << "[RealtimeSim] mesh record of slot " << r.slot << " skipped: its arrays are shorter "
                         << "than its " << r.mesh.vertexCount << " vertices and " << r.mesh.triangleCount
                         << " triangles.";
      continue;
    }
    putRecord(out, r);
    ++written;
  }
  // Byte 8 follows the tag and the version. With no usable record the blob is just these 12 bytes,
  // with a count of 0.
  std::memcpy(out.data() + 8, &written, 4);
  return out;
}

}  // namespace mesh_snapshot
}  // namespace smoke
