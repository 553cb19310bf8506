// The button reactions: the parameter guide opened from beside the plug-in, every cache purged
// with the failure said, and a volume file picked (and converted when asked) into a slot.
#include "src/ae/ui/button_reactions.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/mac/file_picker.h"
#include "platform/mac/opener.h"
#include "solver/runtime/ByteUnits.h"
#include "src/ae/app/global.h"
#include "src/ae/bridge/vdb_converter.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/slot_labels.h"
#include "src/ae/render/renderer.h"
#include "src/backend/cache/sim_state_cache.h"
#include "src/helpers/ae_cache_purge.h"

namespace velmoran {

namespace {

// Carries out the effect's plain buttons: opening the help page, purging caches and putting a
// volume file's path into an emitter slot. The guide is looked for relative to the running binary,
// so the code first asks the loader where that binary lives. A purge clears the plug-in's own
// state before the host's caches, and only the host's answer decides whether success or failure is
// logged. A picked file goes straight into the slot or through the converter first, and both
// routes end in writeVdbPath. This constant is the size that slot buffer must have, terminator
// included, and is also passed to the file picker.
constexpr std::size_t kVdbPathBytes = 1024;

// dladdr finds the loaded image that contains a given address, so a function of this plug-in
// yields the plug-in's path and not the host's. An empty result gives openParameterGuide no
// candidates, and it ends in its warning.
std::string ownBinaryPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&openParameterGuide), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Only the last extension counts, in either case: "a.0001.VDB" passes, "a.vdb.nvdb" does not.
bool lastExtensionIsVdb(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".vdb";
}

void writeVdbPath(PF_InData* in, PF_ParamDef* params[], int slot, const std::string& path) {
  PF_ParamDef* d = params[smoke::emitterParam(slot, smoke::EmitterField::VdbFile)];
  if (!d || !d->u.arb_d.value || !in->utils) return;
  PF_Handle h = d->u.arb_d.value;
  // A smaller handle is left untouched, since the memset below writes the full 1024 bytes.
  if (in->utils->host_get_handle_size(h) < kVdbPathBytes) return;
  auto* bytes = static_cast<char*>(in->utils->host_lock_handle(h));
  if (!bytes) return;
  // Clearing the whole buffer removes the tail of a longer earlier path and supplies the
  // terminator: at most 1023 bytes are copied, so the last one stays zero.
  std::memset(bytes, 0, kVdbPathBytes);
  std::memcpy(bytes, path.data(), std::min(path.size(), kVdbPathBytes - 1));
  in->utils->host_unlock_handle(h);
  // The host takes up an edited parameter only when this flag is set. The early returns above
  // leave it alone, so a failed write does not report a change.
  d->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  VELMORAN_LOG(info) << "[VDB] " << smoke::emitterLabel(slot) << " path set: " << path;
}

}  // namespace

// For "/P/X.plugin/Contents/MacOS/X" this gives "/P/X.plugin/Contents/MacOS/help.html", then
// "/P/help.html". Existence is not checked here.
std::vector<std::string> helpPageCandidates(const std::string& binaryPath) {
  std::vector<std::string> out;
  if (binaryPath.empty()) return out;
  const std::filesystem::path folder = std::filesystem::path(binaryPath).parent_path();
  out.push_back((folder / "help.html").string());
  // The binary sits in the bundle's Contents/MacOS folder; the bundle's own folder is above it.
  const std::filesystem::path bundle = folder.parent_path().parent_path();
  // A short path such as "/a/X" climbs to the root, which has no folder beside it, so only the
  // first candidate is returned.
  if (!bundle.empty() && bundle.has_parent_path() && bundle != bundle.root_path())
    out.push_back((bundle.parent_path() / "help.html").string());
  return out;
}

bool openParameterGuide() {
  // A page that is readable but fails to open does not end the search; the next candidate is still
  // tried.
  for (const std::string& candidate : helpPageCandidates(ownBinaryPath()))
    if (readable(candidate) && macsvc::openWithSystem(candidate)) return true;
  VELMORAN_LOG(warn) << "Help: " << "help.html"
                     << " not found next to the plugin binary or bundle - reinstall to restore the parameter guide.";
  return false;
}

void purgeEverything(PF_InData* in) {
  VELMORAN_LOG(info) << "[CACHE] Purge button clicked — dropping AE RAM + disk caches.";
  Global& g = Global::get();
  // Either pointer may be null, in which case there is no session to drop.
  if (g.renderer && g.renderer->flowEngine) g.renderer->flowEngine->destroyLiveSession();
  // Read before releaseAnchors, so the success line reports the amount from before the release.
  const uint64_t liveBytes = kq::SimStateCache::liveBytes();
  kq::SimStateCache::GetInstance().releaseAnchors();
  const ae_cache::PurgeResult r = ae_cache::purge(in->pica_basicP, g.pluginId);
  // By this point the plug-in's own session and anchors are already gone, so a failure here
  // concerns the host's purge alone.
  if (r.ok)
    VELMORAN_LOG(info) << "[CACHE] Purge done — AE RAM caches dumped (" << liveBytes / kMiB
                       << " MB sim snapshots), " << r.filesDeleted << " disk files deleted from " << r.diskCachePath;
  else
    VELMORAN_LOG(err) << "[CACHE] AE purge failed: " << purgeFailureReason(r);
}

// rfind with position 0 can match only at the start, which makes the first test a prefix check.
// Any other non-empty reply is quoted in the log.
std::string purgeFailureReason(const ae_cache::PurgeResult& r) {
  // A failed execution already says why; an empty or partial reply says nothing by itself.
  if (r.message.rfind("ExtendScript execution failed", 0) == 0) return r.message;
  if (r.message.empty()) return "the host's script gave no reply";
  return "the host's script did not report its memory caches purged (reply: \"" + r.message + "\")";
}

void pickVolumeFile(PF_InData* in, PF_ParamDef* params[], int slot, bool convert) {
  const std::string picked = macsvc::pickFileToOpen("Choose a volume file", kVdbPathBytes);
  if (picked.empty()) return;
  // Convert on a file that is not .vdb acts like Browse and stores the picked path unchanged.
  if (!convert || !lastExtensionIsVdb(picked)) {
    writeVdbPath(in, params, slot, picked);
    return;
  }
  std::string output, message;
  const bool ok = smoke::runVdbConverter(picked, output, message);
  // A failed conversion changes nothing the user can see, so it comes as a warning.
  if (ok) VELMORAN_LOG(info) << "[VDB] " << smoke::emitterLabel(slot) << " convert: " << message;
  else VELMORAN_LOG(warn) << "[VDB] " << smoke::emitterLabel(slot) << " convert: " << message;
  // The slot receives the converter's output path, not the picked one, and keeps its old value
  // when conversion fails.
  if (ok) writeVdbPath(in, params, slot, output);
}

}  // namespace velmoran
