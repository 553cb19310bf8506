#pragma once
// A private world for one installer test: profile, temporary and data folders and the drive
// root under a fresh folder, settings pointing at a loopback server, and the console lines.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "download_server.h"
#include "installer/app/console.h"
#include "solver/runtime/ByteUnits.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"

// The release asset the download tests serve, the folder the extraction tests fill, and a
// mebibyte for package sizes.
inline constexpr const char* kReleasePath =
    "/Brennacott/Releases/releases/download/Velmoran_v0.5.1/velmoran-adobe-win.zip";
inline constexpr const char* kDest = "C:/ProgramData/Quorbalt";
using velmoran::kMiB;

class InstallerWorld {
 public:
  InstallerWorld();
  ~InstallerWorld();
  InstallerWorld(const InstallerWorld&) = delete;
  InstallerWorld& operator=(const InstallerWorld&) = delete;

  // Download hosts, proxies and the analytics endpoint on the server, whose certificate is the
  // one trusted when it speaks https; no package configured.
  void pointAt(const DownloadServer& server);

  std::vector<std::string> lines() const;  // every console line, in order
  std::vector<std::string> errLines() const;
  bool hasLine(const std::string& line) const;
  int countLines(const std::string& line) const;
  std::vector<std::string> linesStartingWith(const std::string& prefix) const;
  void clearLines();

  // Every file and folder under the root outside the temporary folder (where the tests keep
  // their packages): path -> content, "<folder>" for folders, "<N bytes>" past 4 KiB.
  std::map<std::string, std::string> tree() const;

  // What is left in the temporary folder.
  std::vector<std::string> tempEntries() const;
  // The host path of a Windows path.
  std::string host(const std::string& windowsPath) const;
  std::string readFile(const std::string& hostPath) const;

  testsupport::ScratchFolder folder{"velmoran-installer-test"};
  std::string root = folder.string(), profile, temp, data, drives;
  // The variables that point at the world's folders; a test sets or clears more through it, and
  // all go back when the world does.
  ScopedEnvironment env;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<installer::ConsoleStream, std::string>> lines_;
};

std::string slurp(const std::string& path);
