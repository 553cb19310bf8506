// The all-or-nothing merge: moves planned first, each folder on the way checked unchanged,
// and every move done so far rolled back when one fails.
#include "installer/app/folder_merge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "installer/app/console.h"
#include "platform/win/folder_handles.h"

namespace installer {
namespace {

// An open folder of the merge, with the folder that names it, so that a move can check that
// every folder on its way is still the one that was checked.
struct FolderNode {
  win::Folder folder;
  std::shared_ptr<const FolderNode> parent;  // null for the roots
  std::string name;                          // its name in parent
  std::string shown;                         // for messages
};
using Node = std::shared_ptr<const FolderNode>;

struct Move {
  Node from;
  Node to;
  std::string name;
  bool replaces = false;  // something stands at `to` and is set aside first
};

RenameAtFn g_rename = nullptr;
std::function<void()> g_plannedHook;

int renameAt(int fromDir, const char* from, int toDir, const char* to) {
  return g_rename != nullptr ? g_rename(fromDir, from, toDir, to) : ::renameat(fromDir, from, toDir, to);
}

std::string errorText(int error) { return std::generic_category().message(error); }

std::vector<std::string> listNames(int folderFd, int& error) {
  std::vector<std::string> names;
  error = 0;
  const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    error = errno;
    if (fd >= 0) ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

Node childNode(const Node& parent, const std::string& name, int fd) {
  auto node = std::make_shared<FolderNode>();
  node->folder = win::Folder(fd);
  node->parent = parent;
  node->name = name;
  node->shown = parent->shown + "/" + name;
  return node;
}

// The moves that put the stage in place, outermost first; false on a clash (printed).
bool planMoves(const Node& staged, const Node& dest, std::vector<Move>& moves) {
  int error = 0;
  for (const std::string& name : listNames(staged->folder.fd(), error)) {
    struct stat source {}, target {};
    if (::fstatat(staged->folder.fd(), name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
      printErr("[extractArchive] Failed to read staged files: " + staged->shown + "/" + name);
      return false;
    }
    // A link is only a name here: it is replaced, never entered.
    const bool targetExists = ::fstatat(dest->folder.fd(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
    const bool targetIsFolder = targetExists && S_ISDIR(target.st_mode);
    if (S_ISDIR(source.st_mode)) {
      if (targetIsFolder) {
        const int stagedChild = win::openChildFolder(staged->folder.fd(), name.c_str());
        const int destChild = win::openChildFolder(dest->folder.fd(), name.c_str());
        if (stagedChild < 0 || destChild < 0) {
          if (stagedChild >= 0) ::close(stagedChild);
          if (destChild >= 0) ::close(destChild);
          printErr("[extractArchive] Failed to move into place: " + dest->shown + "/" + name + " (cannot open the folder)");
          return false;
        }
        if (!planMoves(childNode(staged, name, stagedChild), childNode(dest, name, destChild), moves)) return false;
        continue;
      }
    } else if (targetIsFolder) {
      printErr("[extractArchive] Failed to move into place: " + dest->shown + "/" + name + " (a folder is in the way)");
      return false;
    }
    moves.push_back({staged, dest, name, targetExists});
  }
  if (error != 0) {
    printErr("[extractArchive] Failed to read staged files: " + staged->shown + " (" + errorText(error) + ")");
    return false;
  }
  return true;
}

// Every folder from the root down to node is still the folder that was checked.
bool wayUnchanged(const Node& node) {
  for (const FolderNode* at = node.get(); at->parent; at = at->parent.get()) {
    if (!win::stillNames(at->parent->folder.fd(), at->name.c_str(), at->folder.fd())) return false;
  }
  return true;
}

std::string asideName(std::size_t index) { return std::to_string(index); }

// Undoes the first `done` moves, the last first; lastSetAside: move `done` had set its old item
// aside before it failed. Whatever cannot be put back stays where it is and is counted.
MergeOutcome rollBack(const std::vector<Move>& moves, std::size_t done, bool lastSetAside, int aside) {
  MergeOutcome outcome;
  outcome.result = MergeResult::Undone;
  auto restoreOriginal = [&](const Move& move, std::size_t index) {
    if (renameAt(aside, asideName(index).c_str(), move.to->folder.fd(), move.name.c_str()) != 0) {
      const int error = errno;
      ++outcome.originalsNotBack;
      printErr("[extractArchive] Could not put back " + move.to->shown + "/" + move.name + " (" + errorText(error) + ")");
    }
  };
  if (lastSetAside) restoreOriginal(moves[done], done);
  while (done-- > 0) {
    const Move& move = moves[done];
    if (renameAt(move.to->folder.fd(), move.name.c_str(), move.from->folder.fd(), move.name.c_str()) != 0) {
      const int error = errno;
      ++outcome.newLeftInPlace;
      printErr("[extractArchive] Could not take back " + move.to->shown + "/" + move.name + " (" + errorText(error) + ")");
      // The new item still holds the name: the original cannot go back over it.
      if (move.replaces) ++outcome.originalsNotBack;
      continue;
    }
    if (move.replaces) restoreOriginal(move, done);
  }
  if (outcome.originalsNotBack > 0 || outcome.newLeftInPlace > 0) outcome.result = MergeResult::Incomplete;
  return outcome;
}

Node rootNode(int fd, const std::string& shown) {
  auto node = std::make_shared<FolderNode>();
  node->folder = win::Folder(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  node->shown = shown;
  return node;
}

}  // namespace

MergeOutcome mergeAllOrNothing(const MergeFolders& folders) {
  const Node staged = rootNode(folders.staged, "staging");
  const Node dest = rootNode(folders.dest, folders.destShown);
  MergeOutcome undone;
  undone.result = MergeResult::Undone;
  if (!staged->folder.isOpen() || !dest->folder.isOpen()) {
    printErr("[extractArchive] Failed to move into place: " + folders.destShown + " (cannot open the folder)");
    return undone;
  }
  std::vector<Move> moves;
  if (!planMoves(staged, dest, moves)) return undone;
  if (g_plannedHook) g_plannedHook();
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const Move& move = moves[i];
    const std::string shown = move.to->shown + "/" + move.name;
    if (!wayUnchanged(move.to) || !wayUnchanged(move.from)) {
      printErr("[extractArchive] Failed to move into place: " + shown + " (a folder on the way was replaced)");
      return rollBack(moves, i, false, folders.aside);
    }
    if (move.replaces && renameAt(move.to->folder.fd(), move.name.c_str(), folders.aside, asideName(i).c_str()) != 0) {
      const int error = errno;
      printErr("[extractArchive] Failed to move into place: " + shown + " (" + errorText(error) + ")");
      return rollBack(moves, i, false, folders.aside);
    }
    if (renameAt(move.from->folder.fd(), move.name.c_str(), move.to->folder.fd(), move.name.c_str()) != 0) {
      const int error = errno;
      printErr("[extractArchive] Failed to move into place: " + shown + " (" + errorText(error) + ")");
      return rollBack(moves, i, move.replaces, folders.aside);
    }
  }
  return {};
}

void setMergeRenameForTests(RenameAtFn rename) { g_rename = rename; }
void setMergePlannedHookForTests(std::function<void()> hook) { g_plannedHook = std::move(hook); }

}  // namespace installer
