// The VDB path parameter's values through the host's arbitrary-data protocol, and the default
// value creators.
#include <cstring>

#include "src/ae/params/arb_values.h"
#include "tests/support/ae/velmoran_host.h"

namespace {

constexpr int kVdb = 82;  // emitter 0, field 72

// Pads the text with zeros to the stored size. Text that fills the whole buffer would leave no
// terminator.
std::vector<uint8_t> path(const std::string& text, std::size_t size = 1024) {
  std::vector<uint8_t> b(size, 0);
  std::memcpy(b.data(), text.data(), std::min(text.size(), size));
  return b;
}

class VdbValues : public VelmoranHost {
 protected:
  PF_ArbitraryH unflatten(const std::vector<uint8_t>& flat) {
    PF_ArbitraryH h = nullptr;
    EXPECT_EQ(fx->arbUnflatten(kVdb, flat.data(), static_cast<uint32_t>(flat.size()), &h), PF_Err_NONE);
    return h;
  }
  PF_ArbCompareResult compare(PF_ArbitraryH a, PF_ArbitraryH b) {
    // -1 is none of the comparison results, so a handler that leaves the result unset cannot pass
    // as equal.
    PF_ArbCompareResult r = -1;
    EXPECT_EQ(fx->arbCompare(kVdb, a, b, &r), PF_Err_NONE);
    return r;
  }
};

TEST_F(VdbValues, DefaultsAreZeroAndEqual) {
  PF_ArbitraryH a = nullptr, b = nullptr;
  ASSERT_EQ(fx->arbNew(kVdb, &a), PF_Err_NONE);
  ASSERT_EQ(fx->arbNew(kVdb, &b), PF_Err_NONE);
  EXPECT_EQ(host.handles().bytes(a), std::vector<uint8_t>(1024, 0));
  EXPECT_EQ(compare(a, b), PF_ArbCompare_EQUAL);
  EXPECT_EQ(host.handles().bytes(fx->params().at(kVdb).def.u.arb_d.dephault), std::vector<uint8_t>(1024, 0));
}

// Takes one value through size, flatten, copy, blend and dispose. Even at 0.9 the blend returns
// the left path, since mixing the bytes of two paths would not give a usable one.
TEST_F(VdbValues, FlattenAndUnflattenRoundTrip) {
  uint32_t size = 0;
  PF_ArbitraryH h = unflatten(path("/shots/plume_0042.nvdb"));
  ASSERT_EQ(fx->arbFlatSize(kVdb, h, &size), PF_Err_NONE);
  EXPECT_EQ(size, 1024u);
  std::vector<uint8_t> flat;
  ASSERT_EQ(fx->arbFlatten(kVdb, h, &flat), PF_Err_NONE);
  EXPECT_EQ(flat, path("/shots/plume_0042.nvdb"));
  PF_ArbitraryH copy = nullptr;
  ASSERT_EQ(fx->arbCopy(kVdb, h, &copy), PF_Err_NONE);
  ASSERT_NE(copy, nullptr) << "a missing destination is created";
  EXPECT_EQ(compare(h, copy), PF_ArbCompare_EQUAL);
  PF_ArbitraryH blended = nullptr;
  ASSERT_EQ(fx->arbInterpolate(kVdb, h, unflatten(path("/other.nvdb")), 0.9, &blended), PF_Err_NONE);
  EXPECT_EQ(host.handles().bytes(blended), path("/shots/plume_0042.nvdb")) << "paths do not blend";
  const std::size_t live = host.handles().liveCount();
  ASSERT_EQ(fx->arbDispose(kVdb, copy), PF_Err_NONE);
  EXPECT_EQ(host.handles().liveCount(), live - 1);
}

// The comparison covers the whole 1024 bytes, not just the text up to its terminator. Code that
// writes a shorter path over a longer one therefore has to clear the rest, or equal paths compare
// as different.
TEST_F(VdbValues, BytesAfterTheTerminatorCount) {
  std::vector<uint8_t> a = path("/a.nvdb"), b = path("/a.nvdb");
  b[1000] = 'x';
  EXPECT_EQ(compare(unflatten(a), unflatten(b)), PF_ArbCompare_NOT_EQUAL);
}

// The size has to be exactly 1024: 512 is refused for flattening and unflattening, 2048 for
// unflattening. The 0xEE fill makes a partial write visible.
TEST_F(VdbValues, WrongSizesAreErrorsNotSilentSuccess) {
  PF_ArbitraryH h = unflatten(path("/a.nvdb"));
  std::vector<uint8_t> small(512, 0xEE);
  EXPECT_EQ(fx->arbFlattenInto(kVdb, h, small.data(), 512), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(small, std::vector<uint8_t>(512, 0xEE)) << "the buffer is left alone";
  const std::size_t live = host.handles().liveCount();
  PF_ArbitraryH out = nullptr;
  EXPECT_EQ(fx->arbUnflatten(kVdb, small.data(), 512, &out), PF_Err_BAD_CALLBACK_PARAM);
  std::vector<uint8_t> big(2048, 1);
  EXPECT_EQ(fx->arbUnflatten(kVdb, big.data(), 2048, &out), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(host.handles().liveCount(), live);
}

// Both handles hold the same path, so NOT_EQUAL comes from the failed lock and not from the bytes.
// The comparison still reports no error, while flatten and copy return out of memory.
TEST_F(VdbValues, LockFailuresAreErrorsAndNeverEqual) {
  PF_ArbitraryH a = unflatten(path("/a.nvdb"));
  PF_ArbitraryH b = unflatten(path("/a.nvdb"));
  host.handles().failLocksOf(a);
  EXPECT_EQ(compare(a, b), PF_ArbCompare_NOT_EQUAL);
  std::vector<uint8_t> buffer(1024, 0xEE);
  EXPECT_EQ(fx->arbFlattenInto(kVdb, a, buffer.data(), 1024), PF_Err_OUT_OF_MEMORY);
  PF_ArbitraryH dst = b;
  EXPECT_EQ(fx->arbCopy(kVdb, a, &dst), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host.handles().bytes(b), path("/a.nvdb")) << "the destination keeps its value";
  host.handles().clearLockFailures();

  const std::size_t live = host.handles().liveCount();
  // Now the handle can be created but the next lock fails, so unflatten has to dispose of it
  // before returning.
  host.handles().lockFaults().failAt(1);
  PF_ArbitraryH out = nullptr;
  std::vector<uint8_t> flat = path("/b.nvdb");
  EXPECT_EQ(fx->arbUnflatten(kVdb, flat.data(), 1024, &out), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(host.handles().liveCount(), live) << "the new handle is released";
}

// Reading 1024 bytes from a handle of 100 would run past its end. Such a handle is treated like
// one that cannot be locked: copy and flatten return an error, and compare says unequal.
TEST_F(VdbValues, ShortHandlesAreNotCopied) {
  PF_ArbitraryH shortOne = host.handles().createWith(std::vector<uint8_t>(100, 'a'));
  PF_ArbitraryH dst = nullptr;
  EXPECT_EQ(fx->arbCopy(kVdb, shortOne, &dst), PF_Err_OUT_OF_MEMORY);
  PF_ArbitraryH full = unflatten(path("/a.nvdb"));
  EXPECT_EQ(compare(full, shortOne), PF_ArbCompare_NOT_EQUAL);
  std::vector<uint8_t> buffer(1024, 0);
  EXPECT_EQ(fx->arbFlattenInto(kVdb, shortOne, buffer.data(), 1024), PF_Err_OUT_OF_MEMORY);
}

TEST_F(VdbValues, OtherRequestsAndMissingRecordsDoNothing) {
  PF_InData in = fx->inData(0, 100);
  EXPECT_EQ(smoke::vdbHandlePathArbitrary(&in, nullptr, nullptr), PF_Err_NONE);
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_PRINT_SIZE;
  const std::size_t live = host.handles().liveCount();
  EXPECT_EQ(smoke::vdbHandlePathArbitrary(&in, nullptr, &x), PF_Err_NONE);
  // The zeroed record has no destination pointer, so the NEW request must fail without leaving a
  // handle behind.
  x.which_function = PF_ArbFunc_NEW;
  EXPECT_EQ(smoke::vdbHandlePathArbitrary(&in, nullptr, &x), PF_Err_BAD_CALLBACK_PARAM) << "no place for the value";
  EXPECT_EQ(host.handles().liveCount(), live);
}

// At time 1, between the keys at 0 and 2, the left path holds; the second applies from its own key
// on. The live count is taken after both keys are set, so it measures just what the reads leave
// behind.
TEST_F(VdbValues, KeyframedPathsHoldTheLeftValue) {
  aehost::ParamValue a, b;
  a.arb = unflatten(path("/seq/a.nvdb"));
  b.arb = unflatten(path("/seq/b.nvdb"));
  ASSERT_EQ(fx->setKeyframe(kVdb, 0, a, false), PF_Err_NONE);
  ASSERT_EQ(fx->setKeyframe(kVdb, 2, b, false), PF_Err_NONE);
  const std::size_t live = host.handles().liveCount();
  EXPECT_STREQ(read(1).emitters[0].vdbPath, "/seq/a.nvdb");
  EXPECT_STREQ(read(2).emitters[0].vdbPath, "/seq/b.nvdb");
  EXPECT_EQ(host.handles().liveCount(), live) << "values made for a checkout are released at check-in";
}

TEST_F(VelmoranHost, DefaultCreatorsAndTheirFailures) {
  PF_InData in = fx->inData(0, 100);
  PF_ArbitraryH h = nullptr;
  ASSERT_EQ(smoke::fireGradCreateDefaultArb(&in, &h), PF_Err_NONE);
  const smoke::FireGradientArb fire = smoke::defaultFireGradient();
  std::vector<uint8_t> bytes = host.handles().bytes(h);
  ASSERT_EQ(bytes.size(), 268u);
  EXPECT_EQ(std::memcmp(bytes.data(), &fire, 268), 0);
  EXPECT_EQ(host.handles().lockCount(h), 0) << "left unlocked";

  EXPECT_EQ(smoke::vdbCreateDefaultPathArb(&in, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(smoke::smokeGradCreateDefaultArb(&in, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  // One fault is armed before each call. A refused creation leaves nothing to release, but after a
  // refused lock the handle already exists and the creator has to dispose of it, or the live count
  // would grow.
  const std::size_t live = host.handles().liveCount();
  host.handles().createFaults().failAt(1);
  EXPECT_EQ(smoke::vdbCreateDefaultPathArb(&in, &h), PF_Err_OUT_OF_MEMORY);
  host.handles().lockFaults().failAt(1);
  EXPECT_EQ(smoke::smokeGradCreateDefaultArb(&in, &h), PF_Err_OUT_OF_MEMORY);
  host.handles().lockFaults().failAt(1);
  EXPECT_EQ(smoke::vdbCreateDefaultPathArb(&in, &h), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host.handles().liveCount(), live) << "handles that could not be locked are released";
}

}  // namespace
