// velmoran-host's render, bake and params commands: the render queue and its layers, bake dialogs
// followed, the output folder tried before any frame, and a failed frame stopping the run.
#include "platform/ae/cli/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/ae/cli/messages.h"
#include "platform/ae/cli/size_notes.h"
#include "platform/ae/cli/still_rendering.h"
#include "platform/ae/host/composition.h"
#include "platform/ae/host/image_files.h"
#include "platform/ae/host/layer_composite.h"
#include "platform/ae/host/smart_render.h"

namespace aehost {

namespace {

std::string valueText(EffectInstance& fx, int index, double seconds) {
  const PF_ParamDef& d = fx.params().at(index).def;
  const StreamSample s = fx.stream(index).sample(seconds, false);
  std::ostringstream out;
  if (d.param_type == PF_Param_ARBITRARY_DATA) {
    const std::vector<uint8_t> bytes = s.left && s.left->arb ? fx.host().handles().bytes(s.left->arb) : std::vector<uint8_t>{};
    out << bytes.size() << " bytes";
    return out.str();
  }
  const ParamValue v = blendNumbers(s);
  switch (d.param_type) {
    case PF_Param_POINT_3D: out << v.num[0] << " " << v.num[1] << " " << v.num[2]; break;
    case PF_Param_COLOR: out << v.num[0] << " " << v.num[1] << " " << v.num[2] << " " << v.num[3]; break;
    case PF_Param_POPUP: {
      const auto& choices = fx.params().at(index).choiceList;
      const auto n = static_cast<std::size_t>(std::lround(v.num[0]));
      out << n;
      if (n >= 1 && n <= choices.size()) out << " (" << choices[n - 1] << ")";
      break;
    }
    case PF_Param_LAYER: {
      const SceneLayer* l = fx.scene().byId(static_cast<int32_t>(v.num[0]));
      out << (l ? "\"" + l->name + "\"" : std::string("none"));
      break;
    }
    default: out << v.num[0];
  }
  return out.str();
}

// What a parameter takes: its range and default, or its choices.
std::string takesText(const RegisteredParam& e) {
  const PF_ParamDef& d = e.def;
  std::ostringstream out;
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      out << d.u.fs_d.valid_min << " .. " << d.u.fs_d.valid_max << ", default " << d.u.fs_d.dephault;
      break;
    case PF_Param_SLIDER:
      out << d.u.sd.valid_min << " .. " << d.u.sd.valid_max << " (whole numbers), default " << d.u.sd.dephault;
      break;
    case PF_Param_ANGLE: out << "degrees, default " << d.u.ad.dephault / 65536.0; break;
    case PF_Param_CHECKBOX: out << "true or false, default " << (d.u.bd.dephault ? "true" : "false"); break;
    case PF_Param_POPUP:
      for (std::size_t k = 0; k < e.choiceList.size(); ++k)
        out << (k ? " | " : "") << k + 1 << " \"" << e.choiceList[k] << "\"";
      out << "; default " << d.u.pd.dephault;
      break;
    case PF_Param_POINT_3D: out << "[x, y, z]"; break;
    case PF_Param_COLOR: out << "[r, g, b] in 0..1"; break;
    case PF_Param_LAYER: out << "a layer name"; break;
    default: break;
  }
  return out.str();
}

// The host's disk cache by default: "velmoran-host" in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache); the "Disk Cache" folder in it holds the host's files.
std::filesystem::path diskCacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = xdg && *xdg == '/' ? std::filesystem::path(xdg)
                               : home && *home   ? std::filesystem::path(home) / ".cache"
                                                 : std::filesystem::temp_directory_path();
  return base / "velmoran-host";
}

}  // namespace

