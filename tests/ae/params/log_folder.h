// The plug-in's logger opens its file at its first line, below $XDG_DATA_HOME as it is then,
// and keeps it for the process. Every fixture of a test program that reads the log asks for its
// folder here: the first one asked for is the program's, so the log's path stays the file
// being written whichever fixture runs first.
#pragma once

#include <cstdlib>
#include <string>

inline const std::string& useLogFolder(const std::string& folder) {
  static const std::string chosen = [&folder] {
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    return folder;
  }();
  return chosen;
}
