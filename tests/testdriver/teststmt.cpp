/*
 * Plays the server's side of a statement: it parses a small subset of SQL by words, picks a table
 * from the in-memory catalogue, describes its columns and hands out its cells. Compiling sets
 * table, verb, projection and noRows, which execution, description and fetching then read.
 * currentRow carries the cursor: -1 before the first row, the row count after the last. Execution
 * rewinds it, fetchRow moves it and getData reads the cell it stands on. Nothing changes the
 * catalogue, so INSERT, UPDATE and DELETE merely report a count.
 */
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
#include "odbc/stmt/scenarios.h"
#include "odbc/stmt/stmt_access.h"

namespace {

// ASCII word scanner over a UTF-16 text.
struct Scanner {
    const KoWChar* text;
    long length;
    // Index of the next unread unit. Saving it, or copying the whole scanner, allows looking ahead
    // and coming back.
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
            // A unit beyond ASCII becomes '?', which matches no keyword and no table name.
            word[n++] = text[pos] < 128 ? static_cast<char>(text[pos]) : '?';
            ++pos;
        } else {
            while (pos < length && isWordChar(text[pos])) {
                // A word longer than the buffer is cut but still consumed to its end, so the next
                // call starts at the following word. The returned length is that of the cut word.
                if (n + 1 < room)
                    word[n++] = static_cast<char>(text[pos]);
                ++pos;
            }
        }
        word[n] = 0;
        return n;
    }
};

// Folds the case of word but not of expected, so expected must be given in capitals: "from"
// matches "FROM".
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

// The C type that SQL_C_DEFAULT stands for in getData. Types without a case here, such as
// SQL_SMALLINT or the dates, are delivered as text.
SQLSMALLINT defaultCType(SQLSMALLINT sqlType)
{
    switch (sqlType) {
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    default: return isBinaryType(sqlType) ? SQL_C_BINARY : SQL_C_CHAR;
    }
}

// A character that is no hexadecimal digit counts as 0; no error is reported.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
}

} // namespace

// Turns the connection's test keys into the offers the statement logic asks about. The one
// positioned flag switches both UPDATE and DELETE.
void TestStatement::takeSettings(TestConnection* owner)
{
    ServiceOffers offers;
    offers.columnSizeProbe = owner->probeColumnSizes != 0;
    offers.rewriteNumeric = owner->rewriteNumeric != 0;
    offers.positionedUpdate = owner->positioned != 0;
    offers.positionedDelete = owner->positioned != 0;
    StmtScenario::serviceOffers(this, offers);
}

int TestStatement::setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length)
{
    if (BaseStatementHooks::setStmtOption(attribute, value, length) != 0)
        return 1;
    // The async mark follows the option only after the base class has accepted it, so a refused
    // value leaves the mark as it was.
    if (attribute == SQL_ATTR_ASYNC_ENABLE) {
        Marks async;
        (value == SQL_ASYNC_ENABLE_ON ? async.optionOn : async.optionOff) = KO_OPT_ASYNC;
        StmtScenario::marked(this, async);
    }
    return 0;
}

namespace {

// Unlike isWord, this folds both sides, since catalogue names come in either case ("ID", "a b").
bool sameColumnName(const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return *a == 0 && *b == 0;
}

} // namespace

// The select list of text from the scanner's position up to FROM into the
// projection (names looked up once the table is known); false when the list
// is not understood.
static bool readSelectList(Scanner& scan, TestStatement* s, char names[16][41], bool plain[16])
{
    // Splits the list at commas outside parentheses, at most 16 items. An item of one token is
    // plain, a possible column name; otherwise its name is the last token if AS was seen, else
    // "EXPR". "ID, COUNT(*) AS N FROM" gives a plain "ID" and a computed "N"; without the AS the
    // second would be "EXPR".
    s->projectedCount = 0;
    char word[64];
    char previous[64] = {};
    int depth = 0;
    int tokens = 0;
    bool afterAs = false;
    for (;;) {
        const unsigned long n = scan.next(word, sizeof word);
        // The text ended before a FROM, so this is no list this parser can serve.
        if (n == 0)
            return false;
        const bool end = depth == 0 && isWord(word, "FROM");
        // The depth test keeps the comma in "F(A, B)" from ending the item, and a FROM inside
        // parentheses from ending the list.
        if (end || (depth == 0 && word[0] == ',' && n == 1)) {
            // An empty item, as in "A,,B", or a seventeenth one makes the whole list fail; names
            // and plain have room for 16.
            if (tokens == 0 || s->projectedCount == 16)
                return false;
            const int i = s->projectedCount++;
            std::snprintf(names[i], 41, "%.40s", tokens == 1 || afterAs ? previous : "EXPR");
            plain[i] = tokens == 1;
            tokens = 0;
            afterAs = false;
            if (end)
                return true;
            continue;
        }
        if (word[0] == '(' && n == 1)
            ++depth;
        else if (word[0] == ')' && n == 1 && depth > 0)
            --depth;
        if (depth == 0 && isWord(word, "AS"))
            afterAs = true;
        // Recorded after the end-of-item test above, so at a comma or FROM it still holds the
        // item's last token.
        std::snprintf(previous, sizeof previous, "%s", word);
        ++tokens;
    }
}

