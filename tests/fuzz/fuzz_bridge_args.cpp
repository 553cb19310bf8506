// The installer page's calls into native code: the JSON argument arrays of its natives, and
// the quoting of text placed into page scripts.
#include "installer/app/natives.h"
#include "installer/app/page_bridge.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The text a single-quoted script string gives back after the page's parser unescapes it.
std::string unquote(const std::string& quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    FUZZ_CHECK(quoted[i] != '\'' && quoted[i] != '\n' && quoted[i] != '\r');  // nothing ends the string
    if (quoted[i] != '\\') {
      out += quoted[i];
      continue;
    }
    FUZZ_CHECK(i + 1 < quoted.size());
    const char c = quoted[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string request(fuzz::asText(data, size));
  if (const auto address = installer::webAddressArgument(request)) FUZZ_CHECK(installer::isWebAddress(*address));
  installer::installChoice(request);
  if (installer::isWebAddress(request)) {
    for (const char c : request) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F && c != '"');
  }
  FUZZ_CHECK(unquote(installer::escapeJsString(request)) == request);
  return 0;
}
