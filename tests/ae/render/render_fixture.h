// Helpers of the renderer tests: standard-error capture (the logger's second output), textures
// filled from host memory, and host worlds of each depth.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ae/api/pf_pixels.h"
#include "platform/webgpu/webgpu.h"
#include "src/ae/diagnostics/logger.h"
#include "tests/ae/render/texture_upload.h"

namespace rendertest {

// Everything written to standard error between construction and take().
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() { restore(); }
  std::string take() {
    restore();
    std::string text;
    std::rewind(file_);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  FILE* file_ = nullptr;
  int saved_ = -1;
};

inline size_t countOf(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A host world of the given depth, filled with a marker byte so untouched pixels show.
struct World {
  std::vector<unsigned char> bytes;
  PF_EffectWorld world{};
  World(int w, int h, int bytesPerPixel, unsigned char marker = 0x5A) : bytes(size_t(w) * h * bytesPerPixel, marker) {
    world.data = bytes.data();
    world.width = w;
    world.height = h;
    world.rowbytes = w * bytesPerPixel;
  }
  bool allBytes(unsigned char v) const {
    for (unsigned char b : bytes)
      if (b != v) return false;
    return true;
  }
};

}  // namespace rendertest
