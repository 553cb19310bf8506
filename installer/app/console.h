#pragma once
// Console lines of the downloader and the extraction: each written whole and flushed, so lines
// of different threads never mix. A sink (tests) sees every line as well.
#include <functional>
#include <string>

namespace installer {

enum class ConsoleStream { Out, Err };
using ConsoleSink = std::function<void(ConsoleStream, const std::string&)>;

void printOut(const std::string& line);
void printErr(const std::string& line);

// Receives every console line without its line feed; an empty function removes the sink.
void setConsoleSink(ConsoleSink sink);

}  // namespace installer
