// Registering parameters and finding them by name: group paths, keys made of their last parts,
// and the nearest name by edit distance for a mistyped one.
#include "platform/ae/host/param_registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace aehost {

namespace {

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Returns at least one part, since even an empty key yields one empty part; match and keyFor's
// round trip depend on that because match reads want.back(). Blanks around each part are dropped,
// so "Emitter 1>Position" and "Emitter 1 > Position" both give "Emitter 1" and "Position".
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

// The last `n` parts (all when fewer), joined as a key is written.
std::string joinTail(const std::vector<std::string>& parts, std::size_t n) {
  std::string s;
  // Clamping `n` to the number of parts keeps the unsigned subtraction from wrapping below zero.
  // With parts A, B, C and n = 2 the loop starts at 1 and gives "B > C".
  for (std::size_t i = parts.size() - std::min(n, parts.size()); i < parts.size(); ++i)
    s += (s.empty() ? "" : " > ") + parts[i];
  return s;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one text to the other,
// ignoring case: the measure of how near a mistyped name lies.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // The casts to unsigned char are needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  const auto same = [&](std::size_t i, std::size_t j) {
    return std::tolower(static_cast<unsigned char>(a[i])) == std::tolower(static_cast<unsigned char>(b[j]));
  };
  // d[i][j] is the fewest edits that turn the first i characters of `a` into the first j of `b`.
  // Row 0 and column 0 are pure insertions and deletions, and the answer is the last cell.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(i - 1, j - 1) ? 0 : 1)});
      // Two neighbours in the wrong order cost one edit here instead of two substitutions:
      // "Poistion" lies at distance 1 from "Position".
      if (i > 1 && j > 1 && same(i - 1, j - 2) && same(i - 2, j - 1)) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Unlike splitKey, this keeps blanks and empty entries, because add compares the number of entries
// with the count the effect declared: "A||B" gives three choices, the middle one empty.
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

// Groups and buttons fall under the default. nearest and keyFor use this to leave out entries that
// could not be set or animated, so a new kind with a value must be added here to be found by them.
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

// Index 0 is taken from the start, so the first parameter an effect adds gets index 1 and the list
// is not empty. nearest and keyFor skip this entry.
ParamRegistry::ParamRegistry() {
  RegisteredParam input;
  input.def.param_type = PF_Param_LAYER;
  input.def.u.ld.dephault = PF_LayerDefault_MYSELF;
  std::strcpy(input.def.name, "Input Layer");
  input.name = input.def.name;
  params_.push_back(input);
}

// Every check that can refuse a definition runs before the entry is appended, so a refused one
// leaves the list and the group stack as they were.
PF_Err ParamRegistry::add(PF_ParamIndex index, const PF_ParamDef& def) {
  if (index != -1 && index != size()) return PF_Err_INVALID_INDEX;
  if (def.param_type < PF_Param_LAYER || def.param_type >= PF_Param_KIND_COUNT)
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  // The name must end within its array, since it is copied below as a C string.
  if (std::memchr(def.name, 0, sizeof def.name) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (def.param_type == PF_Param_GROUP_END && groupStack_.empty()) return PF_Err_BAD_CALLBACK_PARAM;
  // A popup's default counts from 1, so with three choices it may be 1, 2 or 3.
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
    // The declared count must agree with the text: "Low|High" with num_choices 3 is refused, still
    // before anything is stored.
    if (static_cast<int>(p.choiceList.size()) != def.u.pd.num_choices) return PF_Err_BAD_CALLBACK_PARAM;
  }
  params_.push_back(std::move(p));

  // The stored definition points at the host's own copies of its texts.
  RegisteredParam& stored = params_.back();
  if (def.param_type == PF_Param_POPUP) stored.def.u.pd.namesptr = stored.choices.c_str();
  if (def.param_type == PF_Param_BUTTON && text) stored.def.u.button_d.namesptr = stored.choices.c_str();
  if (def.param_type == PF_Param_CHECKBOX && text) stored.def.u.bd.nameptr = stored.choices.c_str();

  // The group start is pushed after it has been stored, so its own `group` and `depth` are those
  // of the enclosing level; entries that follow get its index as their group.
  if (def.param_type == PF_Param_GROUP_START) groupStack_.push_back(size() - 1);
  if (def.param_type == PF_Param_GROUP_END) {
    // The end was given the depth of the group's members; it is moved out by one so that it
    // matches its start. For an outermost group the start has depth 0, its members 1 and its end
    // 0.
    stored.depth = static_cast<int>(groupStack_.size()) - 1;
    groupStack_.pop_back();
  }
  return PF_Err_NONE;
}

std::vector<std::string> ParamRegistry::path(int index) const {
  std::vector<std::string> out;
  // A parameter's group was registered before it, so the indices fall at each step and the walk
  // ends at -1.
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
  // A key of '#' and more text is read as an index and not looked up by name. The whole remainder
  // must be a number in range: "#12x" matches nothing.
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
    // `k` counts the group parts found so far, in one pass from the outermost group. For the path
    // A > B > C, the key "A > C" matches by skipping B, while "B > A > C" fails because A does not
    // come after B.
    std::size_t k = 0;
    for (std::size_t g = 0; g + 1 < have.size() && k + 1 < want.size(); ++g)
      if (have[g] == want[k]) ++k;
    if (k + 1 == want.size()) out.push_back(i);
  }
  return out;
}

int ParamRegistry::nearest(const std::string& key) const {
  const std::vector<std::string> want = splitKey(key);
  // Rejoining the split parts evens out the spacing, so that "A>B" is not charged edits for its
  // missing blanks.
  const std::string wanted = joinTail(want, want.size());
  int best = -1;
  std::size_t bestEdits = std::numeric_limits<std::size_t>::max();
  for (int i = 1; i < size(); ++i) {
    if (!kindHasValue(at(i).def.param_type)) continue;
    const std::size_t edits = editDistance(wanted, joinTail(path(i), want.size()));
    // The strict comparison keeps the earliest registered parameter when several are equally near.
    if (edits < bestEdits) bestEdits = edits, best = i;
  }
  return best;
}

std::string ParamRegistry::keyFor(int index, std::size_t parts) const {
  const std::vector<std::string> have = path(index);
  // The part count is held between 1 and the path's length: asking for 5 parts of a two-part path
  // starts at 2. Each round adds one more enclosing group until the key is unique.
  for (std::size_t n = std::min(std::max<std::size_t>(parts, 1), have.size()); n <= have.size(); ++n) {
    const std::string key = joinTail(have, n);
    std::vector<int> valued;
    for (int i : match(key))
      if (i > 0 && kindHasValue(at(i).def.param_type)) valued.push_back(i);
    // The key is tried through match itself, so a returned key is one that leads back to this
    // index. A name containing '>' is split apart there and ends up as "#N", as does an index that
    // holds no value.
    if (valued == std::vector<int>{index}) return key;
  }
  return "#" + std::to_string(index);
}

}  // namespace aehost