// Parses one statement text into table, verb, projection and noRows. Returns 0, or 1 with a
// diagnostic posted: HY009 for a null text, 42000 for a text or name it does not know. CALL,
// CREATE, DROP and the idle query return early because they need no lookup of a table named in the
// text.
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
    // Cleared first, because the statement may have been compiled before and the early returns
    // below would otherwise keep the old projection.
    projectedCount = 0;
    noRows = false;
    char names[16][41];
    bool plain[16] = {};
    // "SELECT 0" is exactly eight units with the zero at index 7. It is kept out of the journal,
    // so the keep-alive does not mix with the application's texts.
    const bool idle = length == 8 && isWord(word, "SELECT") && text[7] == '0';
    if (!idle)
        static_cast<TestConnection*>(stmtAccess(this).connection())->noteCompiled(text, length);
    if (isWord(word, "SELECT")) {
        char star[4], from[8];
        found = KO_VERB_SELECT;
        // The next word is read just to tell "*" and "0" from a list; a list is then read again
        // from here.
        const long listStart = scan.pos;
        const unsigned long n = scan.next(star, sizeof star);
        // Requires the text to end after the zero. "SELECT 0 FROM people" goes on to the
        // select-list path instead.
        if (n == 1 && star[0] == '0' && scan.next(from, sizeof from) == 0) {
            // The keep-alive's idle query: one row of one zero.
            table = koFindTestTable("zero", 4);
            verb = found;
            return 0;
        }
        ok = n == 1 && star[0] == '*' && scan.next(from, sizeof from) > 0 && isWord(from, "FROM");
        if (!ok && !(n == 1 && star[0] == '*')) {
            scan.pos = listStart;
            ok = readSelectList(scan, this, names, plain);
            // A select list is described but yields no rows, so getData, which numbers columns by
            // the table and not by the projection, is not reached with a projected row.
            noRows = ok;
        }
    } else if (isWord(word, "INSERT") || isWord(word, "DELETE")) {
        found = isWord(word, "INSERT") ? KO_VERB_INSERT : KO_VERB_DELETE;
        char into[8];
        ok = scan.next(into, sizeof into) > 0 && (isWord(into, "INTO") || isWord(into, "FROM"));
    } else if (isWord(word, "UPDATE")) {
        found = KO_VERB_UPDATE;
        ok = true;
    } else if (isWord(word, "CALL") && static_cast<TestConnection*>(stmtAccess(this).connection())->procCatalog) {
        // Its parameters are the catalog's to describe.
        Marks fromCatalog;
        // The parameters are described from the procedure catalog. With no table and no verb,
        // calcNumResultCols reports zero columns.
        fromCatalog.execOn = KO_EXEC_PROC_FROM_CATALOG;
        StmtScenario::marked(this, fromCatalog);
        verb = KO_VERB_NONE;
        table = nullptr;
        return 0;
    } else if (isWord(word, "CREATE") || isWord(word, "DROP")) {
        verb = isWord(word, "CREATE") ? KO_VERB_CREATE : KO_VERB_DROP;
        table = nullptr;
        return 0;
    }
    if (ok) {
        // For SELECT, INSERT, DELETE and UPDATE alike the scanner now stands before the table
        // name.
        const unsigned long n = scan.next(word, sizeof word);
        named = n > 0 ? koFindTestTable(word, n) : nullptr;
    }
    // Unknown verbs, a CALL without TestProcCatalog=1, malformed texts and unknown tables all end
    // here.
    if (named == nullptr) {
        addOdbcError(ODBC_42000);
        return 1;
    }
    positionedText = false;
    if (found == KO_VERB_UPDATE || found == KO_VERB_DELETE) {
        // A positioned change touches its one row.
        Scanner rest = scan;
        // Works on a copy of the scanner. "DELETE FROM people WHERE CURRENT OF C1" sets the flag,
        // so execution reports 1 row instead of the table's 3.
        char w[16];
        while (rest.next(w, sizeof w) > 0)
            if (isWord(w, "CURRENT"))
                positionedText = true;
    }
    if (found == KO_VERB_SELECT) {
        char w[8], zero[4], eq[4], one[4];
        // "WHERE 0=1", with or without blanks, is the one condition evaluated: it gives the
        // columns without rows. Other conditions are ignored, so "SELECT * FROM people WHERE ID =
        // 1" still returns three rows.
        if (scan.next(w, sizeof w) > 0 && isWord(w, "WHERE") && scan.next(zero, sizeof zero) == 1 && zero[0] == '0' &&
            scan.next(eq, sizeof eq) == 1 && eq[0] == '=' && scan.next(one, sizeof one) == 1 && one[0] == '1')
            noRows = true;
    }
    for (int i = 0; i < projectedCount; ++i) {
        // -1 marks an item that is no table column; calcNumResultCols describes it as a
        // VARCHAR(40) under its own name.
        projected[i].column = -1;
        // A longer name is cut to the room there is, as a bounded copy.
        std::size_t k = 0;
        for (; k + 1 < sizeof projected[i].name && names[i][k] != 0; ++k)
            projected[i].name[k] = names[i][k];
        projected[i].name[k] = 0;
        // Looks up plain items only: "ID AS X" stays at -1 and becomes a text column X.
        for (int c = 0; plain[i] && c < named->columnCount; ++c)
            if (sameColumnName(named->columns[c].name, names[i]))
                projected[i].column = c;
        // A name that is no column of the table: as a server would.
        if (plain[i] && projected[i].column < 0 && !(names[i][0] >= '0' && names[i][0] <= '9')) {
            addOdbcError(ODBC_42000);
            return 1;
        }
    }
    table = named;
    verb = found;
    return 0;
}

