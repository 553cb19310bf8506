// The process-wide extension settings: set flags, capacities and shared storage.
#include <gtest/gtest.h>

#include <vector>

#include "solver/wgpu/flow_wgpu.h"

namespace
{

// The settings ignore which context they are given, so the tests set through null and read through
// this made-up address, or the reverse. It points at no object and must never be dereferenced.
FlowContext* const kAnyContext = reinterpret_cast<FlowContext*>(0x10);

TEST(FlowExtSettings, SingleRecordsFollowTheirSetFlag)
{
    // Nothing in this test process sets the collider or vorticity records before this test.
    EXPECT_EQ(FlowContextWgpu_getVorticityGate(nullptr), nullptr);

    FlowVorticityGate gate{2.f, 0.5f, 0.1f, 3.f};
    FlowContextWgpu_setVorticityGate(nullptr, &gate);
    const FlowVorticityGate* stored = FlowContextWgpu_getVorticityGate(kAnyContext);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &gate); // a copy
    EXPECT_EQ(stored->gateScale, 3.f);

    gate.gateScale = 7.f;
    FlowContextWgpu_setVorticityGate(nullptr, &gate);
    EXPECT_EQ(FlowContextWgpu_getVorticityGate(nullptr), stored); // same address while set
    EXPECT_EQ(stored->gateScale, 7.f);                            // new bytes behind it

    // Setting null clears the flag, so the getter gives null again and not the last stored bytes.
    // It also restores the unset state that the first check of this test needs.
    FlowContextWgpu_setVorticityGate(nullptr, nullptr);
    EXPECT_EQ(FlowContextWgpu_getVorticityGate(nullptr), nullptr);

    FlowForcesExtern forces{};
    forces.numForces = 2u;
    // Entry 1 is checked, not entry 0, so a copy that took only the head of the record would fail.
    forces.forces[1].axisAndStrength.w = 9.f;
    FlowContextWgpu_setForcesParams(kAnyContext, &forces);
    ASSERT_NE(FlowContextWgpu_getForcesParams(nullptr), nullptr);
    EXPECT_EQ(FlowContextWgpu_getForcesParams(nullptr)->forces[1].axisAndStrength.w, 9.f);
    FlowContextWgpu_setForcesParams(nullptr, nullptr);

    // The noise and pressure forces share a layout but not their storage.
    FlowNoiseForceExtern noise{};
    // Only the noise record is set here. If both setters wrote to one record, the pressure getter
    // would return it and the next check would fail.
    noise.seed = 11u;
    FlowContextWgpu_setNoiseForceParams(nullptr, &noise);
    EXPECT_EQ(FlowContextWgpu_getPressureForceParams(nullptr), nullptr);
    EXPECT_EQ(FlowContextWgpu_getNoiseForceParams(nullptr)->seed, 11u);
    FlowContextWgpu_setNoiseForceParams(nullptr, nullptr);
}

TEST(FlowExtSettings, ArraysClampToCapacity)
{
    // Eleven colliders go in and eight are kept. Slots are numbered from 1, so stored[7] reads 8
    // when the first eight survive in order; keeping the last eight would give 11.
    std::vector<FlowCollider> colliders(11);
    for (FlowUint i = 0u; i < 11u; i++)
    {
        colliders[i].shapeType = 1u;
        colliders[i].activeSlot = i + 1u;
    }
    // The 99 is a marker: with nothing stored the getter has to write 0 and not leave the count
    // alone.
    FlowUint count = 99u;
    EXPECT_EQ(FlowContextWgpu_getColliders(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0u);
    FlowContextWgpu_setColliders(nullptr, colliders.data(), 11u);
    const FlowCollider* stored = FlowContextWgpu_getColliders(nullptr, &count);
    EXPECT_EQ(count, 8u);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored[7].activeSlot, 8u);

    std::vector<FlowShreddingSlot> slots(5);
    // Index 2 is the last slot inside the capacity of three, so its seed must survive the clamp
    // from five.
    slots[2].seed = 33u;
    FlowContextWgpu_setShreddingSlots(nullptr, slots.data(), 5u);
    EXPECT_EQ(FlowContextWgpu_getShreddingSlots(nullptr, &count)[2].seed, 33u);
    EXPECT_EQ(count, 3u);

    std::vector<FlowUint> shapes(100, 3u);
    // The emitter setters take the count before the pointer, the collider and shredding setters
    // after it.
    FlowContextWgpu_setEmitterBoxShapes(nullptr, 100u, shapes.data());
    EXPECT_NE(FlowContextWgpu_getEmitterBoxShapes(nullptr, &count), nullptr);
    EXPECT_EQ(count, 64u);

    // Two entries are below the capacity, so the count comes back unclamped.
    std::vector<FlowEmitterRigidMotion> motions(2);
    motions[1].scaleAndPad.x = 0.5f;
    FlowContextWgpu_setEmitterRigidMotion(nullptr, 2u, motions.data());
    EXPECT_EQ(FlowContextWgpu_getEmitterRigidMotion(nullptr, &count)[1].scaleAndPad.x, 0.5f);
    EXPECT_EQ(count, 2u);

    // A null pointer or a zero count stores nothing; the getter works without a count out.
    FlowContextWgpu_setColliders(nullptr, colliders.data(), 0u);
    EXPECT_EQ(FlowContextWgpu_getColliders(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0u);
    FlowContextWgpu_setShreddingSlots(nullptr, nullptr, 5u);
    EXPECT_EQ(FlowContextWgpu_getShreddingSlots(nullptr, nullptr), nullptr);
    FlowContextWgpu_setEmitterBoxShapes(nullptr, 0u, shapes.data());
    EXPECT_EQ(FlowContextWgpu_getEmitterBoxShapes(nullptr, &count), nullptr);
    FlowContextWgpu_setEmitterRigidMotion(nullptr, 0u, nullptr);
}

TEST(FlowExtSettings, DebugBufferIsStoredAsGiven)
{
    // Only the address is compared, so no real buffer is needed. Unlike the records above, the
    // same pointer comes back.
    FlowBuffer* fake = reinterpret_cast<FlowBuffer*>(0x1234);
    FlowContextWgpu_setVorticityDebugBuffer(nullptr, fake, 17u);
    FlowUint capacity = 0u;
    EXPECT_EQ(FlowContextWgpu_getVorticityDebugBuffer(kAnyContext, &capacity), fake);
    EXPECT_EQ(capacity, 17u);
    // The storage outlives the test, so the fake address is cleared before other code in the
    // process can pick it up.
    FlowContextWgpu_setVorticityDebugBuffer(nullptr, nullptr, 0u);
    EXPECT_EQ(FlowContextWgpu_getVorticityDebugBuffer(nullptr, nullptr), nullptr);
}

} // namespace
