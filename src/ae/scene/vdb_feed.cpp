// Picking a volume file of the series for a frame, loading and fitting it, and the slot's
// NanoVDB emitter record set from its grids.
#include "src/ae/scene/vdb_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "solver/emitters/NanoVdbMap.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/params/slot_labels.h"
#include "src/ae/scene/vdb_fire_advice.h"
#include "src/ae/vdb/nanovdb_reader.h"
#include "src/ae/vdb/nanovdb_xform.h"

namespace smoke {

namespace {

constexpr float kRateAll = 1000000.0f;

bool sameTriple(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

void copyTriple(float to[3], const float from[3]) { std::memcpy(to, from, 3 * sizeof(float)); }

void copyWords(std::vector<std::uint32_t>& to, const std::uint32_t* words, std::size_t count) {
  if (words == nullptr || count == 0)
    to.clear();
  else
    to.assign(words, words + count);
}

std::string slotPath(const SmokeParams::EmitterSlot& slot) {
  return std::string(slot.vdbPath, strnlen(slot.vdbPath, sizeof slot.vdbPath));
}

// The file of the slot for the frame: a series entry, or the path itself (frame 0).
VdbSeriesPick chooseFile(const SmokeParams::EmitterSlot& slot, const std::string& path, std::int64_t simFrame) {
  const std::shared_ptr<const NanoVdbSequence> series = cachedVdbSeries(path);
  if (series->entries.empty()) return {path, 0};
  return pickVdbSeriesEntry(*series, slot.vdbFrameOffset, slot.vdbPlaybackSpeed, simFrame);
}

// Files measured for the automatic scale: the path alone, or up to 16 entries of its series.
std::vector<std::string> measuredFiles(const std::string& path) {
  const std::shared_ptr<const NanoVdbSequence> series = cachedVdbSeries(path);
  if (series->entries.empty()) return {path};
  std::vector<std::string> files;
  for (const std::size_t i : vdbScaleSampleIndices(series->entries.size())) files.push_back(series->entries[i].path);
  return files;
}

// 500 world units along the longest side of the largest volume measured, centred on the first
// box; files that fail to load and flat boxes are skipped, and without any the scale stays.
void measureAutoScale(VdbInstance& record, const std::string& path) {
  float largest = 0.0f;
  bool haveCentre = false;
  float centre[3] = {0.0f, 0.0f, 0.0f};
  for (const std::string& file : measuredFiles(path)) {
    NanoVdbGrid grid;
    float lo[3], hi[3];
    if (!nanovdb_load(file.c_str(), grid, nullptr, 0) || !nanovdb_probe_world_bbox(grid, lo, hi)) continue;
    if (!haveCentre) {
      for (int a = 0; a < 3; ++a) centre[a] = 0.5f * (lo[a] + hi[a]);
      haveCentre = true;
    }
    const float extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (extent > 1e-6f) largest = std::max(largest, extent);
  }
  if (largest <= 1e-6f) return;
  record.autoScale = 500.0f / largest;
  copyTriple(record.autoScaleCenter, centre);
  record.autoScaleValid = true;
  record.autoScaleKey = path;
}

// Why the density or temperature grid of a load cannot be emitted, or null.
const char* mapFault(const NanoVdbGrid& grid) {
  if (const char* f = nvdb_layout::mapFaultOfWords(grid.densityWords.data(), grid.densityWords.size())) return f;
  if (grid.hasTemperature && !grid.temperatureWords.empty())
    return nvdb_layout::mapFaultOfWords(grid.temperatureWords.data(), grid.temperatureWords.size());
  return nullptr;
}

}  // namespace

void setVdbEmitter(VdbInstance& r, const std::uint32_t* densityWords, std::size_t densityCount,
                   const std::uint32_t* temperatureWords, std::size_t temperatureCount, float smokeScale,
                   float temperatureScale, const float* /*position*/, const float* /*rotation*/,
                   const std::string& path, std::int64_t frame, bool force) {
  const std::size_t density = densityWords != nullptr ? densityCount : 0;
  const std::size_t temperature = temperatureWords != nullptr ? temperatureCount : 0;
  const bool changed = force || path != r.path || frame != r.frame || density != r.densityWords.size() ||
                       temperature != r.temperatureWords.size();
  if (changed) {
    copyWords(r.densityWords, densityWords, density);
    copyWords(r.temperatureWords, temperatureWords, temperature);
    r.path = path;
    r.frame = frame;
    r.versionCounter += 1;
  }
  // The engine gave the record its identity; a fresh default would share GPU state.
  const FlowUint64 luid = r.params.luid;
  FlowEmitterNanoVdbParams& p = r.params;
  p = FlowEmitterNanoVdbParams_default;
  p.luid = luid;
  p.enabled = 1;
  p.localToWorld = FlowFloat4x4_identity;
  p.smokeScale = smokeScale;
  p.temperatureScale = temperatureScale;
  if (!r.densityWords.empty()) {
    p.nanoVdbSmokes = r.densityWords.data();
    p.nanoVdbSmokesCount = r.densityWords.size();
    p.nanoVdbSmokesVersion = r.versionCounter;
  }
  if (!r.temperatureWords.empty()) {
    p.nanoVdbTemperatures = r.temperatureWords.data();
    p.nanoVdbTemperaturesCount = r.temperatureWords.size();
    p.nanoVdbTemperaturesVersion = r.versionCounter;
  }
  // Only the channels a grid drives are pulled to it; the rest keep the simulation's values
  // (a missing temperature grid must not heat the whole box to the record's target).
  setNanoVdbCoupleRates(&p, kRateAll, false);
  // Without a temperature grid, only voxels that hold smoke are pulled to the file: the rest of
  // its box keeps what the simulation carries, so the smoke of earlier frames of a series is not
  // cut away along the new frame's box; the emitter blends the two over the file's thinnest smoke,
  // so they meet without a seam. With one, voxels of heat without smoke must still heat.
  if (r.temperatureWords.empty()) p.minSmoke = std::numeric_limits<float>::min();
  r.active = !r.densityWords.empty();
}

void feedVdbSlot(FlowSession& session, const SmokeParams::EmitterSlot& slot, int k, std::int64_t simFrame,
                 const FireLook* look) {
  if (k < 0 || k >= 4) return;
  VdbInstance& r = session.vdbs[k];
  const std::string path = slotPath(slot);
  if (slot.enabled == 0 || slot.type != kEmitterVdb || path.empty()) {
    r.active = false;
    return;
  }
  const VdbSeriesPick pick = chooseFile(slot, path, simFrame);
  const bool samePlace = sameTriple(slot.position, r.lastPosition) && sameTriple(slot.rotation, r.lastRotation);

  // Cached case: the words held are this frame's, placed where the slot is; only scales change.
  if (pick.file == r.path && pick.frame == r.frame && !r.densityWords.empty() && samePlace) {
    setVdbEmitter(r, r.densityWords.data(), r.densityWords.size(),
                  r.temperatureWords.empty() ? nullptr : r.temperatureWords.data(), r.temperatureWords.size(),
                  slot.vdbSmokeScale, slot.vdbTemperatureScale, slot.position, slot.rotation, pick.file, pick.frame,
                  false);
    return;
  }

  NanoVdbGrid grid;
  char status[80] = {};
  const bool ok = nanovdb_load(pick.file.c_str(), grid, status, sizeof status);
  if (!ok || !grid.loaded || grid.densityWords.empty()) {
    // A relative name that is not there is looked for in the working folder, which is worth
    // saying; a file that was found (and read, but is damaged) was not looked for anywhere else.
    std::error_code ec;
    const bool found = std::filesystem::exists(pick.file, ec);
    const std::filesystem::path where = std::filesystem::path(pick.file).is_relative() && !found
                                            ? std::filesystem::current_path(ec)
                                            : std::filesystem::path();
    // The frame, as a user counts it, sets each failure apart in the host's summary of repeats.
    VELMORAN_LOG(warn) << "[VDB] " << emitterLabel(k) << " load failed at frame " << simFrame << ": " << pick.file
                       << " (" << status << ")"
                       << (where.empty() ? "" : " looked for in " + where.string());
    r.active = false;
    return;
  }
  // The emitter maps every cell into the grids through their stored inverse maps: a grid whose
  // inverse is not finite or does not undo its forward map would place or poison every sample.
  if (const char* fault = mapFault(grid)) {
    VELMORAN_LOG(warn) << "[VDB] " << emitterLabel(k) << " refused " << pick.file << ": " << fault;
    r.active = false;
    return;
  }
  const bool firstLoad = !r.autoScaleValid || r.autoScaleKey != path;
  if (firstLoad) measureAutoScale(r, path);
  if (r.autoScaleValid)
    nanovdb_apply_world_xform(grid, r.autoScale, r.autoScaleCenter, slot.position, r.autoScaleCenter,
                              r.autoScaleCenter, vdbUpAxisZ() ? 1 : 0, slot.rotation);
  // Judged in place, so that the smoke's depth is measured in the scene's units.
  if (firstLoad) warnOfFireVolume(grid, slot, k, look);
  copyTriple(r.lastPosition, slot.position);
  copyTriple(r.lastRotation, slot.rotation);

  const bool withTemperature = grid.hasTemperature && !grid.temperatureWords.empty();
  setVdbEmitter(r, grid.densityWords.data(), grid.densityWords.size(),
                withTemperature ? grid.temperatureWords.data() : nullptr,
                withTemperature ? grid.temperatureWords.size() : 0, slot.vdbSmokeScale, slot.vdbTemperatureScale,
                slot.position, slot.rotation, pick.file, pick.frame, true);
  VELMORAN_LOG(info) << "[VDB] " << emitterLabel(k) << " loaded " << pick.file << " frame=" << pick.frame
                     << " words=" << grid.densityWords.size() << (withTemperature ? " (+temp)" : "");
}

}  // namespace smoke
