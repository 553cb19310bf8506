// A fresh folder of a test's own, below the test program's temporary folder (see test_run.h),
// with a name no other test or run shares; it goes, with all in it, when the object does. A
// forked child that ends through exit() leaves it to the process that made it.
//   ScratchFolder dir("velmoran_exit_render");   // <tmp>/velmoran_exit_render-Ab12Cd/
//   writeFile(dir / "out.png");
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testsupport {

class ScratchFolder {
 public:
  // `label` starts the folder's name, to tell whose it is; it may name a test.
  explicit ScratchFolder(const std::string& label = "velmoran_scratch");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  operator const std::filesystem::path&() const { return path_; }

 private:
  std::filesystem::path path_;
  pid_t owner_;
};

// The name of the running test ("Suite.Name", parameters and all) as a file name can hold it;
// "test" outside a test.
std::string currentTestFileName();

}  // namespace testsupport
