// Registration of items and the two execution walks of the preprocessor.
#include "solver/runtime/FlowPreprocessorInternal.h"

#include <cstring>

using namespace FlowPreprocessorDetail;

// Registers replacement items and rewrites text with them in two separate walks. Each item is
// stored with a tokenized key. The recursive walk tokenizes the text, tries the items at each
// non-blank token, measures how far the match reaches and pushes the callback's result. The global
// walk instead cuts the text into top-level constructs and hands each one to a single callback.
// Both collect their pieces on one shared output stack, which nested calls also use, and join
// their own part at the end. Items must be registered before the walk that needs them.
FlowPreprocessor* FlowPreprocessorCreate(FlowStringPool* pool)
{
    FlowPreprocessor* pp = new FlowPreprocessor();
    pp->pool = pool;
    return pp;
}

void FlowPreprocessorDestroy(FlowPreprocessor* pp)
{
    delete pp;
}

// Items point into the string pool (names, key tokens, constant values), so once the pool is reset
// this must run before the next walk. The pool itself is left untouched.
void FlowPreprocessorReset(FlowPreprocessor* pp)
{
    pp->depth = 0;
    pp->mode = eFlowPreprocessorMode_default;
    pp->items.clear();
    pp->outputStack.clear();
    pp->scratchTexts.clear();
    pp->scratchTokens.clear();
}

void FlowPreprocessorSetMode(FlowPreprocessor* pp, FlowPreprocessorMode mode)
{
    pp->mode = mode;
}

FlowPreprocessorMode FlowPreprocessorGetMode(FlowPreprocessor* pp)
{
    return pp->mode;
}

FlowStringPool* FlowPreprocessorStringPool(FlowPreprocessor* pp)
{
    return pp->pool;
}

