// Bind groups reused across passes and frames. A simulation frame binds the same pooled
// resources to the same pipelines frame after frame; making and validating a bind group costs
// a wait for the device's error-scope answer, so each distinct binding set pays it once.
// Entries are keyed by serials that are never reused, so a key cannot name a resource that
// replaced a destroyed one at the same address.
#include "solver/wgpu/FlowWgpuContext.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace FlowWgpu
{

struct BindGroupCache
{
    struct Entry
    {
        WGPUBindGroup group;
        FlowUint64 lastUsedFrame;
    };
    std::unordered_map<std::string, Entry> groups;
};

namespace
{

// Frames a cached group may go unused before it is dropped; passes alternate between a few
// ping-pong textures, so a group typically recurs every frame or every other frame.
constexpr FlowUint64 kIdleFrames = 8u;
// Beyond this many groups the cache starts over at the next frame rather than grow without bound.
constexpr std::size_t kMaxGroups = 4096u;

std::atomic<FlowUint64> gSerial{1u};

void appendBytes(std::string& key, const void* data, std::size_t size)
{
    key.append(static_cast<const char*>(data), size);
}

std::string keyOf(const ComputePipeline* pipeline, const std::vector<WGPUBindGroupEntry>& entries,
                  const std::vector<FlowUint64>& serials)
{
    std::string key;
    key.reserve(8u + entries.size() * 28u);
    appendBytes(key, &pipeline->serial, sizeof(pipeline->serial));
    for (std::size_t i = 0u; i < entries.size(); i++)
    {
        const WGPUBindGroupEntry& e = entries[i];
        appendBytes(key, &e.binding, sizeof(e.binding));
        appendBytes(key, &serials[i], sizeof(serials[i]));
        appendBytes(key, &e.offset, sizeof(e.offset));
        appendBytes(key, &e.size, sizeof(e.size));
    }
    return key;
}

void releaseAll(BindGroupCache* cache)
{
    for (auto& [key, entry] : cache->groups)
    {
        wgpuBindGroupRelease(entry.group);
    }
    cache->groups.clear();
}

// Makes the group and asks the device whether it matches the pipeline's layout.
WGPUBindGroup createChecked(Context* ctx, const ComputePipeline* pipeline, const char* label,
                            const std::vector<WGPUBindGroupEntry>& entries, char* message, std::size_t capacity)
{
    WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(pipeline->pipeline, 0u);
    WGPUBindGroupDescriptor desc{};
    desc.label = wgpuStr(label != nullptr ? label : "flow pass bg");
    desc.layout = layout;
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    pushErrorScope(ctx);
    WGPUBindGroup group = wgpuDeviceCreateBindGroup(ctx->device, &desc);
    bool valid = popErrorScope(ctx, message, capacity);
    // The group holds its layout.
    if (layout != nullptr)
    {
        wgpuBindGroupLayoutRelease(layout);
    }
    if (group != nullptr && !valid)
    {
        wgpuBindGroupRelease(group);
        group = nullptr;
    }
    if (group == nullptr && valid)
    {
        std::snprintf(message, capacity, "the device made no bind group");
    }
    return group;
}

} // namespace

FlowUint64 nextSerial()
{
    return gSerial.fetch_add(1u, std::memory_order_relaxed);
}

WGPUBindGroup cachedBindGroup(Context* ctx, const ComputePipeline* pipeline, const char* label,
                              const std::vector<WGPUBindGroupEntry>& entries, const std::vector<FlowUint64>& serials,
                              char* message, std::size_t messageCapacity)
{
    if (ctx->bindGroups == nullptr)
    {
        ctx->bindGroups = new BindGroupCache();
    }
    BindGroupCache* cache = ctx->bindGroups;
    std::string key = keyOf(pipeline, entries, serials);
    auto it = cache->groups.find(key);
    if (it != cache->groups.end())
    {
        it->second.lastUsedFrame = ctx->currentFrame;
        return it->second.group;
    }
    WGPUBindGroup group = createChecked(ctx, pipeline, label, entries, message, messageCapacity);
    if (group == nullptr)
    {
        return nullptr;
    }
    cache->groups.emplace(std::move(key), BindGroupCache::Entry{group, ctx->currentFrame});
    return group;
}

void ageBindGroups(Context* ctx)
{
    BindGroupCache* cache = ctx->bindGroups;
    if (cache == nullptr)
    {
        return;
    }
    if (cache->groups.size() > kMaxGroups)
    {
        releaseAll(cache);
        return;
    }
    for (auto it = cache->groups.begin(); it != cache->groups.end();)
    {
        if (it->second.lastUsedFrame + kIdleFrames < ctx->currentFrame)
        {
            wgpuBindGroupRelease(it->second.group);
            it = cache->groups.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

void destroyBindGroupCache(Context* ctx)
{
    if (ctx->bindGroups != nullptr)
    {
        releaseAll(ctx->bindGroups);
        delete ctx->bindGroups;
        ctx->bindGroups = nullptr;
    }
}

} // namespace FlowWgpu
