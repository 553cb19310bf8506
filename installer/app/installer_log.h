#pragma once
// The installer's own log: one file per run in the user's profile, written by the few lines
// that matter for support and copied to standard error.
#include <cstddef>
#include <ostream>
#include <string>

namespace installer {

// USERPROFILE + "\.fernwaycollective\velmoran-installer.log", or the fallback under "C:\Temp".
std::string logFilePath();

// The open stream (one that writes nothing when the file cannot be opened); the first
// successful use of a run starts a new, empty file. While another installer that is still
// running owns the log (a lock file beside it), the file is left as it is and this run's lines
// go to standard error only.
std::ostream& logStream();

// "[" + local time + "] " + tag + text, to the file and to standard error, both flushed.
void writeLogLine(const std::string& tag, const std::string& text);

// The log event carries at most this much: the file's end.
inline constexpr std::size_t kMaxLogFileBytes = 1u << 20;

// The whole current content of the log file (its last kMaxLogFileBytes); empty when it cannot
// be read, is no regular file or is another running installer's.
std::string readLogFile();

// Closes the stream and gives up the log's lock, so that the next line starts a new file as a
// new run does.
void closeLogStream();

}  // namespace installer
