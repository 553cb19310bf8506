// Reading values of a composition file with errors that name the file position.
#pragma once

#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/ae/host/json_source.h"

namespace aehost {

// Reads numbers and members out of a parsed JSON document and turns a mistake into an exception
// whose text starts with its place in the file. Callers carry a JSON pointer next to the value and
// extend it with the child functions as they descend, because the position is looked up from that
// pointer. A failed check ends in fail, which throws, so code after a check can rely on the value.
class CompositionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace file_values {

using json = nlohmann::json;

[[noreturn]] inline void fail(const JsonDocument& doc, const std::string& pointer, const std::string& what) {
  throw CompositionError(doc.where(pointer) + ": " + what);
}

inline std::string child(const std::string& pointer, const std::string& key) {
  return pointer + "/" + jsonPointerToken(key);
}
inline std::string child(const std::string& pointer, std::size_t i) { return pointer + "/" + std::to_string(i); }

inline void checkKeys(const JsonDocument& doc, const std::string& ptr, const json& obj, const std::set<std::string>& known,
                      const char* what) {
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (!known.count(it.key())) fail(doc, child(ptr, it.key()), std::string("unknown key \"") + it.key() + "\" in " + what);
}

inline const json& member(const JsonDocument& doc, const std::string& ptr, const json& obj, const char* key) {
  if (!obj.contains(key)) fail(doc, ptr, std::string("missing \"") + key + "\"");
  return obj.at(key);
}

inline double number(const JsonDocument& doc, const std::string& ptr, const json& v, const std::string& what) {
  if (!v.is_number()) fail(doc, ptr, what + " must be a number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) fail(doc, ptr, what + " must be finite");
  return d;
}

inline int64_t integer(const JsonDocument& doc, const std::string& ptr, const json& v, const std::string& what) {
  double d = number(doc, ptr, v, what);
  // The bound of 2e9 keeps the result within int32_t, whose largest value is 2147483647; 3.0
  // passes, while 2.5 and 3e9 fail with the same message.
  if (std::floor(d) != d || std::fabs(d) > 2e9) fail(doc, ptr, what + " must be a whole number");
  return static_cast<int64_t>(d);
}

}  // namespace file_values

}  // namespace aehost
