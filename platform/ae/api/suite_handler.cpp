// Suite acquisition through the basic suite, cached per name and version, released in reverse.
#include "platform/ae/api/suite_handler.h"

#include <cstring>

// Looks a suite up among those already held, else asks the host and records it, and gives the
// recorded ones back on destruction. A null name prints as empty in the error text.
AEGP_MissingSuiteError::AEGP_MissingSuiteError(const char* name, int32_t version)
    : std::runtime_error("host suite not available: \"" + std::string(name ? name : "") +
                         "\" version " + std::to_string(version)) {}

AEGP_SuiteHandler::~AEGP_SuiteHandler() {
  if (!basic_ || !basic_->ReleaseSuite) return;
  // Release goes by name and version, not by pointer; what it returns is ignored.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) basic_->ReleaseSuite(it->name, it->version);
}

const void* AEGP_SuiteHandler::acquire(const char* name, int32_t version) {
  for (const Held& h : held_)
    if (h.version == version && std::strcmp(h.name, name) == 0) return h.suite;
  const void* suite = nullptr;
  // Success with a null table counts as failure too, so callers never receive null.
  if (!basic_ || !basic_->AcquireSuite || basic_->AcquireSuite(name, version, &suite) != kSPNoError ||
      !suite)
    throw AEGP_MissingSuiteError(name, version);
  held_.push_back({name, version, suite});
  return suite;
}
