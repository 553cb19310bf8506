// AEGP_SuiteHandler: acquires host suites through the basic suite on first use, caches them and
// releases them when it goes out of scope. A suite the host cannot supply raises
// AEGP_MissingSuiteError, which carries the host error PF_Err_BAD_CALLBACK_PARAM (516).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ae/api/pf_suites.h"
#include "platform/ae/api/sp_basic.h"

class AEGP_MissingSuiteError : public std::runtime_error {
 public:
  AEGP_MissingSuiteError(const char* name, int32_t version);
  PF_Err err() const { return PF_Err_BAD_CALLBACK_PARAM; }
};

class AEGP_SuiteHandler {
 public:
  explicit AEGP_SuiteHandler(const SPBasicSuite* basic) : basic_(basic) {}
  ~AEGP_SuiteHandler();
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  // One accessor per suite; a new suite needs only its table type and a line here.
  const PF_HandleSuite2* HandleSuite2() { return get<PF_HandleSuite2>(); }
  const PF_ColorParamSuite1* ColorParamSuite1() { return get<PF_ColorParamSuite1>(); }

  const SPBasicSuite* basic() const { return basic_; }

  template <class Suite>
  const Suite* get() {
    return static_cast<const Suite*>(acquire(Suite::kName, Suite::kVersion));
  }

 private:
  struct Held {
    const char* name;
    int32_t version;
    const void* suite;
  };
  const void* acquire(const char* name, int32_t version);

  const SPBasicSuite* basic_;
  std::vector<Held> held_;
};
