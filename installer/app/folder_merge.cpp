#include "installer/app/folder_merge.h"

#include <string>
#include <system_error>
#include <vector>

#include "installer/app/console.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

struct Move {
  fs::path from;
  fs::path to;
  bool replaces = false;  // something stands at `to` and is set aside first
};

// The moves that put the stage in place, outermost first; false on a clash (printed).
bool planMoves(const fs::path& staged, const fs::path& dest, std::vector<Move>& moves) {
  std::error_code error;
  for (fs::directory_iterator it(staged, error), end; !error && it != end; it.increment(error)) {
    const fs::path target = dest / it->path().filename();
    std::error_code statusError;
    const fs::file_status targetStatus = fs::symlink_status(target, statusError);
    // A link is only a name here: it is replaced, never entered.
    const bool targetIsFolder = fs::is_directory(targetStatus);
    const bool targetExists = fs::exists(targetStatus);
    if (it->is_directory(statusError)) {
      if (targetIsFolder) {
        if (!planMoves(it->path(), target, moves)) return false;
        continue;
      }
    } else if (targetIsFolder) {
      printErr("[extractArchive] Failed to move into place: " + target.string() + " (a folder is in the way)");
      return false;
    }
    moves.push_back({it->path(), target, targetExists});
  }
  if (error) {
    printErr("[extractArchive] Failed to read staged files: " + staged.string() + " (" + error.message() + ")");
    return false;
  }
  return true;
}

fs::path asideName(const fs::path& aside, std::size_t index) { return aside / std::to_string(index); }

// Undoes the first `done` moves, the last first; lastSetAside: move `done` had set its old item
// aside before it failed.
void rollBack(const std::vector<Move>& moves, std::size_t done, bool lastSetAside, const fs::path& aside) {
  std::error_code ignored;
  if (lastSetAside) fs::rename(asideName(aside, done), moves[done].to, ignored);
  while (done-- > 0) {
    const Move& move = moves[done];
    fs::rename(move.to, move.from, ignored);
    if (move.replaces) fs::rename(asideName(aside, done), move.to, ignored);
  }
}

}  // namespace

bool mergeAllOrNothing(const fs::path& staged, const fs::path& dest, const fs::path& aside) {
  std::vector<Move> moves;
  if (!planMoves(staged, dest, moves)) return false;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const Move& move = moves[i];
    std::error_code error;
    if (move.replaces) {
      fs::rename(move.to, asideName(aside, i), error);
      if (error) {
        printErr("[extractArchive] Failed to move into place: " + move.to.string() + " (" + error.message() + ")");
        rollBack(moves, i, false, aside);
        return false;
      }
    }
    fs::rename(move.from, move.to, error);
    if (error) {
      printErr("[extractArchive] Failed to move into place: " + move.to.string() + " (" + error.message() + ")");
      rollBack(moves, i, move.replaces, aside);
      return false;
    }
  }
  return true;
}

}  // namespace installer
