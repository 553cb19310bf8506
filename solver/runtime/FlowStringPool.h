// Bump allocator for short-lived text and small records. Allocations are never freed one by
// one: FlowStringPoolReset forgets them all at once and keeps every heap's memory for reuse.
#pragma once

#include "solver/runtime/FlowArray.h"

#include <cstdarg>

// An array (inline room for 16) of heaps; each heap is {data, capacity, used = size}. The last
// heap in the array is the current one. Heaps beyond the size after a reset keep their memory.
struct FlowStringPool
{
    FlowArray<FlowArray<char>, 16u> heaps;
};

inline FlowUint64 FlowStringPool_alignment(FlowUint64 n)
{
    return (n + 7u) & ~FlowUint64(7u);
}

FlowStringPool* FlowStringPoolCreate();

// size bytes followed by a zero byte, 8-byte aligned; uses (size & ~7) + 8 bytes of the heap.
char* FlowStringPoolAllocate(FlowStringPool* pool, FlowUint64 size);

// As FlowStringPoolAllocate for a size that already counts the terminating zero.
char* FlowStringPoolAllocate_internal(FlowStringPool* pool, FlowUint64 size);

// The free tail of the current heap, for text of unknown length: *pCapacity bytes may be
// written without overrunning the heap's terminating byte. Nothing is reserved.
void FlowStringPoolTempAllocate(FlowStringPool* pool, char** pData, FlowUint64* pCapacity);

// Reserves length bytes (and a terminator) written at the temporary position; does nothing when
// data is not the current temporary position or the text does not fit there.
void FlowStringPoolTempAllocateCommit(FlowStringPool* pool, char* data, FlowUint64 length);

// The formatted text, zero-terminated, stored in the pool.
char* FlowStringPrintV(FlowStringPool* pool, const char* format, va_list args);
char* FlowStringPrint(FlowStringPool* pool, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void FlowStringPoolReset(FlowStringPool* pool);
void FlowStringPoolDestroy(FlowStringPool* pool);
