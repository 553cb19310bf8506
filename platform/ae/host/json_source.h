// JSON read with the file position of every member and element, so that errors about a
// composition file can say where in the file the offending value stands.
#pragma once

#include <map>
#include <memory>
#include <vector>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace aehost {

// Objects and lists may nest this deep; deeper files are refused with the position.
constexpr std::size_t kMaxJsonDepth = 64;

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
  // Positions in a tree shaped like the document: memory grows with the file, not with the
  // lengths of the pointers.
  struct PosNode {
    SourcePos pos;
    std::map<std::string, std::unique_ptr<PosNode>> members;
    std::vector<std::unique_ptr<PosNode>> elements;
  };
  nlohmann::json root_;
  std::string fileName_;
  std::shared_ptr<PosNode> positions_;
};

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One reference token of a JSON pointer ('~' and '/' escaped).
std::string jsonPointerToken(const std::string& key);

}  // namespace aehost
