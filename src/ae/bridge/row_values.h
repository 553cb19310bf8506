// The record's rows as parameter values. Most rows of smoke::SmokeParams hold the parameter's
// value as it is, but a few hold a value derived from it ("Bump Size" as its reciprocal, "World
// Scale" after the auto-scale step): writing those back as they are would change the project on
// a round trip through the viewer.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "src/ae/bridge/param_maps.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

// The bytes a row of the maps occupies in the record.
constexpr std::size_t rowBytes(ParamKind kind) {
  return kind == ParamKind::Colour || kind == ParamKind::Point ? 12 : 4;
}

inline bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// What the record's derived rows were made with besides the parameters: the layer height of the
// auto-scale step (0: unknown).
struct RowContext {
  int layerHeight = 0;
};

// The one-dimensional parameter value behind a float or int global row; false when it cannot be
// recovered (a reciprocal of 0, an auto-scaled World Scale without the layer height, a
// non-finite float), and then nothing is to be written.
bool hostValueOfRow(const ParamKey& row, const SmokeParams& record, const RowContext& ctx, double* out);

// Whether `bytes` bytes at `offset` differ between two records.
bool recordBytesDiffer(const SmokeParams& a, const SmokeParams& b, uint64_t offset, std::size_t bytes);

// The viewer's edits as a baseline for the diff writers: a copy of `lastLive` (the viewer's
// previous live file) in which every word that `next` shares with `lastPushed` (the record last
// given to the viewer) is taken from `next`, so values the viewer only echoed are not edits.
SmokeParams viewerEditBaseline(const SmokeParams& next, const SmokeParams& lastLive, const SmokeParams* lastPushed);

}  // namespace smoke
