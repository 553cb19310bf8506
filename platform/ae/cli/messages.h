// The effect's messages as a user of velmoran-host meets them. The effect logs every line to its
// log file and to standard error; while a command runs, standard error is read line by line:
// warnings and errors are shown when first met as their message alone (without the tags that
// sort the log, such as "[VDB]"), their repeats only counted, and all kept for a summary,
// progress lines (info lines whose text begins "[PROGRESS] ": what a long frame is doing) are
// shown as their message alone, other info and debug lines only when asked for (they stay in
// the log file, and when they are asked for every line of the effect shows as logged), anything
// else passes through. The logger's build tag is left out of every line shown.
#pragma once

#include <chrono>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace aehost {

struct EffectLine {
  enum class Kind { kOther, kInfo, kProgress, kProblem };
  Kind kind = Kind::kOther;
  std::string text;  // a problem's message without the log prefixes
};

// Sorts one line of standard error: "[TAG] [level] [thread ID] [file:line:function] text".
// Indented lines continue the line before (a multi-line message) and take its kind.
EffectLine classifyLine(const std::string& line);

// A problem and how often it was met.
struct Problem {
  std::string text;
  std::size_t count = 0;
  std::vector<std::vector<std::string>> numbers;  // the numbers of each time met, in order
};

class EffectMessages {
 public:
  // Starts reading standard error; `verbose` shows info and debug lines too.
  explicit EffectMessages(bool verbose);
  ~EffectMessages();
  EffectMessages(const EffectMessages&) = delete;
  EffectMessages& operator=(const EffectMessages&) = delete;

  // From here on, warnings and errors are kept for the summary: those of set-up (about the
  // device, say) are shown but are not the run's. The mark travels through standard error
  // itself, so that it keeps its place among the effect's lines.
  void countFromHere();
  // Gives standard error back and waits for the last lines; later calls do nothing.
  void stop();
  // The distinct warnings and errors (alike but for their numbers counts as one, the first
  // kept), in the order first met.
  std::vector<Problem> problems() const;
  // A few lines summing the problems up, each with how often it came and, when its repeats
  // differed in a number, all its values in place of the first's ("at frames 2-6"); empty when
  // there were none.
  std::string summary() const;

 private:
  void read(int fd);
  void take(const std::string& line);

  bool verbose_;
  bool counting_ = false;                          // read by the reader only
  EffectLine::Kind last_ = EffectLine::Kind::kOther;  // of the last line; indented lines continue it
  bool lastRepeated_ = false;                          // the last problem was met before
  std::vector<std::string> shownShapes_;               // problems shown, alike but for numbers
  int saved_ = -1;  // the original standard error while it is read
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<Problem> problems_;
};

// The effect's last lines come as the process ends: it keeps its renderer until then and logs
// while tearing it down, after global set-down and after a command's messages have stopped.
// From here until the process exits, standard error is sorted the same way (info lines only
// with `verbose`; nothing is counted). The first EffectMessages made arranges the end, before
// the effect is loaded, so that this sorting outlasts the effect's own exit work.
void sortMessagesUntilExit(bool verbose);

// When a line of the effect was last shown (the steady clock's epoch before the first).
std::chrono::steady_clock::time_point lastEffectLineShown();

// Runs `run(messages)` with the effect's standard error sorted, then prints the summary of the
// problems counted (see countFromHere) and keeps sorting until the process exits; an exception
// of `run` passes on after the same. With `strict`, a run that returned 0 with problems
// counted returns 3.
template <class F>
int runWithEffectMessages(bool verbose, bool strict, F&& run) {
  EffectMessages messages(verbose);
  const auto finish = [&] {
    messages.stop();
    std::cerr << messages.summary();
    sortMessagesUntilExit(verbose);
  };
  int status = 0;
  try {
    status = run(messages);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return strict && status == 0 && !messages.problems().empty() ? 3 : status;
}

}  // namespace aehost
