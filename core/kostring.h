// Text objects: non-owning views (KoSubString, KoSubStringW), owning strings
// (KoString, KoStringW) and their wiping variants for secrets (KoStringEx,
// KoStringWEx).  Texts are counted; a terminator is written only where noted.
// Operations that can fail post their error and return 1; 0 is success.
#pragma once

#include <cstdint>

#include "core/kotypes.h"
#include "core/koobject.h"
#include "core/mbchar.h"  // koCPType

// Carries text as a pointer and a count in two parallel families, one of bytes and one of UTF-16
// units. The owning classes derive from their views, so a string can be passed where a view is
// expected and inherits its searching and testing methods. Owning adds a capacity and an ownership
// flag; ensure() compares the room needed with the capacity and calls the virtual resize() when it
// falls short. Because resizing and releasing are virtual, the variants for secrets can replace
// those steps beneath the shared code.
struct UConverter;
class KoArray;
class KoString;
class KoStringW;

// ---- 8-bit view ----
class KoSubString : public KoObject {
public:
    KoSubString() = default;
    explicit KoSubString(koCPType cp) : codePage(cp) {}
    // The const is cast away only because the owning subclass writes through the same data field.
    // A view made over constant text must not be written through. The code page stays
    // KO_CP_LOCALE.
    KoSubString(const unsigned char* d, KoSize len) : length(len), initialLength(len), data(const_cast<unsigned char*>(d)) {}
    KoSubString(const unsigned char* d, KoSize len, koCPType cp)
        : length(len), initialLength(len), data(const_cast<unsigned char*>(d)), codePage(cp) {}
    explicit KoSubString(const unsigned char* text);
    KoSubString(const unsigned char* text, koCPType cp);
    KoSubString(const KoSubString& other) = default;
    // Copies the pointer, not the text. A view taken from a KoString therefore dangles once that
    // string moves to another buffer or is destroyed.
    KoSubString& operator=(const KoSubString& other) = default;

    // Also resets the code page to KO_CP_LOCALE, even if the constructor had set another one; use
    // the overload below to keep it.
    void initialize(const unsigned char* d, KoSize len) { initialize(d, len, KO_CP_LOCALE); }
    void initialize(const unsigned char* d, KoSize len, koCPType cp)
    {
        data = const_cast<unsigned char*>(d);
        length = initialLength = len;
        codePage = cp;
    }

    // Case-insensitive order of the two counted texts.
    short compare(const KoObject* other) const override;

    KoSize findChar(unsigned short ch, KoSize start) const;
    KoSize findSubString(const unsigned char* text, KoSize start) const;
    KoSize countChar(unsigned short ch) const;
    unsigned short indexInSet(const unsigned char** set, unsigned short count) const;
    unsigned short indexInSetCi(const unsigned char** set, unsigned short count) const;
    bool isEnclosedInBraces() const;
    bool hasSpecialChars() const;
    int copySpecialStr(KoString* out, unsigned char closer) const;
    int removeEnclosingBracesStr(KoString* out) const;
    void rightBlankTrim();
    KoSize hash() const;
    int getLines(KoArray* out);

    KoSize getLength() const { return length; }
    unsigned char* getData() const { return data; }
    koCPType getCodePage() const { return codePage; }

    KoSize length = 0;
    // Set equal to length by the pointer-and-length constructors and by initialize. Code that
    // later assigns length alone leaves this at the starting value.
    KoSize initialLength = 0;
    unsigned char* data = nullptr;
    koCPType codePage = KO_CP_LOCALE;
};

// ---- 8-bit owning string ----
class KoString : public KoSubString {
public:
    KoString() = default;
    explicit KoString(koCPType cp) : KoSubString(cp) {}
    // A memberwise copy would leave two strings with the same data pointer, both marked as its
    // owner.
    KoString(const KoString&) = delete;
    KoString& operator=(const KoString&) = delete;
    ~KoString() override;

    // Grows the buffer to newCapacity bytes (error 2716 for a caller's buffer).
    virtual int resize(KoSize newCapacity);

    // These overloads hide the view's initialize, which is not virtual. A call through a
    // KoSubString reference still reaches the view's version, which replaces data and length but
    // leaves capacity and ownsBuf as they were.
    int initialize(const unsigned char* text);
    int initialize(const unsigned char* text, koCPType cp);
    int initialize(const unsigned char* d, KoSize len);
    int initialize(const unsigned char* d, KoSize len, koCPType cp);
    // A literal 0 is ambiguous between this overload and the one taking a text pointer, so pass a
    // typed KoSize.
    int initialize(KoSize n);
    int initialize(KoSize n, koCPType cp);
    void initializeWithBuffer(unsigned char* buf, KoSize cap, KoSize len);
    void initializeWithBuffer(unsigned char* buf, KoSize cap, KoSize len, koCPType cp);
    // Note the order of arguments: here the code page stands before the length, while
    // initializeWithBuffer takes the length first.
    void initializeTakeBuffer(unsigned char* buf, KoSize cap, koCPType cp, KoSize len);
    void unInitialize();

