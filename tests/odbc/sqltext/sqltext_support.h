// Helpers of the SQL text tests: UTF-16 texts from UTF-8 literals and a
// connection whose hooks record what they are given.
#pragma once

#include <string>
#include <vector>

#include <unicode/ustring.h>

#include "tests/odbc/convert/conv_support.h"
#include "odbc/diag/baseerr.h"
#include "odbc/sqltext/escape.h"

// Converts test texts between UTF-8 and UTF-16 and supplies a connection whose escape hooks log
// their arguments and write a visible mark in their place. A test builds its source with u16,
// hands it over through sqlw, runs the expansion on the connection, then reads the result with u8
// and compares the logged calls. Both converters return an empty string when ICU reports a
// failure.
inline std::u16string u16(const std::string& s)
{
    std::u16string out(s.size() * 2 + 1, u'\0');
    int32_t n = 0;
    UErrorCode st = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(&out[0]), static_cast<int32_t>(out.size()), &n, s.data(),
                  static_cast<int32_t>(s.size()), &st);
    out.resize(U_SUCCESS(st) ? static_cast<size_t>(n) : 0);
    return out;
}

// Three bytes per unit are enough: a unit outside the surrogates needs at most three, and a
// surrogate pair needs four for two units.
inline std::string u8(const KoWChar* p, KoSize n)
{
    std::string out(n * 3 + 1, '\0');
    int32_t len = 0;
    UErrorCode st = U_ZERO_ERROR;
    u_strToUTF8(&out[0], static_cast<int32_t>(out.size()), &len, reinterpret_cast<const UChar*>(p),
                static_cast<int32_t>(n), &st);
    out.resize(U_SUCCESS(st) ? static_cast<size_t>(len) : 0);
    return out;
}

// The pointer borrows the string's own buffer, so the string must stay alive and unchanged while
// it is used.
inline const SQLWCHAR* sqlw(const std::u16string& s)
{
    return reinterpret_cast<const SQLWCHAR*>(s.c_str());
}

struct HookCall {
    int kind;
    int function;
    std::string argument;
};

// Writes "[kind/function:argument]" in place of each escape and records the
// call; keepKinds lists kinds for which it answers KO_ESC_KEEP.
class RecordingConnection : public BaseEscapeConnection {
public:
    // Suppresses the blank before an expansion, so expected texts hold just the mark; a test of
    // the blank sets this back to 0.
    RecordingConnection() { noBlankBeforeEscape = 1; }

    int expandNativeEscapeExtW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                               EscapeFunctionType function) override
    {
        return record(output, argumentLength, kind, function);
    }
    int expandNativeEscape(KoReplaceString& output, KoSize argumentLength, EscapeType kind,
                           EscapeFunctionType function) override
    {
        // The argument stands at the front of the unread input and is copied out before drop
        // removes it. Angle brackets tell this 8-bit hook's output from the square ones of the
        // wide hook.
        std::string arg(reinterpret_cast<const char*>(output.data), argumentLength);
        calls.push_back({kind, function, arg});
        std::string text = "<" + std::to_string(kind) + "/" + std::to_string(function) + ":" + arg + ">";
        output.drop(argumentLength);
        return output.concat(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    KoConvertContext* escapeConvertContext() override { return context; }

    int record(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind, EscapeFunctionType function)
    {
        // Checked before the argument is read, as the conversion below would run past the text.
        if (argumentLength > output.length) {
            ADD_FAILURE() << "argument runs past the text";
            return 1;
        }
        std::string arg = u8(output.data, argumentLength);
        calls.push_back({kind, function, arg});
        // Answered before anything is written, so a kept escape is logged but its text stays
        // untouched.
        for (int k : keepKinds)
            if (k == kind)
                return KO_ESC_KEEP;
        if (failKind == kind) {
            addOdbcError(60);
            return 1;
        }
        std::u16string text = u16("[" + std::to_string(kind) + "/" + std::to_string(function) + ":");
        if (output.concat(reinterpret_cast<const KoWChar*>(text.data()), text.size()) != 0)
            return 1;
        // Copy the argument through (nested escapes in it come back for rescanning).
        if (output.concat(output.data, argumentLength) != 0)
            return 1;
        output.drop(argumentLength);
        return output.concat(reinterpret_cast<const KoWChar*>(u"]"), 1);
    }

    std::vector<HookCall> calls;
    std::vector<int> keepKinds;
    // No escape kind is negative in these tests, so -1 means that no kind fails.
    int failKind = -1;
    KoConvertContext* context = nullptr;
};
