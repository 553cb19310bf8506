// Texel rows converted into the host's 8-bit, 16-bit and float worlds, and the nearest-neighbour
// scaling of a reduced-size render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "src/ae/render/pixel_convert.h"
#include "src/ae/render/renderer.h"

namespace {

using smoke::CastKind;

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Independent reference: the value of a binary16 by its definition.
double halfValue(uint16_t h) {
  const int sign = (h >> 15) ? -1 : 1;
  const int e = (h >> 10) & 0x1F;
  const int m = h & 0x3FF;
  if (e == 0) return sign * std::ldexp(double(m), -24);
  if (e == 31) return m ? std::numeric_limits<double>::quiet_NaN() : sign * std::numeric_limits<double>::infinity();
  return sign * std::ldexp(double(1024 + m), e - 25);
}

uint16_t halfOf(float f) {  // exact for the values used below
  for (uint32_t h = 0; h < 65536; ++h)
    if (halfValue(uint16_t(h)) == double(f)) return uint16_t(h);
  ADD_FAILURE() << f << " is not a half";
  return 0;
}

TEST(PixelConvert, EveryHalfValueConvertsExactly) {
  for (uint32_t h = 0; h < 65536; ++h) {
    const float f = smoke::halfToFloat(uint16_t(h));
    const double ref = halfValue(uint16_t(h));
    if (std::isnan(ref)) {
      ASSERT_TRUE(std::isnan(f)) << h;
      EXPECT_EQ(bits(f) >> 31, h >> 15) << "NaN keeps its sign " << h;
    } else {
      ASSERT_EQ(double(f), ref) << h;
      EXPECT_EQ(std::signbit(f), bool(h >> 15)) << h;
    }
  }
}

struct TexelCase {
  float r, g, b, a;
  PF_Pixel8 p8;
  PF_Pixel16 p16;
};

TEST(PixelConvert, TexelTableForEveryDepthFromFloatAndHalf) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const TexelCase cases[] = {
      {0.5f, nan, -1.0f, 2.0f, {255, 128, 0, 0}, {32768, 16384, 0, 0}},
      {1.0f, 0.0f, 0.25f, 1.0f, {255, 255, 0, 64}, {32768, 32768, 0, 8192}},
      {0.001f, 0.999f, 0.5f, 0.0f, {0, 0, 255, 128}, {0, 33, 32735, 16384}},
  };
  for (const TexelCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.r << " " << c.g << " " << c.b << " " << c.a);
    const kq::dv::Pix32 texel{c.r, c.g, c.b, c.a};
    kq::ae::Pix8 p8{};
    kq::ae::Pix16 p16{};
    kq::ae::Pix32 p32{};
    smoke::castRowToAe(CastKind::Bits8, true, &texel, 16, &p8, 4, 1);
    smoke::castRowToAe(CastKind::Bits16, true, &texel, 16, &p16, 8, 1);
    smoke::castRowToAe(CastKind::Float32, true, &texel, 16, &p32, 16, 1);
    EXPECT_EQ(std::memcmp(&p8, &c.p8, 4), 0) << int(p8.alpha) << " " << int(p8.red) << " " << int(p8.green) << " "
                                             << int(p8.blue);
    EXPECT_EQ(std::memcmp(&p16, &c.p16, 8), 0)
        << p16.alpha << " " << p16.red << " " << p16.green << " " << p16.blue;
    // Float worlds copy bit for bit, alpha first.
    EXPECT_EQ(bits(p32.alpha), bits(c.a));
    EXPECT_EQ(bits(p32.red), bits(c.r));
    EXPECT_EQ(bits(p32.green), bits(c.g));
    EXPECT_EQ(bits(p32.blue), bits(c.b));
  }
}

