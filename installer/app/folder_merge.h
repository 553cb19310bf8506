#pragma once
// Moving a staged tree of new files into an install folder, all or nothing.
#include <filesystem>

namespace installer {

// Moves every file under `staged` to the same place under `dest`: folders merge, files the
// stage does not hold stay, a file or a link where a staged file or folder goes is replaced
// (never followed). Every clash that cannot be resolved (a folder where a file goes) is found
// before the first move; a move that fails later puts back everything moved so far, with the
// replaced items restored from `aside` (an empty folder on the same file system). On failure
// `dest` is as it was.
bool mergeAllOrNothing(const std::filesystem::path& staged, const std::filesystem::path& dest,
                       const std::filesystem::path& aside);

}  // namespace installer
