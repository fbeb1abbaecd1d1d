// What the conversions need from the statement and the connection, as a
// small interface that both implement; tests supply their own.
#pragma once

#include <cstdint>

#include "core/charconv.h"
#include "core/icucache.h"

// Code-page kinds of a connection's wide buffers.
enum : int {
    KO_CPKIND_UTF16 = 2,
    KO_CPKIND_UTF8 = 3,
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
};
