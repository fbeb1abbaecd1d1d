// SQLNativeSqlW: the SQL text as the driver would send it, its escape
// clauses expanded by the connection's escape writer.
#include "odbc/conn/baseconn.h"
#include "odbc/convert/basestr.h"
#include "odbc/sqltext/escconn.h"

BaseEscapeConnection* BaseConnection::escapeWriter() { return this; }

std::int64_t KoConnectionCodePage::getAppCodePage() const { return connection_.settings().IANAAppCodePage; }
unsigned long KoConnectionCodePage::getAppMaxCharSize() const { return connection_.settings().appMaxCharSize; }
unsigned long KoConnectionCodePage::getAppCharWidth() const { return connection_.settings().appMinCharSize; }
KoICUHandleCache* KoConnectionCodePage::getICUHandleCache() { return &connection_.icuHandleCache; }
int KoConnectionCodePage::isAnsiApplication() const { return connection_.ansiMapping(); }

CharacterConverter* KoConnectionCodePage::getCharacterConverter()
{
    return connection_.ensureCharacterConverter() == 0 ? connection_.characterConverter : nullptr;
}

SQLRETURN BaseConnection::SQLNativeSqlW(SQLWCHAR* inText, SQLINTEGER inLength, SQLWCHAR* outText,
                                        SQLINTEGER bufferLength, SQLINTEGER* outLength)
{
    static const KoWChar empty[1] = {0};
    if (standardEntrance(SQL_API_SQLNATIVESQL) != 0)
        return standardExit(SQL_ERROR);
    if (inText == nullptr) {
        addOdbcError(ODBC_HY009);
        return standardExit(SQL_ERROR);
    }
    if ((inLength < 0 && inLength != SQL_NTS) || bufferLength < 0) {
        addOdbcError(ODBC_HY090);
        return standardExit(SQL_ERROR);
    }
    BaseInStringW text(inText, inLength);
    if (preProcessSql(&text) != 0)
        return standardExit(SQL_ERROR);
    // A driver whose writer is none sends the text as it is.
    if (BaseEscapeConnection* escapes = escapeWriter()) {
        // The text as written keeps the return value of a ?=call.
        std::uint32_t dropped = 0;
        if (escapes->expandEscapesW(text, 1, nullptr, &dropped, 0, nullptr) != 0 ||
            escapes->replaceWithAltEscape(text, text.length) != 0)
            return standardExit(SQL_ERROR);
    }
    BaseOutString out(outText, static_cast<std::int64_t>(bufferLength) * 2, outLength, nullptr, KO_CP_UCS2);
    const int rc = out.setValueW(text.data != nullptr ? text.data : empty, text.length);
    return standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
}
