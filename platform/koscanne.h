// Tokenizer over UTF-16 text (KoScannerW) and 8-bit code-page text (KoScanner).
// A token is a view into the scanned text with a kind and a position; the
// scanner never copies text except in the list functions.
#pragma once

#include "core/kotypes.h"
#include "core/koobject.h"
#include "core/koarray.h"
#include "core/kostring.h"

// Token kinds; any other value is an operator code from koScanOperators.
enum KoTokenKind {
    KO_TOKEN_FRESH = 0,        // fresh token, empty delimited value
    KO_TOKEN_END = 1,          // end of text: empty token at the end position
    KO_TOKEN_WORD = 2,
    KO_TOKEN_QUOTED = 3,       // quoted text, matched group or bracketed identifier
    KO_TOKEN_UNCLOSED = 4,     // a quoted, grouped or delimited token cut off by the end
    KO_TOKEN_NUMBER = 5,
    KO_TOKEN_PATH = 6,         // path word (search type 1)
    KO_TOKEN_HASHWORD = 7,     // word that may hold '#' and '$' (search type 2)
    KO_TOKEN_DELIMITED = 8,
    KO_TOKEN_DECIMAL_END = 9,  // number with a decimal point that runs to the end
    KO_TOKEN_OTHER = 10,       // a character that starts nothing and is no operator
    KO_TOKEN_COMMENT = 11,
    KO_TOKEN_OUTER_JOIN = 12   // "(+)"
};

enum SearchType { KO_SEARCH_ORDINARY = 0, KO_SEARCH_PATH = 1, KO_SEARCH_HASHWORD = 2 };

// One-character operators are coded as the character, two-character ones as
// first * 256 + second.  Each one-character entry is directly followed by the
// two-character operators that begin with it.
extern const int Operators[];
extern const int OperatorCount;

class KoTokenW : public KoSubStringW {
public:
    int kind = 0;
    KoSize position = 0;

    KoTokenW();
    KoTokenW(const unsigned short* text, unsigned long length, unsigned long position);
};

class KoToken : public KoSubString {
public:
    int kind = 0;
    KoSize position = 0;

    KoToken();
    KoToken(const unsigned char* text, unsigned long length, unsigned long position,
            koCPType cp = static_cast<koCPType>(1));
};

// Shared scanning logic; Derived supplies character stepping and classes.
template <class Derived, class Unit, class Token, class Sub, class Str>
class KoScannerBase : public KoObject {
public:
    const Unit* text = nullptr;
    KoSize textLength = 0;
    Unit quoteChars[3] = {39, 34, 96};
    KoSize scanPosition = 0;
    Str* ownerString = nullptr;
    Str wordStartChars;
    Str wordMiddleChars;
    Str separatorChars;
    Unit customOpen = static_cast<Unit>(-1);
    Unit customClose = 0;
    unsigned lastCharLength = 0;
    unsigned char matchBraces = 0;
    unsigned char matchParens = 0;
    unsigned char commentTokens = 0;
    unsigned char skipComments = 0;
    unsigned char decimalNumbers = 1;
    unsigned char atEnd = 0;
    unsigned char bracketIdentifiers = 0;
    int braceValueMode = 0;

    KoScannerBase(const KoScannerBase&) = delete;
    KoScannerBase& operator=(const KoScannerBase&) = delete;

    void setDefaultQuotes();
    void setScanString(const Unit* newText, unsigned long length);
    void setScanString(Str* owner);
    // An empty or null argument empties the set; 1 on memory failure.
    int setValidFirstChars(const Str* chars);
    int setValidMiddleChars(const Str* chars);

    int getToken(Token& token, SearchType search = KO_SEARCH_ORDINARY);
    int getToken(Token& token, int search) { return getToken(token, static_cast<SearchType>(search)); }
    int getDelimitedToken(Token& token, Unit delimiter);
    // The token becomes the span (clipped to the text), kind 0.
    int getToken(Token& token, unsigned long position, unsigned long length);
    void unGetToken(Token& token);

    // Readers behind getToken: the token starts at its opening character,
    // which has been read already.
    int getSpecialToken(Token& token, Unit closer);
    int getQuotedToken(Token& token, Unit quote);
    int getMatchingSymbols(Token& token, Unit open, Unit close);
    // The start character has been read; next is the character after it.
    int getComment(Token& token, Unit start, Unit next);

