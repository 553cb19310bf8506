// Growable containers of the solver.
//
// FlowArray            growable array with optional inline storage and a prerelease hook
// FlowArrayPointer     FlowArray of owned object pointers; objects survive clear() and are reused
// FlowRingBufferPointer ring of owned object pointers over a FlowArrayPointer
//
// Containers grow by doubling and never shrink, so steady per-frame use allocates nothing.
// Allocation failure ends the process (no failure path).
#pragma once

#include "solver/runtime/FlowTypes.h"

#include <type_traits>
#include <utility>

template <class T, FlowUint64 N>
struct FlowArrayInlineStorage
{
    T elements[N]{};
    T* get() { return elements; }
};

template <class T>
struct FlowArrayInlineStorage<T, 0u>
{
    T* get() { return nullptr; }
};

// The default prerelease hook: nothing to release.
struct FlowArrayNoPrerelease
{
    template <class T>
    static void run(T*, FlowUint64, FlowUint64)
    {
    }
};

// Layout: data pointer, capacity, size, then the inline storage (none when staticCapacity is 0).
// The prerelease hook (Prerelease::run(slots, begin, end)) runs over slots that reserve() leaves
// behind, from size up to the old capacity, before the old storage is dropped.
template <class T, FlowUint64 staticCapacity = 0u, class Prerelease = FlowArrayNoPrerelease>
struct FlowArray
{
    T* data;
    FlowUint64 capacity;
    FlowUint64 size;
    [[no_unique_address]] FlowArrayInlineStorage<T, staticCapacity> inlineStorage;

    FlowArray() : data(nullptr), capacity(staticCapacity), size(0u) { data = inlineStorage.get(); }

    // Inline storage makes a byte copy meaningless; only moves are offered.
    FlowArray(const FlowArray&) = delete;
    FlowArray& operator=(const FlowArray&) = delete;

    FlowArray(FlowArray&& other) noexcept : FlowArray() { takeFrom(other); }

    FlowArray& operator=(FlowArray&& other) noexcept
    {
        if (this != &other)
        {
            releaseStorage();
            data = inlineStorage.get();
            capacity = staticCapacity;
            size = 0u;
            takeFrom(other);
        }
        return *this;
    }

    ~FlowArray() { releaseStorage(); }

    void reserve(FlowUint64 requested)
    {
        if (capacity >= requested)
        {
            return;
        }
        FlowUint64 newCapacity = capacity > minGrowth() ? capacity : minGrowth();
        while (newCapacity < requested)
        {
            newCapacity *= 2u;
        }
        T* newData = newCapacity <= staticCapacity ? inlineStorage.get() : new T[newCapacity]();
        for (FlowUint64 i = 0u; i < size; i++)
        {
            newData[i] = std::move(data[i]);
            if constexpr (std::is_pointer_v<T>)
            {
                data[i] = nullptr; // the new storage owns it now
            }
        }
        Prerelease::run(data, size, capacity);
        releaseStorage();
        data = newData;
        capacity = newCapacity;
    }

    void pushBack(const T& value)
    {
        reserve(size + 1u);
        data[size] = value;
        size++;
    }

    // Appends one slot and returns it; the slot keeps whatever an earlier use left there.
    T& allocateBack()
    {
        reserve(size + 1u);
        return data[size++];
    }

    void clear() { size = 0u; }

    T& operator[](FlowUint64 index) { return data[index]; }
    const T& operator[](FlowUint64 index) const { return data[index]; }
    T* begin() { return data; }
    T* end() { return data + size; }
    const T* begin() const { return data; }
    const T* end() const { return data + size; }

private:
    static constexpr FlowUint64 minGrowth() { return staticCapacity > 1u ? staticCapacity : 1u; }

    bool usesHeap() const { return data != nullptr && capacity > staticCapacity; }

    void releaseStorage()
    {
        if (usesHeap())
        {
            delete[] data;
        }
    }

    void takeFrom(FlowArray& other)
    {
        if (other.usesHeap())
        {
            data = other.data;
            capacity = other.capacity;
            size = other.size;
            other.data = other.inlineStorage.get();
            other.capacity = staticCapacity;
        }
        else
        {
            for (FlowUint64 i = 0u; i < other.size; i++)
            {
                data[i] = std::move(other.data[i]);
                if constexpr (std::is_pointer_v<T>)
                {
                    other.data[i] = nullptr;
                }
            }
            size = other.size;
        }
        other.size = 0u;
    }
};

// Deletes every non-null object in the slots and clears them.
struct FlowArrayPointerPrerelease
{
    template <class T>
    static void run(T** slots, FlowUint64 begin, FlowUint64 end)
    {
        for (FlowUint64 i = begin; i < end; i++)
        {
            delete slots[i];
            slots[i] = nullptr;
        }
    }
};

