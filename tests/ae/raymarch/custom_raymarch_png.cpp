// PNG output of the pass's test images.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/ae/raymarch/custom_raymarch_fixture.h"
#include "tests/support/test_run.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

// Pixels that rgba is too short to fill stay zero, which is transparent black, and surplus floats
// are ignored. A failed write fails the running test but does not stop it.
void writeRaymarchPng(const std::string& name, const std::vector<float>& rgba, uint32_t width, uint32_t height) {
  // The run's own folder, gone when the run ends (VELMORAN_KEEP_TEST_FOLDER=1 keeps it to look at).
  const std::filesystem::path folder = testsupport::temporaryFolder() / "custom_raymarch_images";
  std::filesystem::create_directories(folder);
  std::vector<uint8_t> bytes(size_t(width) * height * 4);
  // The pass and the PNG both hold straight colour.
  for (size_t p = 0; p + 3 < bytes.size() && p + 3 < rgba.size(); p += 4) {
    for (size_t c = 0; c < 4; ++c) {
      float v = rgba[p + c];
      // NaN would pass through std::clamp unchanged and has no integer to round to. Infinities
      // also become 0 here, not 255.
      if (!std::isfinite(v)) v = 0.f;
      // Rounds to nearest: 0.5 gives 127.5 and is stored as 128, while 1.7 clamps to 255.
      bytes[p + c] = uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
    }
  }
  const std::string path = (folder / (name + ".png")).string();
  EXPECT_NE(stbi_write_png(path.c_str(), int(width), int(height), 4, bytes.data(), int(width) * 4), 0) << path;
}

// Appends one line per call, test name, call index and hash, to the file named by the environment
// variable; unset or empty turns it off.
void logRaymarchDigest(const std::vector<float>& rgba) {
  const char* path = std::getenv("VELMORAN_RAYMARCH_DIGESTS");
  if (path == nullptr || *path == 0) return;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
  static std::string lastName;
  static int index = 0;
  // Successive calls from one test get #0, #1, #2; a call under another name restarts at #0.
  index = name == lastName ? index + 1 : 0;
  lastName = name;
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the bytes
  const auto* bytes = reinterpret_cast<const unsigned char*>(rgba.data());
  // Hashes the bit patterns, so even 0.0 and -0.0 give different digests.
  for (size_t i = 0; i < rgba.size() * sizeof(float); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s#%d %016llx\n", name.c_str(), index, static_cast<unsigned long long>(h));
    std::fclose(f);
  }
}
