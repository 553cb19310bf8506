// Results of WebGPU callbacks kept on the heap. A wait may give up before the callback runs, so
// neither side owns the record alone: whichever of the waiter and the callback lets go last
// frees it, and a late callback never writes into a dead stack frame.
#pragma once

#include <atomic>

namespace FlowWgpu
{

struct AsyncState
{
    std::atomic<int> state{0}; // 0 pending, 1 resolved, 2 abandoned by the waiter
    bool resolved() const { return state.load() == 1; }
};

// Callback side, after it has written its result.
template <class T>
void asyncResolve(T* request)
{
    if (request->state.exchange(1) == 2)
    {
        delete request;
    }
}

// Waiter side, once it stops waiting. True: the result is there, read it, then delete the
// request. False: the callback is still to come and frees the request; do not touch it again.
template <class T>
bool asyncFinishWait(T* request)
{
    return request->state.exchange(2) == 1;
}

} // namespace FlowWgpu
