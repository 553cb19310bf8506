// Text helpers shared by the model-file loaders: locale-independent number words, blank
// trimming, and the rule that confines file references of a model to the model's folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vox::text {

// Blanks that separate words in model text files.
bool isBlank(char c);

// Reads one word as a decimal floating-point value, independent of the process locale.
// A leading '+' is accepted and trailing characters after the number are ignored. False
// for a word that does not begin with a finite float value (the caller's value is kept).
bool parseFloatWord(std::string_view word, float& out);

// Integer in the manner of atoi (leading blanks, a sign, the digits up to the first other
// character; 0 for none) without overflow: values beyond 32 bits saturate.
std::int32_t parseIntPrefix(std::string_view text);

std::string_view trimLeading(std::string_view s);
std::string_view trimTrailing(std::string_view s);
// A line without its trailing carriage return (files written with CR LF line ends).
std::string_view stripCarriageReturn(std::string_view line);

// The words of one line of a model text file, one at a time.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line) {}
  bool next(std::string_view& word);
  // What follows the words taken so far, leading spaces and tabs removed.
  std::string_view rest() const;

 private:
  std::string_view rest_;
};

// Reads up to `count` numbers into `values`: a missing number keeps its starting value and
// so do the ones after it; a word that is not a number sets its value to 0 and stops.
// Answers how many numbers were read.
int readNumbers(Words& words, float* values, int count);

// Calls `onLine` for every line of a text file (line feed separated, a trailing carriage
// return removed). False when the file is not a regular file or cannot be read.
template <typename OnLine>
bool forEachLine(const std::string& path, OnLine&& onLine);

// True for an existing regular file (not a folder, device or pipe), following links.
bool isRegularFile(const std::string& path);
// The whole file; false (and `out` empty) when it is not a regular file or cannot be read.
bool readWholeFile(const std::string& path, std::string& out);

template <typename OnLine>
bool forEachLine(const std::string& path, OnLine&& onLine) {
  std::string data;
  if (!readWholeFile(path, data)) return false;
  std::string_view all(data);
  while (!all.empty()) {
    const std::size_t lf = all.find('\n');
    const std::string_view line = all.substr(0, lf);
    onLine(stripCarriageReturn(line));
    if (lf == std::string_view::npos) break;
    all.remove_prefix(lf + 1);
  }
  return true;
}


}  // namespace vox::text

namespace vox::paths {

// The folder of a file path: up to and including the last slash or backslash, or empty.
std::string folderOf(const std::string& path);

// Joins a file reference taken from a model file onto the model's folder. References that
// are absolute (a leading slash or backslash, or a drive letter) or that hold a ".." step
// are refused, so a model file can never make the plug-in read outside its own folder.
// False with `why` set on refusal; backslashes count as folder separators.
bool confinedJoin(const std::string& folder, std::string_view reference, std::string& out,
                  std::string& why);

}  // namespace vox::paths
