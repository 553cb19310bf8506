// Choosing the viewer (the one named by the environment, else native before legacy beside the
// plug-in), its command line, its snapshot in a cleared session folder, and its start.
#include "src/ae/bridge/viewer_launch.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "src/ae/bridge/process_spawn.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/bridge/standalone_text.h"
#include "src/ae/diagnostics/logger.h"

namespace fs = std::filesystem;

namespace smoke {
namespace {

constexpr const char* kNativeNames[] = {"velmoran_realtime", "Velmoran Standalone"};
constexpr const char* kLegacyName = "devav_odid_uvov";
// Tried in this order; the empty last entry stands for the plug-in's own folder, since inFolder
// adds no path component for it.
constexpr const char* kSubFolders[] = {"Velmoran Realtime", "Realtime", ""};

// An unset variable and an empty one both come back as an empty string, so callers need only test
// empty().
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Only the file name counts, in any letter case: "/opt/Velmoran_Realtime-debug" is native, while a
// native viewer renamed to "viewer" would be given the legacy text snapshot.
bool nativeByName(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("velmoran_realtime") != std::string::npos ||
         name.find("velmoran standalone") != std::string::npos;
}

std::string inFolder(const std::string& dir, const char* sub, const char* name) {
  fs::path p(dir);
  if (sub[0] != '\0') p /= sub;
  return (p / name).string();
}

// An explicit page path wins over the on/off flag and is passed on without an existence check. The
// flag alone selects the page beside the viewer, and only if that exists; empty means no panel.
std::string panelPage(const std::string& viewerDir) {
  const std::string html = envValue("VELMORAN_REALTIME_PANEL_HTML");
  if (!html.empty()) return html;
  const std::string flag = envValue("VELMORAN_REALTIME_PANEL");
  // Matched exactly: any other non-empty text, "1" or "Off" alike, turns the panel on.
  static constexpr const char* kOff[] = {"0", "off", "OFF", "false", "False"};
  if (flag.empty() || std::any_of(std::begin(kOff), std::end(kOff), [&](const char* o) { return flag == o; }))
    return {};
  const std::string page = (fs::path(viewerDir) / "realtime-panel.html").string();
  return pathExists(page) ? page : std::string();
}

// The override applies only if it is an existing folder, else the viewer's own folder is used. The
// error_code overload keeps a failed lookup from throwing; empty means neither was usable.
std::string workingDir(const std::string& viewerDir) {
  std::error_code ec;
  const std::string cwd = envValue("VELMORAN_REALTIME_CWD");
  if (!cwd.empty() && fs::is_directory(cwd, ec)) return cwd;
  return fs::is_directory(viewerDir, ec) ? viewerDir : std::string();
}

}  // namespace

ViewerChoice findRealtimeViewer() {
  const std::string exe = envValue("VELMORAN_REALTIME_EXE");
  // An override that is not a regular executable is ignored and the normal search goes on.
  if (!exe.empty() && isRegularExecutable(exe)) return {exe, !nativeByName(exe)};
  const std::string dir = pluginModuleDir();
  if (dir.empty()) return {};
  // The folder is the outer loop, so an earlier folder beats an earlier name. The legacy name gets
  // its own pass afterwards, so a native viewer in any sub-folder wins over it.
  for (const char* sub : kSubFolders)
    for (const char* name : kNativeNames)
      if (isRegularExecutable(inFolder(dir, sub, name))) return {inFolder(dir, sub, name), false};
  for (const char* sub : kSubFolders)
    if (isRegularExecutable(inFolder(dir, sub, kLegacyName))) return {inFolder(dir, sub, kLegacyName), true};
  // Helpers is a sibling of the module's folder: "Contents/MacOS" gives "Contents/Helpers". It
  // comes last, so even a legacy viewer in a sub-folder is taken before a native one here.
  const std::string helpers = (fs::path(dir).parent_path() / "Helpers").string();
  for (const char* name : kNativeNames)
    if (isRegularExecutable(inFolder(helpers, "", name))) return {inFolder(helpers, "", name), false};
  if (isRegularExecutable(inFolder(helpers, "", kLegacyName))) return {inFolder(helpers, "", kLegacyName), true};
  return {};
}

ViewerCommand viewerCommand(const ViewerChoice& viewer, const std::string& snapshot, uint64_t token) {
  ViewerCommand cmd;
  const std::string viewerDir = fs::path(viewer.path).parent_path().string();
  cmd.workingDir = workingDir(viewerDir);
  // Resources is looked up beside the viewer's folder: for "Contents/Helpers/velmoran_realtime" it
  // is "Contents/Resources".
  const std::string tmpl = (fs::path(viewerDir).parent_path() / "Resources" / "ffx_template_alt.ffx").string();
  if (pathExists(tmpl)) cmd.env.push_back("VELMORAN_FFX_TEMPLATE=" + tmpl);
  cmd.args = {"--load", snapshot};
  // Each option is added together with its value, so an empty path drops both and never leaves an
  // option that would swallow the next one.
  const std::string commit = realtimeCommitPathFor(token);
  if (!commit.empty()) cmd.args.insert(cmd.args.end(), {"--commit-out", commit});
  // A legacy viewer gets no live-sync options, whatever the setting; its edits can come back only
  // through the commit file.
  if (!viewer.legacyText && liveSyncEnabled()) {
    const std::string live = realtimeLivePathFor(token);
    const std::string ae = realtimeAeToViewerPathFor(token);
    if (!live.empty()) cmd.args.insert(cmd.args.end(), {"--live-out", live});
    if (!ae.empty()) cmd.args.insert(cmd.args.end(), {"--ae-in", ae});
  }
  const std::string panel = panelPage(viewerDir);
  if (!panel.empty()) cmd.args.insert(cmd.args.end(), {"--panel", panel});
  return cmd;
}

namespace {

// The input's params and camera pointers must not be null on the legacy path, which dereferences
// both.
bool writeSnapshot(const ViewerChoice& viewer, const std::string& path, const LaunchSnapshotInput& in, int width,
                   int height) {
  if (viewer.legacyText) {
    const std::string text = buildStandaloneParamsFile(*in.params, width, height, in.framesPerSecond, *in.camera);
    return writeFileAtomically(path, text.data(), text.size());
  }
  return writeFileAtomically(path, composeLaunchSnapshot(in));
}

// A fresh session folder holds nothing; an old file there could only be a leftover of this token.
void clearSessionFiles(uint64_t token) {
  // A file that does not exist is no error to fs::remove, and other failures are ignored, so
  // clearing never stops a launch.
  std::error_code ec;
  for (const std::string& p : {realtimeCommitPathFor(token), realtimeLivePathFor(token),
                               realtimeAeToViewerPathFor(token)})
    if (!p.empty()) fs::remove(p, ec);
}

}  // namespace

// The steps are ordered: find the viewer, lock the session, write the snapshot, clear old exchange
// files, then start. Every failure after the lock is taken releases it; success leaves it held for
// the running session.
bool launchRealtimeSim(const SmokeParams& params, int width, int height, double framesPerSecond,
                       const HostCamera& camera, int timeStep, int timeScale, int durationFrames,
                       const std::vector<uint8_t>& meshBlob, const std::vector<GpuLight>& lights,
                       const std::vector<uint8_t>& keyframes, uint64_t token, bool* legacyText) {
  const ViewerChoice viewer = findRealtimeViewer();
  if (viewer.path.empty()) {
    VELMORAN_LOG(warn) << "[RealtimeSim] viewer not found. Bundle the Velmoran Standalone viewer (velmoran_realtime) "
                          "next to the plugin (a 'Velmoran Realtime' subfolder on Windows / Contents/Helpers in the "
                          ".plugin bundle), or set VELMORAN_REALTIME_EXE for dev.";
    return false;
  }
  // Locked before anything is written there: another process's start-up sweep must leave the
  // folder of a session that may still bring edits back.
  if (realtimeSessionDir(token).empty() || !holdRealtimeSessionLock(token)) {
    VELMORAN_LOG(warn) << "[RealtimeSim] could not resolve a temp directory; aborting launch.";
    return false;
  }
  const std::string snapshot = realtimeSnapshotPathFor(token, viewer.legacyText);
  // Holds pointers to the caller's objects, so it must not outlive this call. Keyframes come
  // before the mesh here, unlike in the parameter list, and both are byte vectors, so a swap would
  // be easy to miss.
  LaunchSnapshotInput in{&params, width, height, framesPerSecond, &camera, timeStep, timeScale, durationFrames,
                         &lights, &keyframes, &meshBlob, token};
  if (!writeSnapshot(viewer, snapshot, in, width, height)) {
    VELMORAN_LOG(warn) << "[RealtimeSim] could not open temp params file: " << snapshot;
    releaseRealtimeSessionLock(token);
    return false;
  }
  VELMORAN_LOG(info) << "[RealtimeSim] wrote " << (viewer.legacyText ? "legacy" : "native") << " snapshot "
                     << snapshot << " -> launching " << viewer.path;
  // Must come before the start: later it could delete what the new viewer has already written. The
  // snapshot just written is not among the files removed.
  clearSessionFiles(token);
  const ViewerCommand cmd = viewerCommand(viewer, snapshot, token);
  const SpawnResult spawned = spawnProgram({viewer.path, cmd.args, cmd.env, cmd.workingDir, true});
  if (spawned.error != 0) {
    VELMORAN_LOG(warn) << "[RealtimeSim] posix_spawn failed (rc=" << spawned.error << ").";
    releaseRealtimeSessionLock(token);
    return false;
  }
  // The launch does not wait for the viewer, yet an exited child stays a zombie until its parent
  // collects it.
  reapInBackground(spawned.pid);
  VELMORAN_LOG(info) << "[RealtimeSim] child launched (detached).";
  // Set only on success; after a failed launch the caller's variable keeps its old value.
  if (legacyText) *legacyText = viewer.legacyText;
  return true;
}

}  // namespace smoke
