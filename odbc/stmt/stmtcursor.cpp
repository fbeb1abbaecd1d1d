// Cursor names: set by the application or generated at the first result,
// looked up by name across the connection's statements; and the read-only
// downgrade of a query that cannot be updated.
#include <cstdint>
#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// Counts units, not characters, up to the zero terminator; null counts as 0, the same as an empty
// text.
long unitsOf(const KoWChar* text)
{
    long n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    return n;
}

// Folds a to z only, so "a" (97) becomes "A" (65). Units beyond ASCII pass unchanged and must
// match exactly.
KoWChar foldAscii(KoWChar c) { return (c >= 'a' && c <= 'z') ? static_cast<KoWChar>(c - 32) : c; }

bool startsWith(const KoWChar* text, long units, const char* prefix)
{
    long n = static_cast<long>(std::strlen(prefix));
    // Checked before the loop, which would otherwise read past a text shorter than the prefix; the
    // text needs no terminator.
    if (units < n)
        return false;
    for (long i = 0; i < n; ++i)
        if (text[i] != static_cast<KoWChar>(prefix[i]))
            return false;
    return true;
}

// A cursor name must read back as one word after WHERE CURRENT OF: a
// letter or "_" first, then letters, digits, "_", "#" or "$".  Characters
// beyond ASCII count as letters.
bool isIdentifier(const KoWChar* text, long units)
{
    for (long i = 0; i < units; ++i) {
        const KoWChar c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        const bool later = (c >= '0' && c <= '9') || c == '#' || c == '$';
        // The position decides for digits, "#" and "$": "A1" passes, while "1A" fails at i == 0.
        if (!letter && (i == 0 || !later))
            return false;
    }
    return units > 0;
}

}  // namespace

// Walks the connection's statements, the calling one included, and returns the first whose name
// matches without regard to ASCII case, or null. The name is compared by its unit count, so it
// needs no terminator.
BaseStatement* BaseStatement::findStmtByCursorName(const KoWChar* name, long units)
{
    if (name == nullptr)
        return nullptr;
    KoNode* node = connection->statementList().first();
    for (KoSize i = 0; i < connection->statementList().count(); ++i, node = node->next) {
        auto* other = static_cast<BaseStatement*>(node);
        const KoWChar* candidate = other->stmtNames().cursorName;
        // Equal lengths are required first, which keeps the comparison below inside both texts.
        if (candidate == nullptr || unitsOf(candidate) != units)
            continue;
        long k = 0;
        while (k < units && foldAscii(candidate[k]) == foldAscii(name[k]))
            ++k;
        if (k == units)
            return other;
    }
    return nullptr;
}

// Builds the name from the statement's own address, so two live statements cannot generate the
// same one. Returns 0, or 1 when memory runs out, in which case the statement is left without a
// name.
int BaseStatement::genDfltCursorName()
{
    static const char hex[] = "0123456789ABCDEF";
    // The name takes 24 units: 7 for the prefix, 16 hex digits and the terminator. A longer prefix
    // must still fit in the 27.
    auto* name = static_cast<KoWChar*>(ramAllocC(27 * sizeof(KoWChar)));
    if (name == nullptr) {
        KoErrorKeeper::addMemoryError();
        ramFreeC(names_.cursorName);
        names_.cursorName = nullptr;
        return 1;
    }
    const char prefix[] = "SQL_CUR";
    int k = 0;
    for (; prefix[k] != 0; ++k)
        name[k] = static_cast<KoWChar>(prefix[k]);
    std::uint64_t handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
    // Writes the lowest byte first, high digit before low: 0x1234 gives "3412" and then twelve
    // zeros. Eight rounds give 16 digits whatever the pointer size.
    for (int byte = 0; byte < 8; ++byte, handle >>= 8) {
        const unsigned v = static_cast<unsigned>(handle & 0xFF);
        name[k++] = static_cast<KoWChar>(hex[v >> 4]);
        name[k++] = static_cast<KoWChar>(hex[v & 0xF]);
    }
    name[k] = 0;
    ramFreeC(names_.cursorName);
    names_.cursorName = name;
    return 0;
}

// Returns 0 on every path; a downgrade shows only in the changed option and the warning.
int BaseStatement::changeCursorConcurrency()
{
    if (!connection->diagOdbc2Environment())
        return 0;
    // Without described result columns there is nothing to judge. A statement that is already
    // read-only also stops here, so a repeated call cannot overwrite the saved concurrency with
    // the read-only value.
    if ((describeFlags & KO_DESCR_DESCRIBED) == 0 || prep_.numResultCols == 0 ||
        options.concurrency == SQL_CONCUR_READ_ONLY)
        return 0;
    // Any of the first three settles the matter without a look at the columns; a comma in FROM
    // counts only when updatableJoins is 0.
    bool downgrade = prep_.sqlGroupBy != 0 || prep_.sqlUnion != 0 || prep_.sqlIntersect != 0 ||
                     (prep_.sqlFromComma != 0 && execCaps.updatableJoins == 0);
    if (!downgrade) {
        bool anyUpdatable = false;
        // Records count from 1, and one updatable column is enough to end the search. A column of
        // unknown updatability counts as updatable, a missing record does not.
        for (std::uint32_t c = 1; c <= prep_.numResultCols && !anyUpdatable; ++c) {
            auto* rec = static_cast<BaseIRDRecord*>(ird->getRecord(c));
            if (rec != nullptr &&
                (rec->updatable == SQL_ATTR_WRITE || rec->updatable == SQL_ATTR_READWRITE_UNKNOWN))
                anyUpdatable = true;
        }
        downgrade = !anyUpdatable;
    }
    if (downgrade) {
        // Must come before the next assignment, or the requested concurrency would be lost.
        options.savedConcurrency = options.concurrency;
        options.concurrency = SQL_CONCUR_READ_ONLY;
        addOdbcWarning(ODBC_01S02);
    }
    return 0;
}

