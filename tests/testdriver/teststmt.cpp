#include "testdriver/teststmt.h"

#include "core/ramgbvar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "odbc/convert/basestr.h"
#include "odbc/convert/valtypes.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/sqltext/sqlstr.h"
#include "testdriver/testconn.h"

namespace {

// ASCII word scanner over a UTF-16 text.
struct Scanner {
    const KoWChar* text;
    long length;
    long pos = 0;

    // The next word (letters, digits, '_', or one other character) into
    // word; its length, 0 at the end.
    unsigned long next(char* word, unsigned long room)
    {
        while (pos < length && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
        unsigned long n = 0;
        auto isWordChar = [](KoWChar c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        };
        if (pos < length && !isWordChar(text[pos])) {
            word[n++] = text[pos] < 128 ? static_cast<char>(text[pos]) : '?';
            ++pos;
        } else {
            while (pos < length && isWordChar(text[pos])) {
                if (n + 1 < room)
                    word[n++] = static_cast<char>(text[pos]);
                ++pos;
            }
        }
        word[n] = 0;
        return n;
    }
};

bool isWord(const char* word, const char* expected)
{
    for (; *word != 0 && *expected != 0; ++word, ++expected) {
        char c = *word;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != *expected)
            return false;
    }
    return *word == 0 && *expected == 0;
}

bool isBinaryType(SQLSMALLINT sqlType)
{
    return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}

SQLSMALLINT defaultCType(SQLSMALLINT sqlType)
{
    switch (sqlType) {
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    default: return isBinaryType(sqlType) ? SQL_C_BINARY : SQL_C_CHAR;
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
}

} // namespace

TestStatement::TestStatement(TestConnection* owner) : BaseStatement(owner) {}

int TestStatement::compileText(const KoWChar* text, long length)
{
    if (text == nullptr) {
        addOdbcError(ODBC_HY009);
        return 1;
    }
    if (length == SQL_NTS)
        length = koTextLengthW(text);
    Scanner scan{text, length};
    char word[64];
    const TestTable* named = nullptr;
    std::int32_t found = KO_VERB_NONE;
    scan.next(word, sizeof word);
    bool ok = false;
    if (isWord(word, "SELECT")) {
        char star[4], from[8];
        found = KO_VERB_SELECT;
        const unsigned long n = scan.next(star, sizeof star);
        if (n == 1 && star[0] == '0' && scan.next(from, sizeof from) == 0) {
            // The keep-alive's idle query: one row of one zero.
            table = koFindTestTable("zero", 4);
            verb = found;
            return 0;
        }
        ok = n == 1 && star[0] == '*' && scan.next(from, sizeof from) > 0 && isWord(from, "FROM");
    } else if (isWord(word, "INSERT") || isWord(word, "DELETE")) {
        found = isWord(word, "INSERT") ? KO_VERB_INSERT : KO_VERB_DELETE;
        char into[8];
        ok = scan.next(into, sizeof into) > 0 && (isWord(into, "INTO") || isWord(into, "FROM"));
    } else if (isWord(word, "UPDATE")) {
        found = KO_VERB_UPDATE;
        ok = true;
    } else if (isWord(word, "CREATE") || isWord(word, "DROP")) {
        verb = isWord(word, "CREATE") ? KO_VERB_CREATE : KO_VERB_DROP;
        table = nullptr;
        return 0;
    }
    if (ok) {
        const unsigned long n = scan.next(word, sizeof word);
        named = n > 0 ? koFindTestTable(word, n) : nullptr;
    }
    if (named == nullptr) {
        addOdbcError(ODBC_42000);
        return 1;
    }
    table = named;
    verb = found;
    return 0;
}

int TestStatement::prepareCompileW(BaseSqlStringW* sql)
{
    return compileText(sql->data, static_cast<long>(sql->length));
}

int TestStatement::executePreparedStmt()
{
    currentRow = -1;
    // An exchange with the server as far as the keep-alive is concerned.
    connection->noteActivity();
    if (table != nullptr && table == koFindTestTable("zero", 4))
        ++static_cast<TestConnection*>(connection)->idleQueries;
    switch (verb) {
    case KO_VERB_INSERT: executedCount = 1; break;
    case KO_VERB_UPDATE:
    case KO_VERB_DELETE: executedCount = table->rowCount; break;
    default: executedCount = -1; break;
    }
    return 0;
}

int TestStatement::calcNumResultCols()
{
    const bool rows = verb == KO_VERB_SELECT && table != nullptr;
    const int count = rows ? table->columnCount : 0;
    if (ird->setCount(static_cast<std::uint16_t>(count)) != 0)
        return 1;
    for (int i = 1; i <= count; ++i) {
        const TestColumn& c = table->columns[i - 1];
        BaseRecord* rec = ird->getRecord(static_cast<SQLSMALLINT>(i));
        KoWChar name[32];
        unsigned long n = 0;
        for (; c.name[n] != 0 && n + 1 < sizeof name / sizeof name[0]; ++n)
            name[n] = static_cast<KoWChar>(c.name[n]);
        name[n] = 0;
        if (rec->setName(name, static_cast<long>(n)) != 0)
            return 1;
        rec->setType(c.sqlType);
        rec->length = static_cast<SQLLEN>(c.size);
        rec->precision = static_cast<SQLSMALLINT>(c.size);
        rec->scale = c.digits;
        rec->nullable = c.nullable;
        rec->octetLength = static_cast<SQLLEN>(c.size);
        static_cast<BaseIRDRecord*>(rec)->typeInfo = koTestTypeInfo(c.sqlType);
    }
    numResultCols = static_cast<std::uint16_t>(count);
    describeFlags |= KO_DESCR_DESCRIBED;
    return 0;
}

int TestStatement::fetchRow(unsigned short* endOfRows)
{
    *endOfRows = 0;
    if (table == nullptr || currentRow + 1 >= table->rowCount) {
        currentRow = table != nullptr ? table->rowCount : 0;
        *endOfRows = 1;
        return 0;
    }
    ++currentRow;
    return 0;
}

int TestStatement::getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out)
{
    if (table == nullptr || column < 1 || column > table->columnCount) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    if (currentRow < 0 || currentRow >= table->rowCount) {
        addOdbcError(ODBC_24000);
        return 1;
    }
    const TestColumn& col = table->columns[column - 1];
    char scratch[64];
    const char* cell = koTestCell(table, currentRow, column - 1, scratch);
    if (cType == SQL_C_DEFAULT)
        cType = defaultCType(col.sqlType);
    if (cell == nullptr) {
        piecesDone = 1;
        return out->setNull(cType == SQL_C_WCHAR ? 2 : 1);
    }
    switch (cType) {
    case SQL_C_CHAR: {
        std::uint64_t offset = static_cast<std::uint64_t>(getDataSourceOffset);
        const int rc = out->setValuePart(cell, std::strlen(cell), &offset, 1, 1);
        getDataSourceOffset = static_cast<std::int64_t>(offset);
        piecesDone = offset >= std::strlen(cell) ? 1 : 0;
        return rc;
    }
    case SQL_C_WCHAR: {
        const std::size_t cellLength = std::strlen(cell);
        bool ascii = true;
        for (const char* p = cell; *p != 0; ++p)
            if (static_cast<unsigned char>(*p) >= 0x80)
                ascii = false;
        if (!ascii && cellLength <= 4096) {
            piecesDone = 1;
            return convertCell(column, cType, cell, out);  // UTF-8 text beyond ASCII
        }
        // Long cells (the bulk tables) are widened whole and read in pieces;
        // their UTF-8 becomes UTF-16, with surrogate pairs beyond the BMP.
        KoWChar* wide = static_cast<KoWChar*>(ramAlloc((cellLength + 1) * sizeof(KoWChar)));
        if (wide == nullptr)
            return 1;
        std::size_t n = 0;
        for (std::size_t i = 0; i < cellLength;) {
            const unsigned char c = static_cast<unsigned char>(cell[i]);
            const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
            std::uint32_t point = extra == 0 ? c : c & (0x3F >> extra);
            for (int k = 1; k <= extra && i + k < cellLength; ++k)
                point = (point << 6) | (static_cast<unsigned char>(cell[i + k]) & 0x3F);
            i += static_cast<std::size_t>(extra) + 1;
            if (point >= 0x10000) {
                wide[n++] = static_cast<KoWChar>(0xD800 + ((point - 0x10000) >> 10));
                wide[n++] = static_cast<KoWChar>(0xDC00 + ((point - 0x10000) & 0x3FF));
            } else {
                wide[n++] = static_cast<KoWChar>(point);
            }
        }
        std::uint64_t offset = static_cast<std::uint64_t>(getDataSourceOffset);
        const int rc = out->setValuePart(wide, n * sizeof(KoWChar), &offset, 1, 2);
        ramFreeC(wide);
        getDataSourceOffset = static_cast<std::int64_t>(offset);
        piecesDone = offset >= n * sizeof(KoWChar) ? 1 : 0;
        return rc;
    }
    case SQL_C_BINARY: {
        // Binary columns give their bytes, others the bytes of their text.
        const std::size_t textLength = std::strlen(cell);
        unsigned char* bytes = static_cast<unsigned char*>(ramAlloc(textLength + 1));
        if (bytes == nullptr)
            return 1;
        std::size_t n = 0;
        if (isBinaryType(col.sqlType)) {
            for (; cell[2 * n] != 0 && cell[2 * n + 1] != 0; ++n)
                bytes[n] = static_cast<unsigned char>(hexValue(cell[2 * n]) * 16 + hexValue(cell[2 * n + 1]));
        } else {
            for (; cell[n] != 0; ++n)
                bytes[n] = static_cast<unsigned char>(cell[n]);
        }
        std::uint64_t offset = static_cast<std::uint64_t>(getDataSourceOffset);
        const int rc = out->setValuePart(bytes, n, &offset, 0, 0);
        ramFreeC(bytes);
        getDataSourceOffset = static_cast<std::int64_t>(offset);
        piecesDone = offset >= n ? 1 : 0;
        return rc;
    }
    case SQL_C_SLONG:
    case SQL_C_LONG: {
        const SQLINTEGER v = static_cast<SQLINTEGER>(std::strtol(cell, nullptr, 10));
        if (out->buffer != nullptr)
            std::memcpy(out->buffer, &v, sizeof v);
        out->setFixedLength(sizeof v);
        piecesDone = 1;
        return 0;
    }
    case SQL_C_SBIGINT: {
        const SQLBIGINT v = std::strtoll(cell, nullptr, 10);
        if (out->buffer != nullptr)
            std::memcpy(out->buffer, &v, sizeof v);
        out->setFixedLength(sizeof v);
        piecesDone = 1;
        return 0;
    }
    case SQL_C_DOUBLE: {
        const SQLDOUBLE v = std::strtod(cell, nullptr);
        if (out->buffer != nullptr)
            std::memcpy(out->buffer, &v, sizeof v);
        out->setFixedLength(sizeof v);
        piecesDone = 1;
        return 0;
    }
    default:
        piecesDone = 1;
        return convertCell(column, cType, cell, out);
    }
}

