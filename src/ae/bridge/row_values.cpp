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

void noteHostEdits(const SmokeParams& given, const SmokeParams& next, SmokeParams& before) {
  auto* out = reinterpret_cast<uint8_t*>(&before);
  forEachValueRow([&](const ValueRow& r) {
    if (recordBytesDiffer(given, next, r.offset, rowBytes(r.kind)))
      std::memcpy(out + r.offset, bytesOf(given) + r.offset, rowBytes(r.kind));
  });
}

bool recordBytesDiffer(const SmokeParams& a, const SmokeParams& b, uint64_t offset, std::size_t bytes) {
  return std::memcmp(bytesOf(a) + offset, bytesOf(b) + offset, bytes) != 0;
}

bool viewerSawPush(int64_t nextNs, const ViewerHistory& h) {
  // Saturated: a push stamped near the end of the clock is never taken as seen by overflow.
  return h.pushed && h.lastPushedNs >= h.lastLiveNs && h.lastPushedNs <= INT64_MAX - kViewerPickupNs &&
         nextNs > h.lastPushedNs + kViewerPickupNs;
}

SmokeParams viewerEditBaseline(const SmokeParams& next, int64_t nextNs, const ViewerHistory& h) {
  // A push older than the viewer's last file was seen by then: that file is the baseline.
  if (!h.pushed || h.lastPushedNs < h.lastLiveNs) return h.lastLive;
  if (viewerSawPush(nextNs, h)) return h.lastPushed;
  SmokeParams base = h.lastLive;
  static_assert(sizeof(SmokeParams) % 4 == 0, "the record is made of 4-byte words");
  auto* out = reinterpret_cast<uint8_t*>(&base);
  for (std::size_t at = 0; at < sizeof(SmokeParams); at += 4)
    if (std::memcmp(bytesOf(next) + at, bytesOf(h.lastPushed) + at, 4) == 0) std::memcpy(out + at, bytesOf(next) + at, 4);
  return base;
}

}  // namespace smoke
