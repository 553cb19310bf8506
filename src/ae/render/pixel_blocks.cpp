// Four pixels at a time: the conversions of PixelCaster with SSE2 where the target has it. Each
// step matches the scalar path bit for bit: max(v, 0) yields 0 for NaN (the second operand wins),
// truncation as in the integer cast, and the channel order rotated from RGBA to ARGB.
#include <cstdint>
#include <cstring>

#include "src/ae/render/pixel_convert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>

#include <type_traits>
#endif

namespace smoke::detail {

#if defined(__SSE2__)
namespace {

// The SSE2 8-bit and float rows write whole output lines without reading them first (no
// read-for-ownership); unaligned rows use ordinary stores.
inline void put(void* dst, __m128i v, bool aligned) {
  if (aligned) _mm_stream_si128(static_cast<__m128i*>(dst), v);
  else _mm_storeu_si128(static_cast<__m128i*>(dst), v);
}
inline bool isAligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

inline __m128 unitScaled(__m128 v, __m128 scale) {
  const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  return _mm_add_ps(_mm_mul_ps(clamped, scale), _mm_set1_ps(0.5f));
}

// Four RGBA texels as floats, from either source.
inline void loadFour(const kq::dv::Pix32* s, __m128 out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = _mm_loadu_ps(&s[i].r);
}
inline void loadFour(const kq::dv::PixHalf* s, __m128 out[4]) {
  const float* t = halfTable();
  for (int i = 0; i < 4; ++i) out[i] = _mm_setr_ps(t[s[i].r], t[s[i].g], t[s[i].b], t[s[i].a]);
}

// Light beyond coverage needs a colour channel above 1: a block with none converts as it is (the
// compare is false for NaN; alpha's lane is tested against +inf, never true). In a block with one,
// each texel takes `lightIntoAlpha` in vector form, operation for operation: the running maximum
// from red (`max_ps(x, top)` keeps `top` unless x > top, as `top < x` does), min(1, alpha x it),
// the colour times old alpha over new, and the texel unchanged where the rule does not apply.
inline __m128 select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

inline __m128 carried(__m128 v) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
  __m128 top = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
  top = _mm_max_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)), top);
  top = _mm_max_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)), top);
  const __m128 carries =
      _mm_and_ps(_mm_cmpgt_ps(top, one), _mm_and_ps(_mm_cmpgt_ps(a, _mm_setzero_ps()), _mm_cmplt_ps(a, one)));
  const __m128 raised = _mm_min_ps(_mm_mul_ps(a, top), one);
  const __m128 alphaLane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
  const __m128 light = select(alphaLane, raised, _mm_mul_ps(v, _mm_div_ps(a, raised)));
  return select(carries, light, v);
}

inline void carryFour(__m128 v[4]) {
  const __m128 full = _mm_setr_ps(1.0f, 1.0f, 1.0f, __builtin_inff());
  const __m128 over = _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(v[0], full), _mm_cmpgt_ps(v[1], full)),
                                _mm_or_ps(_mm_cmpgt_ps(v[2], full), _mm_cmpgt_ps(v[3], full)));
  if (_mm_movemask_ps(over) == 0) return;
  for (int i = 0; i < 4; ++i) v[i] = carried(v[i]);
}

// The same on registers of two texels each.
__attribute__((target("avx2"))) inline __m256 carried(__m256 v) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 a = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
  __m256 top = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
  top = _mm256_max_ps(_mm256_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)), top);
  top = _mm256_max_ps(_mm256_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)), top);
  const __m256 carries = _mm256_and_ps(_mm256_cmp_ps(top, one, _CMP_GT_OQ),
                                       _mm256_and_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ),
                                                     _mm256_cmp_ps(a, one, _CMP_LT_OQ)));
  const __m256 raised = _mm256_min_ps(_mm256_mul_ps(a, top), one);
  const __m256 light = _mm256_blend_ps(_mm256_mul_ps(v, _mm256_div_ps(a, raised)), raised, 0x88);
  return _mm256_blendv_ps(v, light, carries);
}

// The steps hold their texels in named registers, not arrays: the compiler kept arrays of vectors
// on the stack, and the round trips through memory doubled the time of an 8-bit row.
__attribute__((target("avx2"))) inline __m256 overFull(__m256 v) {
  const __m256 full = _mm256_setr_ps(1.0f, 1.0f, 1.0f, __builtin_inff(), 1.0f, 1.0f, 1.0f, __builtin_inff());
  return _mm256_cmp_ps(v, full, _CMP_GT_OQ);
}

