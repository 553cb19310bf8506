// Drawing the status panel: the gauges read once per draw, the header, the memory bars coloured
// by tier, and byte counts as text.
#include "src/ae/ui/status_panel.h"

#include <algorithm>
#include <cstdio>

#include "platform/ae/api/suite_handler.h"
#include "solver/grid/FlowGridSnapshot.h"
#include "src/ae/app/clock.h"
#include "src/ae/app/global.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/frames/sim_progress.h"
#include "src/ae/render/renderer.h"
#include "src/ae/ui/draw_utils.h"
#include "src/ae/ui/update_banner.h"
#include "src/backend/cache/sim_state_cache.h"

namespace smoke {

// Shared state: a panel draw rewrites it with the button's place, or with an empty rectangle while
// the progress strip covers the banner. It is one rectangle for the process, holding the panel
// drawn last.
DRAWBOT_RectF32 s_updateButtonRect{0, 0, 0, 0};

namespace {

constexpr Tier kGreen{{0.05f, 0.16f, 0.10f, 1}, {0.025f, 0.08f, 0.05f, 1}, {0.17f, 0.70f, 0.46f, 1},
                      {0.17f, 0.70f, 0.46f, 1}};
constexpr Tier kAmber{{0.16f, 0.13f, 0.05f, 1}, {0.08f, 0.065f, 0.025f, 1}, {0.88f, 0.64f, 0.44f, 1},
                      {0.88f, 0.64f, 0.44f, 1}};
constexpr Tier kRed{{0.16f, 0.06f, 0.05f, 1}, {0.08f, 0.03f, 0.025f, 1}, {1.00f, 0.15f, 0.10f, 1},
                    {1.00f, 0.15f, 0.10f, 1}};
constexpr DRAWBOT_ColorRGBA kBackground{0.11f, 0.11f, 0.11f, 1};
constexpr DRAWBOT_ColorRGBA kProgressTrack{0, 0, 0, 0.5f};
constexpr DRAWBOT_ColorRGBA kProgressFill{0.17f, 0.70f, 0.46f, 1};
constexpr DRAWBOT_ColorRGBA kProgressText{1, 1, 1, 0.95f};
constexpr DRAWBOT_ColorRGBA kGrey{0.56f, 0.56f, 0.56f, 1};
constexpr DRAWBOT_ColorRGBA kGpuName{0.43f, 0.81f, 0.59f, 1};
constexpr float kWidth = 316, kHeader = 80;
constexpr unsigned long long kGiB = 1ull << 30;

DRAWBOT_ColorRGBA mix(const DRAWBOT_ColorRGBA& a, const DRAWBOT_ColorRGBA& b, double t) {
  auto l = [t](float x, float y) { return float(x + (y - x) * t); };
  return {l(a.red, b.red), l(a.green, b.green), l(a.blue, b.blue), 1};
}

// Everything one draw shows, read once from the process-wide state.
struct Gauges {
  unsigned long long ramBytes = 0, ramBudget = 0, ramCount = 0;
  unsigned long long pool = 0, staging = 0;
  uint32_t active = 0, maxBlocks = 0;
  std::string adapter;
};

Gauges readGauges() {
  Gauges g;
  kq::SimStateCache::GetInstance();
  g.ramBytes = kq::SimStateCache::liveBytes();
  g.ramCount = kq::SimStateCache::liveCount();
  g.ramBudget = kq::SimStateCache::snapBudgetBytes();
  Global& global = Global::get();
  // A missing renderer, engine or context leaves the zeros in place; maxBlocks at 0 then makes
  // drawGauges show the waiting row.
  if (const Renderer* r = global.renderer.get()) {
    g.staging = r->stagingPoolBytes();
    g.adapter = r->adapterName;
    if (const smoke::FlowEngine* e = r->flowEngine.get()) {
      if (e->context) g.pool = FlowGrid_snapshotBufferPoolBytes(e->context);
      // Two separate loads can straddle an update, so active could exceed maxBlocks; drawGauges
      // caps the ratio at 1.
      g.active = e->lastActiveBlocks.load();
      g.maxBlocks = e->lastMaxBlocks.load();
    }
  }
  return g;
}

// The drawing of one panel: every element records the first error and carries on with fills.
struct Painter {
  DRAWBOT_Suites& suites;
  DRAWBOT_SupplierRef supplier;
  DRAWBOT_SurfaceRef surface;
  PF_Err err = PF_Err_NONE;
  bool textsStopped = false;

