/*
 * Exercises the shader-text preprocessor through its C interface: splitting text into tokens,
 * replacing registered constants and constructs, splitting source into top-level constructs,
 * matching a key, and cutting delimited ranges out of a token list. Each test gets a fresh string
 * pool and a preprocessor built on it, so registered items and the mode do not carry over between
 * tests. Callbacks wrap what they receive in visible marks, which lets a single string comparison
 * show where each match began and ended.
 */
#include "solver/runtime/FlowPreprocessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
class PreprocessorTest : public ::testing::Test
{
protected:
    // Must be declared before the preprocessor: members are initialized in declaration order, and
    // the next initializer uses the pool.
    FlowStringPool* pool = FlowStringPoolCreate();
    FlowPreprocessor* pp = FlowPreprocessorCreate(pool);

    ~PreprocessorTest() override
    {
        // The preprocessor goes first because it was created on the pool.
        FlowPreprocessorDestroy(pp);
        FlowStringPoolDestroy(pool);
    }

    // Copies the token texts into std::string, so that comparisons look at characters and not at
    // pointers.
    std::vector<std::pair<FlowPreprocessorTokenType, std::string>> tokenize(const char* text)
    {
        FlowUint64 count = 0u;
        FlowPreprocessorToken* tokens = nullptr;
        FlowPreprocessorTokenize(pp, text, &count, &tokens);
        std::vector<std::pair<FlowPreprocessorTokenType, std::string>> out;
        for (FlowUint64 i = 0u; i < count; i++)
        {
            out.emplace_back(tokens[i].type, tokens[i].str);
        }
        return out;
    }
};

typedef std::vector<std::pair<FlowPreprocessorTokenType, std::string>> Tokens;

// Returns "<kind:matched text>", where the kind is read through userdata, which must therefore
// point to an int. The text is printed into the preprocessor's own string pool, so it stays valid
// after the return.
const char* markConstruct(FlowPreprocessor* pp, void* userdata, FlowUint64 count, const FlowPreprocessorToken* tokens)
{
    return FlowStringPrint(FlowPreprocessorStringPool(pp), "<%d:%s>", *static_cast<int*>(userdata),
                           FlowPreprocessorConcatTokens(pp, tokens, count));
}

const char* markGlobal(FlowPreprocessor*, void*, FlowPreprocessorGlobalType type, FlowUint64,
                       const FlowPreprocessorToken*)
{
    // Indexed directly by the construct type, so the order must follow the enum values and a type
    // above 4 would read past the end.
    static const char* kMarks[] = {"", "<statement>", "<function>", "<attribute>", "<line>"};
    return kMarks[type];
}
} // namespace

