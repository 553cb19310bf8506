// A file written beside its final name and renamed over it only once it is whole, so that a
// write that fails, or a process killed while writing, never leaves a partial file under that
// name: an earlier file of the name stays as it was. The temporary name ends ".part-" and a
// unique number, so what a killed write leaves is never taken for a frame.
#pragma once

#include <cstdio>
#include <string>

namespace aehost {

class FileReplacement {
 public:
  // Creates the temporary file in the target's folder; throws std::runtime_error naming the
  // target when it cannot.
  explicit FileReplacement(std::string target);
  // Removes the temporary file unless it was committed.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  std::FILE* stream() const { return file_; }
  const std::string& temporaryPath() const { return temp_; }
  // Flushes and closes the file (a failed close is a failed write) and renames it over the
  // target; throws std::runtime_error naming the target on any failure, leaving the target as
  // it was.
  void commit();

 private:
  std::string target_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

}  // namespace aehost
