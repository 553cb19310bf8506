#pragma once
// The event envelope and its wire form.
#include <string>

#include <nlohmann/json.hpp>

namespace PostHog::detail {

struct EventIdentity {
  std::string apiKey;
  std::string distinctId;
  std::string lib;         // "$lib"
  std::string libVersion;  // "$lib_version"
  std::string os;          // "$os"
};

// The "properties" object every event starts from, then the caller's members laid over it
// (a caller's member of the same name wins; anything but an object adds nothing).
nlohmann::json eventProperties(const EventIdentity& identity, const nlohmann::json& callerProperties);

// Compact JSON, keys in byte order, UTF-8 unescaped; invalid UTF-8 becomes U+FFFD instead of
// failing, since module paths, exception texts and log lines carry whatever bytes they have.
std::string eventBody(const EventIdentity& identity, const std::string& event, const nlohmann::json& properties);

}  // namespace PostHog::detail
