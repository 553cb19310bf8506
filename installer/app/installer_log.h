#pragma once
// The installer's own log: one file per run in the user's profile, written by the few lines
// that matter for support and copied to standard error.
#include <fstream>
#include <string>

namespace installer {

// USERPROFILE + "\.fernwaycollective\velmoran-installer.log", or the fallback under "C:\Temp".
std::string logFilePath();

// The open stream (a closed one when the file cannot be opened); the first successful use of
// a run empties the file.
std::ofstream& logStream();

// "[" + local time + "] " + tag + text, to the file and to standard error, both flushed.
void writeLogLine(const std::string& tag, const std::string& text);

// The whole current content of the log file; empty when it cannot be read.
std::string readLogFile();

// Closes the stream, so that the next line starts a new file as a new run does.
void closeLogStream();

}  // namespace installer
