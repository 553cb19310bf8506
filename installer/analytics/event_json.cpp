// An event's properties (the client's own first, the caller's over them) and the request body.
#include "installer/analytics/event_json.h"

#include "installer/analytics/posthog.h"

namespace PostHog::detail {

nlohmann::json eventProperties(const EventIdentity& identity, const nlohmann::json& callerProperties) {
  nlohmann::json properties = nlohmann::json::object();
  properties["$lib"] = identity.lib;
  properties["$lib_version"] = identity.libVersion;
  properties["$os"] = identity.os;
  properties["posthog_cpp_version"] = kLibraryVersion;
  if (callerProperties.is_object()) {
    for (const auto& [key, value] : callerProperties.items()) properties[key] = value;
  }
  return properties;
}

std::string eventBody(const EventIdentity& identity, const std::string& event, const nlohmann::json& properties) {
  // nlohmann's default object is an ordered std::map, which sorts keys by unsigned bytes.
  nlohmann::json body = nlohmann::json::object();
  body["api_key"] = identity.apiKey;
  body["distinct_id"] = identity.distinctId;
  body["event"] = event;
  body["properties"] = properties;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace PostHog::detail
