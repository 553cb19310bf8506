// Open-addressing map from a 64-bit luid to a 64-bit value, in two arrays of equal power-of-two
// capacity: keys (0 = empty) and values (all ones = none). Probing is linear from
// luid & (capacity - 1), wrapping; a luid of 0 leaves its slot looking empty.
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/runtime/FlowTypes.h"

inline constexpr FlowUint64 kFlowLuidMapNone = ~FlowUint64(0u);

struct FlowLuidMap
{
    FlowArray<FlowUint64> keys;
    FlowArray<FlowUint64> values;

    // Twice the smallest power of two that holds `count` (at least 2) empty slots.
    void reset(FlowUint64 count)
    {
        FlowUint64 p = 1u;
        while (p < count)
        {
            p <<= 1u;
        }
        const FlowUint64 capacity = 2u * p;
        keys.reserve(capacity);
        keys.size = capacity;
        values.reserve(capacity);
        values.size = capacity;
        for (FlowUint64 i = 0u; i < capacity; i++)
        {
            keys[i] = 0u;
            values[i] = kFlowLuidMapNone;
        }
    }

    // Stores the pair in the first empty slot of the probe.
    void insert(FlowUint64 luid, FlowUint64 value)
    {
        const FlowUint64 mask = keys.size - 1u;
        for (FlowUint64 n = 0u, s = luid & mask; n < keys.size; n++, s = (s + 1u) & mask)
        {
            if (keys[s] == 0u)
            {
                keys[s] = luid;
                values[s] = value;
                return;
            }
        }
    }

    // The value of the first slot holding the luid, or kFlowLuidMapNone at an empty slot or
    // after every slot.
    FlowUint64 find(FlowUint64 luid) const
    {
        const FlowUint64 mask = keys.size - 1u;
        for (FlowUint64 n = 0u, s = luid & mask; n < keys.size; n++, s = (s + 1u) & mask)
        {
            if (keys.data[s] == luid)
            {
                return values.data[s];
            }
            if (keys.data[s] == 0u)
            {
                break;
            }
        }
        return kFlowLuidMapNone;
    }
};