// Scripts are answered as the host's purge script expects: the caches purged and the folder of
// its disk cache (the project's "disk_cache", else the default), so that the effect's purge
// empties it as it would in a real host.
void answerScripts(Host& host) {
  const std::filesystem::path folder =
      host.scene.diskCache.empty() ? diskCacheFolder() : std::filesystem::path(host.scene.diskCache);
  std::error_code ec;
  std::filesystem::create_directories(folder / "Disk Cache", ec);
  host.services.scriptResult = "ram_ok|path=" + folder.string();
}

namespace {

void checkTime(const Composition& comp, double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= comp.comp.duration) {
    std::ostringstream s;
    s << "the time " << seconds << " s lies outside the composition (0 to " << comp.comp.duration << " s)";
    throw std::runtime_error(s.str());
  }
}

std::string safeName(const std::string& name) {
  std::string out;
  for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return out.empty() ? "comp" : out;
}

// A frame the effect failed stops the render, whether it returned an error or asked the host
// to show one (the output then holds whatever the effect drew in its place, never written).
void checkFrame(EffectInstance& fx, const FrameRender& r, int32_t frame) {
  if (r.err == PF_Err_NONE && !r.displayedError.empty())
    throw std::runtime_error("frame " + std::to_string(frame) + ": the effect reported an error: " + r.displayedError);
  if (r.err == PF_Err_NONE) return;
  std::string message = "frame " + std::to_string(frame) + ": the effect's " + r.failedStep + " failed (error " +
                        std::to_string(r.err) + ")";
  if (!fx.lastMessage().empty()) message += ": " + fx.lastMessage();
  else if (!fx.lastError().empty()) message += ": " + fx.lastError();
  throw std::runtime_error(message);
}

// The output folder tried before anything renders, so that a folder that cannot hold the
// frames fails the command at once with the reason, not after the first frame: made where
// missing, written to, and what this made removed again, so that a command refused before its
// first frame leaves no empty folder behind (the first frame makes it again).
void tryOutputFolder(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
    throw std::runtime_error("the output folder " + dir + " is a file, not a folder");
  std::vector<fs::path> missing;  // innermost first
  for (fs::path p = fs::absolute(dir, ec); !ec && !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  const auto removeMade = [&] {
    for (const fs::path& p : missing) fs::remove(p, ec);
  };
  ec.clear();
  fs::create_directories(dir, ec);
  if (ec) {
    const std::string why = ec.message();
    removeMade();
    throw std::runtime_error("cannot create the output folder " + dir + ": " + why);
  }
  const fs::path probe = fs::path(dir) / (".velmoran-host-write-test-" + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  fs::remove(probe, ec);
  removeMade();
  if (fd < 0) throw std::runtime_error("cannot write into the output folder " + dir + ": " + std::strerror(err));
}

// The output folder, made when the first frame is written.
void makeOutputFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create the output folder " + dir + ": " + ec.message());
}

// What a bake's progress is about, for the queue's lines: the composition of the instance whose
// command opened the dialog, and its layer when that composition holds several instances.
std::string bakedWhat(const Host& host) {
  const EffectInstance* fx = host.services.dialogOwner;
  if (!fx) return {};
  std::string text = ", composition \"" + host.settingsOf(fx->scene()).name + "\"";
  int instances = 0;
  for (const auto& other : host.effects()) instances += &other->scene() == &fx->scene();
  if (instances > 1 && fx->layer()) text += ", layer \"" + fx->layer()->name + "\"";
  return text;
}

// One line per frame the bake went through as the effect advances its progress dialogs, `prefix`
// first and what `about` says last: the update of frame k closes frame k - 1, and closing a
// dialog after its last frame's update (not cancelled) closes that one. A dialog tells nothing of
// whether the frame was stored, so the line claims nothing of it: a bake that could not store
// frames names them in the error it shows at its end. A dialog that opens full (its count at its
// total) is a bake that found every frame already stored. `seen` counts the updates and keeps the
// last total.
void followBakeDialogs(HostServices& s, const std::string& prefix, const std::function<void(const std::string&)>& progress,
                       BakeOutcome& seen, const std::function<std::string()>& about = nullptr) {
  struct State {
    std::chrono::steady_clock::time_point frameStart = std::chrono::steady_clock::now();
    int32_t lastCount = -1;
  };
  auto state = std::make_shared<State>();
  auto line = [prefix, progress, state, about](int32_t frame, int32_t total) {
    char text[96];
    std::snprintf(text, sizeof text, "frame %d of %d done (%.1f ms)", frame, total,
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - state->frameStart).count());
    progress(prefix + text + (about ? about() : std::string()));
  };
  s.onDialogProgress = [&seen, state, line, prefix, progress, about](int32_t count, int32_t total) {
    // A dialog that opens full had nothing left to do: its frames were already stored.
    if (state->lastCount < 0 && total > 0 && count == total) {
      progress(prefix + "all " + std::to_string(total) + " frames already stored" + (about ? about() : std::string()));
      state->lastCount = count;
      seen.updates += total;
      seen.total = total;
      return;
    }
    if (count > 0) line(count - 1, total);
    state->frameStart = std::chrono::steady_clock::now();
    state->lastCount = count;
    seen.updates += 1;
    seen.total = total;
  };
  s.onDialogClosed = [&s, &seen, state, line] {
    const bool cancelled = s.cancelDialogAtUpdate > 0 && s.dialogUpdates >= s.cancelDialogAtUpdate;
    if (!cancelled && seen.total > 0 && state->lastCount == seen.total - 1) line(state->lastCount, seen.total);
    state->lastCount = -1;
  };
}

