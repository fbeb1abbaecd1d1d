// In-place rewriting of a string read from left to right, and matching of
// one short view against many upper-case keywords.
//
// A rewriting cursor shares the target's buffer between the output written
// so far [0, writePos), a gap [writePos, readPos) and the unread rest, which
// is the cursor's own view [readPos, readPos + length).  Keeping input copies
// it across the gap; dropping input only moves the read side; concat writes
// output and widens the gap (by the excess plus 512) when it runs out.  The
// destructor closes the gap and sets the target's length; it writes no
// terminator.
#pragma once

#include <cstdint>

#include "core/kostring.h"
#include "core/kotypes.h"

class KoReplaceString : public KoSubString {
public:
    KoReplaceString() : KoSubString(KO_CP_LOCALE) {}
    explicit KoReplaceString(koCPType cp) : KoSubString(cp) {}
    explicit KoReplaceString(KoString* t);
    KoReplaceString(const KoReplaceString&) = delete;
    KoReplaceString& operator=(const KoReplaceString&) = delete;
    ~KoReplaceString() override;

    // Writes len bytes (which may lie in the target itself) at the write
    // position; 1 with nothing written when the target cannot grow.
    int concat(const unsigned char* d, KoSize len);
    // Writes quote, the text with each quote character doubled, and quote.
    int addQuotedBytes(const unsigned char* d, KoSize len, unsigned char quote);

    // The reading protocol: keep n bytes of the view as output, or drop them.
    void keep(KoSize n);
    void drop(KoSize n);

    KoString* target = nullptr;
    KoSize writePos = 0;
    KoSize readPos = 0;
};

class KoReplaceStringW : public KoSubStringW {
public:
    KoReplaceStringW() = default;
    explicit KoReplaceStringW(KoStringW* t);
    KoReplaceStringW(const KoReplaceStringW&) = delete;
    KoReplaceStringW& operator=(const KoReplaceStringW&) = delete;
    ~KoReplaceStringW() override;

    int concat(const KoWChar* d, KoSize len);
    // As the 8-bit form; surrogate pairs are kept whole.  A text that ends
    // inside a pair posts error 2737 (01004) and returns 1, nothing written.
    int addQuotedChars(const KoWChar* d, KoSize len, KoWChar quote);

    void keep(KoSize n);
    void drop(KoSize n);

    KoStringW* target = nullptr;
    KoSize writePos = 0;
    KoSize readPos = 0;
};

// Compares one view with upper-case keywords; a view of at most 24
// characters is upper-cased once, a longer one is never copied.
class KoSubStringUpper {
public:
    static const KoSize kUpperSize = 24;

    explicit KoSubStringUpper(KoSubString* v) : view(v), length(v->length) {}

    // 1 when the view equals the upper-case text ignoring case.
    int isEqualUpper(const unsigned char* text, KoSize len);

    KoSubString* view;
    unsigned char upper[kUpperSize] = {};
    KoSize length;
    std::int32_t made = 0;

private:
    void makeUpper();
};

class KoSubStringUpperW {
public:
    static const KoSize kUpperSize = 24;

    explicit KoSubStringUpperW(KoSubStringW* v) : view(v), length(v->length) {}

    // Negative, 0 or positive as the view sorts before, equal to or after
    // the upper-case text, ignoring the view's case.
    int compareUpper(const KoWChar* text, KoSize len);
    // The view's first unit upper-cased; 0 for an empty view.
    KoWChar getFirstChar();
    int isEqualUpper(const KoWChar* text, KoSize len);

    KoSubStringW* view;
    KoWChar upper[kUpperSize] = {};
    KoSize length;
    std::int32_t made = 0;

private:
    void makeUpper();
};
