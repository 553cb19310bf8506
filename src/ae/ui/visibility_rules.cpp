// The visibility rules as pure functions of the slot's shape and modes, so tests need no host.
#include "src/ae/ui/visibility.h"

namespace smoke {

namespace {
bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }
}  // namespace

// The first matching line decides. T counts from zero, so 4 is the picked layer shape; unmatched
// fields stay visible, and the caller then narrows 21 to 24 by solver version.
bool emitterFieldVisible(int f, int T, bool model, bool geo, bool particles) {
  if (f == 3 || f == 4 || in(f, 39, 44) || f == 46 || f == 47 || f == 49 || f == 50) return T == 4;
  if (f == 5) return !(T == 4 && (geo || model));
  if (f == 6) return T == 0 || T == 2 || T == 3;
  if (f == 7) return T == 1;
  if (f == 8) return T == 2;
  if (f == 9) return T == 3;
  if (f == 10) return T < 5;
  if (f == 11 || f == 17 || in(f, 81, 98)) return T < 4;
  if (in(f, 12, 16)) return T < 4 || T == 5;
  if (f == 20) return T < 4 && !particles;
  if (f == 28 || f == 38) return T == 4 && !geo;
  // For a picked layer, geo outranks model: it hides 28 to 38 and shows 48. Otherwise model
  // chooses between 29 with 34 to 37 and 30 to 33.
  if (f == 29 || in(f, 34, 37)) return T == 4 && !geo && model;
  if (in(f, 30, 33)) return T == 4 && !geo && !model;
  if (f == 45) return false;
  if (f == 48) return T == 4 && geo;
  if (f == 51) return T != 4;
  if (in(f, 52, 70)) return T != 4 && particles;
  if (in(f, 71, 80)) return T == 5;
  return true;
}

// Must be asked first: forceFieldVisible also gives false for 1 and 20, which would hide the type
// popup itself.
bool forceFieldRuled(int g) { return in(g, 2, 19); }

bool forceFieldVisible(int g, int t, bool regionOn) {
  enum { None = 1, Turbulence, Pressure, Attract, Tornado, Directional, Drag, Shred };
  if (g == 2 || g == 4 || in(g, 13, 16) || g == 19) return t != None;
  if (g == 3) return t == Tornado || t == Directional;
  if (g == 5) return t == Tornado;
  if (g == 6) return t == Pressure || t == Attract || t == Tornado;
  if (g == 7 || g == 8 || g == 9 || g == 12) return t == Turbulence || t == Pressure || t == Shred;
  if (g == 10 || g == 11) return t == Pressure;
  // The switch, field 16, depends on the type alone, so it stays reachable while the region is
  // off.
  if (g == 17 || g == 18) return t != None && regionOn;
  return false;
}

bool globalParamHidden(int i, int v, int compositing, bool* ruled) {
  *ruled = true;
  if (i == 501 || i == 502 || i == 503 || i == 768 || i == 773) return true;
  if (i == 769) return compositing != 3;
  // Version limits stack: 4 hides this group and the next but keeps 411 to 417, while 0 hides none
  // of the three.
  if (in(i, 429, 440)) return v > 2;
  if (in(i, 418, 428) || in(i, 441, 447) || in(i, 461, 469) || in(i, 512, 522)) return v > 3;
  if (in(i, 411, 417) || in(i, 448, 460) || i == 470) return v > 4;
  *ruled = false;
  return false;
}

}  // namespace smoke