// The user presses Render: the command hooks run first, then the queue renders.
void startQueueRender(Host& host, const std::function<void(const std::string&)>& progress) {
  HostServices& s = host.services;
  if (s.queue.empty()) s.queue.push_back({host.scene.compItem.id, AEGP_RenderItemStatus_QUEUED});
  // Only queued items render; those already done or left unqueued are not counted.
  const auto queued = std::count_if(s.queue.begin(), s.queue.end(), [](const HostServices::QueueItem& item) {
    return item.status == AEGP_RenderItemStatus_QUEUED;
  });
  progress("render queue: Render pressed (" + std::to_string(queued) + " item(s))");
  // The effect's hook bakes the queued compositions first: their frames show as `bake` shows them.
  BakeOutcome autoBake;
  followBakeDialogs(s, "render queue: ", progress, autoBake, [&host] { return bakedWhat(host); });
  host.runCommandHooks(AEGP_Command_RENDER_QUEUE);
  s.onDialogProgress = nullptr;
  s.onDialogClosed = nullptr;
  // A bake that could not store its frames says so before the queue renders them live.
  for (const std::string& error : s.shownErrors) progress("render queue: bake failed: " + error);
  s.shownErrors.clear();
  s.queueState = AEGP_RenderQueueState_RENDERING;
  host.forEachQueueListener([](const AEGP_RQM_FunctionBlock1& c, AEGP_RQM_BasicData& d) {
    if (c.AEGP_RQM_RenderJobStarted) c.AEGP_RQM_RenderJobStarted(&d, 1);
  });
}

void endQueueRender(Host& host) {
  host.forEachQueueListener([&](const AEGP_RQM_FunctionBlock1& c, AEGP_RQM_BasicData& d) {
    if (c.AEGP_RQM_RenderJobEnded) c.AEGP_RQM_RenderJobEnded(&d, 1);
  });
  host.services.queueState = AEGP_RenderQueueState_STOPPED;
}

// `named`: the composition is a further one of the file, named in the message.
void checkFrames(const CompSettings& c, const RenderOptions& o, bool named = false) {
  const auto frames = static_cast<int32_t>(std::floor(c.duration * c.frameRate() + 1e-9));
  if (o.firstFrame < 0 || o.lastFrame < o.firstFrame || o.lastFrame >= frames)
    throw std::runtime_error("the frames " + std::to_string(o.firstFrame) + "-" + std::to_string(o.lastFrame) +
                             " lie outside the composition" + (named ? " \"" + c.name + "\"" : std::string()) +
                             " (frames 0-" + std::to_string(frames - 1) + ")");
}

