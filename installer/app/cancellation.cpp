// The cancel request as one atomic flag, so any thread may set or read it.
#include "installer/app/cancellation.h"

#include <atomic>

namespace installer {
namespace {

std::atomic<bool> g_cancel{false};

}  // namespace

void requestCancel() { g_cancel = true; }
void clearCancel() { g_cancel = false; }
bool cancelRequested() { return g_cancel; }

}  // namespace installer