// Every check on the new name runs before the old one is freed, so a refused name leaves the
// current one in force.
SQLRETURN BaseStatement::odbcSetCursorNameW(SQLWCHAR* name, SQLSMALLINT length)
{
    if (standardEntrance(SQL_API_SQLSETCURSORNAME) != 0 || checkStateFor(SQL_API_SQLSETCURSORNAME) != 0)
        return standardExit(SQL_ERROR);
    if (name == nullptr) {
        addOdbcError(ODBC_HY009);
        return standardExit(SQL_ERROR);
    }
    long units = length;
    // Resolved before the range check, so an empty terminated text and any other negative length
    // both end in HY090.
    if (length == SQL_NTS)
        units = unitsOf(reinterpret_cast<const KoWChar*>(name));
    if (units <= 0) {
        addOdbcError(ODBC_HY090);
        return standardExit(SQL_ERROR);
    }
    const auto* text = reinterpret_cast<const KoWChar*>(name);
    SQLULEN maximum = 0;
    if (hooks->getConnectionInfo(SQL_MAX_CURSOR_NAME_LEN, &maximum) != 0)
        return standardExit(SQL_ERROR);
    // 0 means the connection sets no maximum.
    if ((maximum != 0 && static_cast<SQLULEN>(units) > maximum) || startsWith(text, units, "SQLCUR") ||
        startsWith(text, units, "SQL_CUR") || !isIdentifier(text, units)) {
        addOdbcError(ODBC_34000);
        return standardExit(SQL_ERROR);
    }
    KoNode* node = connection->statementList().first();
    for (KoSize i = 0; i < connection->statementList().count(); ++i, node = node->next) {
        auto* other = static_cast<BaseStatement*>(node);
        // The statement itself is skipped, so it may be given its own name again, even in
        // different case.
        if (other == this || other->stmtNames().cursorName == nullptr || unitsOf(other->stmtNames().cursorName) != units)
            continue;
        // Lookup ignores case, so names must differ in more than case.
        long k = 0;
        while (k < units && foldAscii(other->stmtNames().cursorName[k]) == foldAscii(text[k]))
            ++k;
        if (k == units) {
            addOdbcError(ODBC_34000);
            return standardExit(SQL_ERROR);
        }
    }
    // One unit more than the name, for the terminator that a text passed with an explicit length
    // may lack.
    auto* copy = static_cast<KoWChar*>(ramAllocC((static_cast<size_t>(units) + 1) * sizeof(KoWChar)));
    ramFreeC(names_.cursorName);
    // Cleared before the allocation is checked, so a failure leaves no pointer to freed memory.
    names_.cursorName = nullptr;
    if (copy == nullptr) {
        KoErrorKeeper::addMemoryError();
        return standardExit(SQL_ERROR);
    }
    std::memcpy(copy, text, static_cast<size_t>(units) * sizeof(KoWChar));
    copy[units] = 0;
    names_.cursorName = copy;
    return standardExit(SQL_SUCCESS);
}

SQLRETURN BaseStatement::odbcGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength)
{
    if (standardEntrance(SQL_API_SQLGETCURSORNAME) != 0 || checkStateFor(SQL_API_SQLGETCURSORNAME) != 0)
        return standardExit(SQL_ERROR);
    if (bufferLength < 0) {
        addOdbcError(ODBC_HY090);
        return standardExit(SQL_ERROR);
    }
    if (names_.cursorName == nullptr) {
        addOdbcError(ODBC_HY015);
        return standardExit(SQL_ERROR);
    }
    const long units = unitsOf(names_.cursorName);
    // Reports the full length even when the name is cut below, so the caller can tell how large a
    // buffer it needs.
    if (nameLength != nullptr)
        *nameLength = static_cast<SQLSMALLINT>(units);
    // A null buffer asks for the length alone and raises no truncation warning.
    if (name != nullptr) {
        long n = units;
        // The terminator needs room too: a 10-unit name fits in 11 units, while a buffer of 8 gets
        // 7 units and the terminator. A buffer of 0 makes n -1, and nothing is written.
        if (units + 1 > bufferLength) {
            addOdbcWarning(ODBC_01004);
            n = bufferLength > 0 ? bufferLength - 1 : -1;
        }
        if (n >= 0) {
            if (n != 0)
                std::memcpy(name, names_.cursorName, static_cast<size_t>(n) * sizeof(KoWChar));
            name[n] = 0;
        }
    }
    return standardExit(SQL_SUCCESS);
}