// The instances that render a composition, bottom layer first: the effect on each of its own
// layers, or with `alone` only `driven` in its own composition. Empty when none of its layers
// has one. This host applies one effect per layer.
std::vector<EffectInstance*> effectsToRender(Host& host, EffectInstance& driven, const Scene* scene, bool alone) {
  if (alone && scene == &driven.scene()) return {&driven};
  std::vector<EffectInstance*> found;
  for (const auto& fx : host.effects())
    if (&fx->scene() == scene) found.push_back(fx.get());
  std::stable_sort(found.begin(), found.end(), [](const EffectInstance* a, const EffectInstance* b) {
    return a->scene().indexOf(a->layer()) > b->scene().indexOf(b->layer());
  });
  for (std::size_t i = 1; i < found.size(); ++i)
    if (found[i]->layer() == found[i - 1]->layer())
      throw std::runtime_error("the layer \"" + found[i]->layer()->name + "\" of the composition \"" +
                               host.settingsOf(*scene).name +
                               "\" carries two of the effects, and this host renders one effect per layer: render "
                               "one of them alone with --effect N");
  return found;
}

struct FrameOutput {
  const RenderOptions& o;
  int depth;
  const std::function<void(const std::string&)>& progress;
  const std::function<void(const std::string&)>& notice;
  std::set<std::string> named;  // layers already reported as not composited
  StillRendering* watch = nullptr;
};

// One frame of the instance, said to be still rendering while it takes long.
FrameRender watchedFrame(EffectInstance& fx, int32_t frame, FrameOutput& out, bool onRenderThread) {
  out.watch->begin(frame);
  FrameRender r;
  try {
    if (onRenderThread) {
      std::thread worker([&] { r = renderFrame(fx, frame * fx.comp().timeStep, out.depth); });
      worker.join();
    } else {
      r = renderFrame(fx, frame * fx.comp().timeStep, out.depth);
    }
  } catch (...) {
    out.watch->end();
    throw;
  }
  out.watch->end();
  return r;
}

// One frame of every instance, bottom layer first, each through the effect.
std::vector<FrameRender> renderLayers(const std::vector<EffectInstance*>& fxs, int32_t frame, FrameOutput& out,
                                      bool onRenderThread) {
  std::vector<FrameRender> renders;
  for (EffectInstance* fx : fxs) {
    renders.push_back(watchedFrame(*fx, frame, out, onRenderThread));
    checkFrame(*fx, renders.back(), frame);
  }
  return renders;
}

// Frames A-B of the instances' composition, one file each named after that composition;
// queued frames render on a render thread and tell the queue monitor of each (item > 0).
void renderFrames(Host& host, const std::vector<EffectInstance*>& fxs, FrameOutput& out, std::size_t queueItem) {
  const RenderOptions& o = out.o;
  const CompSettings& comp = fxs.front()->comp();
  for (int32_t frame = o.firstFrame; frame <= o.lastFrame; ++frame) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<FrameRender> renders = renderLayers(fxs, frame, out, queueItem != 0);
    const std::string path = (std::filesystem::path(o.outDir) / frameFileName(comp.name, frame, out.depth)).string();
    std::unique_ptr<World> composite;
    if (!o.layerOnly) {
      std::vector<EffectLayerOutput> layers;
      for (std::size_t i = 0; i < fxs.size(); ++i) layers.push_back({fxs[i]->layer(), renders[i].output.get()});
      std::set<std::string> missing;
      composite = compositeFrame(fxs.front()->scene(), layers, frame / comp.frameRate(), &missing);
      for (const std::string& name : missing)
        if (out.named.insert(name).second && out.notice)
          out.notice("layer \"" + name + "\" is not composited: only 2D solids and images are drawn beneath the effect");
    }
    const World& image = composite ? *composite : *renders.back().output;
    makeOutputFolder(o.outDir);
    if (out.depth == 32) writeExr(image, path);
    else writePng(image, path);
    if (queueItem)
      host.forEachQueueListener([&](const AEGP_RQM_FunctionBlock1& c, AEGP_RQM_BasicData& d) {
        if (c.AEGP_RQM_RenderJobItemUpdated) c.AEGP_RQM_RenderJobItemUpdated(&d, 1, queueItem, static_cast<uint64_t>(frame));
      });
    host.pumpIdleHooks();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char line[64];
    std::snprintf(line, sizeof line, " (%.1f ms)", ms);
    out.progress("frame " + std::to_string(frame) + " -> " + path + line);
  }
}

