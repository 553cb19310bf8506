// Keyframe tracks between the effect and the real-time viewer. Going out, every keyframed
// parameter the viewer understands becomes one track per component in the "VSK2" section of the
// launch snapshot; coming back, the "VSKF" section of the viewer's commit file becomes host
// keyframes again. Both address values by their byte offset in smoke::SmokeParams.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/bridge/param_maps.h"
#include "src/ae/bridge/row_values.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

struct TrackKey {
  int32_t frame;
  float value;
};

struct OutTrack {
  uint32_t offset;
  ParamKind kind;
  uint32_t groupBase;
  std::string name;
  std::vector<TrackKey> keys;
};

// The commit file's returned section starts right after the parameter file.
constexpr std::size_t kReturnedSectionOffset = 8460;

// What a viewer was given of the host's keyframes at its launch: the outgoing tracks by record
// offset, the frames of the composition it was given (0 to `lastFrame`), and the launch record,
// whose units ("Bump Size", the auto-scaled "World Scale") the tracks are in. Unknown for a
// session armed without a launch.
struct GivenKeys {
  bool known = false;
  std::map<uint32_t, std::vector<TrackKey>> tracks;
  int32_t lastFrame = 0;
  SmokeParams units{};
};
// From the launch's outgoing section (empty when nothing was keyed).
GivenKeys givenKeysOf(const std::vector<uint8_t>& vsk2, int32_t lastFrame, const SmokeParams& launched);

// The outgoing section; empty when no track was gathered or the effect cannot be reached. Keys
// are in the record's units: "Bump Size" as its reciprocal, "World Scale" after the auto-scale
// step of `launched` (the record the launch gives the viewer; read at the call's time when not
// given) with the call's layer height.
std::vector<uint8_t> gatherAEKeyframesVskf(PF_InData* in_data);
std::vector<uint8_t> gatherAEKeyframesVskf(PF_InData* in_data, const SmokeParams& launched);

// The number of parameters that received keyframes from the commit file's returned section,
// added inside one undo group; 0 (and no undo group) without a section. The file is read as
// every exchange file is (a regular file, never a link, bounded in size).
int applyCommittedKeyframes(PF_InData* in_data, const std::string& commitPath);
// The same from the commit's bytes as the caller already read them. A returned track replaces
// the parameter's keys within the frames its viewer was given: a key the viewer moved or deleted
// goes, keys the viewer returned as it was given them are left as the host has them (a track it
// did not change is not written), and keys outside those frames stay. Keys in the record's units
// are turned back with the units they were given in (`given`; else the commit record's
// auto-scale inputs) and `ctx` (the launch's layer height; the call's when not given). Without
// `given` every returned key is written and the host's other keys go. A component of a point or
// colour the viewer left untouched takes the host's own curve where a key is written. Warned: a
// key set or dropped over a host edit made while the viewer was open, keys the host cannot hold
// (kept as the host has them) or the range clamps, and a component returned without keys (kept).
int applyCommittedKeyframes(PF_InData* in_data, const std::vector<uint8_t>& commitBytes);
int applyCommittedKeyframes(PF_InData* in_data, const std::vector<uint8_t>& commitBytes, const RowContext& ctx,
                            const GivenKeys& given = {});

// The parameters a commit's returned section carries a track for (any component).
std::set<int> parametersWithReturnedTracks(const std::vector<uint8_t>& commitBytes);

// The outgoing section's bytes for the tracks.
std::vector<uint8_t> serializeVsk2(const std::vector<OutTrack>& tracks);

// The returned tracks by record offset, each in frame order (tracks of one offset merged; at one
// frame the later key in the file comes last); a track whose keys do not all fit in the file is
// left out, and parsing stops there.
std::map<uint32_t, std::vector<TrackKey>> parseVskf(const std::vector<uint8_t>& file);
// The outgoing section's tracks by record offset, parsed as far as they are whole.
std::map<uint32_t, std::vector<TrackKey>> parseVsk2(const std::vector<uint8_t>& section);

// A track's value at a frame by hold: the last key reached walking from the start while keys
// are not after the frame; 0 for an empty track or one whose first key lies after it.
float holdValue(const std::vector<TrackKey>& keys, int32_t frame);

}  // namespace smoke