int TestStatement::prepareCompileW(BaseSqlStringW* sql)
{
    return compileText(sql->data, static_cast<long>(sql->length));
}

// Gives the connection as the escape expander when either key asks for it, null otherwise.
BaseEscapeConnection* TestStatement::escapeConnection()
{
    auto* c = static_cast<TestConnection*>(stmtAccess(this).connection());
    return c->procCatalog || c->eightBitEscapes ? static_cast<BaseEscapeConnection*>(c) : nullptr;
}

// Puts the statement in the state that compiling and executing "SELECT * FROM procedure_columns"
// would leave, so description and fetching need no special case.
int TestStatement::executeProcCols()
{
    if (!static_cast<TestConnection*>(stmtAccess(this).connection())->procCatalog)
        return BaseStatementHooks::executeProcCols();
    table = koFindTestTable("procedure_columns", 17);
    verb = KO_VERB_SELECT;
    noRows = false;
    projectedCount = 0;
    currentRow = -1;
    // The catalog layer's own count: the rows are the catalog's table.
    framework()->setResultColumnCount(static_cast<std::uint16_t>(table->columnCount));
    return 0;
}

// With TestProcCatalog=1 it succeeds with a null name of length 0: no schema to report.
int TestStatement::getSchemaName(KoWChar** text, std::int32_t* type, std::uint32_t* length)
{
    if (!static_cast<TestConnection*>(stmtAccess(this).connection())->procCatalog)
        return BaseStatementHooks::getSchemaName(text, type, length);
    *text = nullptr;
    *length = 0;
    return 0;
}

int TestStatement::executePreparedStmt(KoExecSets*)
{
    currentRow = -1;
    // An exchange with the server as far as the keep-alive is concerned.
    stmtAccess(this).connection()->noteActivity();
    // Comparing addresses is enough, because koFindTestTable returns a pointer into one static
    // array.
    if (table != nullptr && table == koFindTestTable("zero", 4))
        ++static_cast<TestConnection*>(stmtAccess(this).connection())->idleQueries;
    switch (verb) {
    case KO_VERB_INSERT: executedCount = 1; break;
    case KO_VERB_UPDATE:
    // Without CURRENT, a change counts the whole table, since its WHERE clause is not evaluated: 3
    // for people. The -1 below is ODBC's value for an unknown count.
    case KO_VERB_DELETE: executedCount = positionedText ? 1 : table->rowCount; break;
    default: executedCount = -1; break;
    }
    // A server that scrolls itself knows its cursor's rows.
    if (ownRows() && verb == KO_VERB_SELECT)
        framework()->serverPositionsRows();
    return 0;
}

