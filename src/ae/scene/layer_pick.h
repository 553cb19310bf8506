// Inside the layer sampling: resolving a layer parameter to the picked layer, the model-file
// test, and the layer matrix reader, shared by the samplers of this folder.
#pragma once

#include <string>
#include <vector>

#include "platform/ae/api/suite_handler.h"

namespace smoke::layer_pick {

struct Picked {
  AEGP_PluginID plugin = 0;  // the caller's registration id, for the layer's stream calls
  AEGP_LayerH layer = nullptr;
  AEGP_CompH comp = nullptr;  // the composition of the effect's own layer
  AEGP_ItemH item = nullptr;  // none for text and shape layers
  std::int32_t objectType = -1;
  std::string path;                 // footage path reduced to ASCII, for the extension test
  std::vector<A_UTF16Char> path16;  // the same path as the host gave it
  bool valid = false;
};

// The layer that parameter `paramIndex` picks at the time (null: the call's current time);
// `plugin` is the id the host gave the effect at registration.
bool resolvePicked(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, const A_Time* time,
                   AEGP_SuiteHandler& suites, Picked& out);

// Model files: the renderable formats and ".abc", extension case-folded in ASCII.
bool isModelFileExt(const std::string& path);
bool isModelFootage(const Picked& picked);

// Surrogate pairs combine; any other unit (a lone surrogate too) stands for itself.
std::string utf16_to_utf8(const std::vector<A_UTF16Char>& units);

// The identity, replaced by the host's matrix at the composition time when it can be read.
void readLayerXform(AEGP_SuiteHandler& suites, AEGP_LayerH layer, const A_Time& time, float out[16]);

A_Time callTime(const PF_InData* in_data, const A_Time* time);

}  // namespace smoke::layer_pick
