// Tokenizer, key matching and delimited extraction of the preprocessor.
#include "solver/runtime/FlowPreprocessorInternal.h"

#include <cstring>

using namespace FlowPreprocessorDetail;

// ---- character classes ----

namespace
{
// Carriage return counts as plain space, so a "\r\n" line ending becomes a whitespace token
// followed by a newline token.
bool isSpaceNotNewline(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Success tail shared by the matchers: fills whichever outputs the caller asked for and returns
// true so it can end an && chain. Matchers call it last, so a failed match leaves the outputs
// untouched.
bool found(FlowUint64 pos, FlowUint64 tokenLength, FlowUint64* pStart, FlowUint64* pLength)
{
    if (pStart)
    {
        *pStart = pos;
    }
    if (pLength)
    {
        *pLength = tokenLength;
    }
    return true;
}

// A quoted literal through its closing quote; a backslash directly before a quote escapes it;
// unterminated literals run to the end of the text.
bool quoted(const char* text, FlowUint64 length, FlowUint64 pos, char quote, FlowUint64* pStart, FlowUint64* pLength)
{
    if (FlowPreprocessor_peekChar(text, length, pos) != quote)
    {
        return false;
    }
    FlowUint64 end = pos + 1u;
    // On the first pass text[end - 1] is the opening quote, not a backslash, so an empty literal
    // closes at once with length 2.
    while (end < length && !(text[end] == quote && text[end - 1u] != '\\'))
    {
        end++;
    }
    // An unterminated literal leaves end equal to length; stepping further would make the token
    // reach past the text.
    if (end < length)
    {
        end++; // the closing quote
    }
    return found(pos, end - pos, pStart, pLength);
}
} // namespace

// Reading past the end yields a zero character, which matches none of the characters tested for,
// so matchers can look one ahead without a bounds check of their own.
char FlowPreprocessor_peekChar(const char* text, FlowUint64 length, FlowUint64 pos)
{
    return pos < length ? text[pos] : '\0';
}

// Takes the longest run of blanks. An empty run is a failed match, which keeps zero-length tokens
// out of the tokenizer.
bool FlowPreprocessor_whitespaceButNotNewline(const char* text, FlowUint64 length, FlowUint64 pos,
                                              FlowUint64* pStart, FlowUint64* pLength)
{
    FlowUint64 end = pos;
    while (end < length && isSpaceNotNewline(text[end]))
    {
        end++;
    }
    return end > pos && found(pos, end - pos, pStart, pLength);
}

// A backslash directly followed by a newline is one two-character token. Since it is reported as
// whitespace and not as a newline, a scan for newline tokens runs on into the next physical line.
bool FlowPreprocessor_continuation(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                                   FlowUint64* pLength)
{
    return FlowPreprocessor_peekChar(text, length, pos) == '\\' &&
           FlowPreprocessor_peekChar(text, length, pos + 1u) == '\n' && found(pos, 2u, pStart, pLength);
}

bool FlowPreprocessor_whitespace(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                                 FlowUint64* pLength)
{
    return FlowPreprocessor_whitespaceButNotNewline(text, length, pos, pStart, pLength) ||
           FlowPreprocessor_continuation(text, length, pos, pStart, pLength);
}

bool FlowPreprocessor_newline(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                              FlowUint64* pLength)
{
    return FlowPreprocessor_peekChar(text, length, pos) == '\n' && found(pos, 1u, pStart, pLength);
}

// Stops in front of the newline, which then becomes a token of its own, so a trailing comment does
// not hide the end of its line.
bool FlowPreprocessor_commentLine(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                                  FlowUint64* pLength)
{
    if (FlowPreprocessor_peekChar(text, length, pos) != '/' || FlowPreprocessor_peekChar(text, length, pos + 1u) != '/')
    {
        return false;
    }
    FlowUint64 end = pos + 2u;
    while (end < length && text[end] != '\n')
    {
        end++;
    }
    return found(pos, end - pos, pStart, pLength);
}

bool FlowPreprocessor_commentMultiLine(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                                       FlowUint64* pLength)
{
    if (FlowPreprocessor_peekChar(text, length, pos) != '/' || FlowPreprocessor_peekChar(text, length, pos + 1u) != '*')
    {
        return false;
    }
    FlowUint64 end = pos + 2u;
    while (end < length && !(text[end] == '*' && FlowPreprocessor_peekChar(text, length, end + 1u) == '/'))
    {
        end++;
    }
    end = end < length ? end + 2u : length;
    return found(pos, end - pos, pStart, pLength);
}

bool FlowPreprocessor_comment(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                              FlowUint64* pLength)
{
    return FlowPreprocessor_commentLine(text, length, pos, pStart, pLength) ||
           FlowPreprocessor_commentMultiLine(text, length, pos, pStart, pLength);
}

bool FlowPreprocessor_name(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                           FlowUint64* pLength)
{
    char first = FlowPreprocessor_peekChar(text, length, pos);
    if (!isLetter(first) && first != '_')
    {
        return false;
    }
    FlowUint64 end = pos + 1u;
    while (end < length && (isLetter(text[end]) || isDigit(text[end]) || text[end] == '_'))
    {
        end++;
    }
    return found(pos, end - pos, pStart, pLength);
}

// Accepts letters, underscores and dots after the first digit, so "0x1F" and "1.5f" are single
// tokens. Signs are not part of it: "1e-3" splits into "1e", "-" and "3", and ".5" begins with a
// separate period token.
bool FlowPreprocessor_number(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                             FlowUint64* pLength)
{
    if (!isDigit(FlowPreprocessor_peekChar(text, length, pos)))
    {
        return false;
    }
    FlowUint64 end = pos + 1u;
    while (end < length && (isLetter(text[end]) || isDigit(text[end]) || text[end] == '_' || text[end] == '.'))
    {
        end++;
    }
    return found(pos, end - pos, pStart, pLength);
}

bool FlowPreprocessor_string(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                             FlowUint64* pLength)
{
    return quoted(text, length, pos, '"', pStart, pLength);
}

bool FlowPreprocessor_char(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                           FlowUint64* pLength)
{
    return quoted(text, length, pos, '\'', pStart, pLength);
}

bool FlowPreprocessor_specialChar(const char* text, FlowUint64 length, FlowUint64 pos, FlowUint64* pStart,
                                  FlowUint64* pLength, FlowPreprocessorTokenType* pType)
{
    // The order here must match the order of the token type enum starting at pound, because the
    // type is computed from the index: '(' is at index 7 and yields pound + 7. Adding or moving a
    // character means changing the enum in step.
    static const char kSpecials[] = "#,.;:=*()[]{}<>";
    char c = FlowPreprocessor_peekChar(text, length, pos);
    // strchr also finds the terminating zero, so a zero character from the end of the text has to
    // be ruled out first or it would count as a special.
    const char* at = c != '\0' ? std::strchr(kSpecials, c) : nullptr;
    if (at == nullptr)
    {
        return false;
    }
    if (pType)
    {
        *pType = FlowPreprocessorTokenType(eFlowPreprocessorTokenType_pound + FlowUint(at - kSpecials));
    }
    return found(pos, 1u, pStart, pLength);
}

// ---- tokenizer ----

namespace
{
// Tries the matchers in turn and returns the length of the token at pos. The special character
// matcher writes the type itself, hence its empty branch. A character that nothing accepts, such
// as '+' or a lone '/', becomes a one-character unknown token, so the result is at least 1 and the
// tokenizer loop moves forward.
FlowUint64 classify(const char* text, FlowUint64 length, FlowUint64 pos, FlowPreprocessorTokenType* pType)
{
    FlowUint64 start = 0u;
    FlowUint64 tokenLength = 0u;
    if (FlowPreprocessor_whitespace(text, length, pos, &start, &tokenLength))
    {
        *pType = eFlowPreprocessorTokenType_whitespace;
    }
    else if (FlowPreprocessor_newline(text, length, pos, &start, &tokenLength))
    {
        *pType = eFlowPreprocessorTokenType_newline;
    }
    else if (FlowPreprocessor_comment(text, length, pos, &start, &tokenLength))
    {
        *pType = eFlowPreprocessorTokenType_comment;
    }
    else if (FlowPreprocessor_name(text, length, pos, &start, &tokenLength))
    {
        *pType = eFlowPreprocessorTokenType_name;
    }
    else if (FlowPreprocessor_string(text, length, pos, &start, &tokenLength))
    {
        *pType = eFlowPreprocessorTokenType_string;
    }
    else if (FlowPreprocessor_char(text, length, pos, &start, &tokenLength))
    {
        *pType = eFlowPreprocessorTokenType_char;
    }
    else if (FlowPreprocessor_specialChar(text, length, pos, &start, &tokenLength, pType))
    {
    }
    else if (FlowPreprocessor_number(text, length, pos, &start, &tokenLength))
    {
        *pType = eFlowPreprocessorTokenType_number;
    }
    else
    {
        *pType = eFlowPreprocessorTokenType_unknown;
        tokenLength = 1u;
    }
    return tokenLength;
}
} // namespace

// Splits the text into adjacent tokens without gaps or overlaps, so concatenating their strings
// gives back the input, comments and blanks included. Tokens are gathered in the shared scratch
// array because their number is not known up front, then copied to the pool. Both the token array
// and the token strings belong to the pool and last no longer than it does. Null text gives a
// count of 0.
void FlowPreprocessorTokenize(FlowPreprocessor* pp, const char* text, FlowUint64* pCount,
                              FlowPreprocessorToken** pTokens)
{
    FlowArray<FlowPreprocessorToken>& scratch = pp->scratchTokens;
    scratch.clear();
    FlowUint64 length = text ? std::strlen(text) : 0u;
    for (FlowUint64 pos = 0u; pos < length;)
    {
        FlowPreprocessorTokenType type = eFlowPreprocessorTokenType_unknown;
        FlowUint64 tokenLength = classify(text, length, pos, &type);
        scratch.pushBack(FlowPreprocessorToken{type, copyText(pp->pool, text + pos, tokenLength)});
        pos += tokenLength;
    }
    FlowPreprocessorToken* tokens = reinterpret_cast<FlowPreprocessorToken*>(
        FlowStringPoolAllocate(pp->pool, scratch.size * sizeof(FlowPreprocessorToken)));
    // memcpy must not be given a null pointer even for zero bytes, and an empty scratch array may
    // have no storage.
    if (scratch.size != 0u)
    {
        std::memcpy(tokens, scratch.data, scratch.size * sizeof(FlowPreprocessorToken));
    }
    *pCount = scratch.size;
    *pTokens = tokens;
    scratch.clear();
}

// ---- shared helpers ----

namespace FlowPreprocessorDetail
{
char* copyText(FlowStringPool* pool, const char* text, FlowUint64 length)
{
    char* copy = FlowStringPoolAllocate(pool, length);
    if (length != 0u)
    {
        std::memcpy(copy, text, length);
    }
    // This writes one byte past the requested size, so the pool must reserve room for the
    // terminator beyond the length it is asked for. joinTexts depends on the same rule.
    copy[length] = '\0';
    return copy;
}

// Measures first, then copies, so the result takes a single allocation. Both passes must treat
// null entries alike, or the offsets would overrun the measured total. A count of 0 gives an empty
// string, not null.
char* joinTexts(FlowStringPool* pool, const char* const* texts, FlowUint64 count)
{
    FlowUint64 total = 0u;
    for (FlowUint64 i = 0u; i < count; i++)
    {
        total += texts[i] ? std::strlen(texts[i]) : 0u;
    }
    char* joined = FlowStringPoolAllocate(pool, total);
    FlowUint64 at = 0u;
    for (FlowUint64 i = 0u; i < count; i++)
    {
        FlowUint64 length = texts[i] ? std::strlen(texts[i]) : 0u;
        if (length != 0u)
        {
            std::memcpy(joined + at, texts[i], length);
        }
        at += length;
    }
    joined[at] = '\0';
    return joined;
}

// The token at open must itself be an opener: it raises the depth to 1, and the closer that brings
// it back to 0 ends the search. One counter serves all bracket kinds, so their pairing is not
// verified. For the tokens ( a [ b ] ) c with open 0, the match is at index 5 and the result is 6.
FlowUint64 matchThrough(const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 open, bool angles)
{
    int depth = 0;
    for (FlowUint64 j = open; j < count; j++)
    {
        if (isOpener(tokens[j].type, angles))
        {
            depth++;
        }
        else if (isCloser(tokens[j].type, angles) && --depth == 0)
        {
            return j + 1u;
        }
    }
    return count;
}

FlowUint64 throughAtDepthZero(const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 start,
                              FlowPreprocessorTokenType type)
{
    int depth = 0;
    for (FlowUint64 j = start; j < count; j++)
    {
        // Tested before the depth changes, so an opening bracket can itself be the type searched
        // for. Searching for a semicolon in { a ; } ; skips index 2, which is at depth 1, and
        // returns 5.
        if (tokens[j].type == type && depth == 0)
        {
            return j + 1u;
        }
        if (isOpener(tokens[j].type, false))
        {
            // Angle brackets are left out of the depth here, so a less-than sign does not hide
            // what follows it.
            depth++;
        }
        else if (isCloser(tokens[j].type, false) && depth > 0)
        {
            // A closer without an opener is ignored; a negative depth would keep later tokens from
            // being seen as depth 0.
            depth--;
        }
    }
    return count;
}

// Ignores nesting, unlike throughAtDepthZero, and returns the index of the token itself rather
// than one past it.
FlowUint64 findType(const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 start,
                    FlowPreprocessorTokenType type)
{
    for (FlowUint64 j = start; j < count; j++)
    {
        if (tokens[j].type == type)
        {
            return j;
        }
    }
    return count;
}
} // namespace FlowPreprocessorDetail

// ---- key matching ----

FlowBool32 FlowPreprocessorFindKeyInSource(FlowPreprocessor*, const FlowPreprocessorToken* keyTokens,
                                           FlowUint64 keyCount, const FlowPreprocessorToken* sourceTokens,
                                           FlowUint64 sourceCount, FlowUint64* pSourceIndex)
{
    // Walks key and source in parallel, skipping blanks on both sides, so "#define" matches "#
    // define X" and leaves the source index at 3, right behind the name. The match is anchored at
    // the first non-blank source token; it does not search further on.
    FlowUint64 k = 0u;
    FlowUint64 s = 0u;
    FlowUint64 compared = 0u;
    for (;;)
    {
        while (k < keyCount && isBlank(keyTokens[k].type))
        {
            k++;
        }
        if (k == keyCount)
        {
            break;
        }
        while (s < sourceCount && isBlank(sourceTokens[s].type))
        {
            s++;
        }
        // Names must agree in text, while other tokens are compared by type alone, so a number in
        // the key accepts any number in the source.
        if (s == sourceCount || keyTokens[k].type != sourceTokens[s].type ||
            (keyTokens[k].type == eFlowPreprocessorTokenType_name &&
             std::strcmp(keyTokens[k].str, sourceTokens[s].str) != 0))
        {
            return 0u;
        }
        compared++;
        k++;
        s++;
    }
    if (pSourceIndex)
    {
        *pSourceIndex = s;
    }
    // A key with nothing but blanks does not count as a match, otherwise it would match every
    // source.
    return compared != 0u ? 1u : 0u;
}

// ---- delimited extraction ----

namespace
{
// When the delimiter is missing, both fields equal the token count; otherwise next is end + 1,
// which drops the delimiter from the range but still consumes it.
struct DelimitedRange
{
    FlowUint64 end;  // first token after the range
    FlowUint64 next; // position after the delimiter
};

bool isClosingDelimiter(FlowPreprocessorTokenType type)
{
    return type == eFlowPreprocessorTokenType_rightParenthesis || type == eFlowPreprocessorTokenType_rightBracket ||
           type == eFlowPreprocessorTokenType_rightCurlyBrace || type == eFlowPreprocessorTokenType_greaterThan;
}

DelimitedRange scanDelimited(const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 start,
                             FlowPreprocessorTokenType delimiter)
{
    bool angles = delimiter == eFlowPreprocessorTokenType_greaterThan;
    // A closing delimiter ends a bracket whose opener lies before start, so the scan begins one
    // level deep. From a ( b ) ) with a right parenthesis as delimiter, the first closer only
    // returns the depth to 1, and the second reaches 0 and gives end 4, next 5.
    int depth = isClosingDelimiter(delimiter) ? 1 : 0;
    for (FlowUint64 j = start; j < count; j++)
    {
        FlowPreprocessorTokenType type = tokens[j].type;
        // Closers lower the depth before the delimiter test and openers raise it after, so a
        // bracket of either kind can be the delimiter at its own level. With a comma as delimiter,
        // a closer of the surrounding bracket takes the depth to -1, so commas directly behind
        // that bracket are not mistaken for separators of the list inside it.
        if (isCloser(type, angles))
        {
            depth--;
        }
        bool isDelimiter = delimiter == eFlowPreprocessorTokenType_anyWhitespace ? isBlank(type) : type == delimiter;
        if (isDelimiter && depth == 0)
        {
            return DelimitedRange{j, j + 1u};
        }
        if (isOpener(type, angles))
        {
            depth++;
        }
    }
    return DelimitedRange{count, count};
}

// These are the token kinds that would fuse into one if written side by side, such as "int" and
// "x".
bool isNameOrNumber(FlowPreprocessorTokenType type)
{
    return type == eFlowPreprocessorTokenType_name || type == eFlowPreprocessorTokenType_number;
}

// Drops blanks and comments and puts one space back only between two adjacent words: "const  int *
// x" becomes "const int*x". previousWord is kept across skipped blanks, which is how the need for
// a space is noticed.
const char* compactJoin(FlowPreprocessor* pp, const FlowPreprocessorToken* tokens, FlowUint64 count)
{
    FlowArray<const char*, 8u>& parts = pp->scratchTexts;
    // The scratch array is used as a stack: this call works above base and cuts back to it at the
    // end, leaving entries already there intact.
    FlowUint64 base = parts.size;
    bool previousWord = false;
    for (FlowUint64 i = 0u; i < count; i++)
    {
        if (isBlank(tokens[i].type))
        {
            continue;
        }
        bool word = isNameOrNumber(tokens[i].type);
        if (word && previousWord)
        {
            parts.pushBack(" ");
        }
        parts.pushBack(tokens[i].str);
        previousWord = word;
    }
    // The data pointer is read after the last push, so it stays correct if a push moves the
    // storage.
    const char* joined = joinTexts(pp->pool, parts.data + base, parts.size - base);
    parts.size = base;
    return joined;
}
} // namespace

// Scans once per delimiter and keeps the range that ends first. The result points into the
// caller's tokens and is not a copy. Without any delimiter the range runs to the end and the index
// becomes tokenCount, the same index as when the delimiter is the last token, so the index alone
// does not tell the two apart.
const FlowPreprocessorToken* FlowPreprocessorExtractTokensDelimitedN(FlowPreprocessor*, FlowUint64* pTokenIndex,
                                                                     FlowUint64 tokenCount,
                                                                     const FlowPreprocessorToken* tokens,
                                                                     FlowUint64 delimiterCount,
                                                                     const FlowPreprocessorTokenType* delimiters,
                                                                     FlowUint64* pOutCount)
{
    // An index beyond the end is clamped, giving an empty range instead of an underflow in the
    // unsigned subtraction below.
    FlowUint64 start = *pTokenIndex < tokenCount ? *pTokenIndex : tokenCount;
    DelimitedRange best{tokenCount, tokenCount};
    for (FlowUint64 d = 0u; d < delimiterCount; d++)
    {
        DelimitedRange range = scanDelimited(tokens, tokenCount, start, delimiters[d]);
        if (range.end < best.end)
        {
            best = range;
        }
    }
    *pTokenIndex = best.next;
    if (pOutCount)
    {
        *pOutCount = best.end - start;
    }
    return tokens + start;
}

const FlowPreprocessorToken* FlowPreprocessorExtractTokensDelimited(FlowPreprocessor* pp, FlowUint64* pTokenIndex,
                                                                    FlowUint64 tokenCount,
                                                                    const FlowPreprocessorToken* tokens,
                                                                    FlowPreprocessorTokenType delimiter,
                                                                    FlowUint64* pOutCount)
{
    return FlowPreprocessorExtractTokensDelimitedN(pp, pTokenIndex, tokenCount, tokens, 1u, &delimiter, pOutCount);
}

const char* FlowPreprocessorExtractDelimitedN(FlowPreprocessor* pp, FlowUint64* pTokenIndex, FlowUint64 tokenCount,
                                              const FlowPreprocessorToken* tokens, FlowUint64 delimiterCount,
                                              const FlowPreprocessorTokenType* delimiters)
{
    // Leading blanks have to go first: with anyWhitespace as delimiter, the range would otherwise
    // end at once and be empty.
    while (*pTokenIndex < tokenCount && isBlank(tokens[*pTokenIndex].type))
    {
        (*pTokenIndex)++;
    }
    FlowUint64 count = 0u;
    const FlowPreprocessorToken* range =
        FlowPreprocessorExtractTokensDelimitedN(pp, pTokenIndex, tokenCount, tokens, delimiterCount, delimiters, &count);
    return compactJoin(pp, range, count);
}

const char* FlowPreprocessorExtractDelimited(FlowPreprocessor* pp, FlowUint64* pTokenIndex, FlowUint64 tokenCount,
                                             const FlowPreprocessorToken* tokens, FlowPreprocessorTokenType delimiter)
{
    return FlowPreprocessorExtractDelimitedN(pp, pTokenIndex, tokenCount, tokens, 1u, &delimiter);
}

// Unlike FlowPreprocessorExtractDelimited, keeps blanks, newlines and comments as written, leading
// ones included. The delimiter is consumed but not part of the text.
const char* FlowPreprocessorExtractDelimitedPreserve(FlowPreprocessor* pp, FlowUint64* pTokenIndex,
                                                     FlowUint64 tokenCount, const FlowPreprocessorToken* tokens,
                                                     FlowPreprocessorTokenType delimiter)
{
    FlowUint64 count = 0u;
    const FlowPreprocessorToken* range =
        FlowPreprocessorExtractTokensDelimited(pp, pTokenIndex, tokenCount, tokens, delimiter, &count);
    return FlowPreprocessorConcatTokens(pp, range, count);
}

const char* FlowPreprocessorConcatTokens(FlowPreprocessor* pp, const FlowPreprocessorToken* tokens, FlowUint64 count)
{
    FlowArray<const char*, 8u>& parts = pp->scratchTexts;
    FlowUint64 base = parts.size;
    for (FlowUint64 i = 0u; i < count; i++)
    {
        parts.pushBack(tokens[i].str);
    }
    const char* joined = joinTexts(pp->pool, parts.data + base, count);
    parts.size = base;
    return joined;
}

// Optional-token step: a hit consumes the token and returns its own string, not a copy. On a miss
// the result is null, but the index has still moved past the blanks. Since blanks are skipped
// first, asking for a blank type returns null.
const char* FlowPreprocessorExtractIfType(FlowPreprocessor*, FlowUint64* pTokenIndex, FlowUint64 tokenCount,
                                          const FlowPreprocessorToken* tokens, FlowPreprocessorTokenType type)
{
    while (*pTokenIndex < tokenCount && isBlank(tokens[*pTokenIndex].type))
    {
        (*pTokenIndex)++;
    }
    if (*pTokenIndex < tokenCount && tokens[*pTokenIndex].type == type)
    {
        return tokens[(*pTokenIndex)++].str;
    }
    return nullptr;
}
