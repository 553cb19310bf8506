// The series side of the VDB feed: frame-to-file mapping, the entries measured for the scale,
// the process-wide series cache and the up-axis switch.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "src/ae/scene/vdb_feed.h"

namespace smoke {

namespace fs = std::filesystem;

VdbSeriesPick pickVdbSeriesEntry(const NanoVdbSequence& series, std::int32_t frameOffset, float playbackSpeed,
                                 std::int64_t simFrame) {
  const double speed = playbackSpeed > 0.0f ? double(playbackSpeed) : 1.0;
  const double first = series.entries.front().frame;
  const double last = series.entries.back().frame;
  // Clamped before rounding: the series' frames are 32-bit, so the result is too.
  const double scaled = std::clamp(speed * double(simFrame), -4.0e9, 4.0e9);
  const double target = std::clamp(double(frameOffset) + double(std::llround(scaled)), first, last);
  const auto after = std::upper_bound(series.entries.begin(), series.entries.end(), target,
                                      [](double t, const NanoVdbSequenceEntry& e) { return t < double(e.frame); });
  const NanoVdbSequenceEntry& e = *(after - 1);
  return {e.path, e.frame};
}

std::vector<std::size_t> vdbScaleSampleIndices(std::size_t entries) {
  std::vector<std::size_t> out;
  const std::size_t m = std::min<std::size_t>(entries, 16);
  if (m == 1) out.push_back(0);
  for (std::size_t i = 0; m > 1 && i < m; ++i) out.push_back(i * (entries - 1) / (m - 1));
  return out;
}

namespace {

struct SeriesEntry {
  fs::file_time_type listedFolderTime{};
  bool trusted = false;
  std::shared_ptr<const NanoVdbSequence> series;
};

// A listing taken within this long of the folder's last change may have missed a file written
// in the same clock tick of a coarse file system; it is not trusted.
constexpr auto kSettle = std::chrono::seconds(2);

bool folderTime(const std::string& path, fs::file_time_type& out) {
  std::error_code ec;
  const fs::path folder = fs::path(path).parent_path();
  out = fs::last_write_time(folder.empty() ? fs::path(".") : folder, ec);
  return !ec;
}

}  // namespace

std::shared_ptr<const NanoVdbSequence> cachedVdbSeries(const std::string& path) {
  static std::mutex mutex;
  static std::unordered_map<std::string, SeriesEntry> cache;
  fs::file_time_type now{};
  const bool haveTime = folderTime(path, now);
  std::lock_guard<std::mutex> lock(mutex);
  SeriesEntry& entry = cache[path];
  if (entry.series && entry.trusted && haveTime && now == entry.listedFolderTime) return entry.series;
  entry.series = std::make_shared<const NanoVdbSequence>(nanovdb_detect_sequence(path));
  entry.listedFolderTime = now;
  entry.trusted = haveTime && fs::file_time_type::clock::now() - now >= kSettle;
  return entry.series;
}

bool vdbUpAxisZFromValue(const char* value) {
  return value != nullptr && (value[0] == 'z' || value[0] == 'Z' || value[0] == '1');
}

bool vdbUpAxisZ() {
  static const bool on = vdbUpAxisZFromValue(std::getenv("VELMORAN_VDB_UP"));
  return on;
}

}  // namespace smoke
