// JSON read with the file position of every member and element, so that errors about a
// composition file can say where in the file the offending value stands.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace aehost {

struct SourcePos {
  int line = 0;    // 1-based; 0 when unknown
  int column = 0;  // 1-based
};

class JsonDocument {
 public:
  // Throws JsonError (with file, line and column) when the text is not valid JSON.
  static JsonDocument parse(const std::string& text, const std::string& fileName);

  const nlohmann::json& root() const { return root_; }
  const std::string& fileName() const { return fileName_; }
  // Where the value at a JSON pointer ("/effects/0/params/Radius") starts; for object members
  // the position of the member's key.
  SourcePos position(const std::string& pointer) const;
  // "file:line:column" for a pointer.
  std::string where(const std::string& pointer) const;

 private:
  friend class PositionRecorder;
  nlohmann::json root_;
  std::string fileName_;
  std::map<std::string, SourcePos> positions_;
};

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One reference token of a JSON pointer ('~' and '/' escaped).
std::string jsonPointerToken(const std::string& key);

}  // namespace aehost