int TestStatement::calcNumResultCols()
{
    // Fills the implementation row descriptor for the compiled statement. Anything but a SELECT
    // has zero columns, and a projection, if there is one, takes precedence over the table's own
    // columns.
    const bool rows = verb == KO_VERB_SELECT && table != nullptr;
    const int count = !rows ? 0 : projectedCount != 0 ? projectedCount : table->columnCount;
    if (stmtAccess(this).ird()->setCount(static_cast<std::uint16_t>(count)) != 0)
        return 1;
    for (int i = 1; i <= count; ++i) {
        // Another item of a select list: a text column named by its alias.
        const TestColumn other = {projectedCount != 0 ? projected[i - 1].name : "", SQL_VARCHAR, 40, 0, SQL_NULLABLE};
        // c may refer to other, so it is valid within this pass of the loop only.
        const TestColumn& c = projectedCount == 0             ? table->columns[i - 1]
                              : projected[i - 1].column >= 0 ? table->columns[projected[i - 1].column]
                                                             : other;
        BaseRecord* rec = stmtAccess(this).ird()->getRecord(static_cast<SQLSMALLINT>(i));
        KoWChar name[32];
        unsigned long n = 0;
        // Leaves room for the terminator, so a name is cut to 31 units.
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
        // Null for a type the memory server does not list, such as SQL_DECIMAL.
        static_cast<BaseIRDRecord*>(rec)->typeInfo = koTestTypeInfo(c.sqlType);
        static_cast<BaseIRDRecord*>(rec)->codePage = c.codePage;
        if (ownRows())
            static_cast<BaseIRDRecord*>(rec)->updatable = SQL_ATTR_WRITE;
    }
    framework()->resultDescribed(static_cast<std::uint16_t>(count));
    return 0;
}

int TestStatement::fetchRow(unsigned short* endOfRows)
{
    *endOfRows = 0;
    // At the end the row is parked at rowCount, where getData refuses it with 24000. For numbers,
    // five fetches give rows 0 to 4; the sixth sets 5 and reports the end, as does each fetch
    // after it.
    if (table == nullptr || noRows || currentRow + 1 >= table->rowCount) {
        currentRow = table != nullptr ? table->rowCount : 0;
        *endOfRows = 1;
        return 0;
    }
    ++currentRow;
    return 0;
}

