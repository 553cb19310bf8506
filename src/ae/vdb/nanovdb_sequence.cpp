// Finding the members of a numbered series beside a file, ordered by frame, and loading one.
#include "src/ae/vdb/nanovdb_sequence.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits as a 32-bit signed number.
bool parseFrame(const std::string& digits, int32_t& out) {
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return false;
  const char* end = digits.data() + digits.size();
  const auto r = std::from_chars(digits.data(), end, out);
  return r.ec == std::errc() && r.ptr == end;
}

// The frame number of a listed file name that belongs to the series, compared in lower case.
bool memberFrame(const std::string& name, const std::string& prefix, const std::string& ext, int32_t& frame) {
  const std::string lower = lowerAscii(name);
  if (lower.size() <= prefix.size() + ext.size()) return false;
  if (lower.compare(0, prefix.size(), prefix) != 0) return false;
  if (lower.compare(lower.size() - ext.size(), ext.size(), ext) != 0) return false;
  return parseFrame(lower.substr(prefix.size(), lower.size() - prefix.size() - ext.size()), frame);
}

void listMembers(const fs::path& dir, const std::string& prefix, const std::string& ext,
                 std::vector<NanoVdbSequenceEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An unreadable folder, or one that fails part way, ends the listing quietly.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc) || fileEc) continue; // follows symbolic links
    int32_t frame = 0;
    if (memberFrame(it->path().filename().string(), prefix, ext, frame)) out.push_back({frame, it->path().string()});
  }
}

} // namespace

NanoVdbSequence nanovdb_detect_sequence(const std::string& path) {
  NanoVdbSequence seq;
  if (path.empty()) return seq;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return seq;

  const fs::path file(path);
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return seq;
  const std::string ext = name.substr(dot);
  const std::string lowerExt = lowerAscii(ext);
  if (lowerExt != ".vdb" && lowerExt != ".nvdb") return seq;

  std::size_t run = dot;
  while (run > 0 && isDigit(name[run - 1])) --run;
  int32_t ownFrame = 0;
  if (run == dot || !parseFrame(name.substr(run, dot - run), ownFrame)) return seq;
  const std::string prefix = name.substr(0, run);

  std::vector<NanoVdbSequenceEntry> entries;
  if (file.has_parent_path()) listMembers(file.parent_path(), lowerAscii(prefix), lowerExt, entries);
  if (entries.size() < 2) return seq;

  // Frames that tie (smoke_7 and smoke_0007) are ordered by file name, so a series plays the
  // same way whatever order the folder lists it in.
  std::sort(entries.begin(), entries.end(), [](const NanoVdbSequenceEntry& a, const NanoVdbSequenceEntry& b) {
    if (a.frame != b.frame) return a.frame < b.frame;
    return a.path < b.path;
  });
  seq.entries = std::move(entries);
  seq.prefix = prefix;
  seq.extension = ext;
  seq.digits = int32_t(dot - run);
  return seq;
}

bool nanovdb_load_sequence_frame(const NanoVdbSequence& seq, std::size_t index, NanoVdbGrid& out, char* msg,
                                 std::size_t msgSize) {
  if (index >= seq.entries.size()) {
    if (msg && msgSize) std::snprintf(msg, msgSize, "seq idx oob");
    return false;
  }
  return nanovdb_load(seq.entries[index].path.c_str(), out, msg, msgSize);
}
