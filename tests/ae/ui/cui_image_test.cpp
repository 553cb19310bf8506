// The panel's header picture: RGBA and grey files load as three-channel rows, a missing file
// gives the error and one log line naming it, disposing twice is harmless.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/ae/host/host.h"
#include "platform/mac/bundle.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/ui/cui_image.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// A small PNG of `channels` (1 grey, 4 RGBA) whose pixel (x, y) is f(x, y, channel).
void writePng(const fs::path& path, int w, int h, int channels) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(w) * channels);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) row[size_t(x) * channels + c] = png_byte(10 * x + y + 50 * c);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

class CuiImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger opens its file below the run's data folder (tests/support/test_run.h) at its
    // first line and keeps it: name the file as global set-up does, so the later fixtures of this
    // program that read the log read the file being written.
    logger::set_folder("Quorbalt");
    logger::set_log_base("Velmoran");
    fs::create_directories(bundle / "Contents" / "Resources");
    macsvc::setBundlePathForTest(bundle.string());
  }
  void TearDown() override {
    macsvc::setBundlePathForTest("");
  }
  fs::path file() const { return bundle / "Contents" / "Resources" / "cui_image.png"; }
  PF_InData in() {
    PF_InData d{};
    d.pica_basicP = host.basicSuite();
    return d;
  }
  std::vector<uint8_t> pixels(const velmoran::DrawbotCachedImage& img) {
    const auto* p = static_cast<const uint8_t*>(host.handles().lock(img.pixels));
    std::vector<uint8_t> out(p, p + size_t(img.width) * img.height * 3);
    host.handles().unlock(img.pixels);
    return out;
  }
  size_t logLinesWith(const std::string& text) {
    std::ifstream f(logger::detail::log_path());
    size_t n = 0;
    for (std::string line; std::getline(f, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  aehost::Host host;
  testsupport::ScratchFolder bundleFolder_{"velmoran_cui"};
  fs::path bundle = bundleFolder_.path();
};

}  // namespace

TEST_F(CuiImage, RgbaAndGreyFilesLoadAsThreeChannelRows) {
  for (int channels : {4, 1}) {
    writePng(file(), 5, 3, channels);
    PF_InData d = in();
    velmoran::DrawbotCachedImage img;
    ASSERT_EQ(velmoran::LoadCuiImage(&d, &img), PF_Err_NONE) << channels;
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(img.height, 3);
    EXPECT_EQ(img.channels, 3);
    EXPECT_EQ(img.pixelLayout, 0);
    EXPECT_EQ(host.handles().size(img.pixels), 5u * 3 * 3);
    const std::vector<uint8_t> px = pixels(img);
    // Pixel (4, 2): RGBA keeps its colour channels; grey repeats its one value.
    const size_t at = (2 * 5 + 4) * 3;
    if (channels == 4) EXPECT_EQ((std::vector<uint8_t>{px[at], px[at + 1], px[at + 2]}), (std::vector<uint8_t>{42, 92, 142}));
    else EXPECT_EQ((std::vector<uint8_t>{px[at], px[at + 1], px[at + 2]}), (std::vector<uint8_t>{42, 42, 42}));
    velmoran::DisposeCuiImage(&d, &img);
    EXPECT_EQ(img.pixels, nullptr);
    velmoran::DisposeCuiImage(&d, &img);  // a second dispose finds nothing to free
    velmoran::DisposeCuiImage(&d, nullptr);
  }
  EXPECT_EQ(logLinesWith("CUI image loaded: 5x3 ch=3"), 2u);
}

TEST_F(CuiImage, MissingOrDamagedFileGivesTheErrorAndNoHandle) {
  PF_InData d = in();
  velmoran::DrawbotCachedImage img;
  EXPECT_EQ(velmoran::LoadCuiImage(&d, &img), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(logLinesWith("stbi_load failed for " + file().string()), 1u);
  std::ofstream(file()) << "not a picture";
  EXPECT_EQ(velmoran::LoadCuiImage(&d, &img), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(img.pixels, nullptr);
}
