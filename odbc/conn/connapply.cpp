// The connection's forms of applyCodePage.
#include <new>

#include "core/charconv.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/convert/cpapply.h"

// Gives a connection two ways to convert data between code pages: into a buffer the caller
// supplies, or into one handed back through out. Both first make sure the connection has its
// converter, which is created on first use and kept for later calls. They then pass it, with the
// connection's application code page, to the free function that converts; if there is no
// converter, the output length is set to 0 and the call fails.
int BaseConnection::ensureCharacterConverter()
{
    if (characterConverter != nullptr)
        return 0;
    CharacterConverter* made = new (std::nothrow) CharacterConverter();
    if (made == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    // A converter that fails to initialize is deleted and not stored, so a later call starts over.
    if (made->initialize(31) != 0) {
        delete made;
        return 1;
    }
    made->setEnableFallbackMapping(settings_.options[OPT_EnableFallbackMapping].number != 0 ? 1 : 0);
    characterConverter = made;
    return 0;
}

int BaseConnection::applyCodePage(const KoUnicodeInfo& info, int direction, int sourceType, int targetType,
                                  const unsigned char* source, std::int64_t length, std::uint64_t start,
                                  unsigned char* target, std::uint64_t capacity, std::uint64_t* outLength,
                                  int ucs2Units)
{
    if (ensureCharacterConverter() != 0) {
        *outLength = 0;
        return 1;
    }
    return ::applyCodePage(characterConverter, settings_.IANAAppCodePage, info, direction, sourceType, targetType, source,
                           length, start, target, capacity, outLength, ucs2Units);
}

int BaseConnection::applyCodePage(const KoUnicodeInfo& info, int direction, int sourceType, int targetType,
                                  const unsigned char* source, std::int64_t length, std::uint64_t start,
                                  unsigned char** out, std::uint64_t* outLength, int ucs2Units)
{
    if (ensureCharacterConverter() != 0) {
        *out = nullptr;
        *outLength = 0;
        return 1;
    }
    return ::applyCodePage(characterConverter, settings_.IANAAppCodePage, info, direction, sourceType, targetType, source,
                           length, start, out, outLength, ucs2Units);
}