// Owns every non-null object in all of its capacity slots, not only those below size.
// An object handed from one FlowArrayPointer to another must leave its old slot null
// (detach / pushBackOwned), or both arrays would delete it.
template <class T>
struct FlowArrayPointer : FlowArray<T*, 0u, FlowArrayPointerPrerelease>
{
    FlowArrayPointer() = default;
    FlowArrayPointer(FlowArrayPointer&&) noexcept = default;
    FlowArrayPointer& operator=(FlowArrayPointer&& other) noexcept
    {
        if (this != &other)
        {
            deleteAll();
            FlowArray<T*, 0u, FlowArrayPointerPrerelease>::operator=(std::move(other));
        }
        return *this;
    }

    ~FlowArrayPointer() { FlowArrayPointerPrerelease::run(this->data, 0u, this->capacity); }

    // Appends a slot; an object left there by an earlier clear() is returned as it is (callers
    // reset the fields they use), an empty slot gets a new zero-initialised object.
    T* allocateBackPointer()
    {
        T*& slot = this->allocateBack();
        if (slot == nullptr)
        {
            slot = new T();
        }
        return slot;
    }

    // Takes the object out of a slot, leaving the slot null; the caller owns the object.
    T* detach(FlowUint64 index)
    {
        T* object = this->data[index];
        this->data[index] = nullptr;
        return object;
    }

    // Appends an object the caller owns; an object kept in that slot by an earlier clear() is
    // deleted so that no object is held twice or lost.
    void pushBackOwned(T* object)
    {
        T*& slot = this->allocateBack();
        if (slot != nullptr && slot != object)
        {
            delete slot;
        }
        slot = object;
    }

    // Deletes every object in every slot and empties the array; capacity is kept.
    void deleteAll()
    {
        FlowArrayPointerPrerelease::run(this->data, 0u, this->capacity);
        this->size = 0u;
    }
};

// Ring of owned objects. The ring capacity is the array's size, always a power of two; live
// elements run from frontIdx up to backIdx; slots from freeIdx up to frontIdx hold popped
// objects kept for reuse. One slot always stays empty.
template <class T>
struct FlowRingBufferPointer
{
    FlowArrayPointer<T> array;
    FlowUint64 freeIdx = 0u;
    FlowUint64 frontIdx = 0u;
    FlowUint64 backIdx = 0u;

    FlowUint64 ringCapacity() const { return array.size; }
    FlowUint64 mask() const { return array.size != 0u ? array.size - 1u : 0u; }
    FlowUint64 liveCount() const { return (backIdx - frontIdx) & mask(); }
    bool empty() const { return liveCount() == 0u; }

    // i-th live element counted from the front.
    T*& live(FlowUint64 i) { return array[(frontIdx + i) & mask()]; }
    T* front() { return array[frontIdx]; }
    T* back() { return array[(backIdx - 1u) & mask()]; }

    // The popped object stays in its slot for reuse.
    void popFront() { frontIdx = (frontIdx + 1u) & mask(); }

    // Returns the slot index of a new back element; the slot may be empty (see
    // allocateBackPointer).
    FlowUint64 allocateBack()
    {
        if (array.size == 0u)
        {
            array.reserve(1u);
            array.size = 1u;
        }
        FlowUint64 ringMask = array.size - 1u;
        if (((frontIdx - freeIdx) & ringMask) != 0u)
        {
            // Reuse a kept object: it lands in the back slot.
            std::swap(array[freeIdx], array[backIdx]);
            freeIdx = (freeIdx + 1u) & ringMask;
        }
        else if (((backIdx - frontIdx) & ringMask) == ringMask)
        {
            grow();
        }
        FlowUint64 index = backIdx;
        backIdx = (backIdx + 1u) & (array.size - 1u);
        return index;
    }

    T* allocateBackPointer()
    {
        T*& slot = array[allocateBack()];
        if (slot == nullptr)
        {
            slot = new T();
        }
        return slot;
    }

private:
    // Doubles the ring; a live run that wraps has its head moved above the old capacity so that
    // front-to-back order survives.
    void grow()
    {
        FlowUint64 oldCapacity = array.size;
        array.reserve(oldCapacity * 2u);
        array.size = oldCapacity * 2u;
        if (backIdx < frontIdx)
        {
            for (FlowUint64 i = 0u; i < backIdx; i++)
            {
                std::swap(array[i], array[i + oldCapacity]);
            }
            backIdx += oldCapacity;
        }
    }
};
