// Sorting the effect's standard error while a command runs: tags and build stamps cut, repeats
// counted by the text's shape, and the summary that joins their numbers into runs.
#include "platform/ae/cli/messages.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace aehost {

namespace {

constexpr std::string_view kProgressTag = "[PROGRESS] ";

// Nanoseconds of the steady clock at the last line shown.
std::atomic<int64_t> g_lastShown{0};

// The bracketed field at `at` ("[...] "); npos when there is none.
std::size_t fieldEnd(const std::string& line, std::size_t at) {
  if (at >= line.size() || line[at] != '[') return std::string::npos;
  const std::size_t close = line.find(']', at);
  return close == std::string::npos ? close : close + 1;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A problem's text with its numbers left out: the same warning at every frame counts once.
std::string shapeOf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isDigit(text[i])) out += text[i];
    else if (out.empty() || out.back() != '#') out += '#';
  }
  return out;
}

// Where the number that starts at `at` ends: digits, and a fraction's point and digits.
std::size_t numberEnd(const std::string& text, std::size_t at) {
  while (at < text.size() && isDigit(text[at])) ++at;
  if (at + 1 < text.size() && text[at] == '.' && isDigit(text[at + 1])) return numberEnd(text, at + 1);
  return at;
}

// The numbers of a text, in order, with where each begins.
std::vector<std::pair<std::size_t, std::string>> numbersAt(const std::string& text) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (std::size_t i = 0; i < text.size();) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    const std::size_t end = numberEnd(text, i);
    out.emplace_back(i, text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::vector<std::string> numbersOf(const std::string& text) {
  std::vector<std::string> out;
  for (auto& n : numbersAt(text)) out.push_back(std::move(n.second));
  return out;
}

// Where the tags that begin a message end ("[VDB] ", "[MESH] "): they sort the log, and a user
// reading the screen has no use for them.
std::size_t messageTagsEnd(const std::string& text) {
  std::size_t at = 0;
  for (std::size_t end; (end = fieldEnd(text, at)) != std::string::npos && end < text.size() && text[end] == ' ';) {
    const bool tag = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                 text.begin() + static_cast<std::ptrdiff_t>(end) - 1, [](char c) {
                                   return (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '_';
                                 });
    if (!tag || end - at < 3) break;
    at = end + 1;
  }
  return at;
}

// "2-6", "0, 3, 5-7": the numbers in the order met, each once, consecutive whole ones joined;
// a long list ends after a dozen entries.
std::string runsOf(const std::vector<std::string>& values) {
  std::vector<std::string> distinct;
  for (const std::string& v : values)
    if (std::find(distinct.begin(), distinct.end(), v) == distinct.end()) distinct.push_back(v);
  const auto whole = [](const std::string& v) { return v.size() < 10 && v.find('.') == std::string::npos; };
  const auto next = [&](const std::string& a, const std::string& b) {
    return whole(a) && whole(b) && std::stol(b) == std::stol(a) + 1;
  };
  std::string out;
  int entries = 0;
  for (std::size_t i = 0; i < distinct.size(); ++entries) {
    if (entries == 12) return out + ", …";
    std::size_t j = i;
    while (j + 1 < distinct.size() && next(distinct[j], distinct[j + 1])) ++j;
    out += (out.empty() ? "" : ", ") + distinct[i] + (j > i ? "-" + distinct[j] : "");
    i = j + 1;
  }
  return out;
}

// A problem's text as the summary gives it: the first number that was not the same every time
// stands for all its values, where it stood ("at frame 0" met at frames 0-5 reads "at frames
// 0-5"), so that the text never names one of them beside the rest; the text as first met when the
// repeats were alike.
std::string summaryText(const Problem& p) {
  if (p.numbers.size() < 2) return p.text;
  const auto places = numbersAt(p.text);
  for (std::size_t k = 0; k < places.size(); ++k) {
    std::vector<std::string> values;
    for (const std::vector<std::string>& n : p.numbers) values.push_back(k < n.size() ? n[k] : std::string("?"));
    if (std::all_of(values.begin(), values.end(), [&](const std::string& v) { return v == values.front(); })) continue;
    const std::size_t at = places[k].first;
    std::string before = p.text.substr(0, at);
    const bool frameWord = before.size() >= 6 && before.compare(before.size() - 6, 6, "frame ") == 0 &&
                           (before.size() == 6 || before[before.size() - 7] == ' ');
    if (frameWord) before.insert(before.size() - 1, "s");
    return before + runsOf(values) + p.text.substr(at + places[k].second.size());
  }
  return p.text;
}

// A line as the user reads it. The logger's build tag ("[VELMORAN|1|18:46]") reads like a clock
// time and is never shown; without `verbose` a progress line is its message alone, and so is a
// warning or an error (its level, thread, source site and tags are for the log file).
std::string shownLine(const std::string& line, const EffectLine& l, bool verbose) {
  if (l.kind == EffectLine::Kind::kOther) return line;
  if (l.kind == EffectLine::Kind::kProgress && !verbose) return l.text.substr(kProgressTag.size());
  if (l.kind == EffectLine::Kind::kProblem && !verbose) return l.text;
  std::size_t at = fieldEnd(line, 0);
  if (at == std::string::npos) return line;
  at += line.compare(at, 1, " ") == 0 ? 1 : 0;
  return line.substr(at);
}

// The sorting that lasts until the process exits (sortMessagesUntilExit).
std::unique_ptr<EffectMessages>& untilExit() {
  static auto* messages = new std::unique_ptr<EffectMessages>();  // outlives every exit handler
  return *messages;
}

void endSortingAtExit() { untilExit().reset(); }

}  // namespace