int TestStatement::convertCell(SQLUSMALLINT column, SQLSMALLINT cType, const char* cell, BaseOutString* out)
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    const TestColumn& col = table->columns[column - 1];
    KoColumnDesc desc;
    desc.sqlType = col.sqlType;
    desc.columnSize = static_cast<std::int64_t>(col.size);
    desc.octetLength = static_cast<std::int64_t>(col.size);
    desc.scale = col.digits;
    desc.codePage = 106;
    std::uint64_t length = std::strlen(cell);
    const void* value = cell;
    int internal = KO_IT_CHAR;
    unsigned char bytes[64];
    if (col.sqlType == SQL_BINARY || col.sqlType == SQL_VARBINARY || col.sqlType == SQL_LONGVARBINARY) {
        // Binary cells are written in hexadecimal.
        std::uint64_t n = 0;
        for (; n < sizeof bytes && 2 * n + 1 < length; ++n) {
            char pair[3] = {cell[2 * n], cell[2 * n + 1], 0};
            bytes[n] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
        }
        value = bytes;
        length = n;
        internal = KO_IT_BINARY;
    }
    KoGetDataState once;
    return convertInternalToC(&x->context, &once, column, desc, cType, out, value, length, internal, nullptr);
}

int TestStatement::rowCount(SQLLEN* count)
{
    *count = executedCount;
    return 0;
}

int TestStatement::setToPreparedState()
{
    currentRow = -1;
    return 0;
}

int TestStatement::setToAllocatedState(int)
{
    currentRow = -1;
    table = nullptr;
    verb = KO_VERB_NONE;
    numResultCols = 0;
    return 0;
}
