// The banner's version comparison, text cut to its room with an ellipsis, the check that the
// download address is a web address, and the Update button's click.
#include "src/ae/ui/update_banner.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/mac/opener.h"
#include "src/ae/ui/draw_utils.h"

namespace brennacott::ae {
namespace detail {
namespace {

// One component from `pos` on: digits into 64 bits (saturating), then past the next '.'.
uint64_t component(const std::string& s, size_t& pos) {
  uint64_t v = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    const uint64_t d = uint64_t(s[pos] - '0');
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
    ++pos;
  }
  const size_t dot = s.find('.', pos);
  pos = dot == std::string::npos ? s.size() : dot + 1;
  return v;
}

// Widths are not measured by the drawing suites, so they are bounded from above per character
// at the font's size: narrow punctuation, then digits and lower-case letters, then the rest.
float widthBound(unsigned char c, float size) {
  if (c == '.' || c == ',' || c == ':' || c == ';' || c == '-' || c == '\'' || c == ' ' || c == '!' || c == '|')
    return 0.4f * size;
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z' && c != 'm' && c != 'w')) return 0.7f * size;
  return size;
}

// Bytes of the UTF-8 character that starts with `lead`.
size_t charBytes(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

}  // namespace

std::string ellipsised(const std::string& text, float room, float size) {
  static const std::string kEllipsis = "\u2026";
  float width = 0;
  size_t fits = 0;  // bytes that still leave room for the ellipsis
  for (size_t at = 0; at < text.size();) {
    const size_t n = std::min(charBytes(static_cast<unsigned char>(text[at])), text.size() - at);
    width += widthBound(static_cast<unsigned char>(text[at]), size);
    if (width + size <= room) fits = at + n;
    at += n;
  }
  return width <= room ? text : text.substr(0, fits) + kEllipsis;
}

bool semver_greater(const std::string& a, const std::string& b) {
  size_t pa = 0, pb = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t ca = component(a, pa), cb = component(b, pb);
    if (ca != cb) return ca > cb;
  }
  return false;
}

void draw_text(DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface,
               DRAWBOT_PointF32 origin, const std::string& text, const DRAWBOT_ColorRGBA& colour, float size) {
  velmoran::ui::drawString(suites, supplier, surface, text, origin, colour, size, kDRAWBOT_TextAlignment_Left);
}

bool safe_web_address(const std::string& url) {
  static const std::string kScheme = "https://";
  if (url.compare(0, kScheme.size(), kScheme) != 0 || url.size() == kScheme.size()) return false;
  const char host0 = url[kScheme.size()];
  if (host0 == '/' || host0 == '?' || host0 == '#' || host0 == '@') return false;
  for (unsigned char c : url)
    if (c < 0x21 || c == 0x7F) return false;  // control characters and blanks
  return true;
}

}  // namespace detail

namespace {
// "Update available:  v" measures about 10 em; the bound leaves a margin for other fonts.
constexpr float kPrefixWidthEm = 10.5f;
}  // namespace

UpdateInfo updateInfo() {
  const char* v = std::getenv("VELMORAN_UPDATE_VERSION");
  const char* u = std::getenv("VELMORAN_UPDATE_URL");
  return {v ? v : "", u ? u : ""};
}

BannerResult draw_update_banner(DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface,
                                const DRAWBOT_RectF32& area, const char* currentVersion, const char* latestVersion,
                                const char* downloadUrl) {
  const std::string current = currentVersion ? currentVersion : "";
  const std::string latest = latestVersion ? latestVersion : "";
  const std::string url = downloadUrl ? downloadUrl : "";
  BannerResult result;
  if (latest.empty() || !detail::semver_greater(latest, current)) return result;
  const float s = area.top + area.height - 16;
  velmoran::ui::Path path(suites, supplier, surface);
  {
    velmoran::ui::ColoredBrush strip(suites, supplier, {0.18f, 0.12f, 0.0f, 0.82f});
    if (!strip.error()) path.DrawBox(strip, {area.left, s, area.width, 16});
  }
  const DRAWBOT_RectF32 button{area.left + area.width - 48 - 4, s + 2, 48, 12};
  // The version ends, ellipsised, 4 pixels before the button (or the strip's end): a long one
  // would run under the button.
  const float textEnd = url.empty() ? area.left + area.width - 5 : button.left - 4;
  const float versionRoom = textEnd - (area.left + 5) - kPrefixWidthEm * 10;
  detail::draw_text(suites, supplier, surface, {area.left + 5, s + 11.5f},
                    "Update available:  v" + detail::ellipsised(latest, versionRoom, 10), {1.0f, 0.75f, 0.1f, 1.0f},
                    10);
  if (!url.empty()) {
    velmoran::ui::ColoredBrush green(suites, supplier, {0.17f, 0.70f, 0.46f, 1.0f});
    if (!green.error()) path.DrawBox(green, button);
    detail::draw_text(suites, supplier, surface, {button.left + 6, button.top + 9}, "Update", {1, 1, 1, 1}, 10);
    result.button = button;
  }
  result.shown = true;
  return result;
}

bool handle_update_banner_click(const DRAWBOT_RectF32& button, const PF_Point& point, const char* downloadUrl) {
  const std::string url = downloadUrl ? downloadUrl : "";
  if (url.empty() || !(button.width > 0)) return false;
  const float h = float(point.h), v = float(point.v);
  if (h < button.left || h > button.left + button.width || v < button.top || v > button.top + button.height)
    return false;
  // Handed over only as one argument and only as a plain https address; anything else is not
  // opened, and then the click did not open anything either.
  if (!detail::safe_web_address(url)) return false;
  return macsvc::openWithSystem(url);
}

}  // namespace brennacott::ae
