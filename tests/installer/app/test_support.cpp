/*
 * Builds a disposable environment for one installer test and records what the installer prints.
 * The constructor creates the folders, points the environment variables, the drive root and the
 * shared settings at them, and installs a console sink that appends to lines_; the destructor
 * removes that sink. Settings, drive root and sink belong to the whole process, so two worlds
 * alive at once would overwrite each other's. Tests that download call pointAt after construction,
 * then query the recorded lines or the files on disk.
 */
#include "test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "installer/app/installer_log.h"
#include "installer/app/settings.h"
#include "platform/win/drive_paths.h"

namespace fs = std::filesystem;

InstallerWorld::InstallerWorld() {
  profile = root + "/profile";
  temp = root + "/temp";
  data = root + "/data";
  drives = root + "/drives";
  for (const std::string& dir : {profile, temp, data, drives}) fs::create_directories(dir);
  env.set("USERPROFILE", profile.c_str());
  env.set("HOME", profile.c_str());
  env.set("TEMP", temp.c_str());
  env.set("APPDATA", data.c_str());
  env.set("XDG_DATA_HOME", data.c_str());
  win::setDriveRoot(drives);
  // Settings outlive a world, so without this reset the hosts and proxies from an earlier test's
  // pointAt would carry over.
  installer::settings() = installer::Settings{};
  installer::closeLogStream();
  // The sink keeps a pointer to this object. It takes the lock because lines may arrive from
  // another thread while a test reads them.
  installer::setConsoleSink([this](installer::ConsoleStream stream, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(stream, line);
  });
}

InstallerWorld::~InstallerWorld() {
  // Members are destroyed after this body, so the sink goes while lines_ and mutex_ still exist,
  // and the log is closed while the folder member is still there.
  installer::setConsoleSink(nullptr);
  installer::closeLogStream();
}

void InstallerWorld::pointAt(const DownloadServer& server) {
  const std::string address = server.url().substr(server.url().find("://") + 3);  // "127.0.0.1:<port>"
  installer::Settings& s = installer::settings();
  s.caCertificates = server.certificateFile();
  s.codeHost = address + "/code-host";
  s.codeRawHost = address + "/code-raw";
  s.modelHubHost = address + "/model-hub";
  s.modelHubMirrorHost = address + "/hub-mirror";
  s.proxyPrefixes = {server.url() + "/proxy-a/", server.url() + "/proxy-b/"};
  s.adobeFolder = "C:/Program Files/Adobe/Common/Plug-ins/7.0/MediaCore/Quorbalt/Velmoran";
  s.ofxFolder = "C:/Program Files/Common Files/OFX/Plugins";
  s.dataFolder = "C:/ProgramData/Quorbalt";
  s.analyticsHost = server.url();
  s.analyticsKey = "test-key";
}

std::vector<std::string> InstallerWorld::lines() const {
  // Returns a copy made under the lock. countLines and linesStartingWith work on that copy and
  // must not lock themselves, since the mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> all;
  for (const auto& entry : lines_) all.push_back(entry.second);
  return all;
}

std::vector<std::string> InstallerWorld::errLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> err;
  for (const auto& entry : lines_) {
    if (entry.first == installer::ConsoleStream::Err) err.push_back(entry.second);
  }
  return err;
}

bool InstallerWorld::hasLine(const std::string& line) const { return countLines(line) > 0; }

int InstallerWorld::countLines(const std::string& line) const {
  int count = 0;
  for (const std::string& candidate : lines()) count += candidate == line ? 1 : 0;
  return count;
}

std::vector<std::string> InstallerWorld::linesStartingWith(const std::string& prefix) const {
  std::vector<std::string> matching;
  for (const std::string& line : lines()) {
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test; an empty prefix matches every line.
    if (line.rfind(prefix, 0) == 0) matching.push_back(line);
  }
  return matching;
}

void InstallerWorld::clearLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

std::map<std::string, std::string> InstallerWorld::tree() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().string();
    if (name.rfind(temp, 0) == 0) continue;
    if (entry.is_directory()) {
      files[name] = "<folder>";
    } else {
      // Only regular files are asked for their size; other entries count as 0. A file of 4096
      // bytes is still listed by content, one of 4097 becomes "<4097 bytes>".
      const auto size = entry.is_regular_file() ? entry.file_size() : 0;
      files[name] = size > 4096 ? "<" + std::to_string(size) + " bytes>" : slurp(name);
    }
  }
  return files;
}

std::vector<std::string> InstallerWorld::tempEntries() const {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(temp)) entries.push_back(entry.path().string());
  return entries;
}

std::string InstallerWorld::host(const std::string& windowsPath) const { return win::hostPath(windowsPath); }

std::string InstallerWorld::readFile(const std::string& hostPath) const { return slurp(hostPath); }

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, just as an empty file does, so callers cannot tell the two apart.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}
