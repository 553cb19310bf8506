// What sizes a model and a volume, said beside the parameters a user reaches for first, and
// which visible control changes nothing.
#pragma once

#include <string>

namespace aehost {

// The note for the parameter at `path` (group names outermost first, " > " between them), one
// line without its comment mark, or "" for a parameter without one.
std::string sizeNoteFor(const std::string& path);

// The closing section of a listing that had notes: the rules and a worked example, each line
// a comment.
std::string sizeNotesSection();

}  // namespace aehost
