// What the effect registered through add_param: one entry per parameter, index 0 being the
// input layer the host adds itself. Group nesting is recorded so that a parameter can be named
// by its group path ("Emitter 1 > Position") where its own name repeats.
#pragma once

#include <string>
#include <vector>

#include "platform/ae/api/pf_params.h"

namespace aehost {

struct RegisteredParam {
  PF_ParamDef def{};        // as registered; text pointers point at the copies below
  std::string name;
  std::string choices;      // popups: the '|'-separated choices; buttons, checkboxes: label
  std::vector<std::string> choiceList;
  const char* sourceText = nullptr;  // the text pointer the effect registered
  int group = -1;           // index of the enclosing group start, -1 at top level
  int depth = 0;
};

// Whether a parameter kind holds a value over time.
bool kindHasValue(PF_ParamType type);

class ParamRegistry {
 public:
  ParamRegistry();

  // Validates and appends one definition (index -1 or the current count).
  PF_Err add(PF_ParamIndex index, const PF_ParamDef& def);

  int size() const { return static_cast<int>(params_.size()); }
  const RegisteredParam& at(int index) const { return params_.at(static_cast<std::size_t>(index)); }
  RegisteredParam& at(int index) { return params_.at(static_cast<std::size_t>(index)); }
  int openGroups() const { return static_cast<int>(groupStack_.size()); }

  // Names of the enclosing groups and the parameter, outermost first.
  std::vector<std::string> path(int index) const;
  std::string pathText(int index) const;  // joined with " > "

  // Indices of the parameters named by a key "Group > Subgroup > Name": the last component is
  // the parameter's name, the others enclosing groups in order (not necessarily all of them).
  // A key "#N" names index N.
  std::vector<int> match(const std::string& key) const;
  // The parameter holding a value whose name lies nearest a key that names none (fewest edits
  // over as many path parts as the key has); -1 when none holds a value.
  int nearest(const std::string& key) const;
  // The shortest key of at least `parts` path parts that names only this parameter among those
  // holding a value ("#N" when its whole path is shared).
  std::string keyFor(int index, std::size_t parts = 1) const;

 private:
  std::vector<RegisteredParam> params_;
  std::vector<int> groupStack_;
};

}  // namespace aehost
