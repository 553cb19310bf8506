// Per-thread timing of one rendered frame: named buckets fed by scoped timers while a frame
// is active, reported one line per bucket when the frame ends. Samples on a thread without an
// active frame are dropped, so shared code needs no guard.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace perf {

struct Bucket {
  double total = 0.0;  // milliseconds
  double max = 0.0;    // largest single sample, milliseconds
  std::int32_t count = 0;
};

struct Frame {
  std::map<std::string, Bucket> buckets;
  std::uint8_t active = 0;

  // Starts a frame on this thread: clears the buckets and starts accepting samples.
  void begin();
  void add(const char* name, double ms);
  // Report text of the frame; ends it (the buckets stay until the next begin).
  std::string report(int frame, double totalMs, const char* path);
  ~Frame();
};

// The calling thread's frame.
Frame& frame();

class Scope {
 public:
  explicit Scope(const char* name) : name_(name), start_(std::chrono::steady_clock::now()) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope();

 private:
  const char* name_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace perf
