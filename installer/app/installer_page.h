#pragma once
// The installer page: one HTML document with four views, filled with this build's folders and
// web addresses at start-up.
#include <string>

namespace installer {

// The page as the window shows it, filled from the settings of this process.
std::string installerHtml();

// A folder as the complete view shows it: backslashes and a trailing backslash; with
// shortenAdobe the folders between "Adobe" and "MediaCore" become "...".
std::string displayFolder(const std::string& folder, bool shortenAdobe);

}  // namespace installer