  void keep(PF_Err e) {
    if (e && !err) err = e;
  }
  void box(const DRAWBOT_ColorRGBA& c, DRAWBOT_RectF32 r) {
    velmoran::ui::ColoredBrush brush(suites, supplier, c);
    velmoran::ui::Path path(suites, supplier, surface);
    keep(path.DrawBox(brush, r));
  }
  void text(const std::string& s, float x, float y, const DRAWBOT_ColorRGBA& c, float size, DRAWBOT_TextAlignment a) {
    if (textsStopped) return;  // a failed text stops the remaining texts
    const PF_Err e = velmoran::ui::drawString(suites, supplier, surface, s, {x, y}, c, size, a);
    keep(e);
    textsStopped = e != PF_Err_NONE;
  }
  void row(const Tier& t, float x0, float y, const std::string& label, const std::string& left,
           const std::string& right) {
    box(t.rowBackground, {x0, y, kWidth, 22});
    text(label, x0 + 8, y + 15, kGrey, 11, kDRAWBOT_TextAlignment_Left);
    text(left, x0 + 50, y + 15, kGrey, 11, kDRAWBOT_TextAlignment_Left);
    text(right, x0 + 308, y + 15, t.text, 11, kDRAWBOT_TextAlignment_Right);
  }
  // f is not capped here, so callers must pass 0..1 to keep the fill inside the track; at 0 the
  // track stands alone.
  void bar(const DRAWBOT_ColorRGBA& track, const DRAWBOT_ColorRGBA& fill, double f, float x0, float y) {
    box(track, {x0, y, kWidth, 5});
    if (f > 0) box(fill, {x0, y, float(kWidth * f), 5});
  }
};

void drawHeader(Painter& p, AEGP_SuiteHandler& s, float x0, float y0) {
  const velmoran::DrawbotCachedImage& img = Global::get().panelImage;
  if (!img.pixels || img.width < 1 || img.height < 1) {
    p.box(kBackground, {x0, y0, kWidth, kHeader});
    return;
  }
  const PF_HandleSuite2* hs = s.HandleSuite2();
  // The lock has to last until the drawing is done, since the image is built from this memory; the
  // unlock below runs on the failed paths too.
  const void* rgb = hs->host_lock_handle(img.pixels);
  DRAWBOT_ImageRef image = nullptr;
  PF_Err e = rgb ? p.suites.supplier_suiteP->NewImageFromBuffer(p.supplier, img.width, img.height,
                                                                 img.channels * img.width, img.pixelLayout, rgb, &image)
                 : PF_Err_OUT_OF_MEMORY;
  if (!e) {
    const DRAWBOT_PointF32 at{x0, y0};
    e = p.suites.surface_suiteP->DrawImage(p.surface, image, &at, 1.0f);
    p.suites.supplier_suiteP->ReleaseObject(image);
  }
  hs->host_unlock_handle(img.pixels);
  p.keep(e);
  // A failed header picture stops the texts, while the boxes and bars are still drawn.
  if (e) p.textsStopped = true;
}

// The progress strip during a replay, else the update banner; the button rectangle follows.
void drawHeaderStrip(Painter& p, float x0, float y0) {
  velmoran::SimProgressManager& prog = velmoran::SimProgressManager::Get();
  const int pct = prog.percent.load(), cur = prog.currentStep.load(), total = prog.totalSteps.load();
  // Just 1 to 99 counts as running: at 0 and at 100 the banner takes the strip's place. A total of
  // 0 does the same.
  if (pct >= 1 && pct <= 99 && total > 0) {
    p.box(kProgressTrack, {x0, y0 + 64, kWidth, 16});
    const float w = kWidth * float(pct) / 100.f;
    if (w > 0) p.box(kProgressFill, {x0, y0 + 64, w, 16});
    char line[96];
    std::snprintf(line, sizeof line, "Caching \u00b7 frame %d / %d \u00b7 %d%%", cur, total, pct);
    p.text(line, x0 + 158, y0 + 76, kProgressText, 10, kDRAWBOT_TextAlignment_Center);
    // Clears the place left by an earlier draw; otherwise a click could still land on a button
    // that is not shown.
    s_updateButtonRect = {0, 0, 0, 0};
    return;
  }
  const brennacott::ae::UpdateInfo info = brennacott::ae::updateInfo();
  s_updateButtonRect = brennacott::ae::draw_update_banner(p.suites, p.supplier, p.surface, {x0, y0, kWidth, kHeader},
                                                          kPanelVersion, info.latestVersion.c_str(),
                                                          info.downloadUrl.c_str())
                           .button;
}

// Stacks the rows downward from y1: RAM row 0 to 22, its bar to 27, VRAM bar to 32, its row to 54,
// blocks bar to 59, its row to 81, GPU line to 107. The offsets are written out by hand, so
// changing one height means moving everything below it.
void drawGauges(Painter& p, const Gauges& g, float x0, float y1) {
  const Tier ram = tierFor(g.ramBytes, MemKind::Ram);
  // A budget of 0 would divide by zero; the bar then stays empty.
  const double ramFraction = g.ramBudget ? std::min(double(g.ramBytes) / double(g.ramBudget), 1.0) : 0.0;
  char left[64];
  std::snprintf(left, sizeof left, "%llu frames cached", g.ramCount);
  p.row(ram, x0, y1, "RAM", left, formatBytes(g.ramBytes) + " / " + formatBytes(g.ramBudget));
  p.bar(ram.barTrack, interpolatedBarFill(g.ramBytes, MemKind::Ram), ramFraction, x0, y1 + 22);

  const unsigned long long v = g.pool + g.staging;
  const Tier vram = tierFor(v, MemKind::Vram);
  p.bar(vram.barTrack, interpolatedBarFill(v, MemKind::Vram), std::min(double(v) / double(2 * kGiB), 1.0), x0, y1 + 27);
  p.row(vram, x0, y1 + 32, "VRAM", "snap-pool " + formatBytes(g.pool) + " + staging " + formatBytes(g.staging),
        formatBytes(v));

  if (g.maxBlocks != 0) {
    const double r = double(g.active) / double(g.maxBlocks);
    // 80 of 100 blocks is amber, 95 is red. The bar's own colour turns at the same 0.75 but slides
    // on to full red at 1.
    const Tier t = r >= 0.95 ? kRed : r >= 0.75 ? kAmber : kGreen;
    p.bar(t.barTrack, barFill(std::min(r, 1.0), 0.75), std::min(r, 1.0), x0, y1 + 54);
    char pct[48], counts[48];
    std::snprintf(pct, sizeof pct, "%.0f%% of budget", std::min(r, 1.0) * 100);
    std::snprintf(counts, sizeof counts, "%u / %u", g.active, g.maxBlocks);
    p.row(t, x0, y1 + 59, "Blocks", pct, counts);
  } else {
    // Same heights as the live row, so the GPU line does not shift when the first frame arrives.
    p.bar(kGreen.barTrack, barFill(0, 0.75), 0, x0, y1 + 54);
    p.row(kGreen, x0, y1 + 59, "Blocks", "awaiting first frame", "-- / --");
  }

  p.box(kBackground, {x0, y1 + 81, kWidth, 26});
  p.text("GPU", x0 + 8, y1 + 100, kGrey, 11, kDRAWBOT_TextAlignment_Left);
  p.text(g.adapter.empty() ? "(adapter unavailable)" : g.adapter, x0 + 36, y1 + 100, kGpuName, 11,
         kDRAWBOT_TextAlignment_Left);
}

PF_Err drawPanel(PF_InData* in_data, PF_EventExtra* extra) {
  AEGP_SuiteHandler s(in_data->pica_basicP);
  velmoran::ui::OpenedDrawing o;
  if (PF_Err e = velmoran::ui::openDrawing(s, extra, &o)) return e;
  // No surface is not an error: nothing is drawn and the event stays unhandled.
  if (!o.surface) return PF_Err_NONE;

  const Gauges g = readGauges();
  velmoran::SimProgressManager& prog = velmoran::SimProgressManager::Get();
  // A draw during a running refresh leaves the stamp alone, so it does not count as a new panel
  // draw.
  if (!prog.refreshRunning.load()) prog.lastPanelDrawMs = velmoran::monotonicMs();

  const float x0 = float(extra->effect_win.current_frame.left) + 32;
  const float y0 = float(extra->effect_win.current_frame.top);
  Painter p{o.suites, o.supplier, o.surface};
  drawHeader(p, s, x0, y0);
  // The strip is drawn after the header picture because it lies on top of the picture's lower
  // part.
  drawHeaderStrip(p, x0, y0);
  drawGauges(p, g, x0, y0 + kHeader);
  if (!p.err) extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
  return p.err;
}

}  // namespace

// Binary units under the short names, with a decimal for GB alone: 1.5 × 2^30 bytes give "1.5 GB".
// Rounding happens within a unit, so one byte below 1 MiB prints as "1024 KB".
std::string formatBytes(unsigned long long bytes) {
  char buf[48];
  if (bytes >= kGiB)
    std::snprintf(buf, sizeof buf, "%.1f GB", double(bytes) / double(kGiB));
  else if (bytes >= (1ull << 20))
    std::snprintf(buf, sizeof buf, "%.0f MB", double(bytes) / double(1ull << 20));
  else if (bytes >= 1024)
    std::snprintf(buf, sizeof buf, "%.0f KB", double(bytes) / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%llu B", bytes);
  return buf;
}

Tier tierFor(unsigned long long bytes, MemKind kind) {
  if (kind == MemKind::Ram) {
    const unsigned long long budget = kq::SimStateCache::snapBudgetBytes();
    if (bytes > budget) return kRed;
    // Three quarters in whole numbers: a 4 GiB budget turns amber above 3 GiB. The limits
    // themselves belong to the lower tier.
    return bytes > ((budget * 3) >> 2) ? kAmber : kGreen;
  }
  if (bytes > 2 * kGiB) return kRed;
  return bytes > kGiB ? kAmber : kGreen;
}

// Green to amber over 0..g, then amber to red over g..1. With g = 0.75, 0.375 is halfway to amber
// and 0.875 is halfway from amber to red.
DRAWBOT_ColorRGBA barFill(double f, double g) {
  if (g > 0 && f <= g) return mix(kGreen.accent, kAmber.accent, std::clamp(f / g, 0.0, 1.0));
  // A g of 1 or more leaves no second stretch; taking t = 1 avoids dividing by zero.
  const double t = g >= 1 ? 1.0 : std::clamp((f - g) / (1 - g), 0.0, 1.0);
  return mix(kAmber.accent, kRed.accent, t);
}

DRAWBOT_ColorRGBA interpolatedBarFill(unsigned long long bytes, MemKind kind) {
  if (kind == MemKind::Ram) {
    const unsigned long long budget = kq::SimStateCache::snapBudgetBytes();
    if (budget == 0) return kGreen.accent;
    const double f = std::min(double(bytes) / double(budget), 1.0);
    // The turning point is the same three quarters that tierFor uses, so the bar is fully amber
    // where the row turns amber.
    return barFill(f, double((budget * 3) >> 2) / double(budget));
  }
  // 0.5 of 2 GiB is tierFor's 1 GiB amber limit; 1.5 GiB lies halfway from amber to red.
  return barFill(std::min(double(bytes) / double(2 * kGiB), 1.0), 0.5);
}

}  // namespace smoke

PF_Err drawCuiPanel(PF_InData* in_data, PF_OutData*, PF_EventExtra* extra) {
  if (!in_data || !extra || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  // A suite the host lacks surfaces as an exception; the catch turns it into an error code, so it
  // does not travel on into the host.
  try {
    return smoke::drawPanel(in_data, extra);
  } catch (const AEGP_MissingSuiteError& e) {
    return e.err();  // the host could not give the drawing suites
  }
}
