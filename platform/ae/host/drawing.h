// The host's drawing surface for custom-UI draw events: the drawing suites over cairo with
// FreeType and a fixed font file, every call logged with its arguments, the picture written as
// PNG. One session lives for one draw event.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ae/api/drawbot.h"
#include "platform/ae/api/pf_custom_ui.h"

// cairo's own handle types, so users of this header need not see cairo.
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace aehost {

class SuiteRegistry;
class World;

// The font every string is drawn in, so texts measure the same on every machine.
inline constexpr const char* kDrawingFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr float kDefaultFontSize = 11.f;

class DrawSession {
 public:
  enum class Kind { Draw, Supplier, Surface, Brush, Pen, Font, Path, Image };
  struct Object {
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
    DRAWBOT_ColorRGBA colour{};
    float size = 0;                      // pen width, font size
    std::vector<nlohmann::json> path;    // ["move", x, y], ["line", x, y], ["rect", l, t, w, h], ["close"]
    cairo_surface_t* image = nullptr;    // images
    bool released = false;
  };

  DrawSession(int width, int height);
  ~DrawSession();
  DrawSession(const DrawSession&) = delete;
  DrawSession& operator=(const DrawSession&) = delete;

  // The draw reference handed to the effect for the event's context.
  DRAWBOT_DrawRef drawRef() const { return draw_; }
  Object* find(DRAWBOT_ObjectRef ref, Kind kind);
  DRAWBOT_ObjectRef make(Object object);
  cairo_t* cairo() { return cr_; }
  void log(nlohmann::json call) { calls_.push_back(std::move(call)); }

  const std::vector<nlohmann::json>& calls() const { return calls_; }
  // Objects the effect made and did not release (the draw, supplier and surface are the host's).
  int leakedObjects() const;
  bool writePng(const std::string& path) const;
  // Paints a picture scaled by `zoom` from the origin, beneath what the effect draws.
  void paintPicture(const World& picture, double zoom);
  // Straight RGBA of a pixel, for probes.
  std::vector<uint8_t> pixel(int x, int y) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::map<DRAWBOT_ObjectRef, std::unique_ptr<Object>> objects_;
  DRAWBOT_DrawRef draw_ = nullptr;
  std::vector<nlohmann::json> calls_;
};

// The session of the draw event being sent, if any (the suites find it through the context).
DrawSession* drawSessionOf(PF_ContextH context);

void addDrawingSuites(SuiteRegistry& suites);

}  // namespace aehost