__attribute__((target("avx2"))) inline void carryPair(__m256& v0, __m256& v1) {
  if (_mm256_movemask_ps(_mm256_or_ps(overFull(v0), overFull(v1))) == 0) return;
  v0 = carried(v0);
  v1 = carried(v1);
}

bool hasAvx2();

// Eight float pixels per step where the processor has AVX2, with ordinary stores: measured here
// the streaming stores of the SSE2 step gained nothing at this width. The 256-bit packs work per
// 128-bit half, leaving the pixels in the order 0, 2, 4, 6, 1, 3, 5, 7; one permute restores it.
__attribute__((target("avx2"))) inline __m256i scaled8(__m256 v) {
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

template <bool Carry>
__attribute__((target("avx2"))) int blocks8Avx2(const kq::dv::Pix32* src, kq::ae::Pix8* dst, int width) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256 v0 = _mm256_loadu_ps(&src[x].r), v1 = _mm256_loadu_ps(&src[x + 2].r);
    __m256 v2 = _mm256_loadu_ps(&src[x + 4].r), v3 = _mm256_loadu_ps(&src[x + 6].r);
    if constexpr (Carry) {
      carryPair(v0, v1);
      carryPair(v2, v3);
    }
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(scaled8(v0), scaled8(v1)),
                                              _mm256_packs_epi32(scaled8(v2), scaled8(v3)));
    const __m256i rgba = _mm256_permutevar8x32_epi32(bytes, order);
    const __m256i argb = _mm256_or_si256(_mm256_slli_epi32(rgba, 8), _mm256_srli_epi32(rgba, 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), argb);
  }
  return x;
}

template <bool Carry, class Src>
int blocks8Sse2(const Src* src, kq::ae::Pix8* dst, int width) {
  const __m128 scale = _mm_set1_ps(255.0f);
  const bool aligned = isAligned(dst);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128 v[4];
    loadFour(src + x, v);
    if constexpr (Carry) carryFour(v);
    const __m128i p01 = _mm_packs_epi32(_mm_cvttps_epi32(unitScaled(v[0], scale)), _mm_cvttps_epi32(unitScaled(v[1], scale)));
    const __m128i p23 = _mm_packs_epi32(_mm_cvttps_epi32(unitScaled(v[2], scale)), _mm_cvttps_epi32(unitScaled(v[3], scale)));
    const __m128i rgba = _mm_packus_epi16(p01, p23);
    const __m128i argb = _mm_or_si128(_mm_slli_epi32(rgba, 8), _mm_srli_epi32(rgba, 24));
    put(dst + x, argb, aligned);
  }
  _mm_sfence();
  return x;
}

template <bool Carry, class Src>
int blocks8(const Src* src, kq::ae::Pix8* dst, int width) {
  if constexpr (std::is_same_v<Src, kq::dv::Pix32>) {
    if (hasAvx2()) {
      const int done = blocks8Avx2<Carry>(src, dst, width);
      // The last few pixels go through the four-pixel step, then the per-pixel path.
      src += done;
      dst += done;
      width -= done;
      return done + blocks8Sse2<Carry>(src, dst, width);
    }
  }
  return blocks8Sse2<Carry>(src, dst, width);
}

// The 16-bit rows use ordinary stores: the world they fill is read again soon (it is half the size
// of the source), and measured here streaming its lines out ran a third slower than caching them.
//
// Two pixels per 256-bit register where the processor has AVX2: the same operations as the SSE2
// step. The 256-bit pack works per 128-bit half, leaving pixels in the order 0, 2, 1, 3; one
// permute restores it.
__attribute__((target("avx2"))) inline __m256i scaled16(__m256 v) {
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  const __m256 rounded = _mm256_add_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(32768.0f)), _mm256_set1_ps(0.5f));
  return _mm256_sub_epi32(_mm256_cvttps_epi32(rounded), _mm256_set1_epi32(32768));
}

template <bool Carry>
__attribute__((target("avx2"))) int blocks16Avx2(const kq::dv::Pix32* src, kq::ae::Pix16* dst, int width) {
  const __m256i flip = _mm256_set1_epi16(int16_t(0x8000));
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    __m256 v0 = _mm256_loadu_ps(&src[x].r), v1 = _mm256_loadu_ps(&src[x + 2].r);
    if constexpr (Carry) carryPair(v0, v1);
    const __m256i q01 = scaled16(v0);
    const __m256i q23 = scaled16(v1);
    const __m256i rgba = _mm256_permute4x64_epi64(_mm256_xor_si256(_mm256_packs_epi32(q01, q23), flip), 0xD8);
    const __m256i argb = _mm256_or_si256(_mm256_slli_epi64(rgba, 16), _mm256_srli_epi64(rgba, 48));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), argb);
  }
  return x;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

