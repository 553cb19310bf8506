// The session's token, owner and launched record, the instance query that tells effects apart,
// and the earlier sessions kept so their viewers' commits are still recognised.
#include "src/ae/bridge/realtime_session.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/diagnostics/logger.h"

namespace smoke {

// Built on the first call and shared by the whole process. Callers get a reference, so a change
// made through it shows in every function here.
RealtimeSession& realtimeSession() {
  static RealtimeSession session;
  return session;
}

// Only the first character counts: unset, "0" and "0x" give true, while "1" and "false" give
// false.
bool liveSyncFromValue(const char* value) { return !value || value[0] == '\0' || value[0] == '0'; }

// The environment is read once, on the first call; changing the variable later has no effect until
// the process restarts.
bool liveSyncEnabled() {
  static const bool on = liveSyncFromValue(std::getenv("VELMORAN_NO_LIVE_SYNC"));
  return on;
}

// Draws 1 and 2 give 0x0000000100000002. Zero is kept out because it marks "no session":
// commitBytesBelongTo refuses it and no session folder is made for it.
uint64_t tokenFromDraws(uint32_t high, uint32_t low) {
  const uint64_t token = (static_cast<uint64_t>(high) << 32) | low;
  return token == 0 ? 1 : token;
}

uint64_t makeSessionToken() {
  std::random_device rd;
  const uint32_t high = rd();
  const uint32_t low = rd();
  return tokenFromDraws(high, low);
}

// Returns a copy, so a kept session's history does not change when the next launch overwrites the
// live one.
ViewerHistory viewerHistory(const RealtimeSession& rt) {
  ViewerHistory h;
  h.lastLive = rt.lastApplied;
  // No file yet: every push came after it.
  h.lastLiveNs = rt.lastLiveKnown ? rt.lastLiveTime.load() : std::numeric_limits<int64_t>::min();
  h.pushed = rt.lastPushedValid;
  // Without a valid push the record keeps its defaults; pushUnseen tests the flag before the
  // record is used as a baseline.
  if (h.pushed) h.lastPushed = rt.lastPushed;
  h.lastPushedNs = rt.lastPushedTime;
  h.hostBefore = rt.hostBefore;
  return h;
}

// The token is read on each call, so these three paths move to another folder once a new session
// is armed.
std::string realtimeCommitPath() { return realtimeCommitPathFor(realtimeSession().token.load()); }
std::string realtimeLivePath() { return realtimeLivePathFor(realtimeSession().token.load()); }
std::string realtimeAeToViewerPath() { return realtimeAeToViewerPathFor(realtimeSession().token.load()); }

namespace {

// The instance's reference is stable for the instance's life and differs between instances.
uint64_t instanceKey(PF_ProgPtr effectRef) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(effectRef)); }

}  // namespace

// Climbs from the effect to its layer, composition and project item. The owner is written only
// after every call has succeeded, so a false return leaves it untouched. The suite handler may
// throw when a suite is missing, which callers must catch.
bool effectIdentity(PF_InData* in_data, RealtimeOwner& owner) {
  if (!in_data || !in_data->effect_ref || !in_data->pica_basicP) return false;
  AEGP_SuiteHandler s(in_data->pica_basicP);
  AEGP_LayerH layer = nullptr;
  AEGP_CompH comp = nullptr;
  AEGP_ItemH item = nullptr;
  A_long itemId = 0;
  A_long index = -1;
  int32_t layerId = 0;
  // Suite calls return 0 on success, so a nonzero result means failure; a null handle is refused
  // as well.
  if (s.PFInterfaceSuite1()->AEGP_GetEffectLayer(in_data->effect_ref, &layer) || !layer) return false;
  if (s.LayerSuite9()->AEGP_GetLayerParentComp(layer, &comp) || !comp) return false;
  if (s.CompSuite11()->AEGP_GetItemFromComp(comp, &item) || !item) return false;
  if (s.ItemSuite9()->AEGP_GetItemID(item, &itemId)) return false;
  if (s.LayerSuite9()->AEGP_GetLayerIndex(layer, &index)) return false;
  if (s.LayerSuite9()->AEGP_GetLayerID(layer, &layerId)) return false;
  owner.itemId = static_cast<int32_t>(itemId);
  owner.layerIndex = static_cast<int32_t>(index);
  owner.layerId = layerId;
  owner.effectKey = instanceKey(in_data->effect_ref);
  return true;
}

