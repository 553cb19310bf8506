// Whole-file text input and output. Loaded text lives in a FlowStringPool and dies with its reset.
#pragma once

#include "solver/runtime/FlowStringPool.h"

// The whole file as one zero-terminated text in the pool, its bytes exactly as read (a NUL in the
// file stays where it was, so readers stop there whatever the file's size); null when the path is
// not a regular file or cannot be read.
char* FlowTextFileLoad(FlowStringPool* pool, const char* path);

// Writes the text's bytes (none for null) to the file, replacing it. 0 on success; non-zero when
// the file cannot be opened, not every byte was written, or closing failed.
int FlowTextFileStore(const char* text, const char* path);

// 1 when the file can be opened for reading, else 0.
int FlowTextFileTestOpen(const char* path);

// The platform's results (0 on success).
int FlowTextFileRemove(const char* path);
int FlowTextFileRename(const char* from, const char* to);

// Replaces path by tempPath when their bytes differ (or path cannot be opened): returns 1 once
// tempPath has taken path's place. When both are identical tempPath is removed and 0 returned.
// path is never removed before the replacement is in place: when tempPath cannot be read or the
// rename fails, both files stay as they are and the result is 0.
int FlowTextFileDiffAndWriteIfModified(const char* path, const char* tempPath);