namespace
{
// Text whose tokens form the item's key. An attribute named foo gives "[foo" and a function gives
// "foo(", so the bracket has to match along with the name. The types handled by the default case
// match on the bare name.
const char* keyText(FlowPreprocessor* pp, const FlowPreprocessorFunction& function)
{
    const char* name = function.name ? function.name : "";
    switch (function.type)
    {
    case eFlowPreprocessorType_function:
        return FlowStringPrint(pp->pool, "%s(", name);
    case eFlowPreprocessorType_index:
        return FlowStringPrint(pp->pool, "%s[", name);
    case eFlowPreprocessorType_attribute:
        return FlowStringPrint(pp->pool, "[%s", name);
    case eFlowPreprocessorType_line:
        return FlowStringPrint(pp->pool, "#%s", name);
    case eFlowPreprocessorType_templateInstance:
        return FlowStringPrint(pp->pool, "%s<", name);
    default:
        return name;
    }
}

// The name is copied into the pool, so the caller may release its own string. The userdata pointer
// is stored as given and must stay valid for as long as the item can match.
void FlowPreprocessor_addItem(FlowPreprocessor* pp, const FlowPreprocessorFunction& function)
{
    FlowPreprocessorItem item = {};
    item.function = function;
    item.function.name = function.name ? copyText(pp->pool, function.name, std::strlen(function.name)) : nullptr;
    FlowPreprocessorTokenize(pp, keyText(pp, function), &item.keyTokenCount, &item.keyTokens);
    item.enabled = 1u;
    pp->items.pushBack(item);
}

// One past the last token of a match of an item of that type starting at i; keyEnd is one past
// the key's last token.
FlowUint64 matchExtent(FlowPreprocessorType type, const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 i,
                       FlowUint64 keyEnd)
{
    switch (type)
    {
    case eFlowPreprocessorType_constant:
        return keyEnd;
    case eFlowPreprocessorType_statement:
        return throughAtDepthZero(tokens, count, keyEnd, eFlowPreprocessorTokenType_semicolon);
    case eFlowPreprocessorType_function:
        // The search starts at i, not keyEnd, because the opening parenthesis is itself the last
        // token of the key and already lies behind keyEnd.
        return matchThrough(tokens, count, findType(tokens, count, i, eFlowPreprocessorTokenType_leftParenthesis), false);
    case eFlowPreprocessorType_index:
    {
        FlowUint64 end =
            matchThrough(tokens, count, findType(tokens, count, i, eFlowPreprocessorTokenType_leftBracket), false);
        // Looks past blanks for an assignment without committing to them. In "a[1] = 2;" end is 4,
        // next stops at the '=' at 5, and the match runs through the ';' to 9. Without an '=' the
        // result stays 4, so the blanks after the ']' remain in the output.
        FlowUint64 next = end;
        while (next < count && isBlank(tokens[next].type))
        {
            next++;
        }
        if (next < count && tokens[next].type == eFlowPreprocessorTokenType_equals)
        {
            return throughAtDepthZero(tokens, count, next, eFlowPreprocessorTokenType_semicolon);
        }
        return end;
    }
    case eFlowPreprocessorType_attribute:
        return matchThrough(tokens, count, findType(tokens, count, i, eFlowPreprocessorTokenType_leftBracket), false);
    case eFlowPreprocessorType_line:
        return throughAtDepthZero(tokens, count, keyEnd, eFlowPreprocessorTokenType_newline);
    case eFlowPreprocessorType_body:
        // The brace is not part of a body key, so the search begins after the key and passes over
        // whatever stands between the name and the '{'.
        return matchThrough(tokens, count, findType(tokens, count, keyEnd, eFlowPreprocessorTokenType_leftCurlyBrace),
                            false);
    case eFlowPreprocessorType_templateInstance:
        return matchThrough(tokens, count, findType(tokens, count, i, eFlowPreprocessorTokenType_lessThan), true);
    case eFlowPreprocessorType_statementComma:
    {
        // In "T v[2], T w)" the brackets raise and lower depth, so the first match ends just after
        // the comma. The second meets the ')' at depth 0, drops to -1 and includes it, so the
        // callback receives that closer and its replacement has to supply it again. Angle brackets
        // are not counted here.
        int depth = 0;
        for (FlowUint64 j = keyEnd; j < count; j++)
        {
            FlowPreprocessorTokenType t = tokens[j].type;
            if (t == eFlowPreprocessorTokenType_comma && depth == 0)
            {
                return j + 1u;
            }
            if (isOpener(t, false))
            {
                depth++;
            }
            else if (isCloser(t, false) && --depth < 0)
            {
                return j + 1u; // the ')' closing the enclosing parenthesis
            }
        }
        return count;
    }
    }
    return keyEnd;
}

void push(FlowPreprocessor* pp, const char* text)
{
    pp->outputStack.pushBack(text);
}

// Joins everything pushed since base into one pool text and pops it.
const char* popJoined(FlowPreprocessor* pp, FlowUint64 base)
{
    const char* joined = joinTexts(pp->pool, pp->outputStack.data + base, pp->outputStack.size - base);
    // Cuts back to base instead of clearing, because the entries below it belong to outer walks
    // that are still running.
    pp->outputStack.size = base;
    return joined;
}

// Tries the items in registration order at token i; returns one past the match, or i when none
// matched.
FlowUint64 substituteAt(FlowPreprocessor* pp, const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 i)
{
    // The first enabled item that matches wins. A constant f registered before a function f
    // therefore also takes the f in "f(x)", and the function is not tried there.
    for (FlowUint64 itemIndex = 0u; itemIndex < pp->items.size; itemIndex++)
    {
        // Callbacks may register items, so the item is looked up by index each time.
        if (!pp->items[itemIndex].enabled)
        {
            continue;
        }
        FlowUint64 examined = 0u;
        const FlowPreprocessorItem& item = pp->items[itemIndex];
        if (!FlowPreprocessorFindKeyInSource(pp, item.keyTokens, item.keyTokenCount, tokens + i, count - i, &examined))
        {
            continue;
        }
        // Copied by value because the callback may add items to the list, and the item reference
        // must not be relied on after that.
        FlowPreprocessorFunction function = item.function;
        FlowUint64 end = matchExtent(function.type, tokens, count, i, i + examined);
        if (!function.allowRecursion)
        {
            // Off for both the callback and the rescan of its result. A constant N with value "N +
            // 1" thus expands once to "N + 1" instead of recursing without end.
            pp->items[itemIndex].enabled = 0u;
        }
        if (function.substitute)
        {
            const char* replacement = function.substitute(pp, function.userdata, end - i, tokens + i);
            if (replacement && pp->mode != eFlowPreprocessorMode_singlePass)
            {
                replacement = FlowPreprocessorExecute(pp, replacement);
            }
            // A null result, like a null callback, emits nothing, yet the matched tokens are still
            // consumed.
            if (replacement)
            {
                push(pp, replacement);
            }
        }
        // Only enabled items get this far, so setting 1 restores the earlier state whether or not
        // the item was switched off above.
        pp->items[itemIndex].enabled = 1u;
        return end;
    }
    return i;
}
} // namespace