// Every queued item in order, each through the effect on its composition's own layers; an
// item whose composition has none (its effects lie in nested compositions, which the host
// does not draw) ends as failed, with a line saying so.
void renderQueue(Host& host, EffectInstance& driven, FrameOutput& out) {
  for (std::size_t i = 0; i < host.services.queue.size(); ++i) {
    HostServices::QueueItem& item = host.services.queue[i];
    if (item.status != AEGP_RenderItemStatus_QUEUED) continue;
    const std::size_t number = i + 1;
    Scene* scene = host.sceneById(item.compId);
    const std::vector<EffectInstance*> fxs =
        scene ? effectsToRender(host, driven, scene, out.o.alone) : std::vector<EffectInstance*>{};
    const bool fx = !fxs.empty();
    if (fx) checkFrames(fxs.front()->comp(), out.o, scene != &driven.scene());
    item.status = AEGP_RenderItemStatus_RENDERING;
    host.forEachQueueListener([&](const AEGP_RQM_FunctionBlock1& c, AEGP_RQM_BasicData& d) {
      if (c.AEGP_RQM_RenderJobItemStarted) c.AEGP_RQM_RenderJobItemStarted(&d, 1, number);
    });
    const std::string name = scene ? host.settingsOf(*scene).name : std::to_string(item.compId);
    if (fx) {
      out.progress("render queue: item " + std::to_string(number) + " \"" + name + "\"");
      renderFrames(host, fxs, out, number);
    } else {
      out.progress("render queue: item " + std::to_string(number) + " \"" + name +
                   "\" not rendered: none of its own layers has the effect, and nested compositions are not drawn");
    }
    item.status = fx ? AEGP_RenderItemStatus_DONE : AEGP_RenderItemStatus_ERR_STOPPED;
    host.forEachQueueListener([&](const AEGP_RQM_FunctionBlock1& c, AEGP_RQM_BasicData& d) {
      if (c.AEGP_RQM_RenderJobItemEnded)
        c.AEGP_RQM_RenderJobItemEnded(&d, 1, number, fx ? AEGP_RQM_FinishedStatus_SUCCEEDED : AEGP_RQM_FinishedStatus_ERRED);
    });
  }
}

}  // namespace

std::string frameFileName(const std::string& compName, int32_t frame, int depth) {
  char number[16];
  std::snprintf(number, sizeof number, "%04d", frame);
  return safeName(compName) + "_" + number + (depth == 32 ? ".exr" : ".png");
}

std::string runParamsCommand(const ParamsOptions& o) {
  Composition comp = loadComposition(o.file);
  checkTime(comp, o.seconds);
  EffectModule module = loadEffectModule(o.plugin);
  Host host;
  EffectInstance& fx = instantiateEffect(host, module, comp, o.effect);
  std::ostringstream out;
  out << "# " << comp.comp.name << ": " << comp.comp.width << "x" << comp.comp.height << ", " << comp.comp.frameRate()
      << " fps; effect \"" << module.name << "\" on layer \"" << (fx.layer() ? fx.layer()->name : "") << "\"; time "
      << o.seconds << " s\n";
  for (int i = 1; i < fx.params().size(); ++i)
    if (kindHasValue(fx.params().at(i).def.param_type))
      out << "#" << i << " " << fx.params().pathText(i) << " = " << valueText(fx, i, o.seconds) << "\n";
  return out.str();
}

