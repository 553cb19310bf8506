// Starting the outside programs (the real-time viewer, the NanoVDB converter) directly, without
// a shell: argv and environment as given, so no path or value can change what runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace smoke {

struct SpawnRequest {
  std::string program;              // absolute path of a regular executable
  std::vector<std::string> args;    // argv[1..]
  std::vector<std::string> setEnv;  // "NAME=value" entries added to (or replacing in) our environment
  std::string workingDir;           // empty: ours
  bool detached = false;            // own session, standard streams on /dev/null
};

// The spawn's error number (0 on success) and the child.
struct SpawnResult {
  int error = 0;
  pid_t pid = -1;
};

SpawnResult spawnProgram(const SpawnRequest& request);

// A detached child is reaped by a small waiting thread so it leaves no zombie behind.
void reapInBackground(pid_t pid);

enum class WaitOutcome { Exited, Signaled, TimedOut, Failed };
// Waits for the child at most `timeoutMs` (retrying on interruption); on time-out the child is
// killed and reaped. `exitCode` holds the exit status of a normal exit.
WaitOutcome waitForChild(pid_t pid, int timeoutMs, int& exitCode);

// Something exists at the path (any type, a directory too).
bool pathExists(const std::string& path);
// A regular file (after links) that this process may execute.
bool isRegularExecutable(const std::string& path);

// The folder of the plug-in's own binary (the loaded-module lookup of one of its functions).
std::string pluginModuleDir();
// Tests put the plug-in's folder elsewhere; empty restores the lookup.
void setPluginModuleDirForTest(const std::string& dir);

}  // namespace smoke
