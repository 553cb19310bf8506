// Bake frame files under a scratch log folder: XDG_DATA_HOME points into a fresh folder for
// each test, so the bake folder is <scratch>/data/Quorbalt/bake. Frames are small images with a
// padded source stride, filled with a pattern that makes every byte's place visible.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "src/ae/frames/bake_cache.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"

namespace baketest {

namespace fs = std::filesystem;

// A host-style image: rows of width × bpp bytes, `pad` extra bytes after each row.
struct Image {
  int32_t width = 0, height = 0, bpp = 0, pad = 0;
  std::vector<uint8_t> bytes;
  std::ptrdiff_t stride() const { return static_cast<std::ptrdiff_t>(width) * bpp + pad; }
  uint8_t* row(int32_t y) { return bytes.data() + y * stride(); }
  const uint8_t* row(int32_t y) const { return bytes.data() + y * stride(); }
  std::size_t rowBytes() const { return static_cast<std::size_t>(width) * bpp; }
};

// Pixel bytes follow (seed + 31·y + 7·i) mod 251; padding bytes are 0xEE.
inline Image patternImage(int32_t width, int32_t height, int32_t bpp, int32_t pad, uint8_t seed = 0) {
  Image im{width, height, bpp, pad, {}};
  im.bytes.assign(static_cast<std::size_t>(im.stride()) * height, 0xEE);
  for (int32_t y = 0; y < height; ++y)
    for (std::size_t i = 0; i < im.rowBytes(); ++i) im.row(y)[i] = static_cast<uint8_t>((seed + 31 * y + 7 * i) % 251);
  return im;
}

inline Image filledImage(int32_t width, int32_t height, int32_t bpp, uint8_t value) {
  Image im{width, height, bpp, 0, {}};
  im.bytes.assign(static_cast<std::size_t>(im.stride()) * height, value);
  return im;
}

inline bool write(uint64_t bakeId, int32_t frame, uint64_t key, const Image& im) {
  return static_cast<bool>(
      smoke::bake::writeFrame(bakeId, frame, key, im.width, im.height, im.bpp, im.bytes.data(), im.stride()));
}

// Reads into an image of the requested shape (padding 0xEE); the bool is the loader's answer.
inline std::pair<bool, Image> load(uint64_t bakeId, int32_t frame, uint64_t key, int32_t width, int32_t height,
                                   int32_t bpp, int32_t pad = 0) {
  Image im{width, height, bpp, pad, {}};
  im.bytes.assign(static_cast<std::size_t>(std::max<std::ptrdiff_t>(im.stride(), 0)) * std::max(height, 0), 0xEE);
  const bool ok = smoke::bake::tryLoadFrame(bakeId, frame, key, width, height, bpp, im.bytes.data(), im.stride());
  return {ok, std::move(im)};
}

inline void appendLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A frame file as the format describes it, built here byte by byte.
inline std::vector<uint8_t> fileBytes(const std::string& magic, uint32_t version, int32_t width, int32_t height,
                                      int32_t bpp, int32_t frame, uint64_t key, const Image& rows) {
  std::vector<uint8_t> out(magic.begin(), magic.end());
  appendLe(out, version, 4);
  appendLe(out, static_cast<uint32_t>(width), 4);
  appendLe(out, static_cast<uint32_t>(height), 4);
  appendLe(out, static_cast<uint32_t>(bpp), 4);
  appendLe(out, static_cast<uint32_t>(frame), 4);
  appendLe(out, key, 8);
  for (int32_t y = 0; y < rows.height; ++y) out.insert(out.end(), rows.row(y), rows.row(y) + rows.rowBytes());
  return out;
}

inline std::vector<uint8_t> readBytes(const fs::path& p) {
  const std::string s = testsupport::readFile(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class BakeFiles : public ::testing::Test {
 protected:
  testsupport::ScratchFolder scratch_{"velmoran_bake_files"};
  fs::path data_ = scratch_ / "data";
  ScopedEnvironment xdg_{"XDG_DATA_HOME", data_.c_str()};
  fs::path bakeRoot() const { return data_ / "Quorbalt" / "bake"; }
};

}  // namespace baketest