TEST(PixelConvert, HalfTexelsConvertLikeTheirFloatValues) {
  const float values[] = {0.5f, -1.0f, 2.0f, 1.0f, 0.25f, 65504.0f, 0.0009765625f};
  std::vector<kq::dv::PixHalf> halves;
  std::vector<kq::dv::Pix32> floats;
  for (size_t i = 0; i + 3 < std::size(values); ++i) {
    halves.push_back({halfOf(values[i]), halfOf(values[i + 1]), halfOf(values[i + 2]), halfOf(values[i + 3])});
    floats.push_back({values[i], values[i + 1], values[i + 2], values[i + 3]});
  }
  halves.push_back({0x7E00, 0x7C00, 0xFC00, 0x0001});  // NaN, +inf, -inf, smallest subnormal
  floats.push_back({std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, std::ldexp(1.0f, -24)});
  const int n = int(halves.size());
  for (CastKind kind : {CastKind::Bits8, CastKind::Bits16, CastKind::Float32}) {
    const size_t px = smoke::bytesPerPixel(kind);
    std::vector<unsigned char> fromHalf(n * px), fromFloat(n * px);
    smoke::castRowToAe(kind, false, halves.data(), n * 8, fromHalf.data(), fromHalf.size(), n);
    smoke::castRowToAe(kind, true, floats.data(), n * 16, fromFloat.data(), fromFloat.size(), n);
    EXPECT_EQ(fromHalf, fromFloat) << "kind " << int(kind);
  }
}

TEST(PixelConvert, RowGuardsLeaveTheDestinationUntouched) {
  const kq::dv::Pix32 texels[2] = {{1, 1, 1, 1}, {1, 1, 1, 1}};
  struct Case {
    const char* name;
    const void* src;
    size_t srcBytes;
    size_t dstBytes;
    int width;
  } cases[] = {
      {"null source", nullptr, 32, 8, 2},  {"zero width", texels, 32, 8, 0},
      {"short source", texels, 31, 8, 2},  {"short destination", texels, 32, 7, 2},
  };
  for (const Case& c : cases) {
    kq::ae::Pix8 out[2] = {{7, 7, 7, 7}, {7, 7, 7, 7}};
    smoke::castRowToAe(CastKind::Bits8, true, c.src, c.srcBytes, out, c.dstBytes, c.width);
    EXPECT_EQ(out[0].alpha, 7) << c.name;
    EXPECT_EQ(out[1].blue, 7) << c.name;
  }
}

TEST(PixelConvert, HostFormatCodesChooseTheDepth) {
  EXPECT_EQ(smoke::castKindFor(int(PF_PixelFormat_ARGB32)), CastKind::Bits8);
  EXPECT_EQ(smoke::castKindFor(int(PF_PixelFormat_ARGB64)), CastKind::Bits16);
  EXPECT_EQ(smoke::castKindFor(int(PF_PixelFormat_ARGB128)), CastKind::Float32);
  EXPECT_FALSE(smoke::castKindFor(0).has_value());
  EXPECT_FALSE(smoke::castKindFor(int(PF_FourCC('a', 'e', '6', '4'))).has_value());
}

TEST(RenderScale, ScaleTable) {
  struct Case {
    float scale;
    int w, h;
    unsigned rw, rh;
  } cases[] = {
      {0.5f, 1920, 1080, 960, 540}, {0.05f, 1000, 500, 100, 50}, {0.1f, 1000, 500, 100, 50},
      {0.9995f, 1920, 1080, 1920, 1080}, {1.5f, 64, 32, 64, 32}, {0.1f, 3, 3, 1, 1},
      {std::numeric_limits<float>::quiet_NaN(), 40, 30, 40, 30},
  };
  for (const Case& c : cases) {
    const smoke::RenderSize s = smoke::renderSizeFor(c.scale, c.w, c.h);
    EXPECT_EQ(s.width, c.rw) << c.scale;
    EXPECT_EQ(s.height, c.rh) << c.scale;
  }
}

// A texel image whose texel (x, y) carries red = x / 1000 and green = y / 1000.
struct Image {
  int w, h;
  size_t pitch;
  std::vector<unsigned char> bytes;
  Image(int width, int height) : w(width), h(height), pitch((size_t(width) * 16 + 255) / 256 * 256), bytes(pitch * height) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const kq::dv::Pix32 t{x / 1000.0f, y / 1000.0f, 0.0f, 1.0f};
        std::memcpy(&bytes[y * pitch + x * 16], &t, 16);
      }
  }
  smoke::TexelImage view() const { return {bytes.data(), pitch, w, h, true}; }
};

