// Planning where each archive entry goes: Windows' reserved names, UTF-8 checks, case folding
// by Unicode tables of its own locale, and the path confined inside the destination.
#include "installer/app/entry_paths.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <cctype>

namespace installer {
namespace {

// The package installs on Windows, where these names are devices whatever their extension,
// a name cannot end in a dot or a space, and these characters cannot be part of a name.
bool isWindowsReservedName(const std::string& part) {
  if (part.back() == '.' || part.back() == ' ') return true;
  if (part.find_first_of("<>\"|?*") != std::string::npos) return true;
  std::string stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<const char*, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
  const std::string number = stem.substr(3);
  // Windows counts the superscript digits one to three as port numbers too.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The next code point of UTF-8 text; false at the end or on a malformed, overlong or
// surrogate sequence.
bool nextCodePoint(std::string_view text, std::size_t& at, char32_t& point) {
  if (at >= text.size()) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int length = 0;
  if (lead < 0x80) {
    point = lead;
    ++at;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return false;
  }
  point = lead & (0x7F >> length);
  if (at + static_cast<std::size_t>(length) > text.size()) return false;
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(at + static_cast<std::size_t>(i));
    if ((next & 0xC0) != 0x80) return false;
    point = (point << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
  at += static_cast<std::size_t>(length);
  return true;
}

void appendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// The Unicode case tables, from a locale of their own: the process locale is never consulted.
locale_t unicodeCaseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t foldCase(char32_t point) {
  const locale_t locale = unicodeCaseLocale();
  if (locale == static_cast<locale_t>(nullptr)) {
    return point >= 'A' && point <= 'Z' ? point + ('a' - 'A') : point;
  }
  // Upper, then lower: the names Windows upper-cases alike ("\u017F" and "s") end alike.
  const wint_t upper = towupper_l(static_cast<wint_t>(point), locale);
  return static_cast<char32_t>(towlower_l(upper, locale));
}

}  // namespace

std::optional<std::string> confinedPath(std::string_view entryPath) {
  std::string path(entryPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::string result;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    for (char c : part) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F || c == ':') return std::nullopt;
    }
    if (isWindowsReservedName(part)) return std::nullopt;
    if (!result.empty()) result += '/';
    result += part;
  }
  if (result.empty()) return std::nullopt;
  return result;
}

EntryPlan planEntry(const char* pathName, EntryKind kind, const char* hardLinkTarget) {
  EntryPlan plan;
  if (pathName == nullptr || *pathName == '\0') return plan;
  const std::string_view name(pathName);
  // Windows names are Unicode: bytes that are no UTF-8 cannot be installed as written.
  if (!isUtf8(name) || (hardLinkTarget != nullptr && !isUtf8(hardLinkTarget))) {
    plan.verdict = EntryVerdict::BadName;
    return plan;
  }
  if (name.find("__MACOSX") != std::string_view::npos || name.find(".DS_Store") != std::string_view::npos) {
    plan.verdict = EntryVerdict::SkipMacMetadata;
    return plan;
  }
  if (kind == EntryKind::Folder) {
    plan.verdict = EntryVerdict::SkipFolder;
    return plan;
  }
  if (kind == EntryKind::SymbolicLink) {
    plan.verdict = EntryVerdict::SkipLink;
    return plan;
  }
  const bool hardLink = hardLinkTarget != nullptr && *hardLinkTarget != '\0';
  if (!hardLink && kind != EntryKind::File) {
    plan.verdict = EntryVerdict::SkipSpecial;
    return plan;
  }
  const auto path = confinedPath(name);
  const auto target = hardLink ? confinedPath(hardLinkTarget) : std::optional<std::string>();
  if (!path || (hardLink && !target)) {
    plan.verdict = EntryVerdict::SkipUnsafe;
    return plan;
  }
  plan.path = *path;
  if (hardLink) {
    plan.verdict = EntryVerdict::CopyHardLink;
    plan.linkTarget = *target;
  } else {
    plan.verdict = EntryVerdict::Write;
  }
  return plan;
}

bool isUtf8(std::string_view text) {
  char32_t point = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!nextCodePoint(text, at, point)) return false;
  }
  return true;
}

std::size_t windowsPathLength(std::string_view utf8) {
  std::size_t units = 0;
  char32_t point = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    if (!nextCodePoint(utf8, at, point)) {
      ++at;  // a stray byte still takes a place
      point = 0;
    }
    units += point >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::optional<std::string> caseFolded(std::string_view utf8) {
  std::string folded;
  folded.reserve(utf8.size());
  char32_t point = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    if (!nextCodePoint(utf8, at, point)) return std::nullopt;
    appendUtf8(folded, foldCase(point));
  }
  return folded;
}

bool isWritten(EntryVerdict verdict) {
  return verdict == EntryVerdict::Write || verdict == EntryVerdict::CopyHardLink;
}

std::string printablePath(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

}  // namespace installer
