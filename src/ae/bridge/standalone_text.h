// The legacy viewer's plain-text snapshot (one key and value per line, its own world units of
// 400 composition pixels, +Y up, one emitter) and the reader of its text commit.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "src/ae/bridge/launch_snapshot.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

std::string buildStandaloneParamsFile(const SmokeParams& params, int width, int height, double framesPerSecond,
                                      const HostCamera& camera);
// The emitter slot a snapshot of `params` describes: the first enabled one, else slot 0.
int standaloneEmitterSlot(const SmokeParams& params);

// Key and value lines of a text commit; later lines replace earlier ones, malformed lines and
// values that are not finite numbers are dropped.
std::map<std::string, double> parseTextCommit(const std::string& text);

// A key of a text commit as a value of its parameter: the exact inverse of what the snapshot's
// writer made of the parameter (converted keys divided back, a popup the record keeps
// zero-based one up). `text` is the value as the commit wrote it.
struct TextCommitEdit {
  const char* key;
  int index;
  double value;
  double text;
};
struct TextCommitEdits {
  int found = 0;  // the known keys the commit holds
  std::vector<TextCommitEdit> edits;
};
// The known keys of a text commit, the emitter keys for slot `slot`. With `given`, the record
// the viewer's snapshot was written from, a key whose value is what the snapshot wrote for it
// is no edit and left out: compared in the text's own units, so the snapshot's 9-digit
// round-off (or a viewer's single precision) is no change.
TextCommitEdits textCommitEdits(const std::string& text, int slot, const SmokeParams* given);

}  // namespace smoke