InstanceQuery makeInstanceQuery() { return {PF_FourCC('V', 'L', 'M', 'I'), sizeof(InstanceQuery), 0}; }

bool answerInstanceQuery(PF_InData* in_data, void* extra) {
  if (!extra) return false;
  // Only these 8 bytes are read before the match, since a shorter payload may end there. Copying
  // also avoids assuming the pointer is aligned.
  uint32_t head[2];
  std::memcpy(head, extra, sizeof head);
  const InstanceQuery q = makeInstanceQuery();
  if (head[0] != q.code || head[1] != q.size) return false;
  // Must be the same key effectIdentity stores, or the comparison fails. Without in_data the query
  // is still answered, with key 0.
  const uint64_t key = in_data ? instanceKey(in_data->effect_ref) : 0;
  std::memcpy(static_cast<uint8_t*>(extra) + offsetof(InstanceQuery, effectKey), &key, sizeof key);
  return true;
}

namespace {

std::vector<EarlierRealtimeSession>& earlier() {
  static std::vector<EarlierRealtimeSession> list;
  return list;
}

// Keeps the session a new launch replaces, so its viewer's commit is not taken for stale.
void keepReplacedSession(const RealtimeSession& rt) {
  if (!rt.armed || rt.token == 0) return;
  EarlierRealtimeSession e;
  e.owner.itemId = rt.itemId;
  e.owner.layerId = rt.layerId;
  e.owner.layerIndex = rt.layerIndex;
  e.owner.effectKey = rt.effectKey;
  e.token = rt.token;
  e.legacyText = rt.legacyText;
  e.history = viewerHistory(rt);
  e.layerHeight = rt.layerHeight;
  e.givenKeys = rt.givenKeys;
  auto& list = earlier();
  constexpr size_t kKept = 16;  // a bound: a user does not keep more viewers open
  // New entries go to the back, so the front is the oldest: a 17th session pushes out the first.
  if (list.size() >= kKept) {
    releaseRealtimeSessionLock(list.front().token);  // its files may go with the next sweep
    list.erase(list.begin());
  }
  list.push_back(e);
}

}  // namespace

// A copy, so a caller can forget sessions while looping over the result.
std::vector<EarlierRealtimeSession> earlierRealtimeSessions() { return earlier(); }

// The lock is released even if no kept entry has this token; after that a sweep may take the
// session's files.
void forgetEarlierRealtimeSession(uint64_t token) {
  releaseRealtimeSessionLock(token);
  auto& list = earlier();
  std::erase_if(list, [token](const EarlierRealtimeSession& e) { return e.token == token; });
}

void armRealtimeSession(const RealtimeOwner& owner, uint64_t token, const SmokeParams& launched, bool legacyText) {
  RealtimeSession& rt = realtimeSession();
  // Must run before the assignments below, which overwrite what it saves. Arming again with the
  // same token keeps no second entry.
  if (rt.token != token) keepReplacedSession(rt);
  rt.itemId = owner.itemId;
  rt.layerIndex = owner.layerIndex;
  rt.layerId = owner.layerId;
  rt.effectKey = owner.effectKey;
  rt.lastLiveTime = 0;
  rt.lastLiveKnown = false;
  rt.liveSync = liveSyncEnabled();
  rt.legacyText = legacyText;
  rt.token = token;
  rt.layerHeight = 0;
  rt.lastApplied = launched;
  rt.lastAppliedValid = true;
  // Clearing the flag is enough: the old pushed record stays in memory but viewerHistory no longer
  // copies it.
  rt.lastPushedValid = false;
  rt.lastPushedTime = 0;
  rt.hostBefore = launched;
  rt.givenKeys = GivenKeys{};
  rt.armed = true;
  VELMORAN_LOG(info) << "[RealtimeSim] session armed (comp item " << owner.itemId << ", layer " << owner.layerIndex
                     << "); auto-commit-on-close active, live sync "
                     << (rt.liveSync.load() ? "ON (VELMORAN_LIVE_SYNC)" : "off") << ".";
}