std::string runParamsListCommand(const std::string& plugin) {
  EffectModule module = loadEffectModule(plugin);
  nlohmann::json doc = {
      {"composition", {{"name", "Parameters"}, {"width", 1920}, {"height", 1080}, {"frame_rate", 24}, {"duration", 1}}},
      {"layers", nlohmann::json::array({{{"name", "Plate"}, {"kind", "solid"},
                                         {"source", {{"color", {0, 0, 0}}, {"size", {1920, 1080}}}}}})},
      {"effects", nlohmann::json::array({{{"effect", module.name}}})}};
  Composition comp = parseComposition(doc.dump(), "(parameter list)");
  Host host;
  EffectInstance& fx = instantiateEffect(host, module, comp, 0);
  std::ostringstream out;
  out << "# every parameter of \"" << module.name << "\": index, full name (groups outermost first, as a\n"
      << "# composition file's \"params\" may name it), kind, and what it takes; \"(invisible)\" marks one\n"
      << "# the effect registers hidden: the effect controls never show it, and the effect may ignore it\n";
  bool noted = false;
  for (int i = 1; i < fx.params().size(); ++i) {
    const RegisteredParam& e = fx.params().at(i);
    if (e.def.param_type == PF_Param_GROUP_END) continue;
    out << "#" << i << "  " << fx.params().pathText(i) << "  [" << PF_ParamTypeName(e.def.param_type) << "]";
    const std::string takes = takesText(e);
    if (!takes.empty()) out << "  " << takes;
    if (e.def.ui_flags & PF_PUI_INVISIBLE) out << "  (invisible)";
    out << "\n";
    const std::string note = kindHasValue(e.def.param_type) ? sizeNoteFor(fx.params().pathText(i)) : "";
    if (!note.empty()) out << "#      " << note << "\n";
    noted = noted || !note.empty();
  }
  if (noted) out << sizeNotesSection();
  return out.str();
}

void runRenderCommand(const RenderOptions& o, const std::function<void(const std::string&)>& lines,
                      const std::function<void(const std::string&)>& notice) {
  // The watcher speaks from a thread of its own: one line at a time.
  std::mutex saying;
  const std::function<void(const std::string&)> progress = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(saying);
    lines(line);
  };
  StillRendering watch(progress, o.stillRenderingEvery, &lastEffectLineShown);
  Composition comp = loadComposition(o.file);
  checkFrames(comp.comp, o);
  tryOutputFolder(o.outDir);
  EffectModule module = loadEffectModule(o.plugin);
  Host host;
  RenderOptions alone = o;
  alone.alone = o.alone || o.layerOnly;  // the layer alone is one effect's
  EffectInstance& fx =
      instantiateEffect(host, module, comp, o.effect, alone.alone ? Instances::Driven : Instances::Every);
  answerScripts(host);
  const int depth = o.depth ? o.depth : host.scene.bitDepth;
  if (o.afterSetUp) o.afterSetUp();
  FrameOutput output{alone, depth, progress, notice, {}, &watch};
  const std::vector<EffectInstance*> own = effectsToRender(host, fx, &fx.scene(), alone.alone);
  if (o.queue) {
    renderLayers(own, o.firstFrame, output, false);
    host.pumpIdleHooks();
    progress("viewer showed frame " + std::to_string(o.firstFrame));
    startQueueRender(host, progress);
    renderQueue(host, fx, output);
    endQueueRender(host);
    progress("render queue: done");
  } else {
    renderFrames(host, own, output, 0);
  }
  PF_InData in = fx.inData(0, comp.comp.timeStep);
  PF_OutData out{};
  fx.call(PF_Cmd_GLOBAL_SETDOWN, &in, &out, nullptr);
}

