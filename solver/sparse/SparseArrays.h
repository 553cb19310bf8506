// Small FlowArray helpers of the sparse grid: sizing and element-wise copies that keep capacity.
#pragma once

#include "solver/runtime/FlowArray.h"

// Sets the size; new slots keep whatever an earlier use left there.
template <class A>
void flowArrayResize(A& array, FlowUint64 size)
{
    array.reserve(size);
    array.size = size;
}

template <class A, class T>
void flowArrayResizeFill(A& array, FlowUint64 size, const T& value)
{
    flowArrayResize(array, size);
    for (FlowUint64 i = 0u; i < size; i++)
    {
        array.data[i] = value;
    }
}

// Element-wise copy; the destination's storage is reused when it is large enough.
template <class D, class S>
void flowArrayCopy(D& dst, const S& src)
{
    dst.size = 0u;
    dst.reserve(src.size);
    for (FlowUint64 i = 0u; i < src.size; i++)
    {
        dst.data[i] = src.data[i];
    }
    dst.size = src.size;
}

template <class A, class T>
void flowArrayAssign(A& dst, const T* values, FlowUint64 count)
{
    dst.size = 0u;
    dst.reserve(count);
    for (FlowUint64 i = 0u; i < count; i++)
    {
        dst.data[i] = values[i];
    }
    dst.size = count;
}
