// Resolving a picked layer and its footage path, telling model footage by its extension,
// reading layer matrices over time, and classifying the picked layer.
#include "src/ae/scene/layer_pick.h"

#include <climits>

#include "src/ae/params/arb_values.h"
#include "src/ae/scene/layer_geom.h"

namespace smoke {
namespace layer_pick {
namespace {

// The footage file of a source item as UTF-16 code units, without the terminating zero.
std::vector<A_UTF16Char> footagePath(AEGP_SuiteHandler& s, AEGP_ItemH item) {
  // Any failed host call leaves this list empty, and an empty path makes isModelFootage answer
  // false.
  std::vector<A_UTF16Char> units;
  AEGP_FootageH footage = nullptr;
  if (s.FootageSuite5()->AEGP_GetMainFootageFromItem(item, &footage) != A_Err_NONE || !footage) return units;
  AEGP_MemHandle mem = nullptr;
  if (s.FootageSuite5()->AEGP_GetFootagePath(footage, 0, 0, &mem) != A_Err_NONE || !mem) return units;
  const AEGP_MemorySuite1* memory = s.MemorySuite1();
  uint64_t size = 0;
  void* data = nullptr;
  // The handle's memory may be read only between lock and unlock, so the units are copied out
  // before it is released.
  if (memory->AEGP_GetMemHandleSize(mem, &size) == A_Err_NONE && memory->AEGP_LockMemHandle(mem, &data) == A_Err_NONE &&
      data) {
    // Bounded by the handle's size: a path without its terminating zero ends there.
    const auto* text = static_cast<const A_UTF16Char*>(data);
    for (uint64_t k = 0; k < size / sizeof(A_UTF16Char) && text[k] != 0; ++k) units.push_back(text[k]);
    memory->AEGP_UnlockMemHandle(mem);
  }
  // Runs also when the size query or the lock failed, so the handle is released on each way out
  // from here.
  memory->AEGP_FreeMemHandle(mem);
  return units;
}

// The picked layer's id from the parameter's stream; 0 when nothing is picked or unreadable.
int32_t pickedLayerId(PF_InData* in_data, AEGP_PluginID id, int paramIndex, const A_Time& t, AEGP_SuiteHandler& s) {
  AEGP_EffectRefH effect = nullptr;
  if (s.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(id, in_data->effect_ref, &effect) != A_Err_NONE || !effect)
    return 0;
  // Stays 0 through each failure below, which resolvePicked reads as nothing picked.
  int32_t layerId = 0;
  AEGP_StreamRefH stream = nullptr;
  if (s.DynamicStreamSuite4()->AEGP_GetNewEffectStreamByIndex(id, effect, paramIndex, &stream) == A_Err_NONE && stream) {
    AEGP_StreamValue2 value{};
    if (s.StreamSuite6()->AEGP_GetNewStreamValue(id, stream, AEGP_LTimeMode_CompTime, &t, 0, &value) == A_Err_NONE) {
      // Copied out before the value is disposed; the stream and then the effect reference are
      // released after it, in reverse order of creation.
      layerId = value.val.layer_id;
      s.StreamSuite6()->AEGP_DisposeStreamValue(&value);
    }
    s.StreamSuite6()->AEGP_DisposeStream(stream);
  }
  s.EffectSuite4()->AEGP_DisposeEffect(effect);
  return layerId;
}

// Writes one code point as one to four bytes, the lead byte carrying the top bits and each
// following byte six more. 0x20ac takes the three-byte branch and gives e2 82 ac. A lone surrogate
// takes that branch too.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xc0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += char(0xe0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  } else {
    out += char(0xf0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3f));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  }
}

}  // namespace

A_Time callTime(const PF_InData* in_data, const A_Time* time) {
  // in_data is read only when time is null.
  return time ? *time : A_Time{in_data->current_time, in_data->time_scale};
}

bool resolvePicked(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, const A_Time* time, AEGP_SuiteHandler& s,
                   Picked& out) {
  // Starting from a fresh Picked keeps an earlier pick from showing through when this one fails
  // early.
  out = Picked{};
  out.plugin = plugin;
  const A_Time t = callTime(in_data, time);
  AEGP_LayerH own = nullptr;
  if (s.PFInterfaceSuite1()->AEGP_GetEffectLayer(in_data->effect_ref, &own) != A_Err_NONE || !own) return false;
  // The picked id is looked up in the composition that holds the effect's own layer, so that
  // composition must be known first.
  if (s.LayerSuite9()->AEGP_GetLayerParentComp(own, &out.comp) != A_Err_NONE || !out.comp) return false;
  const int32_t layerId = pickedLayerId(in_data, plugin, paramIndex, t, s);
  if (layerId == 0) return false;
  if (s.LayerSuite9()->AEGP_GetLayerFromLayerID(out.comp, layerId, &out.layer) != A_Err_NONE || !out.layer) {
    out.layer = nullptr;
    return false;
  }
  // From here the pick stands: a failed type, item or path query only leaves its field at a
  // neutral value and the result is still true.
  out.valid = true;
  if (s.LayerSuite9()->AEGP_GetLayerObjectType(out.layer, &out.objectType) != A_Err_NONE) out.objectType = -1;
  if (s.LayerSuite9()->AEGP_GetLayerSourceItem(out.layer, &out.item) != A_Err_NONE) out.item = nullptr;
  AEGP_ItemType type = AEGP_ItemType_NONE;
  if (out.item && s.ItemSuite9()->AEGP_GetItemType(out.item, &type) == A_Err_NONE && type == AEGP_ItemType_FOOTAGE) {
    out.path16 = footagePath(s, out.item);
    // Units above 127 are skipped, so this copy can differ from the real file name and serves only
    // the extension test; fetchModelLayer converts path16 instead.
    for (A_UTF16Char u : out.path16)
      if (u <= 127) out.path += char(u);
  }
  return true;
}

