// The missing-suite failure: the host's error message set, then the exception thrown.
#include "src/helpers/suite_missing.h"

#include <cstdio>
#include <stdexcept>

void failSuiteMissing(PF_OutData* out) {
  if (out) {
    std::snprintf(out->return_msg, sizeof out->return_msg, "%s", "Not able to acquire AEFX Suite.");
    out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  }
  throw std::runtime_error("Not able to acquire AEFX Suite.");
}
