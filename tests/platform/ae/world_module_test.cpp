// Worlds of each depth, and effect modules loaded from shared libraries.
#include <gtest/gtest.h>

#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/effect_module.h"
#include "platform/ae/host/host.h"
#include "platform/ae/host/world.h"

namespace {

// Checks how worlds store pixels at three depths, which sizes, formats and coordinates they
// refuse, and how an effect module is loaded from a shared library and set up. Each DepthCase
// feeds one run of the parameterized test, which writes a pixel through set and then looks at it
// twice: through get, with the case's step as tolerance, and as raw bytes in memory. The module
// tests load by path, and the working case adds the module to a host and runs setup before it
// looks at the parameters.
struct DepthCase {
  PF_PixelFormat format;
  int bytesPerPixel;
  float step;  // smallest representable change of a channel
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// DepthCase.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << PF_BytesPerPixel(c.format) << " bytes per pixel"; }

class WorldDepths : public ::testing::TestWithParam<DepthCase> {};

TEST_P(WorldDepths, PixelsRoundTripInTheirLayout) {
  const DepthCase c = GetParam();
  aehost::World w(3, 2, c.format);
  EXPECT_EQ(w.view().pixel_format, c.format);
  // Rows may be padded, so this is only a lower bound: three pixels of 4 bytes need 12, and the
  // multiple of 16 checked next makes that at least 16.
  EXPECT_GE(w.view().rowbytes, 3 * c.bytesPerPixel);
  EXPECT_EQ(w.view().rowbytes % 16, 0);
  EXPECT_FLOAT_EQ(w.get(2, 1).alpha, 0) << "new worlds are transparent black";
  w.set(2, 1, {1.0f, 0.5f, 0.25f, 0.0f});
  const PF_PixelFloat p = w.get(2, 1);
  // With 8 bits 0.5 becomes 127.5, is stored as 128 and reads back as about 0.502, which is within
  // 1/255. The float format has a step of 0 and must return the exact value.
  EXPECT_NEAR(p.red, 0.5f, c.step);
  EXPECT_NEAR(p.green, 0.25f, c.step);
  EXPECT_FLOAT_EQ(p.alpha, 1.0f);
  // Channels are alpha, red, green, blue in memory.
  const auto* row = static_cast<const uint8_t*>(w.view().data) + w.view().rowbytes;
  // The row pointer is already one row down, so this is the pixel at x = 2, y = 1 that was set
  // above.
  const uint8_t* px = row + 2 * c.bytesPerPixel;
  if (c.format == PF_PixelFormat_ARGB32) {
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 128);
  } else if (c.format == PF_PixelFormat_ARGB64) {
    // Full scale in this format is 32768 and not 65535, in line with the step of 1/32768.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(px)[0], 32768);
  } else {
    EXPECT_EQ(reinterpret_cast<const float*>(px)[1], 0.5f);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, WorldDepths,
                         ::testing::Values(DepthCase{PF_PixelFormat_ARGB32, 4, 1.0f / 255},
                                           DepthCase{PF_PixelFormat_ARGB64, 8, 1.0f / 32768},
                                           DepthCase{PF_PixelFormat_ARGB128, 16, 0}));

TEST(World, RefusesUnknownFormatsAndEmptySizes) {
  EXPECT_THROW(aehost::World(4, 4, PF_FourCC('y', 'u', 'v', '2')), std::invalid_argument);
  EXPECT_THROW(aehost::World(0, 4, PF_PixelFormat_ARGB32), std::invalid_argument);
  aehost::World w(2, 2, PF_PixelFormat_ARGB32);
  // Coordinates count from 0, so x = 2 is the first one outside a world of width 2.
  EXPECT_THROW(w.get(2, 0), std::out_of_range);
}

TEST(EffectModule, LoadsRegistersAndDrivesASharedLibrary) {
  aehost::EffectModule m = aehost::loadEffectModule(VELMORAN_TEST_EFFECT_MODULE);
  EXPECT_EQ(m.name, "Test Effect");
  EXPECT_EQ(m.matchName, "TestEffectMatch");
  aehost::Host host;
  aehost::EffectInstance& fx = host.addEffect(m);
  ASSERT_EQ(fx.setup(), PF_Err_NONE) << fx.lastError();
  ASSERT_EQ(fx.params().size(), 2);
  EXPECT_EQ(fx.params().at(1).name, "Gain");
  EXPECT_FLOAT_EQ(fx.params().at(1).def.u.fs_d.dephault, 2.5f);
}

TEST(EffectModule, MissingLibraryIsAClearError) {
  try {
    aehost::loadEffectModule("/nonexistent/effect.so");
    // Reached only if nothing was thrown. An exception of a type not derived from
    // std::runtime_error passes the handler and fails the test as well.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/effect.so"), std::string::npos);
  }
}

}  // namespace
