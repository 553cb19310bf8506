// Work run in a child process with limits: the FBX importer is third-party code that can
// crash, abort, hang or exhaust memory on a damaged file, and none of that may reach the host.
// The child sends its reply through a pipe; whatever happens to it, the host gets an outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace smoke::fbx {

struct IsolationLimits {
  std::uint64_t addressSpaceBytes = std::uint64_t(4) << 30;  // on top of what the child starts with
  int cpuSeconds = 60;
  int wallSeconds = 120;
  std::uint64_t replyBytes = std::uint64_t(1) << 30;
};

enum class IsolatedEnd {
  Replied,     // the child exited normally after sending its reply
  Crashed,     // ended by a signal (crash, abort, sanitizer report, CPU limit)
  OutOfMemory, // the work ran out of memory (address-space limit) and said so
  TimedOut,    // still running at the wall-clock limit; killed
  Failed,      // the child could not be started, exited with an error code or sent too much
};

struct IsolatedResult {
  IsolatedEnd end = IsolatedEnd::Failed;
  std::string reply;
  int signal = 0;  // Crashed: the signal
  // A short reason for the log and the model's error text; empty when Replied.
  std::string reason;
};

// Runs `work` in a forked child under the limits; its return value is the reply. The child
// never returns into the caller's code: it ends with _exit whatever `work` does.
IsolatedResult runIsolated(const std::function<std::string()>& work, const IsolationLimits& limits);

// Limits used by the FBX model's import (process-wide; tests and the fuzz target lower them).
IsolationLimits fbxImportLimits();
void setFbxImportLimits(const IsolationLimits& limits);

}  // namespace smoke::fbx
