// Small helpers for the model-file tests: a private scratch folder per test, files written
// from text or bytes, and little-endian packing of buffer data.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace model_tests {

// A fresh folder of the running test's own, named after it, removed when it goes.
class ScratchDir {
 public:
  ScratchDir() : folder_("velmoran_models_" + testsupport::currentTestFileName()), path_(folder_.path()) {}
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& contents) const {
    const std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p.string();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  testsupport::ScratchFolder folder_;
  std::filesystem::path path_;
};

inline void appendFloats(std::string& bytes, std::initializer_list<float> values) {
  for (const float v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <typename T>
inline void appendInts(std::string& bytes, std::initializer_list<T> values) {
  for (const T v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
}

inline std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(digits[(v >> k) & 63]);
  }
  if (i < bytes.size()) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint8_t(bytes[i + 1]) << 8;
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Axis-aligned bounds of x, y, z triples.
struct Bounds {
  std::array<float, 3> min{1e30f, 1e30f, 1e30f};
  std::array<float, 3> max{-1e30f, -1e30f, -1e30f};
  void add(const float* p) {
    for (int k = 0; k < 3; ++k) {
      min[k] = std::min(min[k], p[k]);
      max[k] = std::max(max[k], p[k]);
    }
  }
};

inline Bounds boundsOf(const std::vector<float>& xyz) {
  Bounds b;
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) b.add(&xyz[i]);
  return b;
}

// Directory of the packaged sample models, or empty when they are not installed.
inline std::string sampleModels() {
  for (const char* dir : {"/usr/share/assimp/models", "/usr/share/assimp-testmodels"}) {
    if (std::filesystem::is_directory(dir)) return dir;
  }
  return {};
}

}  // namespace model_tests