TEST(PixelConvert, HalfScaleRenderFillsTwoByTwoBlocks) {
  const smoke::RenderSize size = smoke::renderSizeFor(0.5f, 1920, 1080);
  const Image image(int(size.width), int(size.height));
  std::vector<PF_PixelFloat> pixels(1920 * 1080);
  PF_EffectWorld world{};
  world.data = pixels.data();
  world.width = 1920;
  world.height = 1080;
  world.rowbytes = 1920 * 16;
  smoke::convertIntoWorld(CastKind::Float32, image.view(), world);
  for (int y = 0; y < 1080; y += 7)
    for (int x = 0; x < 1920; x += 5) {
      const PF_PixelFloat& p = pixels[size_t(y) * 1920 + x];
      ASSERT_EQ(p.red, (x / 2) / 1000.0f) << x << "," << y;
      ASSERT_EQ(p.green, (y / 2) / 1000.0f) << x << "," << y;
    }
}

TEST(PixelConvert, OneColumnTextureFillsEveryOutputColumn) {
  const Image image(1, 3);
  std::vector<PF_Pixel16> pixels(9 * 6, PF_Pixel16{1, 1, 1, 1});
  PF_EffectWorld world{};
  world.data = pixels.data();
  world.width = 9;
  world.height = 6;
  world.rowbytes = 9 * 8;
  smoke::convertIntoWorld(CastKind::Bits16, image.view(), world);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(pixels[y * 9 + x].red, 0) << x;
      EXPECT_EQ(pixels[y * 9 + x].green, uint16_t((y / 2) / 1000.0f * 32768 + 0.5f)) << y;
      EXPECT_EQ(pixels[y * 9 + x].alpha, 32768);
    }
}

TEST(PixelConvert, WorldWithTooShortRowsIsNotWritten) {
  const Image image(4, 4);
  std::vector<PF_Pixel> pixels(8 * 8, PF_Pixel{9, 9, 9, 9});
  for (int rowbytes : {0, -32, 8 * 4 - 1}) {
    PF_EffectWorld world{};
    world.data = pixels.data();
    world.width = 8;
    world.height = 8;
    world.rowbytes = rowbytes;
    smoke::convertIntoWorld(CastKind::Bits8, image.view(), world);
    for (const PF_Pixel& p : pixels) ASSERT_EQ(p.alpha, 9) << rowbytes;
  }
}

TEST(PixelConvert, DigestHashesRowBytesOnlyAndAveragesColour) {
  Image a(3, 2);
  const smoke::FrameDigest da = smoke::digestFrame(a.view());
  // Padding bytes beyond the row do not count.
  a.bytes[3 * 16 + 5] = 0xAB;
  EXPECT_EQ(smoke::digestFrame(a.view()).hash, da.hash);
  a.bytes[0] ^= 1;
  EXPECT_NE(smoke::digestFrame(a.view()).hash, da.hash);
  // Mean of r + g + b: reds 0, .001, .002 and greens 0, .001.
  EXPECT_NEAR(da.meanLum, (2 * 0.003 + 3 * 0.001) / 18.0, 1e-9);
}

}  // namespace

namespace {

// Edge values of every kind: NaN, infinities, negatives, above 1, and values whose scaled form
// sits just below and above a rounding step.
std::vector<float> edgeValues() {
  std::vector<float> v = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          INFINITY, -INFINITY, -0.0f, 0.0f, -1.0f, 2.0f, 1.0f, 0.5f,
                          std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), 1e-30f, 65504.0f};
  for (int k = 0; k <= 255; ++k) {
    const float step = (k + 0.5f) / 255.0f;
    v.push_back(std::nextafter(step, 0.0f));
    v.push_back(step);
  }
  for (int k = 0; k < 200; ++k) v.push_back(float(k * 977 % 32771) / 32768.0f);
  while (v.size() % 4 != 3) v.push_back(0.25f);  // leaves a tail of pixels after the blocks
  return v;
}

