// The frame's timing buckets, the per-thread frame, and the report line per bucket.
#include "src/ae/diagnostics/perf.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace perf {

namespace {

void appendFixed1(std::string& out, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  out += buf;
}

// One line for a bucket: the name padded to 18 columns, its total, its share of the frame and its
// sample count. 5 ms of a 20 ms frame prints 25.0%; a frame of 0.01 ms or less prints 0.0% instead
// of dividing by almost nothing.
void appendBucketLine(std::string& out, const std::string& name, const Bucket& b, double totalMs) {
  out += "\n         ";
  out += name;
  if (name.size() < 18) out.append(18 - name.size(), ' ');
  appendFixed1(out, b.total);
  out += "ms  ";
  appendFixed1(out, totalMs > 0.01 ? b.total * 100.0 / totalMs : 0.0);
  out += "%  (x";
  out += std::to_string(b.count);
  if (b.count > 1) {
    out += ", max ";
    appendFixed1(out, b.max);
    out += "ms";
  }
  out += ")";
}

}  // namespace

void Frame::begin() {
  buckets.clear();
  active = 1;
}

// Drops the sample when no frame is active or the name is null, since a null pointer cannot become
// the map's std::string key.
void Frame::add(const char* name, double ms) {
  if (!active || name == nullptr) return;
  Bucket& b = buckets[name];
  b.total += ms;
  b.count += 1;
  if (ms > b.max) b.max = ms;
}

std::string Frame::report(int frame, double totalMs, const char* path) {
  std::string out = "[PERF] f=" + std::to_string(frame) + " path=" + (path != nullptr ? path : "") + " total=";
  appendFixed1(out, totalMs);
  out += "ms";
  if (totalMs > 0.01) {
    out += " (";
    appendFixed1(out, 1000.0 / totalMs);
    out += " fps)";
  }

  // Largest total first.
  std::vector<std::pair<std::string, Bucket>> sorted(buckets.begin(), buckets.end());
  // Buckets with equal totals keep the map's name order, so ties print in the same order in every
  // report.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
  for (const auto& [name, bucket] : sorted) appendBucketLine(out, name, bucket, totalMs);

  active = 0;
  return out;
}

Frame::~Frame() = default;

Frame& frame() {
  thread_local Frame f;
  return f;
}

// The sample goes to the frame of the thread that destroys the scope; add() decides whether it
// counts.
Scope::~Scope() {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const double ms =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6;
  frame().add(name_, ms);
}

}  // namespace perf