int TestStatement::getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read)
{
    // Column numbers start at 1, so 0 is refused as well.
    if (table == nullptr || column < 1 || column > table->columnCount) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    if (currentRow < 0 || currentRow >= table->rowCount) {
        addOdbcError(ODBC_24000);
        return 1;
    }
    const TestColumn& col = table->columns[column - 1];
    // Generated cells may point into scratch, so a cell must be used up before this method
    // returns.
    char scratch[64];
    const char* cell = koTestCell(table, currentRow, column - 1, scratch);
    if (cType == SQL_C_DEFAULT)
        cType = defaultCType(col.sqlType);
    if (cell == nullptr) {
        piecesDone = 1;
        return out->setNull(cType == SQL_C_WCHAR ? 2 : 1);
    }
    // A piece starts where the framework's get-data position stands and
    // says what it delivered, as the service's conversions do: the
    // framework moves the position on.
    switch (cType) {
    case SQL_C_CHAR: {
        std::uint64_t offset = read.position->offset;
        const int rc = out->setValuePart(cell, std::strlen(cell), &offset, 1, 1);
        // setValuePart moves offset past what it handed over, and the difference is the piece's
        // size. For the 43-character text in texts, a move from 0 to 19 delivers 19 and leaves
        // piecesDone at 0 until offset reaches 43. A binary column read as characters gives its
        // hexadecimal text.
        read.position->delivered = offset - read.position->offset;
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
            // The lead byte tells how many bytes follow, and the mask keeps its payload bits:
            // 0x1F, 0x0F or 0x07 for one, two or three.
            const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
            std::uint32_t point = extra == 0 ? c : c & (0x3F >> extra);
            for (int k = 1; k <= extra && i + k < cellLength; ++k)
                point = (point << 6) | (static_cast<unsigned char>(cell[i + k]) & 0x3F);
            i += static_cast<std::size_t>(extra) + 1;
            if (point >= 0x10000) {
                // The bytes F0 9F 98 80 give 0x1F600; less 0x10000 that is 0xF600, which splits
                // into D83D and DE00.
                wide[n++] = static_cast<KoWChar>(0xD800 + ((point - 0x10000) >> 10));
                wide[n++] = static_cast<KoWChar>(0xDC00 + ((point - 0x10000) & 0x3FF));
            } else {
                wide[n++] = static_cast<KoWChar>(point);
            }
        }
        // The position counts bytes of the UTF-16 form, not units or UTF-8 bytes. Each call widens
        // the whole cell again and continues from there.
        std::uint64_t offset = read.position->offset;
        const int rc = out->setValuePart(wide, n * sizeof(KoWChar), &offset, 1, 2);
        ramFreeC(wide);
        read.position->delivered = offset - read.position->offset;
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
            // Takes digits in pairs and stops at the terminator: "00FF10A5" gives four bytes, an
            // empty cell none. An odd last digit is dropped.
            for (; cell[2 * n] != 0 && cell[2 * n + 1] != 0; ++n)
                bytes[n] = static_cast<unsigned char>(hexValue(cell[2 * n]) * 16 + hexValue(cell[2 * n + 1]));
        } else {
            for (; cell[n] != 0; ++n)
                bytes[n] = static_cast<unsigned char>(cell[n]);
        }
        std::uint64_t offset = read.position->offset;
        const int rc = out->setValuePart(bytes, n, &offset, 0, 0);
        ramFreeC(bytes);
        read.position->delivered = offset - read.position->offset;
        piecesDone = offset >= n ? 1 : 0;
        return rc;
    }
    case SQL_C_SLONG:
    case SQL_C_LONG: {
        // Reading stops at the first character that does not belong to an integer: "9.5" gives 9,
        // "Ada" gives 0.
        const SQLINTEGER v = static_cast<SQLINTEGER>(std::strtol(cell, nullptr, 10));
        // A null buffer still gets its length set below.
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

// Sends a cell through the driver's own conversion, as text or, for binary columns, as bytes. It
// delivers in one go, which is why its callers set piecesDone to 1 beforehand.
int TestStatement::convertCell(SQLUSMALLINT column, SQLSMALLINT cType, const char* cell, BaseOutString* out)
{
    KoFetchExtras* x = fetchExtras(framework());
    if (x == nullptr)
        return 1;
    const TestColumn& col = table->columns[column - 1];
    KoColumnDesc desc;
    desc.sqlType = col.sqlType;
    desc.columnSize = static_cast<std::int64_t>(col.size);
    desc.octetLength = static_cast<std::int64_t>(col.size);
    desc.scale = col.digits;
    // Cells are held in one encoding whatever page the column is described in, so col.codePage is
    // not used here.
    desc.codePage = 106;
    std::uint64_t length = std::strlen(cell);
    const void* value = cell;
    int internal = KO_IT_CHAR;
    unsigned char bytes[64];
    if (col.sqlType == SQL_BINARY || col.sqlType == SQL_VARBINARY || col.sqlType == SQL_LONGVARBINARY) {
        // Binary cells are written in hexadecimal.
        std::uint64_t n = 0;
        // Decodes at most 64 bytes, the room in bytes: "0AFF" becomes 0A and FF.
        for (; n < sizeof bytes && 2 * n + 1 < length; ++n) {
            char pair[3] = {cell[2 * n], cell[2 * n + 1], 0};
            bytes[n] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
        }
        value = bytes;
        length = n;
        internal = KO_IT_BINARY;
    }
    // A fresh state for each call, so no position carries over from an earlier read.
    KoGetDataState once;
    return ::convertInternalToC(&x->context, &once, column, desc, cType, out, value, length, internal, nullptr);
}

int TestStatement::rowCount(SQLLEN* count)
{
    *count = executedCount;
    return 0;
}

// Rewinds the cursor but keeps table, verb and projection, so the statement can be executed again
// without compiling.
int TestStatement::setToPreparedState()
{
    currentRow = -1;
    return 0;
}

// Also forgets the compiled text's results: with a null table, description reports no columns and
// fetchRow reports the end at once.
int TestStatement::setToAllocatedState(int)
{
    currentRow = -1;
    projectedCount = 0;
    noRows = false;
    table = nullptr;
    verb = KO_VERB_NONE;
    return 0;
}
