// What the escape expander and the SQL scanner need of a connection: its
// settings and the hooks that write an escape's native
// form.  The framework's hooks handle NATIVE and REFRESH and refuse the rest;
// a driver overrides the writers it has.  The expander itself
// (expandEscapesW and its helpers) lives here so that every connection
// shares it.
//
// Every operation returns 0 for success and 1 after posting an error on the
// calling thread's list (addOdbcError); the expander's own errors carry ODBC
// state 51 and the message numbers listed in escape.h.
#pragma once

#include <cstdint>

#include "core/koreplace.h"
#include "core/kostring.h"
#include "odbc/convert/basestr.h"
#include "odbc/convert/convctx.h"
#include "platform/koscanne.h"

// The escape kind handed to the hooks.
enum EscapeType : std::int32_t {
    KO_ESC_TIME = 0,
    KO_ESC_DATE = 1,
    KO_ESC_TIMESTAMP = 2,
    KO_ESC_TIMESTAMP_TZ = 3,
    KO_ESC_FUNCTION = 4,
    KO_ESC_OUTER_JOIN = 5,
    KO_ESC_LIKE_ESCAPE = 6,
    KO_ESC_CALL = 7,
    KO_ESC_CALL_RETURN = 8,
    KO_ESC_INTERVAL_YEAR = 9,  // 8 + the SQL interval code, up to 21
    KO_ESC_INTERVAL_MINUTE_TO_SECOND = 21,
    KO_ESC_BINARY = 22,
    KO_ESC_LITERAL = 23,
    KO_ESC_NATIVE = 25,
    KO_ESC_REFRESH = 26
};

// What a hook answers to leave the escape as written (beside 0 and 1).  An
// answer, not a mark on the connection: statements of one connection expand
// on several threads at once.
enum : int { KO_ESC_KEEP = 2 };

// The code of a scalar function (escapefn.h holds the names), 0 when unknown.
typedef std::int32_t EscapeFunctionType;

// copyEscapeArgument decorations.
enum : std::uint32_t {
    KO_ARG_OPEN = 1,          // "(" first
    KO_ARG_PARENS = 2,        // the argument in parentheses
    KO_ARG_CLOSE = 4,         // ")" at the end
    KO_ARG_ONE_TOKEN_REST = 8,// then remove the rest, which must be one token
    KO_ARG_COMMA = 0x10,      // "," before the argument
    KO_ARG_NONE = 0x20,       // write no argument (with KO_ARG_PARENS: "()")
    KO_ARG_COPY_ONLY = 0x40   // leave the argument in the input
};

// Outer-join rewriting styles.
enum : std::int32_t {
    KO_OJ_HOOK = -1,            // no rewriting: the hook writes the escape
    KO_OJ_STYLE_PLUS = 0,       // "(+)" after the optional side's column
    KO_OJ_STYLE_ASTERISK = 1,   // "*=" (left) or "=*" (right)
    KO_OJ_STYLE_OUTER = 2,      // "a, OUTER (b)"
    KO_OJ_STYLE_PLUS_ONCE = 3   // "(+)" on the first comparison of a condition only
};

// Join kinds of the outer-join rewriter.
enum : int { KO_JOIN_LEFT = 1, KO_JOIN_RIGHT = 2, KO_JOIN_FULL = 3 };

class BaseEscapeConnection {
public:
    virtual ~BaseEscapeConnection() = default;

