// Every sparse kernel compiles on the device and starts with its own name (its pipeline label).
#include "tests/support/gpu_fixture.h"

#include "solver/shaders/FlowShaders.h"
#include "solver/sparse/SparseInternal.h"

#include <cstdio>
#include <string>
#include <string_view>


class SparseShaders : public GpuTest
{
};

TEST_F(SparseShaders, EveryKernelCompilesAndIsLabelledWithItsName)
{
    for (const char* name : FlowSparseDefault::kSparsePipelineNames)
    {
        SCOPED_TRACE(name);
        const std::string_view text = FlowShaders::shaderSource(std::string(name) + ".wgsl");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.substr(0, 3 + std::string_view(name).size()), "// " + std::string(name));
        EXPECT_EQ(text.find("#include"), std::string_view::npos) << "includes are expanded at build time";
        // Within the default limit of 256 invocations, so the kernels run on any device.
        const std::size_t at = text.find("@workgroup_size(");
        ASSERT_NE(at, std::string_view::npos);
        unsigned x = 1, y = 1, z = 1;
        std::sscanf(std::string(text.substr(at + 16, 32)).c_str(), "%u, %u, %u", &x, &y, &z);
        EXPECT_LE(x * y * z, 256u);
        WGPUComputePipeline p = pipeline(std::string(text));
        if (p)
        {
            wgpuComputePipelineRelease(p);
        }
    }
}