const char* FlowPreprocessor_substituteConstant(FlowPreprocessor* pp, void* userdata, FlowUint64, const FlowPreprocessorToken*)
{
    const char* value = static_cast<const char*>(userdata);
    return copyText(pp->pool, value ? value : "", value ? std::strlen(value) : 0u);
}

// Names and values are copied into the pool, so the caller's array may be temporary. A null value
// is stored as empty text, which makes the name vanish from the output.
void FlowPreprocessorAddConstants(FlowPreprocessor* pp, FlowUint64 count, const FlowPreprocessorConstant* constants)
{
    for (FlowUint64 i = 0u; i < count; i++)
    {
        const char* value = constants[i].value ? constants[i].value : "";
        FlowPreprocessorFunction function = {};
        function.name = constants[i].name;
        function.type = eFlowPreprocessorType_constant;
        function.userdata = copyText(pp->pool, value, std::strlen(value));
        function.substitute = FlowPreprocessor_substituteConstant;
        function.allowRecursion = 0u;
        FlowPreprocessor_addItem(pp, function);
    }
}

void FlowPreprocessorAddFunctions(FlowPreprocessor* pp, FlowUint64 count, const FlowPreprocessorFunction* functions)
{
    for (FlowUint64 i = 0u; i < count; i++)
    {
        FlowPreprocessor_addItem(pp, functions[i]);
    }
}

const char* FlowPreprocessorExecute(FlowPreprocessor* pp, const char* text)
{
    pp->depth++;
    FlowUint64 base = pp->outputStack.size;
    FlowUint64 count = 0u;
    FlowPreprocessorToken* tokens = nullptr;
    FlowPreprocessorTokenize(pp, text, &count, &tokens);

    // Read once per call. A callback that changes the mode affects nested calls and the rescan
    // decision, but not which tokens this loop keeps.
    bool keepOthers = pp->mode != eFlowPreprocessorMode_replacementsOnly;
    for (FlowUint64 i = 0u; i < count;)
    {
        // Key matching skips leading blanks in the source, so trying the items here would let a
        // match swallow the blank before a name.
        if (isBlank(tokens[i].type))
        {
            if (keepOthers)
            {
                push(pp, tokens[i].str);
            }
            i++;
            continue;
        }
        FlowUint64 next = substituteAt(pp, tokens, count, i);
        if (next == i)
        {
            if (keepOthers)
            {
                push(pp, tokens[i].str);
            }
            next = i + 1u;
        }
        i = next;
    }
    const char* result = popJoined(pp, base);
    pp->depth--;
    return result;
}

