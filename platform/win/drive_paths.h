#pragma once
// Windows drive paths ("C:/Program Files/...", "C:\Temp\...") as files on this machine: every
// drive is a folder under one root, and backslashes separate folders as on Windows.
#include <string>

namespace win {

// The folder that holds one sub-folder per drive letter ("<root>/C" for "C:"). Until set, the
// per-user data folder's "velmoran-windows-drives".
std::string driveRoot();
void setDriveRoot(const std::string& root);

// The path the file system here uses for a Windows path: backslashes become forward slashes
// and a leading drive ("C:") becomes its folder under the drive root. Other paths only get
// their backslashes turned.
std::string hostPath(const std::string& windowsPath);

// Drives always exist on Windows: makes the drive's folder (and the root) for a path that
// starts with a drive; true when there is no drive or its folder exists.
bool ensureDriveFolder(const std::string& windowsPath);

}  // namespace win
