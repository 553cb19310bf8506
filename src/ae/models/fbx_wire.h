// The imported model as bytes, as the isolated importer sends it back to the host. The host
// decodes it as untrusted input: every count is checked against the bytes present and every
// index against what it refers to before anything is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/ae/models/fbx_import.h"

namespace smoke::fbx {

std::string encodeModel(const ImportedModel& model);
// The importer's failure, sent in place of a model.
std::string encodeFailure(const std::string& error);

enum class Decoded { Model, Failure, Malformed };

// Model: `out` holds a sound rig (parents before children, every index in range). Failure:
// `error` holds the importer's text. Malformed: neither; `out` is emptied.
Decoded decodeReply(std::string_view bytes, ImportedModel& out, std::string& error);

}  // namespace smoke::fbx
