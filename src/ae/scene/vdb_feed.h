// The NanoVDB emitter feed: which file of a slot's volume series belongs to a simulation frame,
// its load and automatic fit into the scene, and the slot's emitter record in the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/ae/engine/fire_glow.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/vdb/nanovdb_sequence.h"

namespace smoke {

struct VdbSeriesPick {
  std::string file;
  std::int32_t frame = 0;
};

// The entry of a non-empty series for simulation frame `simFrame`: offset plus the rounded
// speed-scaled frame (speed 0 or less counts as 1), clamped to the series, then the entry
// with the largest frame not above it.
VdbSeriesPick pickVdbSeriesEntry(const NanoVdbSequence& series, std::int32_t frameOffset, float playbackSpeed,
                                 std::int64_t simFrame);

// Indices of the entries measured for the automatic scale: at most 16, first and last included.
std::vector<std::size_t> vdbScaleSampleIndices(std::size_t entries);

// The series the path belongs to, listed again only when its folder's listing changed.
std::shared_ptr<const NanoVdbSequence> cachedVdbSeries(const std::string& path);

// The up-axis switch for a value of VELMORAN_VDB_UP (null: unset): on for z, Z or 1.
bool vdbUpAxisZFromValue(const char* value);
// The switch of this process, read once.
bool vdbUpAxisZ();

// Feeds emitter slot `slotIndex` of the session for simulation frame `simFrame`. Callers hold
// the engine lock. `look`, the frame's fire look, lets a fire volume's first load say when its
// fire draws as one flat colour or hides under its smoke; without it nothing is said.
void feedVdbSlot(FlowSession& session, const SmokeParams::EmitterSlot& slot, int slotIndex, std::int64_t simFrame,
                 const FireLook* look = nullptr);

// Hands grid words to the record; the words are copied only when forced or when the path,
// frame or a word count changed. Position and rotation are not used: the grid maps carry them.
void setVdbEmitter(VdbInstance& record, const std::uint32_t* densityWords, std::size_t densityCount,
                   const std::uint32_t* temperatureWords, std::size_t temperatureCount, float smokeScale,
                   float temperatureScale, const float position[3], const float rotation[3], const std::string& path,
                   std::int64_t frame, bool force);

}  // namespace smoke
