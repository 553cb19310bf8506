// The panel's number rules (byte texts, gauge tiers, bar colours), the banner's version order,
// button hits and address check, and the UTF-16 conversion of drawn texts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/mac/opener.h"
#include "src/ae/ui/draw_utils.h"
#include "src/ae/ui/status_panel.h"
#include "src/ae/ui/update_banner.h"
#include "src/backend/cache/sim_state_cache.h"

namespace {

// Checks the panel's and the banner's pure rules by feeding fixed inputs to the functions under
// test and comparing with tables of expected results; nothing here starts the host. The tables sit
// on the boundaries, with the last value of one class next to the first value of the next. Colours
// are compared through sameColour and converted texts through utf16. The click test swaps the
// process-wide opener for a recorder and has to put it back before it ends.
constexpr unsigned long long kGiB = 1ull << 30;

// Channels are compared within 1e-6 instead of exactly, so colours that went through interpolation
// still match their float constants.
bool sameColour(const DRAWBOT_ColorRGBA& a, const DRAWBOT_ColorRGBA& b) {
  auto near = [](float x, float y) { return std::abs(x - y) < 1e-6f; };
  return near(a.red, b.red) && near(a.green, b.green) && near(a.blue, b.blue) && near(a.alpha, b.alpha);
}

// The converter hands over an array that the unique_ptr frees with delete[]. Reading stops at the
// first zero unit, so the result must be zero-terminated.
std::vector<uint16_t> utf16(const std::string& s) {
  std::unique_ptr<DRAWBOT_UTF16Char[]> p(velmoran::ui::stringToUTF16Char(s));
  std::vector<uint16_t> out;
  for (size_t i = 0; p[i]; ++i) out.push_back(p[i]);
  return out;
}

const DRAWBOT_ColorRGBA kGreenText{0.17f, 0.70f, 0.46f, 1};
const DRAWBOT_ColorRGBA kAmberText{0.88f, 0.64f, 0.44f, 1};
const DRAWBOT_ColorRGBA kRedText{1.00f, 0.15f, 0.10f, 1};

}  // namespace

TEST(PanelRules, FormatBytes) {
  struct Case {
    unsigned long long bytes;
    const char* text;
  };
  // Bytes, KB and MB show whole numbers, GB one decimal. 1536 * 1024 bytes are 1.5 MB and round up
  // to "2 MB", while 1023 bytes stay below the first unit step.
  for (const Case& c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1 KB"}, Case{1536 * 1024, "2 MB"},
                        Case{kGiB, "1.0 GB"}, Case{5 * kGiB / 2, "2.5 GB"}})
    EXPECT_EQ(smoke::formatBytes(c.bytes), c.text) << c.bytes;
}