TEST_F(PreprocessorTest, TokenizesEachClass)
{
    const FlowPreprocessorTokenType ws = eFlowPreprocessorTokenType_whitespace;
    const FlowPreprocessorTokenType name = eFlowPreprocessorTokenType_name;
    struct Case
    {
        const char* text;
        Tokens expected;
    };
    // Some boundaries are easy to break: a block comment containing a newline stays one token, a
    // backslash with its newline counts as whitespace, a numeric suffix belongs to the number, an
    // unclosed string runs to the end of the text, and unknown characters come out one per token.
    const Case cases[] = {
        {"a  b", {{name, "a"}, {ws, "  "}, {name, "b"}}},
        {"x// c", {{name, "x"}, {eFlowPreprocessorTokenType_comment, "// c"}}},
        {"1.5e3f", {{eFlowPreprocessorTokenType_number, "1.5e3f"}}},
        {"/* a\n */b\n", {{eFlowPreprocessorTokenType_comment, "/* a\n */"}, {name, "b"},
                          {eFlowPreprocessorTokenType_newline, "\n"}}},
        {"\"q\\\"s\"'c'", {{eFlowPreprocessorTokenType_string, "\"q\\\"s\""}, {eFlowPreprocessorTokenType_char, "'c'"}}},
        {"\\\n#.", {{ws, "\\\n"}, {eFlowPreprocessorTokenType_pound, "#"}, {eFlowPreprocessorTokenType_period, "."}}},
        {"f(x)<y>;", {{name, "f"}, {eFlowPreprocessorTokenType_leftParenthesis, "("}, {name, "x"},
                      {eFlowPreprocessorTokenType_rightParenthesis, ")"}, {eFlowPreprocessorTokenType_lessThan, "<"},
                      {name, "y"}, {eFlowPreprocessorTokenType_greaterThan, ">"},
                      {eFlowPreprocessorTokenType_semicolon, ";"}}},
        {"\"open", {{eFlowPreprocessorTokenType_string, "\"open"}}},
        {"@+", {{eFlowPreprocessorTokenType_unknown, "@"}, {eFlowPreprocessorTokenType_unknown, "+"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokenize(c.text), c.expected);
    }
}

TEST_F(PreprocessorTest, ConstantsInEachMode)
{
    const FlowPreprocessorConstant constant = {"N", "4"};
    FlowPreprocessorAddConstants(pp, 1u, &constant);
    struct Case
    {
        FlowPreprocessorMode mode;
        const char* expected;
    };
    // With replacementsOnly neither the '+' nor the values of the constants reach the output,
    // hence the empty string.
    const Case cases[] = {{eFlowPreprocessorMode_default, "4+4"},
                          {eFlowPreprocessorMode_singlePass, "4+4"},
                          {eFlowPreprocessorMode_replacementsOnly, ""}};
    for (const Case& c : cases)
    {
        // Changing the mode keeps the registered constants; they are added once, before the loop.
        FlowPreprocessorSetMode(pp, c.mode);
        EXPECT_STREQ(FlowPreprocessorExecute(pp, "N+N"), c.expected) << "mode " << c.mode;
    }
}

TEST_F(PreprocessorTest, ReplacementsExpandAgainButNotIntoThemselves)
{
    const FlowPreprocessorConstant constants[] = {{"X", "X+Y"}, {"Y", "2"}};
    FlowPreprocessorAddConstants(pp, 2u, constants);
    // X becomes X+Y; the inner X is left alone, which stops the recursion, while Y expands to 2.
    // The separate Y also becomes 2.
    EXPECT_STREQ(FlowPreprocessorExecute(pp, "X * Y"), "X+2 * 2");
    FlowPreprocessorSetMode(pp, eFlowPreprocessorMode_singlePass);
    // In a single pass the replacement text is not scanned again, so its Y stays.
    EXPECT_STREQ(FlowPreprocessorExecute(pp, "X"), "X+Y");
}

TEST_F(PreprocessorTest, EachItemKindMatchesItsExtent)
{
    // Each number equals its position in the table below and shows up in the output mark, so a
    // match by the wrong entry is visible.
    static int kinds[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // The last entry has no callback, which removes the matched call: "drop(1, 2);" leaves just
    // ";".
    const FlowPreprocessorFunction functions[] = {
        {"CONST", eFlowPreprocessorType_constant, &kinds[0], markConstruct, 0u},
        {"STMT", eFlowPreprocessorType_statement, &kinds[1], markConstruct, 0u},
        {"call", eFlowPreprocessorType_function, &kinds[2], markConstruct, 0u},
        {"idx", eFlowPreprocessorType_index, &kinds[3], markConstruct, 0u},
        {"attr", eFlowPreprocessorType_attribute, &kinds[4], markConstruct, 0u},
        {"line", eFlowPreprocessorType_line, &kinds[5], markConstruct, 0u},
        {"body", eFlowPreprocessorType_body, &kinds[6], markConstruct, 0u},
        {"tmpl", eFlowPreprocessorType_templateInstance, &kinds[7], markConstruct, 0u},
        {"SC", eFlowPreprocessorType_statementComma, &kinds[8], markConstruct, 0u},
        {"drop", eFlowPreprocessorType_function, nullptr, nullptr, 0u},
    };
    FlowPreprocessorAddFunctions(pp, sizeof(functions) / sizeof(functions[0]), functions);
    // The marks repeat the matched names, so a single pass is used to keep the output of the
    // callbacks from being expanded again.
    FlowPreprocessorSetMode(pp, eFlowPreprocessorMode_singlePass);
    const char* source = "KEEP CONST a;\n"
                         "STMT x = f(1, 2);\n"
                         "call (a, (b)) + idx[3] = 5;\n"
                         "[attr(1)] tail\n"
                         "#line 10 ok\n"
                         "body { { inner } } after\n"
                         "tmpl<a<b>> end\n"
                         "f(arg1, SC x y, z) drop(1, 2);";
    // The extents differ in what they include. The index form runs on through the assignment's
    // semicolon, the attribute takes in the brackets around its name, the line takes its '#' and
    // its newline, and the comma form ends with the comma. Nested parentheses, braces and angle
    // brackets are matched in pairs.
    const char* expected = "KEEP <0:CONST> a;\n"
                           "<1:STMT x = f(1, 2);>\n"
                           "<2:call (a, (b))> + <3:idx[3] = 5;>\n"
                           "<4:[attr(1)]> tail\n"
                           "<5:#line 10 ok\n>"
                           "<6:body { { inner } }> after\n"
                           "<7:tmpl<a<b>>> end\n"
                           "f(arg1, <8:SC x y,> z) ;";
    EXPECT_STREQ(FlowPreprocessorExecute(pp, source), expected);
}

TEST_F(PreprocessorTest, ExecuteGlobalSplitsTopLevelConstructs)
{
    const char* source = "#include x\n[attr]\nfn main(a: f32) -> f32 { return a; }\n// note\nlet c = (1);\n";
    // No newline follows the line mark because that construct includes its own. The semicolon
    // inside the function body does not start a statement, and the comment and the blanks between
    // constructs are copied through.
    EXPECT_STREQ(FlowPreprocessorExecuteGlobal(pp, source, nullptr, markGlobal),
                 "<line><attribute>\n<function>\n// note\n<statement>\n");

    // Returning null drops a construct. The newline after the dropped statement is not part of it,
    // so the output starts with that newline.
    auto dropStatements = [](FlowPreprocessor* p, void*, FlowPreprocessorGlobalType type, FlowUint64 count,
                             const FlowPreprocessorToken* tokens) -> const char* {
        return type == eFlowPreprocessorGlobalType_statement ? nullptr : FlowPreprocessorConcatTokens(p, tokens, count);
    };
    EXPECT_STREQ(FlowPreprocessorExecuteGlobal(pp, "let a = 1;\nfn f() {}\n", nullptr, dropStatements),
                 "\nfn f() {}\n");
}

TEST_F(PreprocessorTest, FindKeySkipsBlanksAndComparesNames)
{
    FlowUint64 keyCount = 0u;
    FlowPreprocessorToken* key = nullptr;
    // Gives two tokens, the name and the parenthesis.
    FlowPreprocessorTokenize(pp, "foo(", &keyCount, &key);
    struct Case
    {
        const char* source;
        bool matches;
        FlowUint64 index;
    };
    // The index is the position just after the match. In "foo (x" the tokens are name, blank,
    // parenthesis, x, so it is 3; the comment and newline in the second case make it 4. "foo"
    // fails because the source ends before the key does.
    const Case cases[] = {{"foo (x", true, 3u}, {"foo/*c*/\n(x", true, 4u}, {"fob(x", false, 0u}, {"foo", false, 0u},
                          {"foo[", false, 0u}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        FlowUint64 count = 0u;
        FlowPreprocessorToken* tokens = nullptr;
        FlowPreprocessorTokenize(pp, c.source, &count, &tokens);
        FlowUint64 index = 0u;
        EXPECT_EQ(FlowPreprocessorFindKeyInSource(pp, key, keyCount, tokens, count, &index) != 0u, c.matches);
        if (c.matches)
        {
            EXPECT_EQ(index, c.index);
        }
    }
    FlowUint64 blankCount = 0u;
    FlowPreprocessorToken* blankKey = nullptr;
    FlowPreprocessorTokenize(pp, "  ", &blankCount, &blankKey);
    FlowUint64 index = 0u;
    // Without this rule a blank key would match at any position, since there is no token left to
    // disagree.
    EXPECT_FALSE(FlowPreprocessorFindKeyInSource(pp, blankKey, blankCount, key, keyCount, &index))
        << "a key without tokens matches nothing";
}

TEST_F(PreprocessorTest, DelimitedExtraction)
{
    FlowUint64 count = 0u;
    FlowPreprocessorToken* tokens = nullptr;
    FlowPreprocessorTokenize(pp, "  unsigned  int x, (b, c), d) rest", &count, &tokens);
    // Shared by the calls below: each one starts here and moves it past the delimiter it found, so
    // their order matters.
    FlowUint64 pos = 0u;
    // Leading blanks are dropped and the double space shrinks to one.
    EXPECT_STREQ(FlowPreprocessorExtractDelimited(pp, &pos, count, tokens, eFlowPreprocessorTokenType_comma),
                 "unsigned int x");
    // The comma between b and c is inside parentheses and does not end the range.
    EXPECT_STREQ(FlowPreprocessorExtractDelimited(pp, &pos, count, tokens, eFlowPreprocessorTokenType_comma), "(b,c)");
    // Remembers the place before " d)" so that the same range can be extracted again with several
    // delimiters.
    FlowUint64 saved = pos;
    // A closing delimiter starts at depth 1: the ')' that closes the enclosing list ends it.
    EXPECT_STREQ(FlowPreprocessorExtractDelimitedPreserve(pp, &pos, count, tokens,
                                                          eFlowPreprocessorTokenType_rightParenthesis),
                 " d");
    // Skips the blank before the name. At the end of the tokens the same call returns null.
    EXPECT_STREQ(FlowPreprocessorExtractIfType(pp, &pos, count, tokens, eFlowPreprocessorTokenType_name), "rest");
    EXPECT_EQ(pos, count);
    EXPECT_EQ(FlowPreprocessorExtractIfType(pp, &pos, count, tokens, eFlowPreprocessorTokenType_name), nullptr);

    pos = saved;
    const FlowPreprocessorTokenType either[] = {eFlowPreprocessorTokenType_semicolon,
                                                eFlowPreprocessorTokenType_rightParenthesis};
    // No semicolon follows, so the parenthesis ends the range. Unlike the Preserve variant above,
    // this one drops the leading blank.
    EXPECT_STREQ(FlowPreprocessorExtractDelimitedN(pp, &pos, count, tokens, 2u, either), "d")
        << "the earliest of several delimiters ends the range";

    // Replaces both the token list and its count, so the position has to restart at 0.
    FlowPreprocessorTokenize(pp, "abc(d e) f", &count, &tokens);
    pos = 0u;
    EXPECT_STREQ(FlowPreprocessorExtractDelimitedPreserve(pp, &pos, count, tokens,
                                                          eFlowPreprocessorTokenType_anyWhitespace),
                 "abc(d e)")
        << "whitespace inside brackets does not delimit";
    pos = 0u;
    FlowUint64 rangeCount = 0u;
    FlowPreprocessorExtractTokensDelimited(pp, &pos, count, tokens, eFlowPreprocessorTokenType_semicolon, &rangeCount);
    EXPECT_EQ(rangeCount, count) << "no delimiter: the range runs to the end";
    EXPECT_EQ(pos, count);
}

TEST_F(PreprocessorTest, ResetForgetsItems)
{
    const FlowPreprocessorConstant constant = {"N", "4"};
    FlowPreprocessorAddConstants(pp, 1u, &constant);
    // Set to something other than the default, so that the mode check after the reset proves a
    // change.
    FlowPreprocessorSetMode(pp, eFlowPreprocessorMode_singlePass);
    FlowPreprocessorReset(pp);
    EXPECT_EQ(FlowPreprocessorGetMode(pp), eFlowPreprocessorMode_default);
    EXPECT_STREQ(FlowPreprocessorExecute(pp, "N"), "N");
}