namespace
{
// The end is an index into the whole token array, one past the construct, so the callback's token
// count is end - i.
struct GlobalConstruct
{
    FlowPreprocessorGlobalType type;
    FlowUint64 end;
};

// Decides by what follows the leading names. "int f(int a) { }" reaches '(' and then '{', so it is
// a function, while "int a = f(1);" stops at '=' and is a statement.
GlobalConstruct functionOrStatement(const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 i)
{
    FlowUint64 j = i;
    while (j < count && (tokens[j].type == eFlowPreprocessorTokenType_name || isBlank(tokens[j].type)))
    {
        j++;
    }
    if (j < count && tokens[j].type == eFlowPreprocessorTokenType_leftParenthesis)
    {
        FlowUint64 afterList = matchThrough(tokens, count, j, false);
        // The braced body follows the list (after a return type, for example); a ';' first means
        // a declaration without a body, which ends there.
        for (FlowUint64 k = afterList; k < count; k++)
        {
            if (tokens[k].type == eFlowPreprocessorTokenType_leftCurlyBrace)
            {
                return GlobalConstruct{eFlowPreprocessorGlobalType_function, matchThrough(tokens, count, k, false)};
            }
            if (tokens[k].type == eFlowPreprocessorTokenType_semicolon)
            {
                return GlobalConstruct{eFlowPreprocessorGlobalType_statement, k + 1u};
            }
        }
        return GlobalConstruct{eFlowPreprocessorGlobalType_function, count};
    }
    // Scans again from i at depth 0, so the semicolons inside "struct S { int a; };" are passed
    // over and the statement ends after the last one.
    return GlobalConstruct{eFlowPreprocessorGlobalType_statement,
                           throughAtDepthZero(tokens, count, i, eFlowPreprocessorTokenType_semicolon)};
}

GlobalConstruct globalConstructAt(const FlowPreprocessorToken* tokens, FlowUint64 count, FlowUint64 i)
{
    switch (tokens[i].type)
    {
    case eFlowPreprocessorTokenType_pound:
        // The line feed belongs to the construct, so dropping a directive also removes its line
        // break.
        return GlobalConstruct{eFlowPreprocessorGlobalType_line,
                               throughAtDepthZero(tokens, count, i + 1u, eFlowPreprocessorTokenType_newline)};
    case eFlowPreprocessorTokenType_leftBracket:
        return GlobalConstruct{eFlowPreprocessorGlobalType_attribute, matchThrough(tokens, count, i, false)};
    case eFlowPreprocessorTokenType_name:
        return functionOrStatement(tokens, count, i);
    default:
        return GlobalConstruct{eFlowPreprocessorGlobalType_statement,
                               throughAtDepthZero(tokens, count, i, eFlowPreprocessorTokenType_semicolon)};
    }
}
} // namespace

// Registered items are not applied here and callback results are not scanned again. A callback
// that wants replacements can call FlowPreprocessorExecute on its text, since the nested call pops
// only its own output. With a null callback only the blanks and comments between constructs
// remain.
const char* FlowPreprocessorExecuteGlobal(FlowPreprocessor* pp, const char* text, void* userdata,
                                          FlowPreprocessorGlobal_t callback)
{
    pp->depth++;
    FlowUint64 base = pp->outputStack.size;
    FlowUint64 count = 0u;
    FlowPreprocessorToken* tokens = nullptr;
    FlowPreprocessorTokenize(pp, text, &count, &tokens);

    for (FlowUint64 i = 0u; i < count;)
    {
        if (isBlank(tokens[i].type))
        {
            push(pp, tokens[i].str);
            i++;
            continue;
        }
        GlobalConstruct construct = globalConstructAt(tokens, count, i);
        const char* result = callback ? callback(pp, userdata, construct.type, construct.end - i, tokens + i) : nullptr;
        if (result)
        {
            push(pp, result);
        }
        i = construct.end;
    }
    const char* joined = popJoined(pp, base);
    pp->depth--;
    return joined;
}
