// Process-wide extension settings: file-scope records shared by every context, written by the
// engine before it records a substep and read by the operators while they record.
#include "solver/wgpu/flow_wgpu.h"

#include <cstring>

namespace
{

// One optional record, held by value. isSet alone decides whether it counts, so a record full of
// zeros is still a setting. T has to be trivially copyable because set copies raw bytes. There is
// no lock: a set must not run while another thread reads the same setting.
template <class T>
struct SingleSetting
{
    T value;
    bool isSet;

    void set(const T* params)
    {
        if (params == nullptr)
        {
            isSet = false; // the stored bytes stay as they were
            return;
        }
        // The record is copied, so the caller may change or free its own as soon as set returns.
        std::memcpy(&value, params, sizeof(T));
        isSet = true;
    }
    // Null means not set. Otherwise the pointer leads into the static storage itself, so a later
    // set changes what an earlier caller sees through it.
    const T* get() const { return isSet ? &value : nullptr; }
};

// A list of at most capacity records held in place, with no separate flag: count 0 is the unset
// state. set replaces the whole list and never appends to it.
template <class T, FlowUint capacity>
struct ArraySetting
{
    T values[capacity];
    FlowUint count;

    void set(const T* items, FlowUint requested)
    {
        // Either a null list or a zero count clears the setting, so a null pointer with a nonzero
        // count is never read.
        if (items == nullptr || requested == 0u)
        {
            count = 0u;
            return;
        }
        // Items past the capacity are dropped without a message: with room for 8, a request for 10
        // keeps the first 8 and get reports 8.
        count = requested < capacity ? requested : capacity;
        std::memcpy(values, items, sizeof(T) * count);
    }
    const T* get(FlowUint* outCount) const
    {
        // The count is optional for the caller, but when asked for it is written even for an empty
        // list, as 0.
        if (outCount != nullptr)
        {
            *outCount = count;
        }
        // An empty list is returned as null, so callers can test the pointer alone, as with a
        // single setting.
        return count != 0u ? values : nullptr;
    }
};

// Zero-initialised at load (static storage); nothing is allocated or freed.
SingleSetting<FlowNoiseForceExtern> gNoiseForce;
// Same record type as gNoiseForce but separate storage: setting or clearing one leaves the other
// alone.
SingleSetting<FlowNoiseForceExtern> gPressureForce;
SingleSetting<FlowForcesExtern> gForces;
SingleSetting<FlowVorticityGate> gVorticityGate;
SingleSetting<FlowWindForceParams> gWind;
SingleSetting<FlowVelocityDrag> gVelocityDrag;
SingleSetting<FlowVolumeClip> gVolumeClip;
SingleSetting<FlowFrustumClip> gFrustumClip;
SingleSetting<FlowEmitterNoiseMaskExtern> gEmitterNoiseMask;
SingleSetting<FlowEmitterPressureNoiseExtern> gEmitterPressureNoise;
SingleSetting<FlowEmitterVelocityShapeExtern> gEmitterVelocityShape;

ArraySetting<FlowGeometricForce, kFlowMaxGeometricForces> gGeometricForces;
ArraySetting<FlowCollider, FLOW_MAX_COLLIDERS> gColliders;
ArraySetting<FlowNoiseForceExtern, kFlowMaxDisturbanceSlots> gDisturbanceSlots;
ArraySetting<FlowShreddingSlot, kFlowMaxShreddingSlots> gShreddingSlots;
ArraySetting<FlowEmitterNoiseMaskExtern, kFlowMaxEmitterNoiseMaskSlots> gEmitterNoiseMaskSlots;
// Shares its capacity with gEmitterRigidMotion, but each has its own count, so the two lists can
// differ in length.
ArraySetting<FlowUint, kFlowMaxEmitterBoxInstances> gEmitterBoxShapes;
ArraySetting<FlowEmitterRigidMotion, kFlowMaxEmitterBoxInstances> gEmitterRigidMotion;

// Only the pointer is kept and no reference is taken here, so the buffer has to stay alive until
// another pointer or null is set.
FlowBuffer* gVorticityDebugBuffer;
FlowUint gVorticityDebugCapacity;

} // namespace