template <class Src, class Dst>
void expectRowEqualsPerPixel(const std::vector<Src>& src) {
  const int n = int(src.size());
  const CastKind kind = std::is_same_v<Dst, kq::ae::Pix8>    ? CastKind::Bits8
                        : std::is_same_v<Dst, kq::ae::Pix16> ? CastKind::Bits16
                                                             : CastKind::Float32;
  const bool floatSource = std::is_same_v<Src, kq::dv::Pix32>;
  std::vector<Dst> row(n), single(n);
  smoke::castRowToAe(kind, floatSource, src.data(), n * sizeof(Src), row.data(), n * sizeof(Dst), n);
  for (int x = 0; x < n; ++x) smoke::PixelCaster<Src, Dst>::convert(nullptr, x, 0, &src[x], &single[x]);
  for (int x = 0; x < n; ++x)
    ASSERT_EQ(std::memcmp(&row[x], &single[x], sizeof(Dst)), 0) << "pixel " << x << " of " << n;
  // A destination row that does not start on a 16-byte boundary takes the other store path.
  std::vector<unsigned char> raw(n * sizeof(Dst) + 32);
  unsigned char* shifted = raw.data() + (16 - reinterpret_cast<uintptr_t>(raw.data()) % 16) + 4;
  smoke::castRowToAe(kind, floatSource, src.data(), n * sizeof(Src), shifted, n * sizeof(Dst), n);
  EXPECT_EQ(std::memcmp(shifted, single.data(), n * sizeof(Dst)), 0) << "unaligned destination";
}

TEST(PixelConvert, VectorRowsMatchThePerPixelConversion) {
  const std::vector<float> v = edgeValues();
  std::vector<kq::dv::Pix32> floats;
  std::vector<kq::dv::PixHalf> halves;
  for (size_t i = 0; i < v.size(); ++i) {
    // Rotate the values through the channels so each one is tried as red, green, blue and alpha.
    floats.push_back({v[i], v[(i + 1) % v.size()], v[(i + 2) % v.size()], v[(i + 3) % v.size()]});
    halves.push_back({uint16_t(i * 4 * 131), uint16_t((i * 4 + 1) * 131), uint16_t((i * 4 + 2) * 131),
                      uint16_t((i * 4 + 3) * 131)});  // spread over all half bit patterns
  }
  expectRowEqualsPerPixel<kq::dv::Pix32, kq::ae::Pix8>(floats);
  expectRowEqualsPerPixel<kq::dv::Pix32, kq::ae::Pix16>(floats);
  expectRowEqualsPerPixel<kq::dv::Pix32, kq::ae::Pix32>(floats);
  expectRowEqualsPerPixel<kq::dv::PixHalf, kq::ae::Pix8>(halves);
  expectRowEqualsPerPixel<kq::dv::PixHalf, kq::ae::Pix16>(halves);
  expectRowEqualsPerPixel<kq::dv::PixHalf, kq::ae::Pix32>(halves);
}

}  // namespace