bool isModelFileExt(const std::string& path) {
  if (isAERenderableFormat(path)) return true;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  // For "Shot.ABC" the last dot is at 4, and ".ABC" folds to ".abc".
  std::string ext = path.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext == ".abc";
}

bool isModelFootage(const Picked& picked) { return !picked.path.empty() && isModelFileExt(picked.path); }

std::string utf16_to_utf8(const std::vector<A_UTF16Char>& units) {
  std::string out;
  for (std::size_t k = 0; k < units.size(); ++k) {
    uint32_t cp = units[k];
    if (cp >= 0xd800 && cp <= 0xdbff && k + 1 < units.size() && units[k + 1] >= 0xdc00 && units[k + 1] <= 0xdfff) {
      // Each half carries ten bits: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. The
      // extra step of k then skips the second half.
      cp = 0x10000 + ((cp - 0xd800) << 10) + (uint32_t(units[k + 1]) - 0xdc00);
      ++k;
    }
    appendUtf8(out, cp);
  }
  return out;
}

void readLayerXform(AEGP_SuiteHandler& s, AEGP_LayerH layer, const A_Time& time, float out[16]) {
  // Indices 0, 5, 10 and 15 are the diagonal. The identity is written first so that a failed read
  // below still leaves a usable matrix.
  for (int i = 0; i < 16; ++i) out[i] = i % 5 == 0 ? 1.0f : 0.0f;
  A_Matrix4 m{};
  if (s.LayerSuite9()->AEGP_GetLayerToWorldXform(layer, &time, &m) != A_Err_NONE) return;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[4 * r + c] = float(m.mat[r][c]);
}

}  // namespace layer_pick

using namespace layer_pick;

int classifyPickedLayer(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex) {
  if (!in_data || !in_data->pica_basicP) return 0;
  AEGP_SuiteHandler s(in_data->pica_basicP);
  Picked picked;
  if (!resolvePicked(in_data, plugin, paramIndex, nullptr, s, picked) || !picked.valid) return 0;
  // Must come before the object type test, since a footage layer of type AV would otherwise be
  // reported as geometry.
  if (isModelFootage(picked)) return 1;
  if (picked.objectType == AEGP_ObjectType_TEXT || picked.objectType == AEGP_ObjectType_AV ||
      picked.objectType == AEGP_ObjectType_VECTOR)
    return 2;
  // Other layer types count as geometry only through a mask. Open masks count here as well, though
  // maskRings drops them, so 2 does not promise that sampleLayerMesh finds a ring.
  A_long masks = 0;
  if (s.MaskSuite6()->AEGP_GetLayerNumMasks(picked.layer, &masks) == A_Err_NONE && masks >= 1) return 2;
  return 0;
}

bool fetchModelLayer(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, ModelLayerInfo& info,
                     const A_Time* time) {
  info.valid = false;
  info.path.clear();
  if (!in_data || !in_data->pica_basicP) return false;
  AEGP_SuiteHandler s(in_data->pica_basicP);
  Picked picked;
  if (!resolvePicked(in_data, plugin, paramIndex, time, s, picked)) return false;
  // The extension is not tested here: footage of another kind with a path also returns true.
  info.path = utf16_to_utf8(picked.path16);
  const A_Time t = callTime(in_data, time);
  A_Matrix4 m{};
  // When this read fails, info.layerToWorld keeps the values the caller passed in, whereas
  // readLayerXform would write the identity.
  if (s.LayerSuite9()->AEGP_GetLayerToWorldXform(picked.layer, &t, &m) == A_Err_NONE)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) info.layerToWorld[std::size_t(4 * r + c)] = float(m.mat[r][c]);
  info.valid = !info.path.empty();
  return info.valid;
}

bool sampleLayerMatrixSeq(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, int stepTicks, int count,
                          std::vector<LayerMatrix>& out) {
  out.clear();
  if (!in_data || !in_data->pica_basicP || count < 0 || stepTicks < 1) return false;
  // Every sample time must be a host time value.
  if (int64_t(count) * stepTicks > INT32_MAX) return false;
  AEGP_SuiteHandler s(in_data->pica_basicP);
  Picked picked;
  // The layer is resolved once, at the current time, and that same layer is read for the whole
  // sequence.
  if (!resolvePicked(in_data, plugin, paramIndex, nullptr, s, picked) || isModelFootage(picked)) return false;
  out.resize(std::size_t(count) + 1);
  for (int k = 0; k <= count; ++k) {
    // Times count from composition time zero in units of the call's time scale: a step of 1001
    // puts k = 3 at 3003. The product is formed in 64 bits and fits after the check above.
    const A_Time t{int32_t(int64_t(k) * stepTicks), in_data->time_scale};
    // An entry whose matrix cannot be read holds the identity, and the sequence still succeeds.
    readLayerXform(s, picked.layer, t, out[std::size_t(k)].data());
  }
  return true;
}

}  // namespace smoke