std::string bakeEnd(const BakeOutcome& outcome) {
  if (outcome.cancelled)
    return "bake cancelled at frame " + std::to_string(outcome.updates - 1) +
           (outcome.error.empty() ? "" : ": " + outcome.error);
  if (outcome.err != PF_Err_NONE)
    return "bake failed: the effect's bake command failed (error " + std::to_string(outcome.err) + ")";
  // A bake that could not store its frames has not finished, whatever it simulated.
  if (!outcome.error.empty()) return "bake failed: " + outcome.error;
  if (outcome.updates == 0) return "bake failed: the effect baked nothing (see the warnings above or its log for why)";
  return "bake finished: " + std::to_string(outcome.updates) + " frames stored";
}

namespace {

// The effect's private bake command sent to one instance, as the host's effect suite sends it;
// `about` names the instance on the last line when the composition holds several.
BakeOutcome bakeInstance(Host& host, EffectInstance& fx, const BakeOptions& o,
                         const std::function<void(const std::string&)>& progress, const std::string& about) {
  BakeOutcome outcome;
  followBakeDialogs(host.services, "", progress, outcome, [&about] { return about; });
  // A long frame of the bake says so, as a rendered one does.
  StillRendering watch(progress, o.stillRenderingEvery, &lastEffectLineShown);
  host.services.onDialogProgress = [&watch, followed = host.services.onDialogProgress](int32_t count, int32_t total) {
    followed(count, total);
    watch.begin(count);
  };
  host.services.dialogUpdates = 0;
  if (o.cancelAtFrame >= 0) host.services.cancelDialogAtUpdate = o.cancelAtFrame + 1;
  // The effect's private command: 'VLMR' (first character highest), value 1.
  uint32_t payload[2] = {PF_FourCC('V', 'L', 'M', 'R'), 1};
  PF_InData in = fx.inData(0, fx.comp().timeStep);
  PF_OutData out{};
  outcome.err = fx.call(PF_Cmd_COMPLETELY_GENERAL, &in, &out, payload);
  watch.end();
  outcome.cancelled = o.cancelAtFrame >= 0 && host.services.dialogUpdates > o.cancelAtFrame;
  if (out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
    outcome.error.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  host.services.onDialogProgress = nullptr;
  host.services.onDialogClosed = nullptr;
  progress(bakeEnd(outcome) + about);
  return outcome;
}

}  // namespace

BakeOutcome runBakeCommand(const BakeOptions& o, const std::function<void(const std::string&)>& lines) {
  // The watcher speaks from a thread of its own: one line at a time.
  std::mutex saying;
  const std::function<void(const std::string&)> progress = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(saying);
    lines(line);
  };
  Composition comp = loadComposition(o.file);
  EffectModule module = loadEffectModule(o.plugin);
  Host host;
  EffectInstance& fx = instantiateEffect(host, module, comp, o.effect, o.alone ? Instances::Driven : Instances::Every);
  answerScripts(host);
  if (o.afterSetUp) o.afterSetUp();
  // Every instance of the composition bakes, bottom layer first, as before a queue render; a
  // cancelled bake stops there. The outcome sums their frames and keeps the first error.
  const std::vector<EffectInstance*> fxs = effectsToRender(host, fx, &fx.scene(), o.alone);
  BakeOutcome outcome;
  for (EffectInstance* one : fxs) {
    const std::string about = fxs.size() > 1 ? ", layer \"" + one->layer()->name + "\"" : std::string();
    const BakeOutcome r = bakeInstance(host, *one, o, progress, about);
    if (outcome.err == PF_Err_NONE) outcome.err = r.err;
    if (outcome.error.empty() && !r.error.empty()) outcome.error = r.error;
    outcome.updates += r.updates;
    outcome.total = r.total;
    outcome.cancelled = r.cancelled;
    if (r.cancelled) break;
  }
  PF_InData down = fx.inData(0, comp.comp.timeStep);
  PF_OutData downOut{};
  fx.call(PF_Cmd_GLOBAL_SETDOWN, &down, &downOut, nullptr);
  return outcome;
}

}  // namespace aehost