namespace {

// A premultiplied read-back (the solver's own ray march) reaches the world as straight colour,
// rounded once, at every depth and through the scaled path too; where coverage is 0 or NaN the
// colour is 0, and a vanishing coverage cannot blow it up.
TEST(PixelConvert, PremultipliedImageReachesTheWorldStraight) {
  struct Case {
    const char* rule;
    kq::dv::Pix32 texel;
    float r, g, b;  // the straight colour expected
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"half covered: colour over alpha", {0.4f, 0.2f, 0.05f, 0.5f}, 0.8f, 0.4f, 0.1f},
      {"opaque: unchanged", {0.3f, 0.6f, 0.9f, 1.0f}, 0.3f, 0.6f, 0.9f},
      {"uncovered: colour 0", {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0.0f},
      {"no coverage but colour: 0, not infinity", {0.2f, 0.1f, 0.3f, 0.0f}, 0.0f, 0.0f, 0.0f},
      {"NaN coverage: colour 0", {0.2f, 0.1f, 0.3f, nan}, 0.0f, 0.0f, 0.0f},
      {"tiny coverage divides by at most 1e4", {1e-7f, 0.0f, 0.0f, 1e-9f}, 1e-3f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    for (const int width : {1, 2}) {  // 2: the output is twice the texture's width (scaled path)
      SCOPED_TRACE(std::string(c.rule) + (width == 2 ? ", scaled" : ""));
      std::vector<unsigned char> bytes(256);
      std::memcpy(bytes.data(), &c.texel, 16);
      smoke::TexelImage image{bytes.data(), 256, 1, 1, true};
      image.premultiplied = true;
      auto world = [&](auto& pixels, int bytesPerPixel) {
        PF_EffectWorld w{};
        w.data = pixels.data();
        w.width = width;
        w.height = 1;
        w.rowbytes = width * bytesPerPixel;
        return w;
      };
      std::vector<PF_Pixel> p8(static_cast<size_t>(width));
      std::vector<PF_Pixel16> p16(static_cast<size_t>(width));
      std::vector<PF_PixelFloat> p32(static_cast<size_t>(width));
      PF_EffectWorld w8 = world(p8, 4), w16 = world(p16, 8), w32 = world(p32, 16);
      smoke::convertIntoWorld(CastKind::Bits8, image, w8);
      smoke::convertIntoWorld(CastKind::Bits16, image, w16);
      smoke::convertIntoWorld(CastKind::Float32, image, w32);
      const auto to8 = [](float v) { return uint8_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
      const auto to16 = [](float v) { return uint16_t(std::clamp(v, 0.f, 1.f) * 32768.f + 0.5f); };
      const float a = std::isnan(c.texel.a) ? 0.f : c.texel.a;
      for (int x = 0; x < width; ++x) {
        EXPECT_EQ(p8[x].red, to8(c.r));
        EXPECT_EQ(p8[x].green, to8(c.g));
        EXPECT_EQ(p8[x].blue, to8(c.b));
        EXPECT_EQ(p8[x].alpha, to8(a));
        EXPECT_EQ(p16[x].red, to16(c.r));
        EXPECT_EQ(p16[x].blue, to16(c.b));
        EXPECT_NEAR(p32[x].red, c.r, 1e-6f * std::max(1.f, c.r));
        EXPECT_NEAR(p32[x].green, c.g, 1e-6f);
        EXPECT_NEAR(p32[x].blue, c.b, 1e-6f);
      }
    }
  }
}

// A straight read-back (the custom pass) is not divided a second time.
TEST(PixelConvert, StraightImageIsNotDividedByItsAlpha) {
  const kq::dv::Pix32 texel{0.4f, 0.2f, 0.1f, 0.5f};
  std::vector<unsigned char> bytes(256);
  std::memcpy(bytes.data(), &texel, 16);
  PF_Pixel out{};
  PF_EffectWorld w{};
  w.data = &out;
  w.width = w.height = 1;
  w.rowbytes = 4;
  smoke::convertIntoWorld(CastKind::Bits8, {bytes.data(), 256, 1, 1, true}, w);
  EXPECT_EQ(out.red, 102);  // 0.4 x 255 + 0.5
  EXPECT_EQ(out.alpha, 128);
}

// Fire glow in thin smoke: straight colour above full scale at a coverage below 1. An 8- or 16-bit
// world holds it as light: over black (colour times alpha) it gives the light the texel carries,
// up to full scale, and while that light fits its hue stays (red above green above blue, as in a
// flame), never the yellow that clipping each channel makes of a bright orange. Only light beyond
// full coverage still clips. Float worlds keep the texel as it is.
TEST(PixelConvert, LightBeyondCoverageKeepsItsLightAndHueInIntegerWorlds) {
  struct Case {
    const char* rule;
    kq::dv::Pix32 texel;  // straight
    bool premultiplied;
    bool fits;  // the light is within full scale
  };
  const Case cases[] = {
      {"a flame's thin edge", {57.2f, 28.0f, 6.5f, 0.0128f}, false, true},
      {"bright orange half covered", {1.8f, 0.9f, 0.3f, 0.5f}, false, true},
      {"just above full scale", {1.01f, 0.5f, 0.1f, 0.9f}, false, true},
      {"a premultiplied read-back", {0.9f, 0.45f, 0.15f, 0.5f}, true, true},
      {"more light than full coverage holds: opaque, clipped", {4.0f, 2.0f, 0.5f, 0.6f}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    std::vector<unsigned char> bytes(256);
    std::memcpy(bytes.data(), &c.texel, 16);
    smoke::TexelImage image{bytes.data(), 256, 1, 1, true};
    image.premultiplied = c.premultiplied;
    const float a = c.texel.a;
    const float k = c.premultiplied ? 1.0f : a;  // texel colour to light
    const float light[3] = {std::min(c.texel.r * k, 1.0f), std::min(c.texel.g * k, 1.0f), std::min(c.texel.b * k, 1.0f)};
    PF_Pixel p8{};
    PF_Pixel16 p16{};
    PF_PixelFloat p32{};
    PF_EffectWorld w{};
    w.width = w.height = 1;
    w.data = &p8;
    w.rowbytes = 4;
    smoke::convertIntoWorld(CastKind::Bits8, image, w);
    w.data = &p16;
    w.rowbytes = 8;
    smoke::convertIntoWorld(CastKind::Bits16, image, w);
    w.data = &p32;
    w.rowbytes = 16;
    smoke::convertIntoWorld(CastKind::Float32, image, w);
    const float over8[3] = {p8.red * p8.alpha / 65025.0f, p8.green * p8.alpha / 65025.0f, p8.blue * p8.alpha / 65025.0f};
    const float over16[3] = {p16.red * float(p16.alpha) / (32768.0f * 32768.0f),
                             p16.green * float(p16.alpha) / (32768.0f * 32768.0f),
                             p16.blue * float(p16.alpha) / (32768.0f * 32768.0f)};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(over8[i], light[i], 2.5f / 255) << "8-bit channel " << i;
      EXPECT_NEAR(over16[i], light[i], 2e-4f) << "16-bit channel " << i;
    }
    if (c.fits) {
      EXPECT_GT(p8.red, p8.green);
      EXPECT_GT(p8.green, p8.blue);
      EXPECT_GT(p16.red, p16.green);
      EXPECT_GT(p16.green, p16.blue);
    } else {
      EXPECT_EQ(p8.alpha, 255);
      EXPECT_EQ(p16.alpha, 32768);
    }
    if (!c.premultiplied) {
      EXPECT_EQ(p32.red, c.texel.r) << "float worlds hold the colour as it is";
      EXPECT_EQ(p32.alpha, a);
    }
  }
}

}  // namespace

namespace {

// The rule of light beyond coverage at its edges, found wherever a texel falls in a row (the
// eight- and four-texel blocks and the last texels alike), from float and half texels, against the
// rule written out here: the largest colour channel (a running maximum from red) above 1 with
// alpha strictly between 0 and 1 raises alpha to min(1, alpha x that channel) and scales the
// colour by the old alpha over the new one; any other texel converts channel by channel.
TEST(PixelConvert, LightBeyondCoverageRuleHoldsAtEveryPlaceInARow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* rule;
    kq::dv::Pix32 texel;
    bool carries;
  };
  const Case cases[] = {
      {"red above full scale, thin", {2.0f, 0.5f, 0.25f, 0.25f}, true},
      {"green alone above full scale", {0.5f, 1.5f, 0.25f, 0.5f}, true},
      {"blue alone above full scale", {0.25f, 0.5f, 3.0f, 0.5f}, true},
      {"exactly full scale", {1.0f, 1.0f, 1.0f, 0.5f}, false},
      {"opaque: clipped", {2.0f, 1.0f, 0.5f, 1.0f}, false},
      {"uncovered", {2.0f, 1.0f, 0.5f, 0.0f}, false},
      {"negative alpha", {2.0f, 1.0f, 0.5f, -0.5f}, false},
      {"NaN alpha", {2.0f, 1.0f, 0.5f, nan}, false},
      {"NaN red hides a bright green", {nan, 2.0f, 0.5f, 0.5f}, false},
      {"NaN green is passed over", {2.0f, nan, 0.5f, 0.5f}, true},
      {"infinite red", {inf, 0.5f, 0.5f, 0.5f}, true},
      {"more light than full coverage holds", {4.0f, 2.0f, 0.5f, 0.625f}, true},
      {"nearly opaque", {1.25f, 0.5f, 0.5f, 0.875f}, true},
  };
  const kq::dv::Pix32 plain{0.75f, 0.5f, 0.25f, 0.5f};
  const auto half = [](float f) -> uint16_t {
    if (std::isnan(f)) return 0x7E00;
    if (std::isinf(f)) return 0x7C00;
    return halfOf(f);
  };
  const auto reference = [](const kq::dv::Pix32& t, bool carries) {
    const float top = std::max({t.r, t.g, t.b});
    EXPECT_EQ(carries, top > 1.0f && t.a > 0.0f && t.a < 1.0f) << "the table's own flag";
    if (!carries) return t;
    const float a = std::min(1.0f, t.a * top);
    const float k = t.a / a;
    return kq::dv::Pix32{t.r * k, t.g * k, t.b * k, a};
  };
  const auto to8 = [](float v) { return uint8_t(std::isnan(v) ? 0.0f : std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
  const auto to16 = [](float v) { return uint16_t(std::isnan(v) ? 0.0f : std::clamp(v, 0.f, 1.f) * 32768.f + 0.5f); };
  constexpr int kWidth = 21;  // two blocks of eight, one of four, one texel on its own
  for (const Case& c : cases) {
    const kq::dv::Pix32 want = reference(c.texel, c.carries);
    const kq::dv::Pix32 other = reference(plain, false);
    const kq::dv::PixHalf halves[2] = {{half(plain.r), half(plain.g), half(plain.b), half(plain.a)},
                                       {half(c.texel.r), half(c.texel.g), half(c.texel.b), half(c.texel.a)}};
    for (const bool floatSource : {true, false}) {
      for (int at = 0; at < kWidth; ++at) {
        SCOPED_TRACE(std::string(c.rule) + (floatSource ? ", float" : ", half") + ", texel " + std::to_string(at));
        std::vector<unsigned char> bytes(kWidth * 16);
        for (int x = 0; x < kWidth; ++x) {
          const kq::dv::Pix32& t = x == at ? c.texel : plain;
          if (floatSource) {
            std::memcpy(bytes.data() + x * 16, &t, 16);
          } else {
            std::memcpy(bytes.data() + x * 8, &halves[x == at], 8);
          }
        }
        const smoke::TexelImage image{bytes.data(), bytes.size(), kWidth, 1, floatSource};
        std::vector<PF_Pixel> p8(kWidth);
        std::vector<PF_Pixel16> p16(kWidth);
        PF_EffectWorld w{};
        w.width = kWidth;
        w.height = 1;
        w.data = p8.data();
        w.rowbytes = kWidth * 4;
        smoke::convertIntoWorld(CastKind::Bits8, image, w);
        w.data = p16.data();
        w.rowbytes = kWidth * 8;
        smoke::convertIntoWorld(CastKind::Bits16, image, w);
        for (int x = 0; x < kWidth; ++x) {
          const kq::dv::Pix32& e = x == at ? want : other;
          ASSERT_EQ(p8[x].alpha, to8(e.a)) << "x " << x;
          ASSERT_EQ(p8[x].red, to8(e.r)) << "x " << x;
          ASSERT_EQ(p8[x].green, to8(e.g)) << "x " << x;
          ASSERT_EQ(p8[x].blue, to8(e.b)) << "x " << x;
          ASSERT_EQ(p16[x].alpha, to16(e.a)) << "x " << x;
          ASSERT_EQ(p16[x].red, to16(e.r)) << "x " << x;
          ASSERT_EQ(p16[x].green, to16(e.g)) << "x " << x;
          ASSERT_EQ(p16[x].blue, to16(e.b)) << "x " << x;
        }
      }
    }
  }
}

}  // namespace
