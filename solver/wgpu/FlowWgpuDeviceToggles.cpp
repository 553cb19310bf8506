// The device toggles the WebGPU context is built for.
#include "solver/wgpu/flow_wgpu.h"

namespace
{
// "lazy_clear_resource_on_first_use" off: by default the library zeroes every texture and buffer
// in full on its first use. The solver writes every texel and word it reads before reading it
// (clears cover the blocks that go live, migrations and restores write every live block), so that
// clear is redundant, and it touches the whole pool texture, sized by the block budget, where the
// solver touches only the live blocks: on a software device it is most of the first frame's time
// and of the process's resident memory.
const char* const kDisabled[] = {"lazy_clear_resource_on_first_use"};
// For tests only: new resources start as nonzero bytes, so any read of unwritten memory changes
// the results.
const char* const kFill[] = {"nonzero_clear_resources_on_creation_for_testing"};

WGPUTogglesDescriptor makeToggles(bool fill)
{
    WGPUTogglesDescriptor t{};
    t.chain.sType = WGPUSType_TogglesDescriptor;
    t.enabledToggleCount = fill ? 1u : 0u;
    t.enabledToggles = fill ? kFill : nullptr;
    t.disabledToggleCount = 1u;
    t.disabledToggles = kDisabled;
    return t;
}
} // namespace

extern "C" const WGPUChainedStruct* FlowContextWgpu_deviceToggles(FlowBool32 fillNewResources)
{
    static const WGPUTogglesDescriptor plain = makeToggles(false);
    static const WGPUTogglesDescriptor filled = makeToggles(true);
    return fillNewResources != 0u ? &filled.chain : &plain.chain;
}
