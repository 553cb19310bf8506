// Validation error scopes around creations: webgpu.h hands back a valid-looking object when a
// creation fails validation, so the backend asks the device whether the creation succeeded.
#include "solver/wgpu/FlowWgpuAsync.h"
#include "solver/wgpu/FlowWgpuContext.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace FlowWgpu
{

struct ScopeRequest : AsyncState
{
    WGPUPopErrorScopeStatus status = WGPUPopErrorScopeStatus_Error;
    WGPUErrorType type = WGPUErrorType_NoError;
    char message[1024] = {};
};

namespace
{

void copyText(WGPUStringView text, char* out, std::size_t capacity)
{
    if (capacity == 0u)
    {
        return;
    }
    std::size_t length = 0u;
    if (text.data != nullptr)
    {
        length = text.length == WGPU_STRLEN ? std::strlen(text.data) : text.length;
    }
    if (length >= capacity)
    {
        length = capacity - 1u;
    }
    for (std::size_t i = 0u; i < length; i++)
    {
        // One message stays one log line.
        char c = text.data[i];
        out[i] = (c == '\n' || c == '\r') ? ' ' : c;
    }
    out[length] = '\0';
}

void onPopErrorScope(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* userdata1,
                     void*)
{
    auto* request = static_cast<ScopeRequest*>(userdata1);
    request->status = status;
    request->type = type;
    copyText(message, request->message, sizeof(request->message));
    asyncResolve(request);
}

// The device answers an error-scope pop within a few event rounds; this bound only guards
// against a device that stopped answering.
constexpr int kScopeSpinLimit = 200000;

} // namespace

void pumpEvents(Context* ctx)
{
    wgpuDeviceTick(ctx->device);
    if (ctx->instance != nullptr)
    {
        wgpuInstanceProcessEvents(ctx->instance);
    }
}

void pushErrorScope(Context* ctx)
{
    wgpuDevicePushErrorScope(ctx->device, WGPUErrorFilter_Validation);
}

namespace
{

// The context keeps one record and reuses it for every scope the device answers; only a wait
// that gives up hands its record to the late callback and starts a new one.
ScopeRequest* takeScopeRequest(Context* ctx)
{
    ScopeRequest* request = ctx->scopeRequest;
    if (request == nullptr)
    {
        request = new ScopeRequest();
        ctx->scopeRequest = request;
    }
    request->state.store(0);
    request->status = WGPUPopErrorScopeStatus_Error;
    request->type = WGPUErrorType_NoError;
    request->message[0] = '\0';
    return request;
}

} // namespace

void destroyScopeRequest(Context* ctx)
{
    delete ctx->scopeRequest;
    ctx->scopeRequest = nullptr;
}

bool popErrorScope(Context* ctx, char* message, std::size_t messageCapacity)
{
    ScopeRequest* request = takeScopeRequest(ctx);
    WGPUPopErrorScopeCallbackInfo info{};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = onPopErrorScope;
    info.userdata1 = request;
    wgpuDevicePopErrorScope(ctx->device, info);
    for (int spins = 0; !request->resolved() && spins < kScopeSpinLimit; spins++)
    {
        pumpEvents(ctx);
        if (!request->resolved() && spins > 16)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    if (!asyncFinishWait(request))
    {
        ctx->scopeRequest = nullptr; // the late callback frees it
        std::snprintf(message, messageCapacity, "the device did not answer the error scope");
        return false;
    }
    bool clean = request->status == WGPUPopErrorScopeStatus_Success && request->type == WGPUErrorType_NoError;
    if (!clean)
    {
        if (request->message[0] != '\0')
        {
            std::snprintf(message, messageCapacity, "%s", request->message);
        }
        else
        {
            std::snprintf(message, messageCapacity, "error scope status %d, error type %d", int(request->status),
                          int(request->type));
        }
    }
    return clean;
}

} // namespace FlowWgpu
