// The gradient parameters' values through the host's arbitrary-data requests: every selector,
// the refusals of another effect's values and of buffers of the wrong size, saved values with a
// stop count no editor makes or stops that are no finite numbers mended, and comparing values
// that cannot be read.
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/ui/gradient_value.h"
#include "tests/ae/ui/gradient_fixture.h"
#include "tests/support/output_capture.h"

namespace {

using namespace gradient_test;
constexpr int kSmoke = 134;  // emitter 2's smoke gradient

// The plug-in's log from here on.
class LogTail {
 public:
  LogTail() : from_(text().size()) {}
  int count(const std::string& line) const {
    const std::string log = text();
    int n = 0;
    for (std::size_t at = log.find(line, from_); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }

 private:
  static std::string text() {
    std::ifstream in(logger::detail::log_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t from_;
};

// How often `line` stands in `text`. Standard error gets every line of the plug-in's log, while
// the log file stays where the process's first line put it.
int occurrences(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// The warning of a saved value whose stops were mended.
std::string mendedLine(int stops) {
  return "[GRADIENT] a saved gradient value held " + std::to_string(stops) +
         " stop(s) with a position or colour outside 0..1 or not a finite number, or out of order; they were "
         "clamped into 0..1 and put in position order";
}

class GradientValues : public VelmoranHost {
 protected:
  PF_ArbitraryH unflatten(int index, const smoke::FireGradientArb& g, PF_Err want = PF_Err_NONE) {
    PF_ArbitraryH h = nullptr;
    const std::vector<uint8_t> b = bytesOf(g);
    EXPECT_EQ(fx->arbUnflatten(index, b.data(), static_cast<uint32_t>(b.size()), &h), want);
    return h;
  }
  PF_ArbCompareResult compare(PF_ArbitraryH a, PF_ArbitraryH b) {
    PF_ArbCompareResult r = -1;
    EXPECT_EQ(fx->arbCompare(kFire, a, b, &r), PF_Err_NONE);
    return r;
  }
  // A request made directly, as a host would for a parameter of another effect.
  PF_Err foreign(PF_ArbParamsExtra x) {
    PF_InData in = fx->inData(0, 100);
    x.refconPV = reinterpret_cast<void*>(smoke::kSmokeGradArbRefcon);
    return smoke::fireGradHandleArbitrary(&in, nullptr, nullptr, nullptr, &x);
  }
};

TEST_F(GradientValues, NewFlattenUnflattenCopyAndDispose) {
  PF_ArbitraryH fire = nullptr, smokeValue = nullptr;
  ASSERT_EQ(fx->arbNew(kFire, &fire), PF_Err_NONE);
  ASSERT_EQ(fx->arbNew(kSmoke, &smokeValue), PF_Err_NONE);
  EXPECT_EQ(host.handles().bytes(fire), bytesOf(smoke::defaultFireGradient()));
  EXPECT_EQ(host.handles().bytes(smokeValue), bytesOf(smoke::defaultSmokeGradient()));
  uint32_t size = 0;
  ASSERT_EQ(fx->arbFlatSize(kFire, fire, &size), PF_Err_NONE);
  EXPECT_EQ(size, 268u);

  const smoke::FireGradientArb edited = make({{0, 1, 0, 0}, {0.4f, 0, 1, 0}, {1, 0, 0, 1}}, 1);
  PF_ArbitraryH h = unflatten(kFire, edited);
  std::vector<uint8_t> flat;
  ASSERT_EQ(fx->arbFlatten(kFire, h, &flat), PF_Err_NONE);
  EXPECT_EQ(flat, bytesOf(edited)) << "selection and filler are saved as they are";
  PF_ArbitraryH copy = nullptr;
  ASSERT_EQ(fx->arbCopy(kFire, h, &copy), PF_Err_NONE);
  EXPECT_EQ(host.handles().bytes(copy), bytesOf(edited));
  const std::size_t live = host.handles().liveCount();
  ASSERT_EQ(fx->arbDispose(kFire, copy), PF_Err_NONE);
  EXPECT_EQ(host.handles().liveCount(), live - 1);

  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_PRINT_SIZE;
  uint32_t printSize = 99;
  x.u.print_size_params = {h, &printSize};
  x.refconPV = reinterpret_cast<void*>(smoke::kFireGradArbRefcon);
  PF_InData in = fx->inData(0, 100);
  EXPECT_EQ(smoke::fireGradHandleArbitrary(&in, nullptr, nullptr, nullptr, &x), PF_Err_NONE);
  EXPECT_EQ(printSize, 0u) << "no text form";
}

TEST_F(GradientValues, AnotherEffectsValuesAreRefused) {
  PF_ArbitraryH h = unflatten(kFire, make(ramp(3)));
  const std::size_t live = host.handles().liveCount();
  PF_ArbitraryH out = nullptr;
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_NEW;
  x.u.new_params.arbPH = &out;
  EXPECT_EQ(foreign(x), PF_Err_INTERNAL_STRUCT_DAMAGED);
  x = {};
  x.which_function = PF_ArbFunc_DISPOSE;
  x.u.dispose_params.arbH = h;
  EXPECT_EQ(foreign(x), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(host.handles().alive(h)) << "another effect's value is not ours to free";
  x = {};
  x.which_function = PF_ArbFunc_COPY;
  x.u.copy_params = {h, &out};
  EXPECT_EQ(foreign(x), PF_Err_INTERNAL_STRUCT_DAMAGED) << "an error, not success with no value";
  x = {};
  x.which_function = PF_ArbFunc_INTERPOLATE;
  x.u.interp_params = {h, h, 0.5, &out};
  EXPECT_EQ(foreign(x), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(host.handles().liveCount(), live);
}

TEST_F(GradientValues, WrongSizesAreRefused) {
  PF_ArbitraryH h = unflatten(kFire, make(ramp(4)));
  std::vector<uint8_t> small(200, 0xEE);
  EXPECT_EQ(fx->arbFlattenInto(kFire, h, small.data(), 200), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(small, std::vector<uint8_t>(200, 0xEE)) << "the buffer is left alone";
  const std::size_t live = host.handles().liveCount();
  PF_ArbitraryH out = nullptr;
  EXPECT_EQ(fx->arbUnflatten(kFire, small.data(), 200, &out), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.handles().liveCount(), live) << "a refused value makes no handle";
}

// One damaged value must not refuse the whole project: a saved stop count outside 2..16 is
// clamped, the rest of the value kept as saved, and a warning says so.
TEST_F(GradientValues, SavedStopCountsOutsideTwoToSixteenAreClampedAndTheRestKept) {
  const struct {
    int32_t count;
    int32_t kept;
  } cases[] = {{-5, 2}, {0, 2}, {1, 2}, {2, 2}, {16, 16}, {17, 16}, {1000, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const LogTail log;
    const smoke::FireGradientArb saved = make(ramp(16), 1, c.count);
    PF_ArbitraryH h = unflatten(kSmoke, saved);
    ASSERT_NE(h, nullptr);
    smoke::FireGradientArb want = saved;
    want.count = c.kept;
    EXPECT_EQ(host.handles().bytes(h), bytesOf(want));
    const bool mended = c.count != c.kept;
    EXPECT_EQ(log.count("[GRADIENT] a saved gradient value held " + std::to_string(c.count) + " stops; it keeps " +
                        std::to_string(c.kept)),
              mended ? 1 : 0);
  }
}

// Stops whose position or colour is NaN or infinite are made finite when a project opens: the
// position into 0..1 (NaN: the previous stop's place), the colour clamped; stops in range stay.
TEST_F(GradientValues, NonFiniteStopsAreMadeFiniteWhenAProjectOpens) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const smoke::FireGradientArb saved =
      make({{0, 0.2f, 0.3f, 0.4f}, {0.4f, 2, 0.5f, 0.5f}, {nan, 0.5f, nan, 0.5f}, {inf, -inf, 0.5f, inf}, {1, 1, 1, 1}});
  const LogTail log;
  PF_ArbitraryH h = unflatten(kFire, saved);
  ASSERT_NE(h, nullptr);
  const smoke::FireGradientArb g = valueOf(host, h);
  EXPECT_EQ(log.count(mendedLine(3)), 1);
  const Stop want[] = {
      {0, 0.2f, 0.3f, 0.4f}, {0.4f, 1, 0.5f, 0.5f}, {0.4f, 0.5f, 0, 0.5f}, {1, 0, 0.5f, 1}, {1, 1, 1, 1}};
  ASSERT_EQ(g.count, 5);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(g.stops[k].x, want[k].x) << k;
    EXPECT_EQ(g.stops[k].r, want[k].r) << k << ": a colour in range stays as saved, 2 becomes 1";
    EXPECT_EQ(g.stops[k].g, want[k].g) << k;
    EXPECT_EQ(g.stops[k].b, want[k].b) << k;
  }
  std::vector<uint8_t> flat;
  ASSERT_EQ(fx->arbFlatten(kFire, h, &flat), PF_Err_NONE);
  EXPECT_EQ(flat, bytesOf(g)) << "saved back finite";
}

// Stops compared field by field, whichever stop type each side holds.
template <class Got, class Want>
void expectStops(const Got* got, const Want* want, int n) {
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].x, want[k].x);
    EXPECT_EQ(got[k].r, want[k].r);
    EXPECT_EQ(got[k].g, want[k].g);
    EXPECT_EQ(got[k].b, want[k].b);
  }
}

// A saved value with finite stops outside 0..1 or out of order is mended as the non-finite
// ones are, so that every marker lies on the control; a value in range and in order (filler
// beyond its count included) stays byte for byte and is not reported.
TEST_F(GradientValues, StopsOutsideTheirRangeOrOrderAreMendedWhenAProjectOpens) {
  smoke::FireGradientArb saved =
      make({{0, 0, 0, 0}, {1e30f, 40, 0.5f, -5}, {-2, 1, 1, 1}, {0.5f, 0.2f, 0.2f, 0.2f}}, 3);
  testsupport::OutputCapture stderrCapture;
  const smoke::FireGradientArb g = valueOf(host, unflatten(kFire, saved));
  EXPECT_EQ(occurrences(stderrCapture.take(), mendedLine(3)), 1);
  const Stop want[] = {{0, 0, 0, 0}, {0, 1, 1, 1}, {0.5f, 0.2f, 0.2f, 0.2f}, {1, 1, 0.5f, 0}};
  expectStops(g.stops, want, 4);
  EXPECT_EQ(g.selected, 2) << "the selected stop is still selected";

  saved = make({{0, 0, 0, 0}, {0.5f, 1, 0, 0}, {0.5f, 0, 1, 0}, {1, 1, 1, 1}}, 2);
  saved.stops[9] = {40, -5, 1e30f, 7};
  testsupport::OutputCapture stderrCapture2;
  EXPECT_EQ(host.handles().bytes(unflatten(kSmoke, saved)), bytesOf(saved));
  EXPECT_EQ(occurrences(stderrCapture2.take(), "[GRADIENT]"), 0);
}

// Whatever the host holds, a non-finite stop never reaches the colour map on the GPU: the
// value read for rendering has finite stops.
TEST_F(GradientValues, TheRenderedColourMapGetsFiniteStopsOnly) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  setBytes(kFire, bytesOf(make({{0, 0, 0, 0}, {nan, inf, nan, -inf}, {1, 1, 1, 1}})));
  setBytes(kSmoke, bytesOf(make({{-inf, nan, 0.5f, 0.5f}, {1, 0.5f, 0.5f, 0.5f}})));
  const smoke::SmokeParams p = read(0);
  ASSERT_EQ(p.fireGradientCount, 3);
  for (int k = 0; k < 3; ++k)
    for (float v : {p.fireGradient[k].r, p.fireGradient[k].g, p.fireGradient[k].b, p.fireGradient[k].x})
      EXPECT_TRUE(std::isfinite(v)) << "fire stop " << k;
  EXPECT_EQ(p.fireGradient[1].x, 0.0f) << "a NaN position takes the previous stop's";
  EXPECT_EQ(p.fireGradient[1].r, 1.0f);
  const smoke::SmokeParams::EmitterSlot& e = p.emitters[1];
  ASSERT_EQ(e.smokeGradientCount, 2);
  EXPECT_EQ(e.smokeGradient[0].x, 0.0f);
  EXPECT_EQ(e.smokeGradient[0].r, 0.0f);
}

// Nor does a stop outside 0..1 or out of order: the colour map gets them as the editor shows them.
TEST_F(GradientValues, TheRenderedColourMapGetsStopsInRangeAndInOrder) {
  setBytes(kFire, bytesOf(make({{0.9f, 5, 0.5f, 0.5f}, {-1, 0, -3, 0}, {0.5f, 0.5f, 0.5f, 40}})));
  const smoke::SmokeParams p = read(0);
  ASSERT_EQ(p.fireGradientCount, 3);
  const smoke::GradientStop want[] = {{0, 0, 0, 0}, {0.5f, 0.5f, 1, 0.5f}, {1, 0.5f, 0.5f, 0.9f}};
  expectStops(p.fireGradient, want, 3);
}

TEST_F(GradientValues, CompareLooksAtStopsInUseOnly) {
  PF_ArbitraryH a = unflatten(kFire, make(ramp(3), -1));
  PF_ArbitraryH selected = unflatten(kFire, make(ramp(3), 2));
  smoke::FireGradientArb filler = make(ramp(3));
  filler.stops[7] = {0.5f, 9, 9, 9};
  filler.version = 7;
  smoke::FireGradientArb recoloured = make(ramp(3));
  recoloured.stops[1].g = 0.51f;
  EXPECT_EQ(compare(a, selected), PF_ArbCompare_EQUAL) << "the selection is not compared";
  EXPECT_EQ(compare(a, unflatten(kFire, filler)), PF_ArbCompare_EQUAL) << "nor the version or unused stops";
  EXPECT_EQ(compare(a, unflatten(kFire, recoloured)), PF_ArbCompare_NOT_EQUAL);
  EXPECT_EQ(compare(a, unflatten(kFire, make(ramp(4)))), PF_ArbCompare_NOT_EQUAL);
  host.handles().failLocksOf(selected);
  EXPECT_EQ(compare(a, selected), PF_ArbCompare_NOT_EQUAL) << "an unreadable value is never equal";
  PF_ArbitraryH dst = nullptr;
  EXPECT_EQ(fx->arbCopy(kFire, selected, &dst), PF_Err_OUT_OF_MEMORY);
  host.handles().clearLockFailures();
}

TEST_F(GradientValues, InterpolationBlendsEqualCountsAndHoldsTheLeftOtherwise) {
  const smoke::FireGradientArb left = make({{0, 0, 0, 0}, {0.5f, 1, 0, 0}, {1, 1, 1, 1}}, 1);
  const smoke::FireGradientArb right = make({{0, 1, 1, 1}, {0.7f, 0, 0, 1}, {1, 0, 0, 0}}, -1);
  PF_ArbitraryH l = unflatten(kFire, left), r = unflatten(kFire, right);
  PF_ArbitraryH out = nullptr;
  ASSERT_EQ(fx->arbInterpolate(kFire, l, r, 0.25, &out), PF_Err_NONE);
  const smoke::FireGradientArb mid = valueOf(host, out);
  EXPECT_EQ(mid.selected, 1) << "the left value's selection";
  EXPECT_FLOAT_EQ(mid.stops[1].x, 0.55f);
  EXPECT_FLOAT_EQ(mid.stops[1].r, 0.75f);
  EXPECT_FLOAT_EQ(mid.stops[1].b, 0.25f);
  EXPECT_FLOAT_EQ(mid.stops[0].r, 0.25f);

  PF_ArbitraryH four = unflatten(kFire, make(ramp(4)));
  for (double t : {0.0, 0.5, 0.99}) {
    PF_ArbitraryH held = nullptr;
    ASSERT_EQ(fx->arbInterpolate(kFire, l, four, t, &held), PF_Err_NONE);
    EXPECT_EQ(host.handles().bytes(held), bytesOf(left)) << t;
  }
}

TEST_F(GradientValues, KeyframedGradientsBlendAtCheckoutAndRenderTheirStops) {
  aehost::ParamValue a, b;
  a.arb = unflatten(kFire, make({{0, 0, 0, 0}, {1, 1, 0, 0}}));
  b.arb = unflatten(kFire, make({{0, 0, 0, 1}, {1, 0, 0, 1}}));
  key(kFire, 0, a);
  key(kFire, 2, b);
  const smoke::SmokeParams p = read(1);
  ASSERT_EQ(p.fireGradientCount, 2);
  EXPECT_FLOAT_EQ(p.fireGradient[1].r, 0.5f);
  EXPECT_FLOAT_EQ(p.fireGradient[1].b, 0.5f);
}

}  // namespace
