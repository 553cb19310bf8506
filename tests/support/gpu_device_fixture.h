// One WebGPU compute device for a whole test program, shared by every fixture built on it, and a
// test that fails on any error the device raised outside an error scope while the test ran.
//   class MyGpuTest : public testsupport::GpuDeviceTest {
//     void SetUp() override {
//       GpuDeviceTest::SetUp();
//       if (HasFatalFailure()) return;  // no device: the test has already failed
//       ...
//     }
//     void TearDown() override { ...; GpuDeviceTest::TearDown(); }
//   };
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/webgpu/webgpu_device.h"
#include "platform/webgpu/webgpu_ext.h"
#include "tests/support/after_all_tests.h"

namespace testsupport {

class GpuDeviceTest : public ::testing::Test {
 protected:
  // Made by the first suite that asks; a failure is kept, and each test then fails on it.
  static void SetUpTestSuite() {
    if (dev().device) return;
    std::string error;
    if (!velmoran::gpu::createComputeDevice(dev(), error)) deviceError() = error;
    runAfterAllTests(endDevice);
  }

  void SetUp() override {
    ASSERT_TRUE(dev().device) << "WebGPU device unavailable: " << deviceError();
    velmoran::gpu::takeUncapturedErrors();
  }

  // Every failure the code handles must stay inside its own error scopes.
  void TearDown() override {
    for (const auto& e : velmoran::gpu::takeUncapturedErrors()) ADD_FAILURE() << "unexpected WebGPU error: " << e;
  }

  static velmoran::gpu::ComputeDevice& dev() {
    static velmoran::gpu::ComputeDevice d;
    return d;
  }
  static std::string& deviceError() {
    static std::string e;
    return e;
  }

 private:
  // The device goes before the process ends, with every kernel it still runs or compiles.
  static void endDevice() { velmoran::gpu::destroyComputeDevice(dev()); }
};

}  // namespace testsupport