// Defines one exported setter and getter pair; the name is pasted in, so WindForceParams gives
// FlowContextWgpu_setWindForceParams. The context argument has no name because it is ignored: a
// value set through one context is returned through every other.
#define FLOW_SINGLE_SETTING(Name, Type, storage)                                                                     \
    extern "C" void FlowContextWgpu_set##Name(FlowContext*, const Type* params) { storage.set(params); }            \
    extern "C" const Type* FlowContextWgpu_get##Name(FlowContext*) { return storage.get(); }

// The list form: the setter takes the items before the count, and the getter reports the stored
// count, which may be smaller than the one passed in.
#define FLOW_ARRAY_SETTING(Name, Type, storage)                                                                      \
    extern "C" void FlowContextWgpu_set##Name(FlowContext*, const Type* items, FlowUint count)                      \
    {                                                                                                                \
        storage.set(items, count);                                                                                   \
    }                                                                                                                \
    extern "C" const Type* FlowContextWgpu_get##Name(FlowContext*, FlowUint* count) { return storage.get(count); }

// Differs from FLOW_ARRAY_SETTING only in the setter, which takes the count before the items. The
// getter has the same shape in both.
#define FLOW_COUNT_FIRST_SETTING(Name, Type, storage)                                                                \
    extern "C" void FlowContextWgpu_set##Name(FlowContext*, FlowUint count, const Type* items)                      \
    {                                                                                                                \
        storage.set(items, count);                                                                                   \
    }                                                                                                                \
    extern "C" const Type* FlowContextWgpu_get##Name(FlowContext*, FlowUint* count) { return storage.get(count); }

// Type must be the record type of the named storage, otherwise the expanded set and get calls do
// not compile.
FLOW_SINGLE_SETTING(NoiseForceParams, FlowNoiseForceExtern, gNoiseForce)
FLOW_SINGLE_SETTING(PressureForceParams, FlowNoiseForceExtern, gPressureForce)
FLOW_SINGLE_SETTING(ForcesParams, FlowForcesExtern, gForces)
FLOW_SINGLE_SETTING(VorticityGate, FlowVorticityGate, gVorticityGate)
FLOW_SINGLE_SETTING(WindForceParams, FlowWindForceParams, gWind)
FLOW_SINGLE_SETTING(VelocityDrag, FlowVelocityDrag, gVelocityDrag)
FLOW_SINGLE_SETTING(VolumeClip, FlowVolumeClip, gVolumeClip)
FLOW_SINGLE_SETTING(FrustumClip, FlowFrustumClip, gFrustumClip)
FLOW_SINGLE_SETTING(EmitterNoiseMaskParams, FlowEmitterNoiseMaskExtern, gEmitterNoiseMask)
FLOW_SINGLE_SETTING(EmitterPressureNoiseParams, FlowEmitterPressureNoiseExtern, gEmitterPressureNoise)
FLOW_SINGLE_SETTING(EmitterVelocityShapeParams, FlowEmitterVelocityShapeExtern, gEmitterVelocityShape)

FLOW_ARRAY_SETTING(GeometricForces, FlowGeometricForce, gGeometricForces)
FLOW_ARRAY_SETTING(Colliders, FlowCollider, gColliders)
FLOW_ARRAY_SETTING(DisturbanceSlots, FlowNoiseForceExtern, gDisturbanceSlots)
FLOW_ARRAY_SETTING(ShreddingSlots, FlowShreddingSlot, gShreddingSlots)
FLOW_ARRAY_SETTING(EmitterNoiseMaskSlots, FlowEmitterNoiseMaskExtern, gEmitterNoiseMaskSlots)

FLOW_COUNT_FIRST_SETTING(EmitterBoxShapes, FlowUint, gEmitterBoxShapes)
FLOW_COUNT_FIRST_SETTING(EmitterRigidMotion, FlowEmitterRigidMotion, gEmitterRigidMotion)

extern "C" void FlowContextWgpu_setVorticityDebugBuffer(FlowContext*, FlowBuffer* buffer, FlowUint blockCapacity)
{
    // Both values are stored as given, so clearing the buffer with null does not reset the
    // capacity by itself.
    gVorticityDebugBuffer = buffer;
    gVorticityDebugCapacity = blockCapacity;
}

extern "C" FlowBuffer* FlowContextWgpu_getVorticityDebugBuffer(FlowContext*, FlowUint* blockCapacity)
{
    // The capacity is reported even when the buffer is null, so callers need to test the returned
    // pointer.
    if (blockCapacity != nullptr)
    {
        *blockCapacity = gVorticityDebugCapacity;
    }
    return gVorticityDebugBuffer;
}
