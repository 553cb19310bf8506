// Converting derived rows (world scale, reciprocals) between record and host values, and the
// row differences that tell host edits from viewer edits since the last push.
#include "src/ae/bridge/row_values.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "src/ae/params/params_indices.h"

namespace smoke {

namespace {

const uint8_t* bytesOf(const SmokeParams& p) { return reinterpret_cast<const uint8_t*>(&p); }

// "World Scale" from the record's world scale: the auto-scale step multiplied it by the layer
// height over the reference height.
bool worldScaleOf(float unitScale, const SmokeParams& rec, const RowContext& ctx, double* out) {
  if (rec.autoScale == 0) {
    *out = unitScale;
    return true;
  }
  if (ctx.layerHeight <= 0 || rec.referenceHeight <= 0) return false;
  *out = unitScale / (static_cast<float>(ctx.layerHeight) / static_cast<float>(rec.referenceHeight));
  return true;
}

}  // namespace

bool hostValueOfRecordValue(uint64_t offset, float v, const SmokeParams& rec, const RowContext& ctx, double* out) {
  if (!std::isfinite(v)) return false;
  switch (offset) {
    case offsetof(SmokeParams, bumpInvSize):
      // 0 stands for a size of 0.0001 or less, which the slider's range never holds.
      if (!(v > 0)) return false;
      *out = 1.0f / v;
      return true;
    case offsetof(SmokeParams, unitScale): return worldScaleOf(v, rec, ctx, out);
    default: *out = v; return true;
  }
}

float recordValueOfHostValue(uint64_t offset, double value, const SmokeParams& rec, const RowContext& ctx) {
  const auto v = static_cast<float>(value);
  switch (offset) {
    case offsetof(SmokeParams, bumpInvSize): return v > 0.0001f ? 1.0f / v : 0.0f;  // as the parameter reader
    case offsetof(SmokeParams, unitScale):
      if (rec.autoScale == 0 || ctx.layerHeight <= 0 || rec.referenceHeight <= 0) return v;
      return static_cast<float>(ctx.layerHeight) / static_cast<float>(rec.referenceHeight) * v;
    default: return v;
  }
}

bool hostValueOfRow(const ParamKey& row, const SmokeParams& rec, const RowContext& ctx, double* out) {
  const uint8_t* at = bytesOf(rec) + row.offset;
  if (row.kind == ParamKind::Int) {
    int32_t v;
    std::memcpy(&v, at, 4);
    *out = v;
    return true;
  }
  float v;
  std::memcpy(&v, at, 4);
  return hostValueOfRecordValue(row.offset, v, rec, ctx, out);
}

void forEachValueRow(const std::function<void(const ValueRow&)>& visit) {
  for (const ParamKey& k : kParamKeys) visit({k.offset, k.kind, static_cast<int>(k.index), 0});
  for (int k = 0; k < kEmitterSlots; ++k)
    for (const EmitterFieldKey& f : kEmitterFieldKeys)
      visit({kEmitterSlotBytes * static_cast<uint64_t>(k) + f.offset, f.kind, emitterParam(k, f.field),
             emitterFieldIsRemappedPopup(f.field) ? 1.0 : 0.0});
  for (int row = 0; row < static_cast<int>(kColliderParamIds.size()); ++row)
    visit({colliderParamOffset(row), colliderParamKind(row),
           static_cast<int>(kColliderParamIds[static_cast<std::size_t>(row)]), 0});
}

namespace {

// Copies into `to` each value row and gradient where `a` and `b` differ, from `from`.
void copyDifferingRows(const SmokeParams& a, const SmokeParams& b, const SmokeParams& from, SmokeParams& to) {
  auto* out = reinterpret_cast<uint8_t*>(&to);
  const auto copy = [&](uint64_t offset, std::size_t n) {
    if (recordBytesDiffer(a, b, offset, n)) std::memcpy(out + offset, bytesOf(from) + offset, n);
  };
  forEachValueRow([&](const ValueRow& r) { copy(r.offset, rowBytes(r.kind)); });
  constexpr std::size_t kGradientBytes = 4 + 16 * 16;  // count and sixteen stops
  copy(kFireGradientCountOffset, kGradientBytes);
  for (int k = 0; k < kEmitterSlots; ++k)
    copy(kEmitterSlotBytes * static_cast<uint64_t>(k) + kSmokeGradientCountOffset, kGradientBytes);
}

}  // namespace

void noteHostEdits(const SmokeParams& given, const SmokeParams& next, SmokeParams& before) {
  copyDifferingRows(given, next, given, before);
}

void noteViewerEditsBeforePush(const SmokeParams& next, const SmokeParams& baseline, SmokeParams& pushed) {
  copyDifferingRows(next, baseline, next, pushed);
}

bool recordBytesDiffer(const SmokeParams& a, const SmokeParams& b, uint64_t offset, std::size_t bytes) {
  return std::memcmp(bytesOf(a) + offset, bytesOf(b) + offset, bytes) != 0;
}

namespace {

// Whether a file written at `ns` was written after the viewer could have read the last push.
// Saturated: a push stamped near the end of the clock is never taken as seen by overflow.
bool writtenAfterPickup(int64_t ns, const ViewerHistory& h) {
  return h.lastPushedNs <= INT64_MAX - kViewerPickupNs && ns > h.lastPushedNs + kViewerPickupNs;
}

}  // namespace

bool pushUnseen(const ViewerHistory& h) { return h.pushed && !writtenAfterPickup(h.lastLiveNs, h); }

bool viewerSawPush(int64_t nextNs, const ViewerHistory& h) { return pushUnseen(h) && writtenAfterPickup(nextNs, h); }

SmokeParams viewerEditBaseline(const SmokeParams& next, int64_t nextNs, const ViewerHistory& h) {
  // A push the viewer's last file was written well after was seen by then: that file is the baseline.
  if (!pushUnseen(h)) return h.lastLive;
  if (viewerSawPush(nextNs, h)) return h.lastPushed;
  SmokeParams base = h.lastLive;
  static_assert(sizeof(SmokeParams) % 4 == 0, "the record is made of 4-byte words");
  auto* out = reinterpret_cast<uint8_t*>(&base);
  for (std::size_t at = 0; at < sizeof(SmokeParams); at += 4)
    if (std::memcmp(bytesOf(next) + at, bytesOf(h.lastPushed) + at, 4) == 0) std::memcpy(out + at, bytesOf(next) + at, 4);
  return base;
}

}  // namespace smoke
