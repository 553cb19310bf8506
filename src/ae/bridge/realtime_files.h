// Files shared with the real-time viewer: where they live, the parameter file layout, and the
// write discipline (a private per-user folder, exclusive temporary names renamed into place).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/ae/params/smoke_params.h"

namespace smoke {

// Parameter file: "VMRS", version 2, payload size, session token, raw record.
constexpr uint32_t kRealtimeParamsVersion = 2;
constexpr uint64_t kRealtimeParamsPayload = sizeof(SmokeParams);
constexpr size_t kRealtimeParamsHeader = 24;
constexpr size_t kRealtimeParamsFileSize = kRealtimeParamsHeader + sizeof(SmokeParams);
static_assert(kRealtimeParamsFileSize == 8460);

// The exchange folder: a folder of the calling user's own, mode 0700, inside the temporary
// directory. Other local users share the temporary directory, so files there under fixed names
// could be planted or swapped for links. Empty when it cannot be made safe.
std::string realtimeExchangeDir();
// Overrides the temporary directory the exchange folder is made in (tests); empty restores it.
void setRealtimeTempRootForTest(const std::string& root);

// One folder per session inside the exchange folder, named by the session token, so that two
// viewers (or a viewer and a later launch) never share a commit, live or parameter file. The
// files inside keep their fixed names. Empty when the token is 0 or no folder can be made.
std::string realtimeSessionDir(uint64_t token);
std::string realtimeCommitPathFor(uint64_t token);
std::string realtimeLivePathFor(uint64_t token);
std::string realtimeAeToViewerPathFor(uint64_t token);
// The launch snapshot's path for the native (.bin) or legacy (.txt) viewer.
std::string realtimeSnapshotPathFor(uint64_t token, bool legacyText);

// The same files of the current session (realtime_session.h).
std::string realtimeCommitPath();
std::string realtimeLivePath();
std::string realtimeAeToViewerPath();

// The parameter file's bytes for a record and a token.
std::vector<uint8_t> encodeRealtimeParams(const SmokeParams& params, uint64_t token);
// Why bytes are not a parameter file readers accept ("not a parameter file" without the magic,
// else the damage: cut short, another version or payload size); empty when they are one.
std::string realtimeParamsProblem(const std::vector<uint8_t>& bytes);
// Accepts a parameter file as readers do (magic, version 2, at least 8460 bytes, payload size);
// copies the record and the token. Bytes after the record are ignored.
bool decodeRealtimeParams(const std::vector<uint8_t>& bytes, SmokeParams& params, uint64_t* token = nullptr);

// Reads a whole regular file (never a link or a device) of at most maxBytes; false otherwise.
bool readExchangeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes = 64u << 20);
// The last-write time (ns on the file clock) of a regular file, never a link; false without one.
bool exchangeFileWriteNs(const std::string& path, int64_t* out);
// A file time as nanoseconds, saturated at the ends of the range (nanoseconds in 0..999999999).
int64_t fileTimeNs(int64_t seconds, int64_t nanoseconds);
// Writes bytes under a new exclusive temporary name in the same folder, checks every write and
// the close, then renames it over `path`. Nothing is left behind on failure.
bool writeFileAtomically(const std::string& path, const void* data, size_t size);
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

// Moves a damaged commit file aside under a new name beside it, so that it neither blocks the
// next launch nor is lost; returns where it is now (the old path when it could not be moved).
std::string setAsideDamagedCommit(const std::string& path);

// The launching process holds a lock on a file in the session's folder while the session may
// still bring edits back, so that no process's start-up sweep takes its files. False when the
// folder or its lock cannot be had.
bool holdRealtimeSessionLock(uint64_t token);
void releaseRealtimeSessionLock(uint64_t token);

// Removes exchange files ("velmoran_realtime_*") older than 60 s from the exchange folder and
// from the session folders of ended sessions (whose lock no process holds), then the session
// folders left empty. A live session's folder is never touched.
void sweepStaleRealtimeFiles();

}  // namespace smoke
