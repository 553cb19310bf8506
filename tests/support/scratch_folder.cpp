/*
 * Makes a uniquely named folder and removes it with the object, and turns the running test's name
 * into one usable as a file name.
 */
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/test_run.h"

namespace testsupport {

ScratchFolder::ScratchFolder(const std::string& label) : owner_(::getpid()) {
  std::string pattern = (temporaryFolder() / (label + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make the scratch folder " + pattern + ": " + std::strerror(errno));
  // mkdtemp has replaced the X's in place.
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  if (::getpid() == owner_) removeTree(path_);
}

std::string currentTestFileName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "test";
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised tests carry slashes: "A/S.T/0" becomes "A_S.T_0", one path component.
  for (char& c : name)
    if (c == '/' || c == ' ') c = '_';
  return name;
}

}  // namespace testsupport
