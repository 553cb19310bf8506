// The update banner at the bottom of the status panel's header: a thin amber strip naming a
// newer release and, when its download address is known, an "Update" button.
#pragma once

#include <string>

#include "platform/ae/api/drawbot.h"
#include "platform/ae/api/pf_basic.h"

namespace brennacott::ae {

struct BannerResult {
  DRAWBOT_RectF32 button{0, 0, 0, 0};  // all zero when no button was drawn
  bool shown = false;
};

BannerResult draw_update_banner(DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface,
                                const DRAWBOT_RectF32& area, const char* currentVersion, const char* latestVersion,
                                const char* downloadUrl);

// True only when the click hit the button and the address was handed to the system's opener.
bool handle_update_banner_click(const DRAWBOT_RectF32& button, const PF_Point& point, const char* downloadUrl);

// Where the latest release comes from: a setting, empty by default, read without blocking
// (VELMORAN_UPDATE_VERSION and VELMORAN_UPDATE_URL). Empty texts mean no update is known.
struct UpdateInfo {
  std::string latestVersion;
  std::string downloadUrl;
};
UpdateInfo updateInfo();

namespace detail {

bool semver_greater(const std::string& a, const std::string& b);
void draw_text(DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface,
               DRAWBOT_PointF32 origin, const std::string& text, const DRAWBOT_ColorRGBA& colour, float size);
// The text, or as much of it as fits in `room` pixels at the font size followed by an ellipsis
// (whole characters only), judged by an upper bound of each character's width.
std::string ellipsised(const std::string& text, float room, float size);
// An absolute https address without control characters or blanks.
bool safe_web_address(const std::string& url);

}  // namespace detail
}  // namespace brennacott::ae
