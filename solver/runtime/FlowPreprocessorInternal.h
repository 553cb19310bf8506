// State of the preprocessor, shared by its tokenizer and its executor.
#pragma once

#include "solver/runtime/FlowPreprocessor.h"

struct FlowPreprocessorItem
{
    FlowPreprocessorFunction function;
    FlowUint64 keyTokenCount;
    FlowPreprocessorToken* keyTokens;
    FlowBool32 enabled;
};

struct FlowPreprocessor
{
    FlowStringPool* pool = nullptr;
    int depth = 0;
    FlowPreprocessorMode mode = eFlowPreprocessorMode_default;
    FlowArray<FlowPreprocessorItem, 16u> items;
    FlowArray<const char*> outputStack;
    FlowArray<const char*, 8u> scratchTexts;
    FlowArray<FlowPreprocessorToken> scratchTokens;
};

namespace FlowPreprocessorDetail
{
inline bool isBlank(FlowPreprocessorTokenType type)
{
    return type == eFlowPreprocessorTokenType_whitespace || type == eFlowPreprocessorTokenType_newline ||
           type == eFlowPreprocessorTokenType_comment;
}

inline bool isOpener(FlowPreprocessorTokenType type, bool angles)
{
    return type == eFlowPreprocessorTokenType_leftParenthesis || type == eFlowPreprocessorTokenType_leftBracket ||
           type == eFlowPreprocessorTokenType_leftCurlyBrace || (angles && type == eFlowPreprocessorTokenType_lessThan);
}

inline bool isCloser(FlowPreprocessorTokenType type, bool angles)
{
    return type == eFlowPreprocessorTokenType_rightParenthesis || type == eFlowPreprocessorTokenType_rightBracket ||
           type == eFlowPreprocessorTokenType_rightCurlyBrace ||
           (angles && type == eFlowPreprocessorTokenType_greaterThan);
}

// A pool copy of length bytes of text, zero-terminated.
char* copyText(FlowStringPool* pool, const char* text, FlowUint64 length);

// Joins the texts; null entries count as empty.
char* joinTexts(FlowStringPool* pool, const char* const* texts, FlowUint64 count);

// Index one past the token that closes the bracket opened at tokens[open]; count when unmatched.
FlowUint64 matchThrough(const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 open, bool angles);

// Index one past the first token of the type found at depth 0 from start; count when none.
FlowUint64 throughAtDepthZero(const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 start,
                              FlowPreprocessorTokenType type);

// First token of the type at or after start; count when none.
FlowUint64 findType(const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 start,
                    FlowPreprocessorTokenType type);
} // namespace FlowPreprocessorDetail
