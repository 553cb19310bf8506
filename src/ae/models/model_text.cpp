// Number words read without the locale, trimming and word splitting, whole-file reads of
// regular files, and joining a model's file reference without leaving its folder.
#include "src/ae/models/model_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace vox::text {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool parseFloatWord(std::string_view word, float& out) {
  // from_chars never reads a '+' and never looks at the locale; a "+-" pair is no number.
  if (!word.empty() && word.front() == '+') {
    word.remove_prefix(1);
    if (!word.empty() && word.front() == '-') return false;
  }
  float value = 0.0f;
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars also accepts "inf" and "nan", which the finite test turns away, while a value too
  // large for a float, such as 1e99, comes back as an error code. `out` is written after these
  // checks, which is how a failed read keeps the caller's value.
  if (ec != std::errc() || ptr == word.data() || !std::isfinite(value)) return false;
  out = value;
  return true;
}

std::int32_t parseIntPrefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  // The cap is 2147483648, one above the largest 32-bit value, because the sign is applied after
  // the digits: "-2147483648" must survive exactly, and the positive case is cut to 2147483647
  // below. Capping at each digit also keeps value * 10 far inside 64 bits however long the number
  // is.
  constexpr std::int64_t kLimit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;  // saturate; the digits keep being consumed
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::string_view trimLeading(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view trimTrailing(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view stripCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}


// The word handed out is a view into the line's own storage, so it must not outlive that text. At
// the end of the line `word` keeps its former content, which is why callers that go on without a
// word clear it themselves.
bool Words::next(std::string_view& word) {
  std::size_t i = 0;
  while (i < rest_.size() && isBlank(rest_[i])) ++i;
  std::size_t j = i;
  while (j < rest_.size() && !isBlank(rest_[j])) ++j;
  if (i == j) {
    rest_ = {};
    return false;
  }
  word = rest_.substr(i, j - i);
  rest_.remove_prefix(j);
  return true;
}

std::string_view Words::rest() const { return trimLeading(rest_); }

int readNumbers(Words& words, float* values, int count) {
  std::string_view word;
  for (int i = 0; i < count; ++i) {
    if (!words.next(word)) return i;
    // The word that fails is already consumed, so a later read goes on after it. With three
    // values, "0.5 x 0.7" gives 0.5, then 0, leaves the third at its starting value and answers 1.
    if (!parseFloatWord(word, values[i])) {
      values[i] = 0.0f;
      return i;
    }
  }
  return count;
}

bool isRegularFile(const std::string& path) {
  std::error_code error;
  // The error_code overload reports a failed file query through `error` instead of throwing, so a
  // missing file simply answers false.
  return std::filesystem::is_regular_file(std::filesystem::path(path), error) && !error;
}

bool readWholeFile(const std::string& path, std::string& out) {
  out.clear();
  // A folder opens as a stream and then throws on the first read; only regular files are read.
  if (!isRegularFile(path)) return false;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
  } catch (const std::exception&) {
    out.clear();
    return false;
  }
}

}  // namespace vox::text

namespace vox::paths {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  // The separator stays on the result because confinedJoin appends the reference directly:
  // "a/b.obj" gives "a/", and a bare file name gives an empty folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool confinedJoin(const std::string& folder, std::string_view reference, std::string& out,
                  std::string& why) {
  std::string ref(reference);
  for (char& c : ref) {
    if (c == '\\') c = '/';
  }
  if (ref.empty()) {
    why = "empty path";
    return false;
  }
  // The letter and colon are enough for a refusal, so "C:tex.png" is turned away although no slash
  // follows.
  const bool drive = ref.size() >= 2 && ref[1] == ':' &&
                     ((ref[0] >= 'A' && ref[0] <= 'Z') || (ref[0] >= 'a' && ref[0] <= 'z'));
  if (ref.front() == '/' || drive) {
    why = "absolute path: " + std::string(reference);
    return false;
  }
  std::size_t start = 0;
  while (start <= ref.size()) {
    const std::size_t end = std::min(ref.find('/', start), ref.size());
    // Whole steps are compared, not substrings: "a/../b" is refused at its second step, while
    // "a..b/c" passes. The last step has no slash after it, so its end falls back to the length of
    // the reference, and the start then moves past that length and ends the loop.
    if (ref.compare(start, end - start, "..") == 0 && end - start == 2) {
      why = "leaves the model's folder: " + std::string(reference);
      return false;
    }
    start = end + 1;
  }
  out = folder + ref;
  return true;
}

}  // namespace vox::paths