EffectLine classifyLine(const std::string& line) {
  EffectLine out;
  out.text = line;
  std::size_t at = fieldEnd(line, 0);  // the build tag
  if (at == std::string::npos || line.compare(0, 10, "[VELMORAN|") != 0) return out;
  at += line.compare(at, 1, " ") == 0 ? 1 : 0;
  const std::size_t levelEnd = fieldEnd(line, at);
  if (levelEnd == std::string::npos) return out;
  const std::string level = line.substr(at + 1, levelEnd - at - 2);
  if (level == "warn" || level == "err" || level == "critical") out.kind = EffectLine::Kind::kProblem;
  else if (level == "info" || level == "debug" || level == "trace") out.kind = EffectLine::Kind::kInfo;
  else return out;
  // The thread and, when present, the source site are left out of a problem's text.
  std::size_t text = levelEnd + 1;
  for (int field = 0; field < 2 && text < line.size() && line[text] == '['; ++field) {
    const std::size_t end = fieldEnd(line, text);
    if (end == std::string::npos) break;
    const std::string name = line.substr(text, end - text);
    if (field == 1 && name.find(':') == std::string::npos) break;  // a tag of the message itself
    text = end + 1;
  }
  out.text = text < line.size() ? line.substr(text) : std::string();
  if (level == "info" && out.text.rfind(kProgressTag, 0) == 0) out.kind = EffectLine::Kind::kProgress;
  if (out.kind == EffectLine::Kind::kProblem) out.text.erase(0, messageTagsEnd(out.text));
  return out;
}

EffectMessages::EffectMessages(bool verbose) : verbose_(verbose) {
  // Exit handlers run in reverse order: registered before any effect is loaded, this one runs
  // after the effect's own, when its last lines are written.
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(&endSortingAtExit); });
  int fds[2];
  std::fflush(stderr);
  if (::pipe(fds) != 0) return;
  saved_ = ::dup(2);
  if (saved_ < 0 || ::dup2(fds[1], 2) < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (saved_ >= 0) ::close(saved_);
    saved_ = -1;
    return;
  }
  ::close(fds[1]);
  reader_ = std::thread([this, in = fds[0]] { read(in); });
}

EffectMessages::~EffectMessages() { stop(); }

void EffectMessages::stop() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, 2);  // closes the pipe's last writer, so the reader sees its end
  if (reader_.joinable()) reader_.join();
  ::close(saved_);
  saved_ = -1;
}

void EffectMessages::read(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      take(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  if (!pending.empty()) take(pending);
  ::close(fd);
}

constexpr const char* kCountMark = "\x01velmoran-host: count from here";

void EffectMessages::countFromHere() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  writeAll(2, std::string(kCountMark) + "\n");
}

void EffectMessages::take(const std::string& line) {
  if (line == kCountMark) {
    counting_ = true;
    return;
  }
  const bool continued = !line.empty() && (line[0] == ' ' || line[0] == '\t');
  const EffectLine l = continued ? EffectLine{last_, {}} : classifyLine(line);
  last_ = l.kind;
  if (l.kind == EffectLine::Kind::kInfo && !verbose_) return;
  // A problem is shown when first met (alike but for its numbers counts as met); its repeats,
  // with the lines that continue them, are only counted, and the summary says how often.
  if (l.kind == EffectLine::Kind::kProblem && !continued) {
    const std::string shape = shapeOf(l.text);
    lastRepeated_ = std::find(shownShapes_.begin(), shownShapes_.end(), shape) != shownShapes_.end();
    if (!lastRepeated_) shownShapes_.push_back(shape);
  }
  const bool hidden = l.kind == EffectLine::Kind::kProblem && lastRepeated_ && !verbose_;
  if (!hidden) {
    writeAll(saved_, (continued ? line : shownLine(line, l, verbose_)) + "\n");
    g_lastShown.store(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  if (l.kind != EffectLine::Kind::kProblem || continued || !counting_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string shape = shapeOf(l.text);
  constexpr std::size_t kNumbersKept = 10000;  // a long run's repeats, named in the summary
  for (Problem& p : problems_)
    if (shapeOf(p.text) == shape) {
      ++p.count;
      if (p.numbers.size() < kNumbersKept) p.numbers.push_back(numbersOf(l.text));
      return;
    }
  problems_.push_back({l.text, 1, {numbersOf(l.text)}});
}

std::chrono::steady_clock::time_point lastEffectLineShown() {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(g_lastShown.load()));
}

void sortMessagesUntilExit(bool verbose) {
  untilExit().reset();
  untilExit() = std::make_unique<EffectMessages>(verbose);
}

std::vector<Problem> EffectMessages::problems() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

std::string EffectMessages::summary() const {
  const std::vector<Problem> all = problems();
  if (all.empty()) return {};
  std::ostringstream out;
  out << "velmoran-host: the effect reported " << all.size() << (all.size() == 1 ? " problem" : " problems")
      << " (warnings and errors; every line is in its log file):\n";
  for (const Problem& p : all) {
    out << "  " << summaryText(p);
    if (p.count > 1) out << "  (" << p.count << " times)";
    out << "\n";
  }
  return out.str();
}

}  // namespace aehost
