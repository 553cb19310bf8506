// The glTF file and its buffers. Everything that reads bytes from disk happens here, so the
// typed parse never touches the file system.
#include <cstring>

#include "src/ae/models/gltf_internal.h"
#include "src/ae/models/model_text.h"

namespace vox::gltf::detail {
namespace {

// Loads a glTF text or GLB file with its buffers, then has tinygltf parse the remaining JSON
// without any file access. readSource splits the container, limits the nesting depth, parses the
// JSON and fetches each buffer from a data URI, a file in the model's folder or the binary chunk.
// parseModel must follow it, since it attaches those buffers to the typed model by moving them.
// Buffer order is kept throughout, because views refer to buffers by position.
constexpr std::uint32_t kMagicGlb = 0x46546C67;   // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;   // "BIN\0"
// Deeper JSON than this is refused before any recursive code sees it.
constexpr int kMaxJsonDepth = 128;

// The caller must ensure that four bytes exist at the offset; memcpy allows any alignment.
std::uint32_t readU32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;  // GLB is little-endian, as is every machine the plug-in runs on
}

// The views point into the file bytes held by readSource and are valid only while that string
// lives. hasBin tells an empty binary chunk from an absent one.
struct Container {
  std::string_view json;
  std::string_view bin;
  bool glb = false;
  bool hasBin = false;
};

bool splitContainer(const std::string& bytes, Container& out) {
  // Anything without the GLB magic, even a file shorter than four bytes, is passed on as text for
  // the JSON parser to judge.
  if (bytes.size() < 4 || readU32(bytes, 0) != kMagicGlb) {
    out.json = bytes;
    return true;
  }
  out.glb = true;
  // Twenty bytes are the 12-byte file header plus the 8-byte header of the first chunk.
  if (bytes.size() < 20) return false;
  // Lengths are widened to 64 bits so that the sums below cannot wrap. Bytes after the declared
  // length are ignored.
  const std::uint64_t length = readU32(bytes, 8);
  if (readU32(bytes, 4) != 2 || length > bytes.size() || length < 20) return false;
  const std::uint64_t jsonLength = readU32(bytes, 12);
  if (readU32(bytes, 16) != kChunkJson || 20 + jsonLength > length) return false;
  out.json = std::string_view(bytes).substr(20, jsonLength);
  const std::uint64_t next = 20 + jsonLength;
  // A JSON chunk of 100 bytes puts the next chunk's length at 120, its type at 124 and its data at
  // 128. A chunk of another type is ignored, which leaves hasBin false.
  if (next + 8 <= length && readU32(bytes, next + 4) == kChunkBin) {
    const std::uint64_t binLength = readU32(bytes, next);
    if (next + 8 + binLength > length) return false;  // truncated binary chunk
    out.bin = std::string_view(bytes).substr(next + 8, binLength);
    out.hasBin = true;
  }
  return true;
}

// Scans in a loop without recursion. Brackets inside strings do not count, and unbalanced text is
// left for the JSON parser to reject. Depth 128 passes and 129 fails.
bool depthWithinLimit(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool decodeBase64(std::string_view text, std::vector<unsigned char>& out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  out.clear();
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  // Each character adds six bits and a byte is taken whenever eight are available. For "TQ==" the
  // values 19 and 16 give 1232 with 12 bits; shifting right by 4 yields 77, the letter M, and the
  // four spare bits are dropped.
  for (const char c : text) {
    const int v = base64Value(c);
    if (v < 0) return false;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view uri) {
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // An incomplete or invalid escape is copied unchanged, so "%4" stays as it is while "a%20b"
    // becomes "a b". The result is not decoded again.
    if (uri[i] == '%' && i + 2 < uri.size() && hexValue(uri[i + 1]) >= 0 &&
        hexValue(uri[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(uri[i + 1]) * 16 + hexValue(uri[i + 2])));
      i += 2;
    } else {
      out.push_back(uri[i]);
    }
  }
  return out;
}

bool byteLengthOf(const nlohmann::json& buffer, std::uint64_t& out) {
  const auto it = buffer.find("byteLength");
  // Negative lengths are refused before the value is read as unsigned. The caller must have
  // checked that the buffer is an object.
  if (it == buffer.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return false;
  out = it->get<std::uint64_t>();
  return true;
}

Failure loadDataUri(std::string_view uri, std::uint64_t length, std::vector<unsigned char>& out) {
  const std::size_t comma = uri.find(',');
  // The marker ";base64" has seven characters, so testing the comma's position first keeps the
  // subtraction from wrapping.
  if (comma == std::string_view::npos || comma < 7 ||
      uri.substr(comma - 7, 7) != ";base64" || !decodeBase64(uri.substr(comma + 1), out) ||
      out.size() < length) {
    return Failure::Buffers;
  }
  // Extra decoded bytes are cut off, so the buffer is exactly as long as declared.
  out.resize(length);
  return Failure::None;
}

Failure loadFile(const std::string& folder, std::string_view uri, std::uint64_t length,
                 std::vector<unsigned char>& out, std::string& refusal) {
  // Decoding comes before the confinement check, so the check sees the same path that will be
  // opened.
  std::string decoded = percentDecode(uri);
  decoded = std::string(text::stripCarriageReturn(decoded));
  std::string file;
  if (!paths::confinedJoin(folder, decoded, file, refusal)) return Failure::Refused;
  std::string bytes;
  // A longer file is accepted and only its first `length` bytes are kept; a shorter one is a
  // failure.
  if (!text::readWholeFile(file, bytes) || bytes.size() < length) return Failure::Buffers;
  out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
  return Failure::None;
}

Failure loadBuffers(const std::string& path, const Container& c, Source& out) {
  const auto it = out.json.find("buffers");
  if (it == out.json.end()) return Failure::None;
  if (!it->is_array()) return Failure::Parse;
  const std::string folder = paths::folderOf(path);
  for (std::size_t i = 0; i < it->size(); ++i) {
    const nlohmann::json& buffer = (*it)[i];
    std::uint64_t length = 0;
    if (!buffer.is_object() || !byteLengthOf(buffer, length)) return Failure::Parse;
    std::vector<unsigned char> bytes;
    const auto uri = buffer.find("uri");
    Failure f = Failure::None;
    if (uri == buffer.end()) {
      // Only the first buffer of a GLB may live in its binary chunk.
      if (i != 0 || !c.hasBin || c.bin.size() < length) {
        // A buffer with no source is allowed only when its declared length is zero, in which case
        // it stays empty but keeps its position in the list.
        f = length == 0 ? Failure::None : Failure::Buffers;
      } else {
        bytes.assign(c.bin.begin(), c.bin.begin() + static_cast<std::ptrdiff_t>(length));
      }
    } else if (!uri->is_string()) {
      return Failure::Parse;
    } else {
      const std::string& text = uri->get_ref<const std::string&>();
      f = text.rfind("data:", 0) == 0 ? loadDataUri(text, length, bytes)
                                       : loadFile(folder, text, length, bytes, out.refusal);
    }
    if (f != Failure::None) return f;
    out.buffers.push_back(std::move(bytes));
  }
  return Failure::None;
}

bool ignoreImage(tinygltf::Image*, const int, std::string*, std::string*, int, int,
                 const unsigned char*, int, void*) {
  return true;  // textures are referenced by name only; a missing one never fails a load
}

// These callbacks report that no file exists and fail each read and write, which keeps tinygltf
// away from the disk.
bool noFileExists(const std::string&, void*) { return false; }
std::string sameFilePath(const std::string& p, void*) { return p; }
bool noFileRead(std::vector<unsigned char>*, std::string*, const std::string&, void*) { return false; }
bool noFileWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
  return false;
}

}  // namespace

Failure readSource(const std::string& path, Source& out) {
  std::string bytes;
  if (!text::readWholeFile(path, bytes)) return Failure::Parse;
  Container c;
  if (!splitContainer(bytes, c) || !depthWithinLimit(c.json)) return Failure::Parse;
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value, tested
  // next.
  out.json = nlohmann::json::parse(c.json.begin(), c.json.end(), nullptr, false);
  if (out.json.is_discarded() || !out.json.is_object()) return Failure::Parse;
  return loadBuffers(path, c, out);
}

Failure parseModel(Source& source, tinygltf::Model& model) {
  // The typed parse sees neither buffers (already loaded above) nor images (never decoded).
  nlohmann::json typed = source.json;
  // Works on a copy, as the loader later reads materials and image URIs from the full JSON in
  // `source`.
  typed.erase("buffers");
  typed.erase("images");
  const std::string text = typed.dump();
  // The parser takes the length as an unsigned int, so a larger text would be cut short by the
  // cast below.
  if (text.size() > 0xFFFFFFFFull) return Failure::Parse;
  tinygltf::TinyGLTF parser;
  parser.SetImageLoader(&ignoreImage, nullptr);
  parser.SetFsCallbacks({&noFileExists, &sameFilePath, &noFileRead, &noFileWrite, nullptr});
  std::string err, warn;
  try {
    if (!parser.LoadASCIIFromString(&model, &err, &warn, text.data(),
                                    static_cast<unsigned int>(text.size()), "")) {
      return Failure::Parse;
    }
  } catch (...) {
    return Failure::Parse;
  }
  // Done after the parse, which fills the model. checkViews compares view indices with this count,
  // so it has to match the buffers in the file.
  model.buffers.resize(source.buffers.size());
  for (std::size_t i = 0; i < source.buffers.size(); ++i) {
    model.buffers[i].data = std::move(source.buffers[i]);
  }
  return Failure::None;
}

}  // namespace vox::gltf::detail