    // Chosen only for an argument that is exactly unsigned char. A plain char or an int, such as
    // 'a' or 7, converts equally well to the integer overloads and does not compile without a
    // cast.
    int concat(unsigned char ch);
    int concat(const unsigned char* d, KoSize len);
    int concat(const unsigned char* text);
    int concat(const char* text) { return concat(reinterpret_cast<const unsigned char*>(text)); }
    int concat(unsigned long n);
    int concat(long n);
    // Both the long and the long long pairs are needed: on Linux KoSize is unsigned long in a
    // 64-bit build and unsigned long long in a 32-bit one, and each must find an exact match.
    int concat(unsigned long long n);
    int concat(long long n);

    int changeBytes(KoSize pos, KoSize oldLen, const unsigned char* src, KoSize len);
    int replaceSubString(const unsigned char* find, KoSize findLen, const unsigned char* repl, KoSize replLen);
    int replaceSubString(const unsigned char* find, const unsigned char* repl);
    // The replacement length is an unsigned short here, not a KoSize, so it must not exceed 65535;
    // 65536 would arrive as 0.
    int replaceSubString(const KoSubString* part, const unsigned char* repl, unsigned short replLen);
    int addQuotes(unsigned short quote);
    int removeQuotes();
    int addQuotedBytes(const KoSubString& text, unsigned short quote);

    int forceEol(int n);
    int insertLineBreaks(KoSize width, unsigned char q1, unsigned char q2, unsigned char q3);
    int removeLineBreaks(unsigned char q1, unsigned char q2, unsigned char q3);
    int removeTabs(unsigned char q1, unsigned char q2, unsigned char q3);
    int removeLineFeeds(unsigned char q1, unsigned char q2, unsigned char q3);
    int removeComments();

    // Writes a terminator after the text (the buffer always has room for it
    // after the growing operations, which reserve one byte).
    const unsigned char* terminate();
    // Not const, because it writes the terminator into the buffer. The pointer is good only until
    // the string next changes its buffer.
    const char* c_str() { return reinterpret_cast<const char*>(terminate()); }

    KoSize getCapacity() const { return capacity; }
    int ownsBuffer() const { return ownsBuf; }

    KoSize capacity = 0;
    // Starts as 1 while data is null and capacity is 0: an empty string owns nothing yet, but may
    // allocate when it first needs room.
    std::int32_t ownsBuf = 1;

    // The room needed is a total, not an increase, and must include the terminator if one is to be
    // written. With a capacity of 16, ensure(16) returns 0 at once and ensure(17) calls
    // resize(17). ensure(0) on a new string succeeds and leaves data null.
    int ensure(KoSize needed) { return needed <= capacity ? 0 : resize(needed); }

protected:
    virtual void releaseBuffer();
    int concatDecimal(const char* digits);
};

// Secret-holding string: every buffer it gives up is wiped first.
class KoStringEx : public KoString {
public:
    KoStringEx() = default;
    explicit KoStringEx(koCPType cp) : KoString(cp) {}
    // Wiping has to happen at this level: once ~KoString runs, a virtual call to releaseBuffer no
    // longer reaches the override below.
    ~KoStringEx() override;
    // Growth asked for by the inherited ensure() arrives here through the virtual call, so text
    // moved to a larger buffer does not bypass this class.
    int resize(KoSize newCapacity) override;
    void wipeAndRelease();

protected:
    void releaseBuffer() override;
};

// ---- UTF-16 view ----
class KoSubStringW : public KoObject {
public:
    KoSubStringW() = default;
    KoSubStringW(const KoWChar* d, KoSize len) : length(len), data(const_cast<KoWChar*>(d)) {}
    explicit KoSubStringW(const KoWChar* text);
    KoSubStringW(const KoSubStringW& other) = default;
    KoSubStringW& operator=(const KoSubStringW& other) = default;

    void initialize(const KoWChar* d, KoSize len)
    {
        data = const_cast<KoWChar*>(d);
        length = len;
    }

    short compare(const KoObject* other) const override;

