// The effect instance's life in the host: the parameter callbacks it is handed, command calls
// with their in and out data, user changes and events, values and keyframes set, and the calls
// into its arbitrary-data handler.
#include "platform/ae/host/effect_instance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>

#include "platform/ae/host/host.h"

namespace aehost {

namespace {

// Plays the host's side of the conversation with one effect. The effect calls back through plain
// functions that look its instance up from the reference it was given, and the host reaches the
// effect through call, which builds the parameter array, catches exceptions and keeps the outputs.
// registry_ holds the definitions and streams_ the values over time, under the same indices; setup
// lets the effect fill both before its values can be set or checked out. Arbitrary data is held by
// handle, and owned_ records the handles the instance must dispose of.
EffectInstance* instanceOf(PF_ProgPtr ref) {
  Host* host = Host::current();
  return host ? host->findEffect(ref) : nullptr;
}

PF_Err cbAddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  EffectInstance* fx = instanceOf(ref);
  return fx ? fx->addParam(index, def) : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err cbCheckout(PF_ProgPtr ref, PF_ParamIndex index, int32_t time, int32_t step, uint32_t scale,
                  PF_ParamDef* def) {
  EffectInstance* fx = instanceOf(ref);
  return fx ? fx->checkout(index, time, step, scale, def) : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err cbCheckin(PF_ProgPtr ref, PF_ParamDef* def) {
  EffectInstance* fx = instanceOf(ref);
  return fx ? fx->checkin(def) : PF_Err_BAD_CALLBACK_PARAM;
}

// Counts each poll and cancels from the chosen one on: with abortAtCall 3, calls 1 and 2 return no
// error, and call 3 and later ones cancel. At 0 it never cancels. cbProgress ends here too, so a
// progress report counts as a poll.
PF_Err cbAbort(PF_ProgPtr ref) {
  Host* host = Host::current();
  if (!host || !host->findEffect(ref)) return PF_Err_BAD_CALLBACK_PARAM;
  HostServices& s = host->services;
  ++s.abortCalls;
  return s.abortAtCall > 0 && s.abortCalls >= s.abortAtCall ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

PF_Err cbProgress(PF_ProgPtr ref, int32_t count, int32_t total) {
  Host* host = Host::current();
  if (!host || !host->findEffect(ref)) return PF_Err_BAD_CALLBACK_PARAM;
  host->services.progress.push_back({count, total});
  return cbAbort(ref);
}

PF_Err cbRegisterUi(PF_ProgPtr ref, PF_CustomUIInfo* info) {
  Host* host = Host::current();
  if (!host || !host->findEffect(ref) || !info) return PF_Err_BAD_CALLBACK_PARAM;
  if (PF_Err injected = host->calls().enter("register_ui")) return injected;
  host->services.customUi.push_back(*info);
  return PF_Err_NONE;
}

uint8_t toChannel8(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Passed to sample for parameters whose values have no meaning between two keys: popup choices 1
// and 3 must not blend into choice 2, and a layer id must not become another layer's.
bool holdsOnly(const PF_ParamDef& d) {
  return (d.flags & (PF_ParamFlag_CANNOT_INTERP | PF_ParamFlag_CANNOT_TIME_VARY)) != 0 ||
         d.param_type == PF_Param_CHECKBOX || d.param_type == PF_Param_POPUP || d.param_type == PF_Param_LAYER;
}

}  // namespace

EffectInstance::EffectInstance(Host& host, EffectModule module) : host_(host), module_(std::move(module)) {
  static std::atomic<uintptr_t> serial{0};
  // The reference is a number shaped like a pointer, 0x5e0010 for the first instance, then
  // 0x5e0020; it is not the address of any object and must only be compared or looked up. The
  // atomic counter keeps it unique across threads.
  ref_ = reinterpret_cast<PF_ProgPtr>(0x5e0000 + 16 * ++serial);
  // streams_ starts with one entry for each parameter the registry already holds; addParam then
  // appends to both, so an index fits either.
  streams_.resize(static_cast<std::size_t>(registry_.size()));
}

EffectInstance::~EffectInstance() {
  // Values checked out and never checked in are disposed of with the rest. Disposal goes straight
  // to the host's handles, without calling the effect; the alive test skips handles that have
  // already been freed.
  for (const Outstanding& o : outstanding_)
    if (o.temp) owned_.insert(o.temp);
  for (PF_ArbitraryH h : owned_)
    if (host_.handles().alive(h)) host_.handles().dispose(h);
}

// References are never reused within a process, as an effect may key its own records by them.
PF_ProgPtr EffectInstance::ref() const { return ref_; }

Scene& EffectInstance::scene() const { return scene_ ? *scene_ : host_.scene; }
const CompSettings& EffectInstance::comp() const { return comp_ ? *comp_ : host_.comp; }

int32_t EffectInstance::hostTime(double seconds) const {
  return static_cast<int32_t>(std::llround(seconds * comp().timeScale));
}

PF_InData EffectInstance::inData(int32_t time, int32_t step) const {
  const CompSettings& c = comp();
  PF_InData d{};
  d.inter.checkout_param = &cbCheckout;
  d.inter.checkin_param = &cbCheckin;
  d.inter.add_param = &cbAddParam;
  d.inter.abort = &cbAbort;
  d.inter.progress = &cbProgress;
  d.inter.register_ui = &cbRegisterUi;
  d.quality = PF_Quality_HI;
  d.bit_depth = scene().bitDepth;
  d.utils = host_.utils();
  d.effect_ref = ref();
  d.pica_basicP = host_.basicSuite();
  const std::string& app = host_.services.applicationId;
  auto at = [&app](std::size_t i) { return i < app.size() ? app[i] : ' '; };
  d.appl_id = static_cast<int32_t>(PF_FourCC(at(0), at(1), at(2), at(3)));
  d.num_params = registry_.size();
  d.current_time = time;
  d.time_step = step;
  d.local_time_step = step;
  d.total_time = static_cast<int32_t>(std::llround(c.duration * c.timeScale));
  d.time_scale = c.timeScale;
  // The effect's layer sets the size; an instance without one sees the composition's.
  const bool sized = layer_ && layer_->pixels;
  d.width = sized ? layer_->pixels->width() : c.width;
  d.height = sized ? layer_->pixels->height() : c.height;
  d.downsample_x = {1, 1};
  d.downsample_y = {1, 1};
  d.pixel_aspect_ratio = {1, 1};
  d.extent_hint = {0, 0, d.width, d.height};
  return d;
}

// The factor a downsample puts on pixel lengths: 1/2 at half resolution.
static double scaleOf(const PF_RationalScale& r) {
  return r.num > 0 && r.den > 0 ? static_cast<double>(r.num) / r.den : 1.0;
}

// Commands reach the effect's entry point through here, including the arbitrary-data calls that a
// checkout can start while another command is running.
PF_Err EffectInstance::call(PF_Cmd cmd, PF_InData* in, PF_OutData* out, void* extra, PF_EffectWorld* output) {
  if (!module_.entry) {
    lastError_ = "the effect has no command entry";
    return PF_Err_INVALID_CALLBACK;
  }
  // Arbitrary-data callbacks get no array: the host makes them while it builds one.
  std::vector<PF_ParamDef> defs;
  std::vector<PF_ParamDef*> array;
  if (cmd != PF_Cmd_ARBITRARY_CALLBACK && in) {
    fillArray(in->current_time, in->time_scale ? in->time_scale : comp().timeScale, &defs);
    // The pointers are taken after fillArray has sized defs; growing it later would leave them
    // dangling.
    for (PF_ParamDef& d : defs) array.push_back(&d);
  }
  if (!output) {
    if (!commandOutput_) commandOutput_ = std::make_unique<World>(comp().width, comp().height, PF_PixelFormat_ARGB32);
    output = commandOutput_->effectWorld();
  }
  if (cmd == PF_Cmd_USER_CHANGED_PARAM || cmd == PF_Cmd_UPDATE_PARAMS_UI) {
    nlohmann::json entry = {{"command", cmd}};
    if (cmd == PF_Cmd_USER_CHANGED_PARAM && extra)
      entry["param"] = static_cast<const PF_UserChangedParamExtra*>(extra)->param_index;
    host_.services.journal.add(std::move(entry));
  }
  // An exception escaping the effect is the host's recorded failure, never an abort.
  PF_Err err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  // The outer instance is put back afterwards because commands nest: a checkout inside one command
  // can call the effect's interpolation as another.
  EffectInstance* const outer = host_.services.inCommand;
  host_.services.inCommand = this;
  const std::string failure = host_.guard("the effect's command " + std::to_string(cmd), [&] {
    err = module_.entry(cmd, in, out, array.empty() ? nullptr : array.data(), output, extra);
    // Changes in the array are taken over for these commands only, and only when they succeed.
    // Writing back inside the guard means an exception thrown there is caught as well.
    if (err == PF_Err_NONE && (cmd == PF_Cmd_USER_CHANGED_PARAM || cmd == PF_Cmd_UPDATE_PARAMS_UI || cmd == PF_Cmd_EVENT))
      err = writeBack(defs, static_cast<double>(in->current_time) / (in->time_scale ? in->time_scale : comp().timeScale),
                      pendingWritten_);
  });
  host_.services.inCommand = outer;
  // The guard returns the failure's text, empty when nothing escaped. err may hold a value from
  // before the throw, so it is set again.
  if (!failure.empty()) {
    err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    lastError_ = failure;
  }
  if (out) {
    lastOut_ = *out;
    if (cmd == PF_Cmd_GLOBAL_SETUP) setupOut_ = *out;
    if (cmd == PF_Cmd_PARAMS_SETUP) paramsSetupOut_ = *out;
    // The effect may fill the message to the last byte with no terminator, so the length is
    // bounded. An empty message keeps the previous one.
    const std::size_t n = strnlen(out->return_msg, sizeof out->return_msg);
    if (n > 0) {
      lastMessage_.assign(out->return_msg, n);
      lastMessageIsError_ = (out->out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0;
    }
  }
  return err;
}

PF_Err EffectInstance::userChangedParam(int index, double seconds, std::vector<int>* written) {
  if (index < 1 || index >= registry_.size()) return PF_Err_INVALID_INDEX;
  PF_InData in = inData(hostTime(seconds), comp().timeStep);
  PF_OutData out{};
  PF_UserChangedParamExtra extra{index};
  std::vector<int> local;
  pendingWritten_ = written ? written : &local;
  PF_Err err = call(PF_Cmd_USER_CHANGED_PARAM, &in, &out, &extra);
  // Cleared before the update command, so changes made during that command are still stored but
  // not reported in written.
  pendingWritten_ = nullptr;
  // As a host does after every change: the effect updates its controls.
  if (err == PF_Err_NONE) err = updateParamsUi(seconds);
  return err;
}

PF_Err EffectInstance::event(PF_EventExtra& extra, double seconds, std::vector<int>* written) {
  PF_InData in = inData(hostTime(seconds), comp().timeStep);
  // The composition viewer's resolution: point parameters come in the reduced layer's pixels.
  const bool viewer = extra.contextH && extra.contextH->w_type == PF_Window_COMP;
  // At half resolution a point at x = 400 reaches the effect as 200, and writeBack divides by 0.5
  // to store 400 again. The scale also holds for checkouts during the event, so it must be reset
  // below.
  if (viewer) {
    in.downsample_x = host_.viewer.downsampleX;
    in.downsample_y = host_.viewer.downsampleY;
    pointScale_ = {scaleOf(in.downsample_x), scaleOf(in.downsample_y)};
  }
  PF_OutData out{};
  std::vector<int> local;
  pendingWritten_ = written ? written : &local;
  PF_Err err = call(PF_Cmd_EVENT, &in, &out, &extra);
  pendingWritten_ = nullptr;
  pointScale_ = {1, 1};
  return err;
}

PF_Err EffectInstance::updateParamsUi(double seconds) {
  // An effect that did not ask for this command at global set-up does not get it, and that counts
  // as success.
  if (!(host_.setupOutFlags(module_.entry) & PF_OutFlag_SEND_UPDATE_PARAMS_UI)) return PF_Err_NONE;
  PF_InData in = inData(hostTime(seconds), comp().timeStep);
  PF_OutData out{};
  return call(PF_Cmd_UPDATE_PARAMS_UI, &in, &out, nullptr);
}

// The value a definition in the parameter array holds, in the streams' numbers.
static ParamValue arrayValue(const PF_ParamDef& d) {
  ParamValue v;
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER: v.num[0] = d.u.fs_d.value; break;
    case PF_Param_SLIDER: v.num[0] = d.u.sd.value; break;
    case PF_Param_CHECKBOX: v.num[0] = d.u.bd.value; break;
    case PF_Param_POPUP: v.num[0] = d.u.pd.value; break;
    case PF_Param_ANGLE: v.num[0] = PF_DoubleFromFixed(d.u.ad.value); break;
    case PF_Param_POINT_3D: v.num = {d.u.point3d_d.x_value, d.u.point3d_d.y_value, d.u.point3d_d.z_value, 0}; break;
    case PF_Param_COLOR:
      v.num = {d.u.cd.value.red / 255.0, d.u.cd.value.green / 255.0, d.u.cd.value.blue / 255.0, d.u.cd.value.alpha / 255.0};
      break;
    case PF_Param_LAYER: v.num[0] = d.u.ld.dephault; break;
    case PF_Param_ARBITRARY_DATA: v.arb = d.u.arb_d.value; break;
    default: break;
  }
  return v;
}

// Takes over the values the effect marked as changed. A parameter that has keyframes gets a key at
// this time, not a hold key; one without gets a new constant. The first error stops the loop, and
// the parameters before it keep their new values.
PF_Err EffectInstance::writeBack(const std::vector<PF_ParamDef>& defs, double seconds, std::vector<int>* written) {
  for (int i = 1; i < static_cast<int>(defs.size()); ++i) {
    const PF_ParamDef& d = defs[static_cast<std::size_t>(i)];
    if (!(d.uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) || !kindHasValue(d.param_type)) continue;
    ParamValue v = arrayValue(d);
    if (d.param_type == PF_Param_POINT_3D) {
      // Depth uses the vertical factor, as in fillNumbers, so the two conversions cancel out.
      v.num[0] /= pointScale_[0];
      v.num[1] /= pointScale_[1];
      v.num[2] /= pointScale_[1];
    }
    const bool keyed = !streams_[static_cast<std::size_t>(i)].keyframes().empty();
    if (PF_Err err = keyed ? setKeyframe(i, seconds, v, false) : setValue(i, v)) return err;
    if (written) written->push_back(i);
  }
  return PF_Err_NONE;
}

// scale must not be zero; call passes the composition's when the in data has none.
void EffectInstance::fillArray(int32_t time, uint32_t scale, std::vector<PF_ParamDef>* defs) const {
  const double seconds = static_cast<double>(time) / scale;
  defs->resize(static_cast<std::size_t>(registry_.size()));
  for (int i = 0; i < registry_.size(); ++i) {
    PF_ParamDef& d = (*defs)[static_cast<std::size_t>(i)];
    d = registry_.at(i).def;
    d.uu.change_flags = PF_ChangeFlag_NONE;  // the array carries change flags, not disk ids
    d.ui_flags = uiFlags(i);                 // as the effect last reported them
    if (i == 0) {
      d.u.ld = layerWorld(layer_ ? layer_->id : 0);
      continue;
    }
    if (!kindHasValue(d.param_type)) continue;
    const StreamSample s = streams_[static_cast<std::size_t>(i)].sample(seconds, holdsOnly(d));
    if (d.param_type == PF_Param_ARBITRARY_DATA) {
      d.u.arb_d.value = s.left ? s.left->arb : nullptr;  // the key before the time, not blended
      continue;
    }
    // fillNumbers writes only to the definition and the entry, so the instance stays unchanged
    // despite the cast. The entry's float colour is dropped here.
    Outstanding scratch{};
    const_cast<EffectInstance*>(this)->fillNumbers(blendNumbers(s), &d, &scratch);
  }
}

// An unknown layer or one without pixels gives a zeroed world, not an error. The id is written in
// either case, so that arrayValue can read it back.
PF_EffectWorld EffectInstance::layerWorld(int32_t layerId) const {
  const SceneLayer* l = layerId == PF_LayerDefault_MYSELF ? layer_ : scene().byId(layerId);
  PF_EffectWorld w{};
  if (l && l->pixels) w = l->pixels->view();
  w.dephault = layerId;
  return w;
}

PF_State EffectInstance::stateOver(PF_ParamIndex index, const A_Time& start, const A_Time& duration) const {
  // FNV-1a over every sampled number of the chosen parameters at each frame of the span.
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](const void* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 0x100000001b3ull;
  };
  const double t0 = start.scale ? static_cast<double>(start.value) / start.scale : 0;
  const double span = duration.scale ? static_cast<double>(duration.value) / duration.scale : 0;
  const double step = comp().frameRate() > 0 ? 1.0 / comp().frameRate() : 1;
  for (int i = 1; i < registry_.size(); ++i) {
    const PF_ParamType type = registry_.at(i).def.param_type;
    if (index >= 0 && i != index) continue;
    if (index == PF_ParamIndex_CHECK_ALL_EXCEPT_LAYER_PARAMS && type == PF_Param_LAYER) continue;
    if (!kindHasValue(type)) continue;
    // The 1e-9 absorbs the rounding of repeated additions, so the end frame is included: one
    // second at 24 frames takes 25 samples, at 0, 1/24 and on to 1.
    for (double t = t0; t <= t0 + span + 1e-9; t += step) {
      const StreamSample s = streams_[static_cast<std::size_t>(i)].sample(t, holdsOnly(registry_.at(i).def));
      if (type == PF_Param_ARBITRARY_DATA) {
        const std::vector<uint8_t> bytes = s.left && s.left->arb ? host_.handles().bytes(s.left->arb) : std::vector<uint8_t>{};
        mix(bytes.data(), bytes.size());
      } else {
        const ParamValue v = blendNumbers(s);
        mix(v.num.data(), sizeof v.num);
      }
    }
  }
  PF_State st{};
  // The 64-bit hash fills the first two words, so the index goes into the third; equal hashes for
  // different selections still give different states.
  std::memcpy(st.words, &h, sizeof h);
  st.words[2] = static_cast<uint32_t>(index);
  return st;
}

PF_Err EffectInstance::setup() {
  PF_InData in = inData(0, comp().timeStep);
  PF_OutData out{};
  // Global set-up runs once for each entry point, however many instances are made from it; its
  // flags are kept with the host for updateParamsUi.
  if (!host_.globallySetUp(module_.entry)) {
    PF_Err err = call(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr);
    if (err != PF_Err_NONE) {
      // call may already have recorded a more exact text, such as that of an escaped exception,
      // which is kept.
      if (lastError_.empty()) lastError_ = "global set-up failed with error " + std::to_string(err);
      return err;
    }
    host_.markGloballySetUp(module_.entry, out.out_flags);
  }
  out = PF_OutData{};
  PF_Err err = call(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr);
  if (err != PF_Err_NONE) {
    if (lastError_.empty()) lastError_ = "parameter set-up failed with error " + std::to_string(err);
    return err;
  }
  if (registry_.openGroups() != 0) {
    lastError_ = "the effect left " + std::to_string(registry_.openGroups()) + " parameter groups open";
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  // The count must match the registry, which also holds the effect's layer at index 0: an effect
  // that adds 4 parameters declares 5.
  if (out.num_params != registry_.size()) {
    lastError_ = "the effect declared " + std::to_string(out.num_params) + " parameters but added " +
                 std::to_string(registry_.size());
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  return updateParamsUi(0);
}

ParamValue EffectInstance::defaultValue(int index) const {
  const PF_ParamDef& d = registry_.at(index).def;
  // For a project from an older version, a flagged parameter starts from its value field instead
  // of its default: with value 1 and default 2, old projects get 1 and new ones 2.
  const bool old = oldProject_ && (d.flags & PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS);
  ParamValue v;
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER: v.num[0] = old ? d.u.fs_d.value : d.u.fs_d.dephault; break;
    case PF_Param_SLIDER: v.num[0] = old ? d.u.sd.value : d.u.sd.dephault; break;
    case PF_Param_CHECKBOX: v.num[0] = old ? d.u.bd.value : d.u.bd.dephault; break;
    case PF_Param_POPUP: v.num[0] = old ? d.u.pd.value : d.u.pd.dephault; break;
    case PF_Param_ANGLE: v.num[0] = PF_DoubleFromFixed(old ? d.u.ad.value : d.u.ad.dephault); break;
    case PF_Param_LAYER: v.num[0] = d.u.ld.dephault; break;
    case PF_Param_POINT_3D:
      v.num = old ? std::array<double, 4>{d.u.point3d_d.x_value, d.u.point3d_d.y_value, d.u.point3d_d.z_value, 0}
                  : std::array<double, 4>{d.u.point3d_d.x_dephault, d.u.point3d_d.y_dephault,
                                          d.u.point3d_d.z_dephault, 0};
      break;
    case PF_Param_COLOR: {
      const PF_Pixel& p = old ? d.u.cd.value : d.u.cd.dephault;
      v.num = {p.red / 255.0, p.green / 255.0, p.blue / 255.0, p.alpha / 255.0};
      break;
    }
    case PF_Param_ARBITRARY_DATA: v.arb = d.u.arb_d.dephault; break;
    default: break;
  }
  return v;
}

PF_Err EffectInstance::addParam(PF_ParamIndex index, PF_ParamDefPtr def) {
  ++stats_.addParamCalls;
  if (!def) return PF_Err_BAD_CALLBACK_PARAM;
  if (addParamFaults_.next()) return addParamFaultError;
  PF_Err err = registry_.add(index, *def);
  if (err != PF_Err_NONE) return err;
  // The stream is added only after the registry has accepted the definition, so both keep the same
  // length.
  streams_.emplace_back();
  int added = registry_.size() - 1;
  if (def->param_type == PF_Param_ARBITRARY_DATA && def->u.arb_d.dephault) owned_.insert(def->u.arb_d.dephault);
  streams_.back().setConstant(defaultValue(added));
  return PF_Err_NONE;
}

PF_Err EffectInstance::fillValue(int index, double seconds, PF_ParamDef* def, Outstanding* entry) {
  const StreamSample s = streams_[static_cast<std::size_t>(index)].sample(seconds, holdsOnly(*def));
  if (def->param_type == PF_Param_ARBITRARY_DATA) {
    // With no later key, or an empty value on either side, the stored handle is handed out as it
    // is, and temp stays null so that checkin leaves it alone.
    if (!s.right || !s.left->arb || !s.right->arb) {
      def->u.arb_d.value = s.left->arb;
      return PF_Err_NONE;
    }
    PF_ArbitraryH blended = nullptr;
    PF_Err err = arbInterpolate(index, s.left->arb, s.right->arb, s.t, &blended);
    if (err != PF_Err_NONE) {
      if (blended && host_.handles().alive(blended)) host_.handles().dispose(blended);
      return err;
    }
    if (!blended) return PF_Err_OUT_OF_MEMORY;
    def->u.arb_d.value = blended;
    // Between two keys the value exists only for this checkout; checkin disposes of it through
    // temp.
    entry->temp = blended;
    return PF_Err_NONE;
  }
  fillNumbers(blendNumbers(s), def, entry);
  return PF_Err_NONE;
}

void EffectInstance::fillNumbers(const ParamValue& v, PF_ParamDef* def, Outstanding* entry) {
  switch (def->param_type) {
    case PF_Param_FLOAT_SLIDER: def->u.fs_d.value = v.num[0]; break;
    // Blended numbers are rounded to the nearest whole one, halves away from zero: 3.5 becomes 4.
    case PF_Param_SLIDER: def->u.sd.value = static_cast<int32_t>(std::lround(v.num[0])); break;
    case PF_Param_CHECKBOX: def->u.bd.value = v.num[0] != 0 ? 1 : 0; break;
    case PF_Param_POPUP: def->u.pd.value = static_cast<int32_t>(std::lround(v.num[0])); break;
    case PF_Param_ANGLE: def->u.ad.value = PF_FixedFromDouble(v.num[0]); break;
    case PF_Param_POINT_3D:
      def->u.point3d_d.x_value = v.num[0] * pointScale_[0];
      def->u.point3d_d.y_value = v.num[1] * pointScale_[1];
      def->u.point3d_d.z_value = v.num[2] * pointScale_[1];
      break;
    case PF_Param_COLOR:
      // Streams hold red, green, blue, alpha, while pixels start with alpha. The unrounded colour
      // goes into the entry, where floatColor finds it.
      def->u.cd.value = {toChannel8(v.num[3]), toChannel8(v.num[0]), toChannel8(v.num[1]), toChannel8(v.num[2])};
      entry->color = {static_cast<float>(v.num[3]), static_cast<float>(v.num[0]), static_cast<float>(v.num[1]),
                      static_cast<float>(v.num[2])};
      break;
    case PF_Param_LAYER: def->u.ld = layerWorld(static_cast<int32_t>(v.num[0])); break;
    default: break;
  }
}

PF_Err EffectInstance::checkout(PF_ParamIndex index, int32_t time, int32_t /*step*/, uint32_t scale,
                                PF_ParamDef* def) {
  ++stats_.checkouts;
  checkoutLog_.push_back(index);
  auto fail = [this](PF_Err err) {
    ++stats_.checkoutFailures;
    return err;
  };
  if (!def) return fail(PF_Err_BAD_CALLBACK_PARAM);
  if (index < 0 || index >= registry_.size()) return fail(PF_Err_INVALID_INDEX);
  // Faults set on purpose come after the argument and index checks, and a fault for all parameters
  // wins over one for this index.
  if (allCheckoutsFail_) return fail(*allCheckoutsFail_);
  if (auto it = checkoutFaults_.find(index); it != checkoutFaults_.end()) return fail(it->second);
  if (scale == 0) return fail(PF_Err_BAD_CALLBACK_PARAM);

  *def = registry_.at(index).def;
  Outstanding entry{def, index, nullptr, {}};
  PF_Err err = fillValue(index, static_cast<double>(time) / scale, def, &entry);
  if (err != PF_Err_NONE) return fail(err);
  // Recorded only on success, so a failed checkout needs no check-in.
  outstanding_.push_back(entry);
  return PF_Err_NONE;
}

PF_Err EffectInstance::checkin(PF_ParamDef* def) {
  ++stats_.checkins;
  // Searches from the newest, since the same definition may have been checked out more than once.
  for (auto it = outstanding_.rbegin(); it != outstanding_.rend(); ++it) {
    if (it->def != def) continue;
    Outstanding entry = *it;
    // std::next(it).base() is the forward iterator to the element that it refers to. The entry is
    // copied and removed before arbDispose, which calls the effect and may lead back into
    // outstanding_.
    outstanding_.erase(std::next(it).base());
    if (entry.temp) arbDispose(entry.index, entry.temp);
    return PF_Err_NONE;
  }
  ++stats_.badCheckins;
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err EffectInstance::floatColor(const PF_ParamDef* def, PF_PixelFloat* out) const {
  if (!def || !out) return PF_Err_BAD_CALLBACK_PARAM;
  // A checked-out definition gives the unrounded colour; one from the parameter array has only 8
  // bits a channel, so 0.5 comes back as 128 / 255, about 0.502.
  for (auto it = outstanding_.rbegin(); it != outstanding_.rend(); ++it) {
    if (it->def == def && registry_.at(it->index).def.param_type == PF_Param_COLOR) {
      *out = it->color;
      return PF_Err_NONE;
    }
  }
  if (def->param_type != PF_Param_COLOR) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Pixel& p = def->u.cd.value;
  *out = {p.alpha / 255.0f, p.red / 255.0f, p.green / 255.0f, p.blue / 255.0f};
  return PF_Err_NONE;
}

PF_Err EffectInstance::checkSettable(int index) const {
  if (index < 0 || index >= registry_.size()) return PF_Err_INVALID_INDEX;
  if (!kindHasValue(registry_.at(index).def.param_type)) return PF_Err_BAD_CALLBACK_PARAM;
  return PF_Err_NONE;
}

void EffectInstance::release(int index, const ParamValue& value) {
  // The default is kept, because the definition goes on using it. A handle no longer in owned_ was
  // disposed of before, so a value shared by several keys is released once.
  if (!value.arb || value.arb == registry_.at(index).def.u.arb_d.dephault || !owned_.count(value.arb)) return;
  arbDispose(index, value.arb);
}

PF_Err EffectInstance::setValue(int index, const ParamValue& value) {
  if (PF_Err err = checkSettable(index)) return err;
  ParamStream& s = streams_[static_cast<std::size_t>(index)];
  const bool arb = registry_.at(index).def.param_type == PF_Param_ARBITRARY_DATA;
  // Old handles are disposed of before the new value goes in, except where one is the new value
  // itself. The instance takes over value.arb, so the caller must not dispose of it.
  if (arb) {
    for (const Keyframe& k : s.keyframes())
      if (k.value.arb != value.arb) release(index, k.value);
    if (s.constant().arb != value.arb) release(index, s.constant());
    if (value.arb) owned_.insert(value.arb);
  }
  s.clearKeyframes();
  s.setConstant(value);
  return PF_Err_NONE;
}

PF_Err EffectInstance::setKeyframe(int index, double seconds, const ParamValue& value, bool hold) {
  if (PF_Err err = checkSettable(index)) return err;
  if (registry_.at(index).def.flags & PF_ParamFlag_CANNOT_TIME_VARY) return PF_Err_BAD_CALLBACK_PARAM;
  ParamValue replaced;
  bool didReplace = false;
  // The stream reports a key that the new one replaced, so that its handle can be disposed of
  // unless the new key uses the same one.
  streams_[static_cast<std::size_t>(index)].setKeyframe({seconds, value, hold}, &replaced, &didReplace);
  if (registry_.at(index).def.param_type == PF_Param_ARBITRARY_DATA) {
    if (didReplace && replaced.arb != value.arb) release(index, replaced);
    if (value.arb) owned_.insert(value.arb);
  }
  return PF_Err_NONE;
}

PF_Err EffectInstance::deleteKeyframe(int index, std::size_t key) {
  if (PF_Err err = checkSettable(index)) return err;
  ParamStream& s = streams_[static_cast<std::size_t>(index)];
  if (key >= s.keyframes().size()) return PF_Err_BAD_CALLBACK_PARAM;
  const Keyframe removed = s.removeKeyframe(key);
  // The constant may use the same handle, and must not be left with a disposed one.
  if (removed.value.arb && removed.value.arb != s.constant().arb) release(index, removed.value);
  return PF_Err_NONE;
}

// Fills in the id and refcon from the parameter's definition, so callers set only the function and
// its arguments. A parameter of another kind gets the same error as an index out of range.
PF_Err EffectInstance::callArbitrary(int index, PF_ArbParamsExtra& extra) {
  if (index < 0 || index >= registry_.size() || registry_.at(index).def.param_type != PF_Param_ARBITRARY_DATA)
    return PF_Err_INVALID_INDEX;
  const PF_ParamDef& d = registry_.at(index).def;
  extra.id = d.u.arb_d.id;
  extra.refconPV = d.u.arb_d.refconPV;
  PF_InData in = inData(0, comp().timeStep);
  PF_OutData out{};
  return call(PF_Cmd_ARBITRARY_CALLBACK, &in, &out, &extra);
}

// The result is cleared beforehand, so an effect that fails without writing it leaves null. It is
// not entered in owned_: the caller must dispose of it or hand it to setValue or setKeyframe.
PF_Err EffectInstance::arbNew(int index, PF_ArbitraryH* out) {
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_NEW;
  *out = nullptr;
  x.u.new_params.arbPH = out;
  return callArbitrary(index, x);
}

PF_Err EffectInstance::arbDispose(int index, PF_ArbitraryH value) {
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_DISPOSE;
  x.u.dispose_params.arbH = value;
  // Removed first, so the destructor does not dispose of it a second time.
  owned_.erase(value);
  PF_Err err = callArbitrary(index, x);
  // An effect that does not know the value leaves it to the host.
  if (err != PF_Err_NONE && host_.handles().alive(value)) host_.handles().dispose(value);
  return err;
}

// dst is not cleared here, so a caller that tests it after a failure must set it to null first.
PF_Err EffectInstance::arbCopy(int index, PF_ArbitraryH src, PF_ArbitraryH* dst) {
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_COPY;
  x.u.copy_params.src_arbH = src;
  x.u.copy_params.dst_arbPH = dst;
  return callArbitrary(index, x);
}

PF_Err EffectInstance::arbFlatSize(int index, PF_ArbitraryH value, uint32_t* size) {
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_FLAT_SIZE;
  *size = 0;
  x.u.flat_size_params.arbH = value;
  x.u.flat_size_params.flat_sizePLu = size;
  return callArbitrary(index, x);
}

PF_Err EffectInstance::arbFlattenInto(int index, PF_ArbitraryH value, void* buffer, uint32_t size) {
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_FLATTEN;
  x.u.flatten_params.arbH = value;
  x.u.flatten_params.buf_sizeLu = size;
  x.u.flatten_params.flat_dataPV = buffer;
  return callArbitrary(index, x);
}

// Asks for the size, then lets the effect fill a zeroed buffer of that size. When the size call
// fails, flat keeps its old content.
PF_Err EffectInstance::arbFlatten(int index, PF_ArbitraryH value, std::vector<uint8_t>* flat) {
  uint32_t size = 0;
  if (PF_Err err = arbFlatSize(index, value, &size)) return err;
  flat->assign(size, 0);
  return arbFlattenInto(index, value, flat->data(), size);
}

PF_Err EffectInstance::arbUnflatten(int index, const void* flat, uint32_t size, PF_ArbitraryH* out) {
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_UNFLATTEN;
  *out = nullptr;
  x.u.unflatten_params.buf_sizeLu = size;
  x.u.unflatten_params.flat_dataPV = flat;
  x.u.unflatten_params.arbPH = out;
  return callArbitrary(index, x);
}

// The caller owns the new value; fillValue hands it on to checkin through temp.
PF_Err EffectInstance::arbInterpolate(int index, PF_ArbitraryH left, PF_ArbitraryH right, double t,
                                      PF_ArbitraryH* out) {
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_INTERPOLATE;
  *out = nullptr;
  x.u.interp_params = {left, right, t, out};
  return callArbitrary(index, x);
}

PF_Err EffectInstance::arbCompare(int index, PF_ArbitraryH a, PF_ArbitraryH b, PF_ArbCompareResult* result) {
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_COMPARE;
  x.u.compare_params = {a, b, result};
  return callArbitrary(index, x);
}

}  // namespace aehost
