// The string pool's heaps: bump allocation in grains, temporary allocations committed later,
// formatted text, and a reset that keeps each heap's memory.
#include "solver/runtime/FlowStringPool.h"

#include <cstdio>

namespace
{
constexpr FlowUint64 kFirstHeapBytes = 4096u;

typedef FlowArray<char> Heap;

Heap* currentHeap(FlowStringPool* pool)
{
    return pool->heaps.size != 0u ? &pool->heaps[pool->heaps.size - 1u] : nullptr;
}

// Appends a heap record of at least minBytes, reusing a record (and its memory) left beyond the
// size by a reset.
Heap* addHeap(FlowStringPool* pool, FlowUint64 minBytes)
{
    Heap& heap = pool->heaps.allocateBack();
    FlowUint64 wanted = kFirstHeapBytes;
    while (wanted < minBytes)
    {
        wanted *= 2u;
    }
    heap.reserve(wanted); // keeps a record that is already large enough
    return &heap;
}

FlowUint64 freeBytes(const Heap* heap)
{
    return heap->capacity - heap->size;
}

char* allocateGrain(FlowStringPool* pool, FlowUint64 grain, FlowUint64 zeroIndex)
{
    Heap* heap = currentHeap(pool);
    if (heap == nullptr || freeBytes(heap) < grain)
    {
        heap = addHeap(pool, grain);
    }
    char* result = heap->data + heap->size;
    result[zeroIndex] = '\0';
    heap->size += grain;
    return result;
}
} // namespace

FlowStringPool* FlowStringPoolCreate()
{
    return new FlowStringPool();
}

char* FlowStringPoolAllocate(FlowStringPool* pool, FlowUint64 size)
{
    FlowUint64 grain = (size & ~FlowUint64(7u)) + 8u;
    return allocateGrain(pool, grain, size);
}

char* FlowStringPoolAllocate_internal(FlowStringPool* pool, FlowUint64 size)
{
    if (size == 0u)
    {
        size = 1u; // there is always room for the terminating zero
    }
    return allocateGrain(pool, FlowStringPool_alignment(size), size - 1u);
}

void FlowStringPoolTempAllocate(FlowStringPool* pool, char** pData, FlowUint64* pCapacity)
{
    Heap* heap = currentHeap(pool);
    if (heap == nullptr || freeBytes(heap) == 0u)
    {
        heap = addHeap(pool, 8u);
    }
    heap->data[heap->capacity - 1u] = '\0';
    *pData = heap->data + heap->size;
    *pCapacity = freeBytes(heap) - 1u;
}

void FlowStringPoolTempAllocateCommit(FlowStringPool* pool, char* data, FlowUint64 length)
{
    Heap* heap = currentHeap(pool);
    if (heap == nullptr || data != heap->data + heap->size || freeBytes(heap) < length + 1u)
    {
        return;
    }
    heap->size += (length & ~FlowUint64(7u)) + 8u;
}

char* FlowStringPrintV(FlowStringPool* pool, const char* format, va_list args)
{
    char* data = nullptr;
    FlowUint64 capacity = 0u;
    FlowStringPoolTempAllocate(pool, &data, &capacity);

    // The first pass consumes args; the second needs its own copy.
    va_list argsCopy;
    va_copy(argsCopy, args);
    int written = std::vsnprintf(data, capacity, format, args);
    char* result = nullptr;
    if (written < 0)
    {
        result = FlowStringPoolAllocate(pool, 0u);
    }
    else if (FlowUint64(written) >= capacity)
    {
        FlowUint64 length = FlowUint64(written);
        result = FlowStringPoolAllocate(pool, length);
        std::vsnprintf(result, length + 1u, format, argsCopy);
    }
    else
    {
        FlowStringPoolTempAllocateCommit(pool, data, FlowUint64(written));
        result = data;
    }
    va_end(argsCopy);
    return result;
}

char* FlowStringPrint(FlowStringPool* pool, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* result = FlowStringPrintV(pool, format, args);
    va_end(args);
    return result;
}

void FlowStringPoolReset(FlowStringPool* pool)
{
    for (FlowUint64 i = 0u; i < pool->heaps.capacity; i++)
    {
        pool->heaps[i].size = 0u;
    }
    pool->heaps.size = 0u;
}

void FlowStringPoolDestroy(FlowStringPool* pool)
{
    delete pool; // every heap record frees its own memory
}