    int isEqual(Token& token, const Unit* phrase, unsigned long length);
    int isEqual(Token& token, const Unit* phrase);
    int isEqualCi(Token& token, const Unit* phrase, unsigned long length);
    int isEqualCi(Token& token, const Unit* phrase);
    // set: terminated phrases, ended by an empty one.
    int isInSet(Token& token, const Unit* set);
    int isInSetCi(Token& token, const Unit* set);

    int parseList(KoArray* out, Unit delimiter);
    int parseListKoString(KoArray* out, Unit delimiter);

    int changeToken(const Token* token, const Sub& newText);
    int insertToken(Token* token, const Sub& newText);

protected:
    KoScannerBase() = default;

    // One character: its code (a surrogate pair decoded), units in size.
    unsigned long readChar(unsigned& size);
    void giveBack();
    unsigned long peekChar(KoSize at, unsigned& size) const;
    bool inSet(const Str& set, KoSize at, unsigned size) const;
    bool isQuote(unsigned long c) const;
    bool isWordStart(unsigned long c, KoSize at, unsigned size) const;
    bool isWordMiddle(unsigned long c, KoSize at, unsigned size) const;
    void finish(Token& token, int kind);
    bool skipQuotedSection(unsigned long quote);
    bool skipGroup(unsigned long open, unsigned long close);
    int compareWords(Token& token, const Unit* phrase, KoSize length, bool ci);
    int listItems(KoArray* out, Unit delimiter, bool copies);

    Derived& self() { return *static_cast<Derived*>(this); }
    const Derived& self() const { return *static_cast<const Derived*>(this); }
};

class KoScannerW;
class KoScanner;

extern template class KoScannerBase<KoScannerW, unsigned short, KoTokenW, KoSubStringW, KoStringW>;
extern template class KoScannerBase<KoScanner, unsigned char, KoToken, KoSubString, KoString>;

class KoScannerW : public KoScannerBase<KoScannerW, unsigned short, KoTokenW, KoSubStringW, KoStringW> {
public:
    KoScannerW();
    KoScannerW(const unsigned short* text, unsigned long length);
    explicit KoScannerW(const unsigned short* text);
    explicit KoScannerW(const KoSubStringW* text);
    explicit KoScannerW(const KoSubStringW& text);
    explicit KoScannerW(KoStringW* text);

    // Character primitives used by the shared logic.
    unsigned charSizeAt(KoSize at) const;
    // Units of the character at p, avail units on (at least 1).
    static unsigned unitCount(const unsigned short* p, KoSize avail);
    unsigned long codeAt(KoSize at, unsigned size) const;
    bool isSpaceAt(KoSize at, unsigned size) const;
    bool isAlphaAt(KoSize at, unsigned size) const;
    bool isAlnumAt(KoSize at, unsigned size) const;
    bool isDigitAt(KoSize at, unsigned size) const;
    static unsigned long foldCode(unsigned long c);
};

class KoScanner : public KoScannerBase<KoScanner, unsigned char, KoToken, KoSubString, KoString> {
public:
    koCPType codePageKind = static_cast<koCPType>(1);

    KoScanner();
    KoScanner(const unsigned char* text, unsigned long length, koCPType cp = static_cast<koCPType>(1));
    explicit KoScanner(const unsigned char* text, koCPType cp = static_cast<koCPType>(1));
    explicit KoScanner(const KoSubString* text);
    explicit KoScanner(const KoSubString& text);
    explicit KoScanner(KoString* text);

    using KoScannerBase::setScanString;
    void setScanString(const unsigned char* newText, unsigned long length, koCPType cp);

    // Next character and a step past it; null (and atEnd) at the end.
    const unsigned char* getSymbol();

    unsigned charSizeAt(KoSize at) const;
    unsigned long codeAt(KoSize at, unsigned size) const;
    bool isSpaceAt(KoSize at, unsigned size) const;
    // Bytes of the character at p by this scanner's code-page kind, avail
    // bytes on (at least 1).
    unsigned unitCount(const unsigned char* p, KoSize avail) const;
    bool isAlphaAt(KoSize at, unsigned size) const;
    bool isAlnumAt(KoSize at, unsigned size) const;
    bool isDigitAt(KoSize at, unsigned size) const;
    static unsigned long foldCode(unsigned long c);
};
