// Token-level preprocessor for shader-style source text: registered names, calls, attributes,
// directives and blocks are replaced by text that callbacks produce. Every string it returns
// lives in its FlowStringPool and dies with the pool's reset.
#pragma once

#include "solver/runtime/FlowStringPool.h"

enum FlowPreprocessorTokenType : FlowUint
{
    eFlowPreprocessorTokenType_unknown = 0,    // any other single character
    eFlowPreprocessorTokenType_whitespace = 1, // run of space, tab, VT, FF, CR; or backslash + line feed
    eFlowPreprocessorTokenType_newline = 2,
    eFlowPreprocessorTokenType_comment = 3,    // "//" to the end of the line, or "/*" through "*/"
    eFlowPreprocessorTokenType_name = 4,
    eFlowPreprocessorTokenType_number = 5,
    eFlowPreprocessorTokenType_string = 6,
    eFlowPreprocessorTokenType_char = 7,
    eFlowPreprocessorTokenType_pound = 8,
    eFlowPreprocessorTokenType_comma = 9,
    eFlowPreprocessorTokenType_period = 10,
    eFlowPreprocessorTokenType_semicolon = 11,
    eFlowPreprocessorTokenType_colon = 12,
    eFlowPreprocessorTokenType_equals = 13,
    eFlowPreprocessorTokenType_asterisk = 14,
    eFlowPreprocessorTokenType_leftParenthesis = 15,
    eFlowPreprocessorTokenType_rightParenthesis = 16,
    eFlowPreprocessorTokenType_leftBracket = 17,
    eFlowPreprocessorTokenType_rightBracket = 18,
    eFlowPreprocessorTokenType_leftCurlyBrace = 19,
    eFlowPreprocessorTokenType_rightCurlyBrace = 20,
    eFlowPreprocessorTokenType_lessThan = 21,
    eFlowPreprocessorTokenType_greaterThan = 22,
    // Delimiter requests only: up to the next whitespace, line-feed or comment token at depth 0.
    eFlowPreprocessorTokenType_anyWhitespace = 23
};

struct FlowPreprocessorToken
{
    FlowPreprocessorTokenType type;
    const char* str; // zero-terminated, in the pool
};

struct FlowPreprocessorConstant
{
    const char* name;
    const char* value;
};

struct FlowPreprocessor;

// Replacement text for a matched construct (its tokens), or null to make it disappear.
typedef const char* (*FlowPreprocessorSubstitute_t)(FlowPreprocessor* pp, void* userdata, FlowUint64 tokenCount,
                                                     const FlowPreprocessorToken* tokens);

// Item types: the key built from the name, and how far a match extends from the key's first token
// (nesting counts '(' '[' '{' against ')' ']' '}').
enum FlowPreprocessorType : FlowUint
{
    eFlowPreprocessorType_constant = 0,       // name: the key's tokens only
    eFlowPreprocessorType_statement = 1,      // name: through the next ';' at depth 0
    eFlowPreprocessorType_function = 2,       // name "(": through the matching ')'
    eFlowPreprocessorType_index = 3,          // name "[": through the matching ']', then "= ... ;" when present
    eFlowPreprocessorType_attribute = 4,      // "[" name: through the matching ']'
    eFlowPreprocessorType_line = 5,           // "#" name: through the next line feed at depth 0
    eFlowPreprocessorType_body = 6,           // name: through the '}' matching the first '{'
    eFlowPreprocessorType_templateInstance = 7, // name "<": through the matching '>' (angles nest)
    eFlowPreprocessorType_statementComma = 8  // name: through the first ',' at depth 0 or the enclosing ')'
};

struct FlowPreprocessorFunction
{
    const char* name;
    FlowPreprocessorType type;
    void* userdata;
    FlowPreprocessorSubstitute_t substitute; // null: the construct disappears
    FlowBool32 allowRecursion;               // false: the item is off during its own substitution
};

enum FlowPreprocessorMode : FlowUint
{
    eFlowPreprocessorMode_default = 0,          // replacements are preprocessed again
    eFlowPreprocessorMode_singlePass = 1,       // replacements are emitted as returned
    eFlowPreprocessorMode_replacementsOnly = 2  // every other token, whitespace and comment is dropped
};

enum FlowPreprocessorGlobalType : FlowUint
{
    eFlowPreprocessorGlobalType_statement = 1, // through ';'
    eFlowPreprocessorGlobalType_function = 2,  // names, a parenthesised list and a braced body
    eFlowPreprocessorGlobalType_attribute = 3, // '[' through the matching ']'
    eFlowPreprocessorGlobalType_line = 4       // '#' through the end of the line
};

// Text for one global construct, or null to drop it.
typedef const char* (*FlowPreprocessorGlobal_t)(FlowPreprocessor* pp, void* userdata,
                                                 FlowPreprocessorGlobalType globalType, FlowUint64 tokenCount,
                                                 const FlowPreprocessorToken* tokens);

FlowPreprocessor* FlowPreprocessorCreate(FlowStringPool* pool);
void FlowPreprocessorDestroy(FlowPreprocessor* pp); // frees its own lists, not the pool
void FlowPreprocessorReset(FlowPreprocessor* pp);   // depth and mode 0, every list emptied
void FlowPreprocessorSetMode(FlowPreprocessor* pp, FlowPreprocessorMode mode);
FlowPreprocessorMode FlowPreprocessorGetMode(FlowPreprocessor* pp);
FlowStringPool* FlowPreprocessorStringPool(FlowPreprocessor* pp);