template <bool Carry, class Src>
int blocks16(const Src* src, kq::ae::Pix16* dst, int width) {
  if constexpr (std::is_same_v<Src, kq::dv::Pix32>) {
    if (hasAvx2()) return blocks16Avx2<Carry>(src, dst, width);
  }
  const __m128 scale = _mm_set1_ps(32768.0f);
  // 0..32768 does not fit a signed pack: shift into -32768..0, pack, and flip the top bit back.
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128 v[4];
    loadFour(src + x, v);
    if constexpr (Carry) carryFour(v);
    __m128i q[4];
    for (int i = 0; i < 4; ++i) q[i] = _mm_sub_epi32(_mm_cvttps_epi32(unitScaled(v[i], scale)), bias);
    for (int half = 0; half < 2; ++half) {
      const __m128i rgba = _mm_xor_si128(_mm_packs_epi32(q[2 * half], q[2 * half + 1]), flip);
      const __m128i argb = _mm_or_si128(_mm_slli_epi64(rgba, 16), _mm_srli_epi64(rgba, 48));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 2 * half), argb);
    }
  }
  return x;
}

template <class Src>
int blocks32(const Src* src, kq::ae::Pix32* dst, int width) {
  const bool aligned = isAligned(dst);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128 v[4];
    loadFour(src + x, v);
    for (int i = 0; i < 4; ++i)
      put(&dst[x + i], _mm_castps_si128(_mm_shuffle_ps(v[i], v[i], _MM_SHUFFLE(2, 1, 0, 3))), aligned);
  }
  _mm_sfence();
  return x;
}

}  // namespace

int convertBlocks(const kq::dv::Pix32* s, kq::ae::Pix8* d, int w) { return blocks8<false>(s, d, w); }
int convertBlocks(const kq::dv::Pix32* s, kq::ae::Pix16* d, int w) { return blocks16<false>(s, d, w); }
int convertBlocks(const kq::dv::Pix32* s, kq::ae::Pix32* d, int w) { return blocks32(s, d, w); }
int convertBlocks(const kq::dv::PixHalf* s, kq::ae::Pix8* d, int w) { return blocks8<false>(s, d, w); }
int convertBlocks(const kq::dv::PixHalf* s, kq::ae::Pix16* d, int w) { return blocks16<false>(s, d, w); }
int convertBlocks(const kq::dv::PixHalf* s, kq::ae::Pix32* d, int w) { return blocks32(s, d, w); }
int convertBlocksCarrying(const kq::dv::Pix32* s, kq::ae::Pix8* d, int w) { return blocks8<true>(s, d, w); }
int convertBlocksCarrying(const kq::dv::Pix32* s, kq::ae::Pix16* d, int w) { return blocks16<true>(s, d, w); }
int convertBlocksCarrying(const kq::dv::PixHalf* s, kq::ae::Pix8* d, int w) { return blocks8<true>(s, d, w); }
int convertBlocksCarrying(const kq::dv::PixHalf* s, kq::ae::Pix16* d, int w) { return blocks16<true>(s, d, w); }

#else  // no vector path: every pixel goes through the per-pixel conversion

int convertBlocks(const kq::dv::Pix32*, kq::ae::Pix8*, int) { return 0; }
int convertBlocks(const kq::dv::Pix32*, kq::ae::Pix16*, int) { return 0; }
int convertBlocks(const kq::dv::Pix32*, kq::ae::Pix32*, int) { return 0; }
int convertBlocks(const kq::dv::PixHalf*, kq::ae::Pix8*, int) { return 0; }
int convertBlocks(const kq::dv::PixHalf*, kq::ae::Pix16*, int) { return 0; }
int convertBlocks(const kq::dv::PixHalf*, kq::ae::Pix32*, int) { return 0; }
int convertBlocksCarrying(const kq::dv::Pix32*, kq::ae::Pix8*, int) { return 0; }
int convertBlocksCarrying(const kq::dv::Pix32*, kq::ae::Pix16*, int) { return 0; }
int convertBlocksCarrying(const kq::dv::PixHalf*, kq::ae::Pix8*, int) { return 0; }
int convertBlocksCarrying(const kq::dv::PixHalf*, kq::ae::Pix16*, int) { return 0; }

#endif

}  // namespace smoke::detail
