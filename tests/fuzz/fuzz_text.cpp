// The solver's text store and its preprocessor: a file is loaded (its bytes as read, NULs
// included), then tokenized and preprocessed with one item of every kind registered.
#include <cstring>

#include "solver/runtime/FlowPreprocessor.h"
#include "solver/runtime/FlowTextFile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Every match becomes its tokens again, bracketed, so replacements nest and expand (no item
// allows recursion: one that re-creates itself would never end, by its caller's choice).
const char* echo(FlowPreprocessor* pp, void*, FlowUint64 count, const FlowPreprocessorToken* tokens) {
  std::string out = "<";
  for (FlowUint64 i = 0; i < count; ++i) out += tokens[i].str;
  out += ">";
  char* text = FlowStringPoolAllocate(FlowPreprocessorStringPool(pp), out.size());
  std::memcpy(text, out.c_str(), out.size() + 1);
  return text;
}

const char* global(FlowPreprocessor*, void*, FlowPreprocessorGlobalType type, FlowUint64, const FlowPreprocessorToken*) {
  return type == eFlowPreprocessorGlobalType_line ? nullptr : "G;";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::asText(data, size);
  const std::string path = fuzz::writeFile(fuzz::scratch() / "source.wgsl", input);
  FlowStringPool* pool = FlowStringPoolCreate();
  const char* text = FlowTextFileLoad(pool, path.c_str());
  FUZZ_CHECK(text != nullptr);
  // The text is the file's bytes; readers stop at the first NUL, wherever it stands.
  FUZZ_CHECK((input.empty() || std::memcmp(text, input.data(), input.size()) == 0) && text[input.size()] == '\0');
  FUZZ_CHECK(std::strlen(text) == std::min(input.find('\0'), input.size()));

  FlowPreprocessor* pp = FlowPreprocessorCreate(pool);
  const FlowPreprocessorConstant constants[] = {{"N", "N+1"}, {"M", "(N)"}};
  FlowPreprocessorAddConstants(pp, 2u, constants);
  const FlowPreprocessorFunction functions[] = {
      {"STMT", eFlowPreprocessorType_statement, nullptr, echo, 0u},
      {"call", eFlowPreprocessorType_function, nullptr, echo, 0u},
      {"idx", eFlowPreprocessorType_index, nullptr, echo, 0u},
      {"attr", eFlowPreprocessorType_attribute, nullptr, echo, 0u},
      {"line", eFlowPreprocessorType_line, nullptr, echo, 0u},
      {"body", eFlowPreprocessorType_body, nullptr, echo, 0u},
      {"tmpl", eFlowPreprocessorType_templateInstance, nullptr, echo, 0u},
      {"SC", eFlowPreprocessorType_statementComma, nullptr, echo, 0u},
      {"drop", eFlowPreprocessorType_function, nullptr, nullptr, 0u},
  };
  FlowPreprocessorAddFunctions(pp, sizeof(functions) / sizeof(functions[0]), functions);
  FlowUint64 count = 0;
  FlowPreprocessorToken* tokens = nullptr;
  FlowPreprocessorTokenize(pp, text, &count, &tokens);
  std::string joined;
  for (FlowUint64 i = 0; i < count; ++i) joined += tokens[i].str;
  FUZZ_CHECK(joined == text);  // tokens cover the text exactly
  for (const FlowPreprocessorMode mode :
       {eFlowPreprocessorMode_default, eFlowPreprocessorMode_singlePass, eFlowPreprocessorMode_replacementsOnly}) {
    FlowPreprocessorSetMode(pp, mode);
    FlowPreprocessorExecute(pp, text);
  }
  FlowPreprocessorSetMode(pp, eFlowPreprocessorMode_default);
  FlowPreprocessorExecuteGlobal(pp, text, nullptr, global);
  FlowPreprocessorDestroy(pp);
  FlowStringPoolDestroy(pool);
  return 0;
}
