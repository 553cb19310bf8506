// Purge of the host's frame caches: a fixed script empties the host's image and snapshot caches
// in memory and reports the host's disk-cache folder, whose cache files are then deleted here.
// Used by the bake before it starts, the purge button and the auto-bake command hook, all on
// the host's main thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/api/sp_basic.h"

namespace ae_cache {

struct PurgeResult {
  bool ok = false;            // the script reported the memory caches purged
  std::string diskCachePath;  // the host's disk-cache folder as reported; empty when unknown
  int32_t filesDeleted = 0;   // files removed from the disk cache
  std::string message;        // the script's whole reply, or the execution error text
};

// The script run through the host; it takes no outside input.
extern const char* const kPurgeScript;

// Runs kPurgeScript through the host's utility suite and deletes the reported disk-cache files.
// A suite the host cannot supply raises AEGP_MissingSuiteError, as every suite call does.
PurgeResult purge(const SPBasicSuite* basic, AEGP_PluginID pluginId);

// The text after the first "path=" of a script reply, trailing spaces and line ends removed;
// empty without one.
std::string diskCachePathOf(const std::string& reply);

// Removes the regular files lying directly in each "Disk Cache*" folder that lies directly in
// `folder`. Never descends further and never follows a link; refuses (0, with a warning) the
// root, the home folder and a folder reached through a link. Returns the files removed.
int32_t deleteDiskCacheFiles(const std::string& folder);

}  // namespace ae_cache