    KoSize findChar(unsigned short ch, KoSize start) const;
    KoSize findSubString(const KoWChar* text, KoSize start) const;
    KoSize countChar(unsigned short ch) const;
    unsigned short indexInSet(const KoWChar** set, unsigned short count) const;
    unsigned short indexInSetCi(const KoWChar** set, unsigned short count) const;
    bool isEnclosedInBraces() const;
    bool hasSpecialChars() const;
    int copySpecialStr(KoStringW* out, unsigned short closer) const;
    int removeEnclosingBracesStr(KoStringW* out) const;
    void rightBlankTrim();
    KoSize hash() const;
    int getLines(KoArray* out);

    KoSize getLength() const { return length; }
    KoWChar* getData() const { return data; }

    KoSize length = 0;
    KoWChar* data = nullptr;
};

// ---- UTF-16 owning string ----
class KoStringW : public KoSubStringW {
public:
    KoStringW() = default;
    KoStringW(const KoStringW&) = delete;
    KoStringW& operator=(const KoStringW&) = delete;
    ~KoStringW() override;

    virtual int resize(KoSize newCapacity);  // in units

    int initialize(const KoWChar* text);
    int initialize(const KoWChar* d, KoSize len);
    int initialize(KoSize n);
    // Decodes the bytes by their code page, unlike the byte overloads of concat. For the UTF-8
    // bytes C3 A9, decoding gives the one unit 00E9, while widening gives the two units 00C3 00A9.
    int initialize(const unsigned char* d, KoSize len, koCPType cp);
    int initialize(const unsigned char* d, KoSize len, UConverter* converter);
    int initialize(const unsigned char* d, KoSize len, long codePageId);
    void initializeWithBuffer(KoWChar* buf, KoSize cap, KoSize len);
    void initializeTakeBuffer(KoWChar* buf, KoSize cap, KoSize len);
    void unInitialize();

    // A 16-bit unsigned number also selects this overload: the value 65 is taken as the character
    // A, not as the digits 65. Cast to unsigned long to append a number.
    int concat(KoWChar ch);
    int concat(const KoWChar* d, KoSize len);
    int concat(const KoWChar* text);
    int concat(const unsigned char* d, KoSize len);  // bytes widened one to one
    int concat(const unsigned char* text);
    int concat(const char* text) { return concat(reinterpret_cast<const unsigned char*>(text)); }
    int concat(unsigned long n);
    int concat(long n);
    int concat(unsigned long long n);
    int concat(long long n);

    int changeChars(KoSize pos, KoSize oldLen, const KoWChar* src, KoSize len);
    int replaceSubString(const KoWChar* find, KoSize findLen, const KoWChar* repl, KoSize replLen);
    int replaceSubString(const KoWChar* find, const KoWChar* repl);
    int replaceSubString(const KoSubStringW* part, const KoWChar* repl, KoSize replLen);
    int addQuotes(unsigned short quote);
    int removeQuotes();
    int addQuotedChars(const KoSubStringW& text, unsigned short quote);

    int forceEol(int n);
    int insertLineBreaks(KoSize width, KoWChar q1, KoWChar q2, KoWChar q3);
    int removeLineBreaks(KoWChar q1, KoWChar q2, KoWChar q3);
    int removeTabs(KoWChar q1, KoWChar q2, KoWChar q3);
    int removeLineFeeds(KoWChar q1, KoWChar q2, KoWChar q3);

    // 8-bit copy in code page cp, owned by the string until the next call;
    // "Out Of Memory" when it cannot be allocated.
    const unsigned char* asCStr(koCPType cp);
    const KoWChar* terminate();

    KoSize getCapacity() const { return capacity; }
    int ownsBuffer() const { return ownsBuf; }

    KoSize capacity = 0;
    // A second buffer with the same text in 8-bit form. It has a release function of its own, so
    // that the variant for secrets can treat it as carefully as the main buffer.
    unsigned char* cCopy = nullptr;
    std::int32_t ownsBuf = 1;

    // Counted in UTF-16 units, not bytes.
    int ensure(KoSize needed) { return needed <= capacity ? 0 : resize(needed); }

protected:
    virtual void releaseBuffer();
    virtual void releaseCopy();
    int concatDecimal(const char* digits);
};

// UTF-16 counterpart of KoStringEx. It overrides two release functions instead of one, since the
// 8-bit copy made by asCStr holds the secret as well.
class KoStringWEx : public KoStringW {
public:
    KoStringWEx() = default;
    ~KoStringWEx() override;
    int resize(KoSize newCapacity) override;
    void wipeAndRelease();

protected:
    void releaseBuffer() override;
    void releaseCopy() override;
};

