#include "platform/ae/host/param_registry.h"

#include <cstring>

namespace aehost {

namespace {

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> splitKey(const std::string& key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t p = key.find('>', start);
    parts.push_back(trim(key.substr(start, p == std::string::npos ? std::string::npos : p - start)));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

std::vector<std::string> splitChoices(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t p = s.find('|', start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

}  // namespace

bool kindHasValue(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
    case PF_Param_SLIDER:
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_ANGLE:
    case PF_Param_CHECKBOX:
    case PF_Param_COLOR:
    case PF_Param_POINT_3D:
    case PF_Param_POPUP:
    case PF_Param_ARBITRARY_DATA: return true;
    default: return false;
  }
}

ParamRegistry::ParamRegistry() {
  RegisteredParam input;
  input.def.param_type = PF_Param_LAYER;
  input.def.u.ld.dephault = PF_LayerDefault_MYSELF;
  std::strcpy(input.def.name, "Input Layer");
  input.name = input.def.name;
  params_.push_back(input);
}

PF_Err ParamRegistry::add(PF_ParamIndex index, const PF_ParamDef& def) {
  if (index != -1 && index != size()) return PF_Err_INVALID_INDEX;
  if (def.param_type < PF_Param_LAYER || def.param_type >= PF_Param_KIND_COUNT)
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  if (std::memchr(def.name, 0, sizeof def.name) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (def.param_type == PF_Param_GROUP_END && groupStack_.empty()) return PF_Err_BAD_CALLBACK_PARAM;
  if (def.param_type == PF_Param_POPUP &&
      (def.u.pd.num_choices < 1 || !def.u.pd.namesptr || def.u.pd.dephault < 1 ||
       def.u.pd.dephault > def.u.pd.num_choices))
    return PF_Err_BAD_CALLBACK_PARAM;

  RegisteredParam p;
  p.def = def;
  p.name = def.name;
  p.group = groupStack_.empty() ? -1 : groupStack_.back();
  p.depth = static_cast<int>(groupStack_.size());
  const char* text = nullptr;
  if (def.param_type == PF_Param_POPUP) text = def.u.pd.namesptr;
  if (def.param_type == PF_Param_BUTTON) text = def.u.button_d.namesptr;
  if (def.param_type == PF_Param_CHECKBOX) text = def.u.bd.nameptr;
  if (text) p.choices = text;
  p.sourceText = text;
  if (def.param_type == PF_Param_POPUP) {
    p.choiceList = splitChoices(p.choices);
    if (static_cast<int>(p.choiceList.size()) != def.u.pd.num_choices) return PF_Err_BAD_CALLBACK_PARAM;
  }
  params_.push_back(std::move(p));

  // The stored definition points at the host's own copies of its texts.
  RegisteredParam& stored = params_.back();
  if (def.param_type == PF_Param_POPUP) stored.def.u.pd.namesptr = stored.choices.c_str();
  if (def.param_type == PF_Param_BUTTON && text) stored.def.u.button_d.namesptr = stored.choices.c_str();
  if (def.param_type == PF_Param_CHECKBOX && text) stored.def.u.bd.nameptr = stored.choices.c_str();

  if (def.param_type == PF_Param_GROUP_START) groupStack_.push_back(size() - 1);
  if (def.param_type == PF_Param_GROUP_END) {
    stored.depth = static_cast<int>(groupStack_.size()) - 1;
    groupStack_.pop_back();
  }
  return PF_Err_NONE;
}

std::vector<std::string> ParamRegistry::path(int index) const {
  std::vector<std::string> out;
  for (int i = index; i >= 0; i = at(i).group) out.insert(out.begin(), at(i).name);
  return out;
}

std::string ParamRegistry::pathText(int index) const {
  std::string s;
  for (const std::string& part : path(index)) s += (s.empty() ? "" : " > ") + part;
  return s;
}

std::vector<int> ParamRegistry::match(const std::string& key) const {
  std::vector<int> out;
  if (key.size() > 1 && key[0] == '#') {
    char* end = nullptr;
    long i = std::strtol(key.c_str() + 1, &end, 10);
    if (end && *end == 0 && i >= 0 && i < size()) out.push_back(static_cast<int>(i));
    return out;
  }
  std::vector<std::string> want = splitKey(key);
  for (int i = 0; i < size(); ++i) {
    if (at(i).def.param_type == PF_Param_GROUP_END || at(i).name != want.back()) continue;
    // The other components name enclosing groups, outermost first, not necessarily adjacent.
    std::vector<std::string> have = path(i);
    std::size_t k = 0;
    for (std::size_t g = 0; g + 1 < have.size() && k + 1 < want.size(); ++g)
      if (have[g] == want[k]) ++k;
    if (k + 1 == want.size()) out.push_back(i);
  }
  return out;
}

}  // namespace aehost
