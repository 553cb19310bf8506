// The process-wide real-time session: which effect instance launched the viewer, whether live
// sync is on, the session token that ties every exchange file to one launch, and what was last
// applied. Everything here runs on the host's main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/bridge/keyframe_sections.h"
#include "src/ae/bridge/row_values.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

// Who launched: the composition item, the layer (by id, which survives reordering; the index
// is kept for the log) and the effect instance itself, so two instances on one layer differ.
struct RealtimeOwner {
  int32_t itemId = 0;
  int32_t layerId = 0;
  int32_t layerIndex = -1;
  uint64_t effectKey = 0;
  bool sameInstance(const RealtimeOwner& o) const {
    return itemId == o.itemId && layerId == o.layerId && effectKey == o.effectKey;
  }
};

struct RealtimeSession {
  std::atomic<bool> armed{false};
  std::atomic<int32_t> itemId{0};
  std::atomic<int32_t> layerIndex{-1};
  std::atomic<int32_t> layerId{0};
  std::atomic<uint64_t> effectKey{0};
  std::atomic<bool> liveSync{false};
  std::atomic<bool> legacyText{false};   // the viewer was given the text snapshot
  // Last-write time (ns) of the last live file applied, when one was: a file may be stamped 0.
  std::atomic<int64_t> lastLiveTime{0};
  std::atomic<bool> lastLiveKnown{false};
  std::atomic<uint64_t> token{0};
  std::atomic<int32_t> layerHeight{0};   // the launch's layer height (the auto-scale step's); 0 unknown
  // The viewer's last live file applied (initially the launch parameters): the pull writes only
  // what the viewer changed since, never a host edit made meanwhile.
  SmokeParams lastApplied{};
  bool lastAppliedValid = false;
  // The record last given to the viewer: values the viewer only echoes back are no edits.
  SmokeParams lastPushed{};
  bool lastPushedValid = false;
  std::atomic<int64_t> lastPushedTime{0};  // last-write time (ns) of the file that carried it
  // Each row's value before the host's latest edit of it that was given to the viewer
  // (initially the launch parameters): a viewer value equal to it puts a host edit back.
  SmokeParams hostBefore{};
  // The keyframes the viewer was given at its launch, to tell the tracks it changed.
  GivenKeys givenKeys;
};

RealtimeSession& realtimeSession();

// What the session's viewer was given and sent back, for telling its edits apart.
ViewerHistory viewerHistory(const RealtimeSession& rt);

// Live sync is on unless VELMORAN_NO_LIVE_SYNC is set to something not beginning with '0'.
bool liveSyncEnabled();
bool liveSyncFromValue(const char* value);

uint64_t makeSessionToken();
// The token rule on two draws: a 0 result becomes 1.
uint64_t tokenFromDraws(uint32_t high, uint32_t low);

bool effectIdentity(PF_InData* in_data, RealtimeOwner& owner);

// Arms the session for the calling instance after a launch that started its viewer.
void noteRealtimeSessionLaunched(PF_InData* in_data, uint64_t token, const SmokeParams& launched,
                                 bool legacyText = false);
// What the launch of `token` gave its viewer of the host's keyframes; nothing when another
// session is armed.
void noteViewerGivenKeys(uint64_t token, GivenKeys keys);
// The same with a known identity (the launch path and tests).
void armRealtimeSession(const RealtimeOwner& owner, uint64_t token, const SmokeParams& launched, bool legacyText);
bool realtimeSessionOwnsThisEffect(PF_InData* in_data);
bool realtimeSessionOwnedBy(const RealtimeOwner& owner);

// The effect's answer, through its general command, to which instance it is: the key
// effectIdentity gives the instance. The live pull asks every instance on the session's layer.
// The command carries other payloads as short as two words: only one that begins with the
// query's code and size is written to.
struct InstanceQuery {
  uint32_t code;  // 'VLMI'
  uint32_t size;  // sizeof(InstanceQuery)
  uint64_t effectKey;
};
InstanceQuery makeInstanceQuery();
// Answers `extra` when it is an instance query (true); leaves any other payload alone.
bool answerInstanceQuery(PF_InData* in_data, void* extra);

// Sessions replaced by a later launch whose viewer may still commit: their files stay in their
// own folders, and the owner can still find and apply them.
struct EarlierRealtimeSession {
  RealtimeOwner owner;
  uint64_t token = 0;
  bool legacyText = false;
  ViewerHistory history;
  int32_t layerHeight = 0;
  GivenKeys givenKeys;
};
std::vector<EarlierRealtimeSession> earlierRealtimeSessions();
// Forgets an earlier session once its commit was applied or dropped.
void forgetEarlierRealtimeSession(uint64_t token);

// True when the commit at `path` belongs to the armed session: a binary commit carrying its
// token, or a text commit when the session's viewer was given the text snapshot.
bool realtimeCommitTokenMatches(const std::string& path);
// The same test on a commit's bytes for a session's token and protocol.
bool commitBytesBelongTo(const std::vector<uint8_t>& bytes, uint64_t token, bool legacyText);

}  // namespace smoke
