// What the conversions need from the statement and the connection, as a
// small interface that both implement; tests supply their own.
#pragma once

#include <cstdint>

#include "core/charconv.h"
#include "core/cpconv.h"
#include "core/icucache.h"

// Code-page kinds of a connection's wide buffers.
enum : int {
    KO_CPKIND_UTF16 = 2,
    KO_CPKIND_UTF8 = 3,
};

// Connection and statement settings that steer the value conversions.
struct KoConvertSettings {
    int doubleToStringPrecision = 0;   // DTSP: significant digits of a double's text, 0 default
    int roundingMode = 0;              // RM: 1 rounds decimals half up
    int doubleToDecimalMethod = 0;     // MFDTDC: 1 takes a double's digits to the scale
    int utf16CapacityInChars = 0;      // a UTF-16 target's capacity counts characters
    int noScalePadding = 0;            // no zeros appended up to the scale
    int timestampTruncation = 0;       // TTB: 1 stops reporting dropped fractional seconds
    int allowHH24 = 0;                 // HH24: results keep an hour of 24
    int leapSeconds = 0;               // seconds up to 61
    int allow2400 = 0;                 // the time 24:00:00 is accepted
    int parserFlags = 0;               // passed to the time and timestamp parsers
    int odbc2 = 0;                     // the application declared ODBC 2 behaviour
    std::uint64_t workarounds = 0;     // WA
    int graphicAsChar = 0;             // graphic SQL types convert as character data
    int useTimeFraction = 0;           // TIME columns use the time-with-fraction kind
    int blankExcess = 0;               // character data may exceed the column by blanks
    int zeroExcess = 0;                // binary data may exceed the column by zero bytes
    int substitute = 0;                // unmappable characters are substituted
    int liftColumnSize = 0;            // character data is not limited to the column size
    int usePositiveScale = 1;          // UPS
    int doubleWidth = 0;               // text width of a double, 0 for 22
    std::int64_t wideCodePage = KO_PAGE_UTF16LE; // code page of SQL_C_WCHAR text
    unsigned long wideCharWidth = 2;
};

class KoConvertContext {
public:
    virtual ~KoConvertContext() = default;

    // The application code page (IANA number) with its character sizes.
    virtual std::int64_t getAppCodePage() const = 0;
    virtual unsigned long getAppMaxCharSize() const = 0;
    virtual unsigned long getAppCharWidth() const = 0;
    // 2 UTF-16, 3 UTF-8, anything else the application code page.
    virtual int getCodePageKind() const = 0;
    // Converter caches; the connection's cache when it keeps one, else the statement's.
    virtual KoICUHandleCache* getICUHandleCache() = 0;
    virtual CharacterConverter* getCharacterConverter() = 0;
    virtual KoPCU8Cache* getLeadByteCache() = 0;
    // SQL_ATTR_ANSI_APP set to 1, or forced by a workaround bit.
    virtual int isAnsiApplication() const = 0;
    virtual const KoConvertSettings& getConvertSettings() const
    {
        static const KoConvertSettings defaults;
        return defaults;
    }
    // Whether the driver takes SQL_C_BINARY of this SQL type as the raw
    // bytes of a character, binary or GUID value (the connection's hook).
    virtual int isBinaryCTypeHandled(short /*sqlType*/) const { return 0; }
};
