// The system's open-file panel, stood in for on this machine: it shows nothing and answers with
// no selection, unless a scripted answer is set (VELMORAN_FILE_PICKER_ANSWER, or a test's
// function), which a host that acts as the user gives.
#pragma once

#include <functional>
#include <string>

namespace macsvc {

// The chosen file's path, or empty for no selection. Paths longer than `capacity` - 1 bytes
// count as no selection, as the panel's buffer could not hold them.
std::string pickFileToOpen(const std::string& prompt, std::size_t capacity);

void setFilePickerForTest(std::function<std::string(const std::string& prompt)> picker);

}  // namespace macsvc