TEST(PanelRules, TiersOfTheTwoMemories) {
  const unsigned long long budget = kq::SimStateCache::snapBudgetBytes();
  // Three quarters of the budget. Multiplying before shifting loses less to truncation: a budget
  // of 10 gives 30 >> 2 = 7, whereas shifting first would give 6.
  const unsigned long long amberAt = (budget * 3) >> 2;
  struct Case {
    unsigned long long bytes;
    smoke::MemKind kind;
    DRAWBOT_ColorRGBA text;
  };
  // Each limit still belongs to the lower tier, and one byte more moves up. The RAM limits follow
  // the snapshot budget; the VRAM limits are fixed at 1 and 2 GiB.
  const std::vector<Case> cases = {
      {amberAt, smoke::MemKind::Ram, kGreenText},     {amberAt + 1, smoke::MemKind::Ram, kAmberText},
      {budget, smoke::MemKind::Ram, kAmberText},      {budget + 1, smoke::MemKind::Ram, kRedText},
      {kGiB, smoke::MemKind::Vram, kGreenText},       {kGiB + 1, smoke::MemKind::Vram, kAmberText},
      {2 * kGiB, smoke::MemKind::Vram, kAmberText},   {2 * kGiB + 1, smoke::MemKind::Vram, kRedText},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(sameColour(smoke::tierFor(c.bytes, c.kind).text, c.text)) << c.bytes;
}

TEST(PanelRules, BarColourRunsGreenToAmberToRed) {
  EXPECT_TRUE(sameColour(smoke::interpolatedBarFill(0, smoke::MemKind::Vram), kGreenText));
  EXPECT_TRUE(sameColour(smoke::interpolatedBarFill(kGiB, smoke::MemKind::Vram), kAmberText));
  EXPECT_TRUE(sameColour(smoke::interpolatedBarFill(2 * kGiB, smoke::MemKind::Vram), kRedText));
  EXPECT_TRUE(sameColour(smoke::interpolatedBarFill(64 * kGiB, smoke::MemKind::Vram), kRedText)) << "full from 2 GiB on";
  // The second argument is the fill at which the bar is fully amber. 0.375 / 0.75 = 0.5, so red is
  // expected at (0.17 + 0.88) / 2 = 0.525.
  const DRAWBOT_ColorRGBA half = smoke::barFill(0.375, 0.75);  // halfway to amber
  EXPECT_NEAR(half.red, (kGreenText.red + kAmberText.red) / 2, 1e-6);
  EXPECT_NEAR(half.blue, (kGreenText.blue + kAmberText.blue) / 2, 1e-6);
  EXPECT_TRUE(sameColour(smoke::barFill(1.0, 1.0), kAmberText)) << "an amber point at the end never reaches red";
}

TEST(UpdateBanner, VersionOrder) {
  struct Case {
    const char* latest;
    bool newer;
  };
  // Absent parts count as zero, so "0.6" beats "0.5.1" and "0.5" does not. The fourth part still
  // decides, but a fifth is ignored: "0.5.1.0.9" is not newer.
  for (const Case& c : {Case{"0.5.1", false}, Case{"0.5.2", true}, Case{"0.6", true}, Case{"1.0.0", true},
                        Case{"0.5.1.1", true}, Case{"0.5.1.0.9", false}, Case{"0.5", false}, Case{"", false},
                        Case{"99999999999999999999999.0", true}})
    EXPECT_EQ(brennacott::ae::detail::semver_greater(c.latest, "0.5.1"), c.newer) << c.latest;
  // The digits around the letter must not be joined: "1b1" read as 11 would make this version
  // newer.
  EXPECT_FALSE(brennacott::ae::detail::semver_greater("0.5.1b1", "0.5.1"));
  EXPECT_FALSE(brennacott::ae::detail::semver_greater("99999999999999999999999", "99999999999999999999998"))
      << "digits saturate instead of wrapping";
}

TEST(UpdateBanner, ClicksHitTheButtonEdgesAndOnlySafeAddressesOpen) {
  std::vector<std::string> opened;
  // The recorder reports success without opening anything, so a hit returns true and leaves its
  // address in the list.
  macsvc::setOpenerForTest([&](const std::string& a) {
    opened.push_back(a);
    return true;
  });
  const DRAWBOT_RectF32 button{264, 66, 48, 12};
  const char* url = "https://example.invalid/velmoran";
  struct Case {
    PF_Point at;
    bool hit;
  };
  // The rectangle is left, top, width, height, so it ends at 264 + 48 = 312 and 66 + 12 = 78. Both
  // end coordinates still hit; one further misses.
  for (const Case& c : {Case{{264, 66}, true}, Case{{312, 78}, true}, Case{{313, 70}, false}, Case{{300, 79}, false},
                        Case{{263, 70}, false}})
    EXPECT_EQ(brennacott::ae::handle_update_banner_click(button, c.at, url), c.hit) << c.at.h << "," << c.at.v;
  EXPECT_EQ(opened.size(), 2u);
  opened.clear();
  // The point (270, 70) lies inside the button, so each refusal here comes from the address:
  // another scheme, a control character, a missing host or leading blanks.
  for (const char* bad : {"file:///etc/passwd", "http://example.invalid/", "https://exa\nmple.invalid/",
                          "https://", "javascript:alert(1)", "https:///path", "  https://example.invalid"})
    EXPECT_FALSE(brennacott::ae::handle_update_banner_click(button, {270, 70}, bad)) << bad;
  EXPECT_FALSE(brennacott::ae::handle_update_banner_click(button, {270, 70}, ""));
  // With inclusive edges the point (0, 0) would lie on this empty rectangle, so a button without
  // size has to be refused on its own.
  EXPECT_FALSE(brennacott::ae::handle_update_banner_click({0, 0, 0, 0}, {0, 0}, url)) << "no button drawn";
  EXPECT_TRUE(opened.empty());
  // The recorder refers to the local list, so it must be gone before the test returns.
  macsvc::setOpenerForTest(nullptr);
}

TEST(DrawUtils, Utf16Conversion) {
  EXPECT_TRUE(utf16("").empty());
  EXPECT_EQ(utf16("Caching \xC2\xB7 frame"),
            (std::vector<uint16_t>{'C', 'a', 'c', 'h', 'i', 'n', 'g', ' ', 0xB7, ' ', 'f', 'r', 'a', 'm', 'e'}));
  // U+1F600 needs a surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give
  // 0xD83D and lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(utf16("\xF0\x9F\x98\x80"), (std::vector<uint16_t>{0xD83D, 0xDE00}));
  // Damaged texts draw with replacement characters instead of failing the whole panel.
  EXPECT_EQ(utf16("a\xFF" "b"), (std::vector<uint16_t>{'a', 0xFFFD, 'b'}));
  // A lead byte cut off by the end of the text yields one replacement, and reading must not run
  // past the terminator.
  EXPECT_EQ(utf16("\xC3"), (std::vector<uint16_t>{0xFFFD}));
  // Each byte of a forbidden sequence is replaced separately, so two bytes give two units and the
  // three below give three.
  EXPECT_EQ(utf16("\xC0\xAF"), (std::vector<uint16_t>{0xFFFD, 0xFFFD})) << "an overlong slash";
  EXPECT_EQ(utf16("\xED\xA0\x80"), (std::vector<uint16_t>{0xFFFD, 0xFFFD, 0xFFFD})) << "an encoded surrogate";
}