void noteRealtimeSessionLaunched(PF_InData* in_data, uint64_t token, const SmokeParams& launched, bool legacyText) {
  RealtimeOwner owner;
  bool known = false;
  try {
    known = effectIdentity(in_data, owner);
  } catch (const std::exception&) {
    known = false;  // a host without the suites: the session cannot be owned
  }
  if (known) {
    armRealtimeSession(owner, token, launched, legacyText);
    // Set after arming, which resets the height to 0. in_data cannot be null here, because
    // effectIdentity returned true.
    realtimeSession().layerHeight = in_data->height;
    return;
  }
  RealtimeSession& rt = realtimeSession();
  rt.armed = false;
  rt.lastAppliedValid = false;
  VELMORAN_LOG(warn) << "[RealtimeSim] could not identify launching effect; auto-commit disarmed (the second "
                        "button click still commits).";
}

// Call it after the session is armed: arming clears the keys, and keys for a token not yet armed
// are dropped.
void noteViewerGivenKeys(uint64_t token, GivenKeys keys) {
  RealtimeSession& rt = realtimeSession();
  if (rt.armed && rt.token == token) rt.givenKeys = std::move(keys);
}

bool realtimeSessionOwnedBy(const RealtimeOwner& owner) {
  const RealtimeSession& rt = realtimeSession();
  if (!rt.armed) return false;
  // The layer index is left out because sameInstance ignores it, so reordering layers does not
  // lose the session.
  RealtimeOwner armed;
  armed.itemId = rt.itemId;
  armed.layerId = rt.layerId;
  armed.effectKey = rt.effectKey;
  return armed.sameInstance(owner);
}

bool realtimeSessionOwnsThisEffect(PF_InData* in_data) {
  // Tested first to spare the suite calls when nothing is armed.
  if (!realtimeSession().armed) return false;
  RealtimeOwner owner;
  try {
    if (!effectIdentity(in_data, owner)) return false;
  } catch (const std::exception&) {
    return false;
  }
  return realtimeSessionOwnedBy(owner);
}

bool commitBytesBelongTo(const std::vector<uint8_t>& bytes, uint64_t token, bool legacyText) {
  // A text commit has no token: it can only be the answer of a viewer that was given text.
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "VMRS", 4) != 0) return legacyText;
  // A file with the magic but under 24 bytes is cut short, and the copy below would read past its
  // end.
  if (bytes.size() < kRealtimeParamsHeader) return false;
  uint64_t fileToken = 0;
  // The token follows the magic (4 bytes), version (4) and payload size (8), so it fills bytes 16
  // to 23.
  std::memcpy(&fileToken, bytes.data() + 16, 8);
  return token != 0 && fileToken == token;
}

bool realtimeCommitTokenMatches(const std::string& path) {
  const RealtimeSession& rt = realtimeSession();
  const uint64_t token = rt.token;
  if (!rt.armed || token == 0 || path.empty()) return false;
  std::vector<uint8_t> bytes;
  // A match proves only whose commit it is. Version and payload size are not tested here, so the
  // bytes may still fail to decode.
  return readExchangeFile(path, bytes) && commitBytesBelongTo(bytes, token, rt.legacyText);
}

}  // namespace smoke
