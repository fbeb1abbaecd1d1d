// Text arguments of the API: input texts (BaseInStringW, BaseInString) and
// output buffers (BaseOutString). Every value that reaches an application's
// buffer is written here, so this is where "never past the caller's length"
// is decided.
#pragma once

#include <cstdint>
#include <type_traits>

#include <sql.h>
#include <sqlext.h>

#include "core/kostring.h"

// The pointer type of the SQLLEN form of BaseOutString: SQLLEN where it is
// wider than SQLINTEGER, else a type no caller has, so that 32-bit builds
// send SQLLEN pointers to the SQLINTEGER form.
struct KoNoWideLength;
typedef std::conditional<std::is_same<SQLLEN, SQLINTEGER>::value, KoNoWideLength, SQLLEN>::type KoWideLength;

// Length argument meaning "measure to the terminator".
const std::int64_t KO_SQL_NTS = SQL_NTS;

// UTF-16 text passed in by the application. Borrows the caller's text and
// never frees it; a terminated copy made by asCStr is owned.
class BaseInStringW : public KoStringW {
public:
    // A null text has length 0; SQL_NTS measures; a negative length other than
    // SQL_NTS is taken as 0 so that nothing is read before or past the text.
    BaseInStringW(const SQLWCHAR* text, std::int64_t len);
    ~BaseInStringW() override;

    // Terminated text from unit position on; null when the text is null or
    // the copy cannot be made (memory error posted).
    const KoWChar* asCStr(KoSize position = 0);
    bool isBorrowed() const { return data != nullptr && data == callerText; }

    const KoWChar* callerText;
    std::int64_t callerLength;
};

// 8-bit text passed in by the application.
class BaseInString : public KoString {
public:
    BaseInString(const SQLCHAR* text, std::int64_t len);
    BaseInString(const SQLCHAR* text, std::int64_t len, koCPType kind);
    ~BaseInString() override;

    const unsigned char* callerText;
    std::int64_t callerLength;
};

// An output buffer with its length variable and optional null flag.
// Operations return 0, or 1 after posting an error; truncation is the
// warning 01004 and never a failure.
class BaseOutString : public KoObject {
public:
    BaseOutString(void* buf, SQLSMALLINT size, SQLSMALLINT* len, koCPType kind = KO_CP_LOCALE);
    BaseOutString(void* buf, std::int64_t size, SQLINTEGER* len, SQLINTEGER* flag, koCPType kind = KO_CP_LOCALE);
    BaseOutString(void* buf, std::int64_t size, KoWideLength* len, KoWideLength* flag,
                  koCPType kind = KO_CP_LOCALE);
    ~BaseOutString() override = default;

    // length bytes, followed by a terminator of width bytes (1 to 3) when
    // terminate is set. With swap the bytes go as UTF-16 units with their two
    // bytes exchanged.
    int setValue(const void* value, std::uint64_t length, int terminate, int width);
    int setValue(const void* value, std::uint64_t length, int terminate, int width, int swap);
    // units UTF-16 units and a two-byte terminator; the length variable gets units.
    int setValueW(const KoWChar* text, std::uint64_t units);
    int setStrValueCL(const KoWChar* text);
    int setStrValue(const unsigned char* text, koCPType kind);
    int setStrValue(const unsigned char* text) { return setStrValue(text, codePageKind); }
    int setStrValue(const BaseInString& text);
    // As setValue with a terminator, the length going into every length
    // variable that is set and the null flag left alone.
    int setValueHuge(const void* value, std::uint64_t length, int terminate, int width);
    // Piecewise transfer (SQLGetData): writes the value from *offset on, the
    // length variable getting what is left from there; *offset advances by
    // the data bytes written.
    int setValuePart(const void* value, std::uint64_t total, std::uint64_t* offset, int terminate, int width);
    // SQL_NULL_DATA in the length variable (error 22002 without one), 1 in a
    // separate null flag, and the first max(width, 1) bytes of the buffer cleared.
    int setNull(int width);

    // Lengths of results written into the buffer directly: a fixed-size
    // value leaves the null flag alone, text clears it.
    void setFixedLength(std::int64_t size) { writeLength(size); }
    void setWrittenLength(std::int64_t size)
    {
        writeLength(size);
        writeFlag(0);
    }

    std::int64_t getOdbcReturnLen(std::uint64_t row) const;
    void bumpUp(std::uint64_t rowSize, std::uint64_t rows);
    void bumpBack(std::uint64_t rowSize, std::uint64_t rows);

    // Data bytes (without terminator) that the last write put into the buffer.
    std::uint64_t getLastCopied() const { return lastCopied; }

    unsigned char* buffer;
    std::int64_t bufferSize;
    SQLSMALLINT* len16 = nullptr;
    SQLINTEGER* len32 = nullptr;
    SQLLEN* len64 = nullptr;
    SQLINTEGER* flag32 = nullptr;
    SQLLEN* flag64 = nullptr;
    koCPType codePageKind;
    std::uint64_t lastCopied = 0;

private:
    void writeLength(std::int64_t value);
    void writeFlag(std::int64_t value);
    int store(const void* value, std::uint64_t length, int terminate, int width, int swap);
};
