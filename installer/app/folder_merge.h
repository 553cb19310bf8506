#pragma once
// Moving a staged tree of new files into an install folder, all or nothing, relative to open
// folders: a folder swapped for a link on the way makes a move fail, never escape.
#include <cstddef>
#include <functional>
#include <string>

namespace installer {

enum class MergeResult {
  Moved,       // every staged file is in place
  Undone,      // a move failed and everything was put back: the folder is as it was
  Incomplete,  // a move failed and not everything could be put back (see MergeOutcome)
};

struct MergeOutcome {
  MergeResult result = MergeResult::Moved;
  std::size_t originalsNotBack = 0;  // replaced items still in the aside folder
  std::size_t newLeftInPlace = 0;    // new items that could not be taken out again
};

// The three open folders and how messages name them.
struct MergeFolders {
  int staged = -1;   // the new files
  int dest = -1;     // the install folder
  int aside = -1;    // an empty folder on the same file system, for what is replaced
  std::string destShown;
};

// Moves every file under staged to the same place under dest: folders merge, files the stage
// does not hold stay, a file or a link where a staged file or folder goes is replaced (never
// followed). Every clash that cannot be resolved (a folder where a file goes) is found before
// the first move. A move that fails later, or finds a folder on its way no longer the one that
// was checked, puts back everything moved so far, the replaced items from aside included; an
// item that cannot be put back stays where it is (a replaced one in aside) and is counted.
MergeOutcome mergeAllOrNothing(const MergeFolders& folders);

// Test seams: the rename the merge uses (null: the system's), and a call made once the moves
// are planned, before the first one.
using RenameAtFn = int (*)(int fromDir, const char* from, int toDir, const char* to);
void setMergeRenameForTests(RenameAtFn rename);
void setMergePlannedHookForTests(std::function<void()> hook);

}  // namespace installer