// Each constant becomes an item of type 0 that is replaced by its value (no recursion).
void FlowPreprocessorAddConstants(FlowPreprocessor* pp, FlowUint64 count, const FlowPreprocessorConstant* constants);
void FlowPreprocessorAddFunctions(FlowPreprocessor* pp, FlowUint64 count, const FlowPreprocessorFunction* functions);

// The substitute callback of constants: a pool copy of the value passed as user data.
const char* FlowPreprocessor_substituteConstant(FlowPreprocessor* pp, void* userdata, FlowUint64 tokenCount,
                                                const FlowPreprocessorToken* tokens);

// Tokens of the text; the array and the texts are in the pool.
void FlowPreprocessorTokenize(FlowPreprocessor* pp, const char* text, FlowUint64* pCount,
                              FlowPreprocessorToken** pTokens);

const char* FlowPreprocessorExecute(FlowPreprocessor* pp, const char* text);

// The text rebuilt from its whitespace, comments and the callback's results for each global
// construct.
const char* FlowPreprocessorExecuteGlobal(FlowPreprocessor* pp, const char* text, void* userdata,
                                          FlowPreprocessorGlobal_t callback);

// True when the key matches at the start of the source; blanks (types 1 to 3) are skipped on both
// sides and names must also have equal text. *pSourceIndex receives the number of source tokens
// examined.
FlowBool32 FlowPreprocessorFindKeyInSource(FlowPreprocessor* pp, const FlowPreprocessorToken* keyTokens,
                                           FlowUint64 keyCount, const FlowPreprocessorToken* sourceTokens,
                                           FlowUint64 sourceCount, FlowUint64* pSourceIndex);

// The tokens from *pTokenIndex up to (not including) the earliest of the delimiters found at
// depth 0 (a closing delimiter starts at depth 1). *pTokenIndex moves past that delimiter, or to
// the end when there is none.
const FlowPreprocessorToken* FlowPreprocessorExtractTokensDelimitedN(FlowPreprocessor* pp, FlowUint64* pTokenIndex,
                                                                     FlowUint64 tokenCount,
                                                                     const FlowPreprocessorToken* tokens,
                                                                     FlowUint64 delimiterCount,
                                                                     const FlowPreprocessorTokenType* delimiters,
                                                                     FlowUint64* pOutCount);
const FlowPreprocessorToken* FlowPreprocessorExtractTokensDelimited(FlowPreprocessor* pp, FlowUint64* pTokenIndex,
                                                                    FlowUint64 tokenCount,
                                                                    const FlowPreprocessorToken* tokens,
                                                                    FlowPreprocessorTokenType delimiter,
                                                                    FlowUint64* pOutCount);

// As above, after skipping leading blanks, joined without blanks and with one space between two
// consecutive name-or-number tokens.
const char* FlowPreprocessorExtractDelimitedN(FlowPreprocessor* pp, FlowUint64* pTokenIndex, FlowUint64 tokenCount,
                                              const FlowPreprocessorToken* tokens, FlowUint64 delimiterCount,
                                              const FlowPreprocessorTokenType* delimiters);
const char* FlowPreprocessorExtractDelimited(FlowPreprocessor* pp, FlowUint64* pTokenIndex, FlowUint64 tokenCount,
                                             const FlowPreprocessorToken* tokens, FlowPreprocessorTokenType delimiter);

// The exact text before the delimiter.
const char* FlowPreprocessorExtractDelimitedPreserve(FlowPreprocessor* pp, FlowUint64* pTokenIndex,
                                                     FlowUint64 tokenCount, const FlowPreprocessorToken* tokens,
                                                     FlowPreprocessorTokenType delimiter);

const char* FlowPreprocessorConcatTokens(FlowPreprocessor* pp, const FlowPreprocessorToken* tokens, FlowUint64 count);

// Skips blanks; when the next token has the type, returns its text and moves past it, else null.
const char* FlowPreprocessorExtractIfType(FlowPreprocessor* pp, FlowUint64* pTokenIndex, FlowUint64 tokenCount,
                                          const FlowPreprocessorToken* tokens, FlowPreprocessorTokenType type);

// Character classes: whether a token class starts at pos, with its start and length.
char FlowPreprocessor_peekChar(const char* text, FlowUint64 length, FlowUint64 pos);
bool FlowPreprocessor_whitespaceButNotNewline(const char* text, FlowUint64 length, FlowUint64 pos,
                                              FlowUint64* pStart, FlowUint64* pLength);
bool FlowPreprocessor_continuation(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                                   FlowUint64* pLength);
bool FlowPreprocessor_whitespace(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                                 FlowUint64* pLength);
bool FlowPreprocessor_newline(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                              FlowUint64* pLength);
bool FlowPreprocessor_commentLine(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                                  FlowUint64* pLength);
bool FlowPreprocessor_commentMultiLine(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                                       FlowUint64* pLength);
bool FlowPreprocessor_comment(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                              FlowUint64* pLength);
bool FlowPreprocessor_name(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                           FlowUint64* pLength);
bool FlowPreprocessor_number(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                             FlowUint64* pLength);
bool FlowPreprocessor_string(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                             FlowUint64* pLength);
bool FlowPreprocessor_char(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                           FlowUint64* pLength);
// '#', ',', '.', ';', ':', '=', '*', brackets and angles; *pType receives the token type.
bool FlowPreprocessor_specialChar(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                                  FlowUint64* pLength, FlowPreprocessorTokenType* pType);
