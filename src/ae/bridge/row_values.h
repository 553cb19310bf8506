// The record's rows as parameter values. Most rows of smoke::SmokeParams hold the parameter's
// value as it is, but a few hold a value derived from it ("Bump Size" as its reciprocal, "World
// Scale" after the auto-scale step): writing those back as they are would change the project on
// a round trip through the viewer.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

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
  // This one, or the call's layer height when unknown.
  RowContext orCall(int callHeight) const { return {layerHeight > 0 ? layerHeight : callHeight}; }
};

// The one-dimensional parameter value behind a float or int global row; false when it cannot be
// recovered (a reciprocal of 0, an auto-scaled World Scale without the layer height, a
// non-finite float), and then nothing is to be written.
bool hostValueOfRow(const ParamKey& row, const SmokeParams& record, const RowContext& ctx, double* out);
// The same for one float `value` of the row at `offset` (a keyframe's value, say); `record`
// gives the auto-scale step's switch and reference height.
bool hostValueOfRecordValue(uint64_t offset, float value, const SmokeParams& record, const RowContext& ctx,
                            double* out);
// The other way: a parameter's one-dimensional value as the float row at `offset` holds it.
float recordValueOfHostValue(uint64_t offset, double value, const SmokeParams& record, const RowContext& ctx);

// One value row of the maps with its parameter: a global row, an emitter slot's field (`shift`:
// the host value over the record's, 1 for the zero-based popups) or a collider value.
struct ValueRow {
  uint64_t offset;
  ParamKind kind;
  int index;
  double shift;
};
// Every value row, globals first, then the emitter slots' fields and the collider values.
void forEachValueRow(const std::function<void(const ValueRow&)>& visit);

// Whether `bytes` bytes at `offset` differ between two records.
bool recordBytesDiffer(const SmokeParams& a, const SmokeParams& b, uint64_t offset, std::size_t bytes);

// What a viewer was given and sent back: its last file applied (initially the launch record)
// with that file's last-write time, and the record last pushed to it with its file's time.
struct ViewerHistory {
  SmokeParams lastLive{};
  int64_t lastLiveNs = 0;
  SmokeParams lastPushed{};
  bool pushed = false;
  int64_t lastPushedNs = 0;
  // Each row's value before the host's latest edit of it that was given to the viewer.
  SmokeParams hostBefore{};
};

// The record given to the viewer `next` after `given`, each row's value before the host's
// latest edit kept in `before`: the rows that changed take their value in `given`.
void noteHostEdits(const SmokeParams& given, const SmokeParams& next, SmokeParams& before);

// The record a viewer's file `next` (last written at `nextNs`) is compared with to find the
// viewer's own edits. Without a push its last file is not taken as having seen, that file. Else
// the file's time tells whether the viewer has seen the push: written more than kViewerPickupNs
// later, the pushed record (so a value set back to what it was is an edit); else the last file in which
// every word `next` shares with the pushed record is taken from `next`, so a host edit the
// viewer has not yet seen is not reverted and values it only echoed are no edits.
SmokeParams viewerEditBaseline(const SmokeParams& next, int64_t nextNs, const ViewerHistory& history);
// Whether that rule takes `next` as written after the viewer saw the last push (a push its last
// file was not written more than kViewerPickupNs after, and `next` written later than that).
bool viewerSawPush(int64_t nextNs, const ViewerHistory& history);
// Whether there is a push the viewer's last file applied is not taken as having seen.
bool pushUnseen(const ViewerHistory& history);
// A viewer file `next` applied over `baseline` before the viewer saw the last push: its edits are
// the host's values now, and the viewer's, so they join the record last given (`pushed`) that a
// later file is compared with.
void noteViewerEditsBeforePush(const SmokeParams& next, const SmokeParams& baseline, SmokeParams& pushed);
// How long a viewer may take to read a push, as long as the effect lets a viewer's file rest
// before reading it; a person setting a value back after seeing the push takes longer.
constexpr int64_t kViewerPickupNs = 250'000'000;

}  // namespace smoke
