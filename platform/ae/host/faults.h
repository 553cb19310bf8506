// Counted failure injection: tests pick which calls of a host service fail.
#pragma once

#include <climits>

namespace aehost {

class FaultCounter {
 public:
  // Calls number nth .. nth + count - 1 (1-based, counted from now on) fail.
  void failAt(int nth, int count = 1) {
    from_ = calls_ + nth;
    to_ = from_ + count;
  }
  void failAlways() {
    from_ = 0;
    to_ = INT_MAX;
  }
  void clear() { from_ = to_ = 0; }
  // Counts one call; true when this call must fail.
  bool next() {
    ++calls_;
    return calls_ >= from_ && calls_ < to_;
  }
  int calls() const { return calls_; }

 private:
  int calls_ = 0;
  int from_ = 0;
  int to_ = 0;
};

}  // namespace aehost
