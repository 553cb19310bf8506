// Composition files through the current reader's entry point: on success every effect and
// parameter it lists points at a value of the document, with a file position.
#include "platform/ae/host/composition.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void checkPointer(const aehost::JsonDocument& doc, const std::string& pointer) {
  FUZZ_CHECK(doc.root().contains(nlohmann::json::json_pointer(pointer)));
  FUZZ_CHECK(doc.position(pointer).line >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::asText(data, size));
  try {
    const aehost::Composition c = aehost::parseComposition(text, "fuzz.json");
    FUZZ_CHECK(c.comp.width > 0 && c.comp.height > 0);
    for (const aehost::EffectSpec& e : c.effects) {
      checkPointer(c.doc, e.pointer);
      for (const aehost::ParamSetting& p : e.params) checkPointer(c.doc, p.pointer);
    }
  } catch (const aehost::CompositionError& e) {
    FUZZ_CHECK(std::string(e.what()).find("fuzz.json") != std::string::npos);  // errors say where
  }
  return 0;
}
