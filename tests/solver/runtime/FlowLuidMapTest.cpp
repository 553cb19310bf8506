// The luid map: capacity twice the next power of two, colliding luids probe on and wrap, a
// luid 0 cannot be found, a missing luid stops at the first empty slot.
#include "solver/runtime/FlowLuidMap.h"

#include <gtest/gtest.h>

TEST(FlowLuidMap, CapacityIsTwiceTheNextPowerOfTwo)
{
    FlowLuidMap map;
    const FlowUint64 cases[][2] = {{0u, 2u}, {1u, 2u}, {3u, 8u}, {1000u, 2048u}, {1024u, 2048u}};
    for (const auto& c : cases)
    {
        map.reset(c[0]);
        EXPECT_EQ(map.keys.size, c[1]) << c[0] << " entries";
    }
}

TEST(FlowLuidMap, CollidingLuidsProbeOnAndWrap)
{
    FlowLuidMap map;
    map.reset(2u); // four slots
    map.insert(3u, 30u);  // slot 3
    map.insert(7u, 70u);  // slot 3 taken: wraps to slot 0
    map.insert(0u, 99u);  // luid 0 leaves its slot looking empty
    EXPECT_EQ(map.find(3u), 30u);
    EXPECT_EQ(map.find(7u), 70u);
    EXPECT_EQ(map.find(11u), kFlowLuidMapNone);
    EXPECT_EQ(map.keys[0], 7u);
}
