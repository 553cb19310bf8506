// The reactions to the effect's plain buttons: the parameter guide, the purge of every cache and
// the volume-file buttons of the emitter slots.
#pragma once

#include <string>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "src/helpers/ae_cache_purge.h"

namespace velmoran {

// Opens "help.html" beside the plug-in binary, else beside its bundle; false (and a warning)
// when neither exists or opens.
bool openParameterGuide();
// The two places looked in, in order, for a binary at `binaryPath`.
std::vector<std::string> helpPageCandidates(const std::string& binaryPath);

// Drops the live session and the snapshot cache, then purges the host's caches; a failed host
// purge is logged with its reason.
void purgeEverything(PF_InData* in_data);
// Why a host purge failed, for the log: the execution error, or what the script's reply lacks.
std::string purgeFailureReason(const ae_cache::PurgeResult& r);

// Browse (convert = false) and Convert VDB of emitter slot `slot`.
void pickVolumeFile(PF_InData* in_data, PF_ParamDef* params[], int slot, bool convert);

}  // namespace velmoran
