#pragma once
// A private X server (Xvfb) for the tests that open windows: started on first use, stopped
// when the test process ends. No test ever shows a window on a real display.
namespace test_display {

// Starts the server once and points DISPLAY at it (the variables go back when it stops); false
// when it cannot be started.
bool ensureVirtualDisplay();

// Stops the server now, for a test that must end its process without running its exit.
void stopVirtualDisplay();

}  // namespace test_display
