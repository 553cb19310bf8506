// The legacy viewer's plain-text snapshot (one key and value per line, its own world units of
// 400 composition pixels, +Y up, one emitter) and the reader of its text commit.
#pragma once

#include <map>
#include <string>

#include "platform/ae/api/pf_params.h"
#include "src/ae/bridge/launch_snapshot.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

std::string buildStandaloneParamsFile(const SmokeParams& params, int width, int height, double framesPerSecond,
                                      const HostCamera& camera);

// Key and value lines of a text commit; later lines replace earlier ones, malformed lines and
// values that are not finite numbers are dropped.
std::map<std::string, double> parseTextCommit(const std::string& text);

// Writes a text commit's known keys into the command's parameter array (indexed by parameter
// index, `count` entries) and sets their change flags. A value outside its parameter's range is
// refused and logged. Returns the number of known keys found; 0 when the file cannot be read.
int applyTextCommit(const std::string& path, PF_ParamDef* params[], int count);
int applyTextCommitText(const std::string& text, PF_ParamDef* params[], int count);

}  // namespace smoke
