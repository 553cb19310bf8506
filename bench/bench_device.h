// One WebGPU device for a benchmark program (bench/<concern>/ programs include it), shared by its benchmarks, and a wait until the
// device has finished what was submitted (kept outside the timed region).
#pragma once

#include "platform/webgpu/webgpu_device.h"
#include "platform/webgpu/webgpu_ext.h"
#include "solver/wgpu/flow_wgpu.h"

#include <cstdio>
#include <cstdlib>
#include <string>

inline velmoran::gpu::ComputeDevice& benchDevice()
{
    static velmoran::gpu::ComputeDevice device = [] {
        velmoran::gpu::ComputeDevice d;
        std::string error;
        // Set up as the plug-in sets up its device (the solver's toggles).
        if (!velmoran::gpu::createComputeDevice(d, error, FlowContextWgpu_deviceToggles(0u)))
        {
            std::fprintf(stderr, "no WebGPU device: %s\n", error.c_str());
            std::exit(1);
        }
        return d;
    }();
    return device;
}

inline void waitForDevice()
{
    wgpuExtDevicePoll(benchDevice().device, 1u);
}
