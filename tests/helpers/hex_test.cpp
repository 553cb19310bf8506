// The two hexadecimal forms of the log lines: the short one, and the padded one that lines keys up.
#include <gtest/gtest.h>

#include <cstdint>

#include "src/helpers/hex.h"

namespace {

struct HexCase {
  uint64_t value;
  const char* shortForm;
  const char* paddedForm;
};

const HexCase kHexCases[] = {
    {0u, "0", "0x0000000000000000"},                                  // zero keeps one digit
    {0xau, "a", "0x000000000000000a"},                                // lower-case digits
    {0x10u, "10", "0x0000000000000010"},                              // zeros inside are kept
    {0xdeadbeefu, "deadbeef", "0x00000000deadbeef"},                  // a 32-bit hash
    {0x8000000000000000u, "8000000000000000", "0x8000000000000000"},  // the top bit
    {UINT64_MAX, "ffffffffffffffff", "0xffffffffffffffff"},           // all sixteen digits fit
};

TEST(Hex, ShortAndPaddedForms) {
  for (const HexCase& c : kHexCases) {
    EXPECT_EQ(velmoran::hex(c.value), c.shortForm) << c.shortForm;
    EXPECT_EQ(velmoran::hexPadded(c.value), c.paddedForm) << c.shortForm;
  }
}

}  // namespace
