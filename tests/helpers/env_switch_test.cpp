// The rule of every on/off environment switch: on when set, not empty and not beginning with "0".
#include <gtest/gtest.h>


#include "src/helpers/env_switch.h"
#include "tests/support/scoped_environment.h"

namespace {

struct SwitchCase {
  const char* value;  // null: not set
  bool on;
};

const SwitchCase kSwitchCases[] = {
    {nullptr, false},       // not set
    {"", false},            // set but empty
    {"0", false},           // the usual "off"
    {"00", false},          // any value beginning with 0
    {"0x1", false},
    {"1", true},            // the usual "on"
    {"2", true},
    {"yes", true},          // any other text
    {"false", true},        // words are not read
    {" 0", true},           // only the first character counts
};

TEST(EnvSwitch, OnWhenSetNotEmptyAndNotZero) {
  for (const SwitchCase& c : kSwitchCases) {
    ScopedEnvironment guard("VELMORAN_TEST_ENV_SWITCH", c.value);
    EXPECT_EQ(velmoran::envSwitchOn("VELMORAN_TEST_ENV_SWITCH"), c.on) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