    // ---- settings the expander and the scanner read ----
    // Quote characters of the server; 0 quotes nothing.
    KoWChar quoteChars[3] = {39, 34, 96};
    // Block comments nest ("/* /* */ */").
    std::int32_t nestedComments = 0;
    // Set: no blank is written before a hook's output.
    std::int32_t noBlankBeforeEscape = 0;
    // Set: the UTF-16 hook is called, else the 8-bit one.
    std::int32_t utf16Hooks = 1;
    // Set: every ?=call escape keeps its return value (kind 8).
    std::int32_t keepsReturnValue = 0;
    // Set: time literals may carry fractional seconds.
    std::int32_t fractionalTime = 0;
    // Longest timestamp literal without a time-zone offset.
    std::uint64_t maxTimestampLength = 29;
    // Outer-join escapes: KO_OJ_HOOK hands them to the hook like the other
    // kinds; a KO_OJ_STYLE_* rewrites them in that older join syntax
    // (processOuterJoinEscape) without calling the hook.
    std::int32_t outerJoinStyle = KO_OJ_HOOK;
    // Set: FULL OUTER JOIN is rewritten, else refused (51, 6022).
    std::int32_t fullOuterJoin = 0;
    // Set: the round rewrites every join of the escape in one call (nested
    // and chained ones too), so it is called once; clear: the round takes
    // the first join and the rewriter calls it again until none is left.
    std::int32_t nestedJoinsInOneCall = 0;
    // Words beside GROUP BY, HAVING, UNION, ORDER BY and FOR UPDATE that end
    // a WHERE clause for the outer-join rewriter (blank-separated words);
    // null, or ended by a null or empty text.
    const KoWChar* const* whereEndKeywords = nullptr;

