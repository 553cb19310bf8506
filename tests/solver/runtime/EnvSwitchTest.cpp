// The two readings of an on/off environment switch: set at all, and on (set, not empty and not
// beginning with "0"); the frustum switch takes the second.
#include <gtest/gtest.h>

#include "solver/runtime/EnvSwitch.h"
#include "tests/support/scoped_environment.h"

namespace
{

struct SwitchCase
{
    const char* value; // null: not set
    bool set;
    bool on;
};

const SwitchCase kSwitchCases[] = {
    {nullptr, false, false}, // not set
    {"", true, false},       // set but empty
    {"0", true, false},      // the usual "off"
    {"00", true, false},     // any value beginning with 0 ...
    {"0x1", true, false},    // ... whatever follows
    {"1", true, true},       // the usual "on"
    {"2", true, true},       // another digit
    {"yes", true, true},     // any other text
    {"false", true, true},   // words are not read
    {" 0", true, true},      // only the first character counts
};

TEST(EnvSwitch, SetAtAllOrOnWhenNotEmptyAndNotZero)
{
    for (const SwitchCase& c : kSwitchCases)
    {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ScopedEnvironment guard("VELMORAN_TEST_ENV_SWITCH", c.value);
        EXPECT_EQ(velmoran::envSet("VELMORAN_TEST_ENV_SWITCH"), c.set);
        EXPECT_EQ(velmoran::envSwitchOn("VELMORAN_TEST_ENV_SWITCH"), c.on);
        ScopedEnvironment frustum("VELMORAN_FRUSTUM_LOG", c.value);
        EXPECT_EQ(velmoran::frustumLogOn(), c.on);
    }
}

} // namespace
