#pragma once
// The client's console lines: one line a call, written whole and flushed, so lines of
// different threads never mix.
#include <string>

namespace PostHog::detail {

void printOut(const std::string& line);
void printErr(const std::string& line);

}  // namespace PostHog::detail