    // ---- hooks ----
    // The native-escape hooks.  output: its write position stands where the
    // escape began (after the blank, when one is written); its read view
    // begins at the argument text, which is argumentLength units long (the
    // text after the escape follows it in the view).  The hook writes the
    // native form with output.concat or copyEscapeArgument and reads
    // (keep/drop) what it needs of the argument; for an oj escape it must
    // consume exactly argumentLength units, for the other kinds the expander
    // resumes after the closer whatever was read.  function is meaningful for
    // fn escapes only.  0, 1 after posting, or KO_ESC_KEEP with nothing
    // written to leave the escape as it stands.
    //
    // The driver's UTF-16 writer, reached through expandNativeEscapeExtW.
    // The framework's posts a general error (HY000): a driver overrides it.
    virtual int expandNativeEscapeW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                                    EscapeFunctionType function);
    // 8-bit hook, called when utf16Hooks is clear; output is the argument
    // and the text after it converted to appCodePage() of the context.  The
    // framework's posts a general error (HY000).
    virtual int expandNativeEscape(KoReplaceString& output, KoSize argumentLength, EscapeType kind,
                                   EscapeFunctionType function);
    // Conversion context of the 8-bit path; may be null when utf16Hooks is set.
    virtual KoConvertContext* escapeConvertContext() = 0;
    // A driver's alternative rewriting, run by the driver where it wants it;
    // the base version does nothing.
    virtual int replaceWithAltEscape(KoStringW& /*text*/, KoSize /*length*/) { return 0; }
    // UTF-16 hook, called when utf16Hooks is set.  The framework's writes a
    // NATIVE escape's text (expandNativeCommand), refuses REFRESH (51, 6006)
    // and passes every other kind to expandNativeEscapeW.
    virtual int expandNativeEscapeExtW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                                       EscapeFunctionType function);

    // ---- the expander (escape.cpp) ----
    // Rewrites text in place (an owned copy before the first change; trailing
    // white space always removed).  keepReturnValue: every ?=call is kind 8.
    // markerCount (may be null) counts each '?' outside quotes, comments and
    // literal escapes.  returnValueDropped (may be null only when
    // keepReturnValue or keepsReturnValue is set) is set to 1 when a ?=call
    // went to the hook as kind 7.  callKind (may be null): 0, 1 after a call
    // escape, 3 after a ?=call.  severalStatements (may be null): set to 1
    // when a ';' stands outside quotes and comments before the last unit and
    // the text holds no CREATE PROCEDURE.
    virtual int expandEscapesW(BaseInStringW& text, std::uint32_t keepReturnValue, std::uint16_t* markerCount,
                               std::uint32_t* returnValueDropped, std::int64_t length, std::uint32_t* callKind,
                               std::int32_t* severalStatements = nullptr);

    // Searches view from *position.  *kind 0: the next opener; on success
    // *kind is 1 ("--(*") or 2 ("{") and *position its offset, else *kind 0.
    // *kind 1 or 2: the matching closer, nested escapes skipped; *position
    // its offset, or *kind 0 when there is none.  markerCount and
    // severalStatements may be null.
    void scanForEscape(const KoSubStringW& view, std::uint16_t* markerCount, KoSize* position, int* kind,
                       std::int32_t* severalStatements);

    // The NATIVE escape, whose argument must be "(", the native text, ")":
    // writes the text between blanks and drops the argument.  A body
    // without "(" or ")", or with a ")" before its end, posts (51, 6005).
    int expandNativeCommand(KoReplaceStringW& output, KoSize argumentLength);

    // Reads the next token as a function name; *function gets its code (0
    // unknown).  1 after error 6049 when the text ends there.
    int determineFunction(KoScannerW& scanner, KoTokenW& token, EscapeFunctionType* function);

    // Copies argument n (from 1) of the parenthesised list that begins the
    // read view of output (*remaining units of it unread), decorated by flags
    // (KO_ARG_*), and removes it and the separator after it from the input;
    // the text before it stays, until the last argument is taken: that takes
    // the whole list, ")" included.  1 after error 6040 (the list ends before
    // argument n), 6041 (KO_ARG_ONE_TOKEN_REST and more than one token
    // left) or a memory failure.
    int copyEscapeArgument(KoReplaceStringW& output, KoSize* remaining, unsigned n, std::uint32_t flags);
    // The same on 8-bit text, for the 8-bit hook; ASCII quote characters only.
    int copyEscapeArgument(KoReplaceString& output, KoSize* remaining, unsigned n, std::uint32_t flags);

    // The outer-join rewriter: output is positioned as for a hook, its read
    // view holding the oj argument (length units) and then the statement
    // text after the escape's closer.  Replaces every LEFT, RIGHT or FULL
    // OUTER JOIN of the argument by a table list in the given style and moves
    // each ON condition into the WHERE clause of the text after it (before
    // GROUP BY, HAVING, UNION, ORDER BY, FOR UPDATE, a word of
    // whereEndKeywords or a ")" closing an enclosing group); consumes the
    // whole view.  1 after (51, 6046) no join words, (51, 6047) a join
    // without ON, (51, 6022) a FULL join without fullOuterJoin, (51, 6233) a
    // round that left as many join words as it found (it would be called
    // without end), or a memory failure.
    int processOuterJoinEscape(KoReplaceStringW& output, KoSize length, int style);
    // One round of the rewriter, which a driver may replace: the join words
    // of kind joinKind (KO_JOIN_*) at offset joinPosition of join give way to
    // a table list in the given style, and the join's ON condition, rewritten
    // in that style, moves into the WHERE clause of rest.  The caller has
    // found the words and checked a FULL join against fullOuterJoin.  1 after
    // (51, 6047) no ON, (51, 6046) no such join words there, or a memory failure.
    virtual int processOuterJoinEscape(KoStringW& join, KoStringW& rest, int style, int joinKind,
                                       KoSize joinPosition);

    // Whether each quote character quotes (a 0 entry never does).
    bool isQuoteChar(KoWChar u) const { return u != 0 && (u == quoteChars[0] || u == quoteChars[1] || u == quoteChars[2]); }

private:
    // The first join words of the join text outside nested escapes:
    // *joinKind 0 when it holds none; *count (may be null) how many sets of
    // join words it holds there.
    int findOuterJoin(const KoStringW& join, int* joinKind, KoSize* joinPosition, KoSize* count = nullptr);
    int markOptionalColumns(const KoWChar* cond, KoSize length, const KoWChar* optional, KoSize optionalLength,
                            KoStringW& out);
    int rewriteJoinCondition(const KoWChar* cond, KoSize length, int style, int joinKind, const KoWChar* optional,
                             KoSize optionalLength, KoStringW& out);
    int placeJoinCondition(const KoStringW& condition, KoStringW& rest);
    int expandOne(BaseInStringW& text, KoSize start, int form, KoSize closer, std::uint32_t keepReturnValue,
                  std::uint32_t* returnValueDropped, std::uint32_t* callKind, KoSize* resume);
    int callHook(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind, EscapeFunctionType function);
};
