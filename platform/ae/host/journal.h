// What the effect did to the host, in order: every stream write, keyframe, undo group, hidden
// and UI flag, every command the host sent and every failure that escaped the effect. Tests
// read the entries; the ui command writes them one JSON object per line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace aehost {

class Journal {
 public:
  void add(nlohmann::json entry) { entries_.push_back(std::move(entry)); }
  const std::vector<nlohmann::json>& entries() const { return entries_; }
  void clear() { entries_.clear(); }
  // The entries whose "call" is `name`.
  std::vector<nlohmann::json> calls(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& e : entries_)
      if (e.value("call", std::string()) == name) out.push_back(e);
    return out;
  }

 private:
  std::vector<nlohmann::json> entries_;
};

}  // namespace aehost
