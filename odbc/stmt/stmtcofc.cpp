// Positioned statements emulated over the cursor's key: the target table of
// a query, the key of the cursor's current row read into current-of-cursor
// records, the predicates that find that row again, and the hidden
// statement that runs the generated text.  A generated change that would
// touch more or fewer than one row touches none.
#include <cstring>
#include <new>

#include "core/ramgbvar.h"
#include "odbc/convert/valtypes.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/boundrow.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmtposition.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// ---- a small tokenizer over SQL text ----

enum TokenKind { TK_END, TK_WORD, TK_QUOTED, TK_STRING, TK_PUNCT };

// A slice of the tokenizer's text, counted in units from its start. The end token keeps length 0
// and the position where the text ran out, so position + length is a usable end offset for it too.
struct Token {
    TokenKind kind = TK_END;
    KoSize position = 0;
    KoSize length = 0;
};

bool isSpace(KoWChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Units from 0x80 up count as word units, so accented letters and both halves of a surrogate pair
// stay inside one word. Digits count from the first position on, so a plain number is a word token
// as well.
bool isWordUnit(KoWChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || c == '@' || c >= 0x80;
}

// Borrows the text, which must outlive the walk, and moves forward only. A caller that reads one
// token too many has to carry it along, as readDottedName does with its after argument.
class Tokens {
public:
    Tokens(const KoWChar* text, KoSize units) : text_(text), units_(units) {}

    // Blanks and comments before a token are dropped and not reported. At the end of the text the
    // call returns TK_END again however often it is repeated, so the scanning loops need no bounds
    // check of their own.
    Token next()
    {
        skipBlanks();
        Token t;
        t.position = at_;
        if (at_ >= units_)
            return t;
        const KoWChar c = text_[at_];
        // The quotes stay in the token and a doubled quote does not end it: 'it''s' is one token
        // of 7 units. A quote that is not closed takes the rest of the text, so nothing inside it
        // can be mistaken for a keyword.
        if (c == '"' || c == '`' || c == '\'') {
            const KoWChar close = c;
            ++at_;
            while (at_ < units_) {
                if (text_[at_] == close) {
                    if (at_ + 1 < units_ && text_[at_ + 1] == close) {
                        at_ += 2;
                        continue;
                    }
                    ++at_;
                    break;
                }
                ++at_;
            }
            t.kind = c == '\'' ? TK_STRING : TK_QUOTED;
        } else if (c == '[') {
            while (at_ < units_ && text_[at_] != ']')
                ++at_;
            // The closing bracket joins the token when there is one; without it the token ends
            // with the text.
            if (at_ < units_)
                ++at_;
            t.kind = TK_QUOTED;
        } else if (isWordUnit(c)) {
            while (at_ < units_ && isWordUnit(text_[at_]))
                ++at_;
            t.kind = TK_WORD;
        } else {
            // Whatever is left becomes a token of one unit, so the scan moves on even over units
            // it has no meaning for; >= arrives as two tokens.
            ++at_;
            t.kind = TK_PUNCT;
        }
        t.length = at_ - t.position;
        return t;
    }

    // Just the text's side is folded to upper case, so word must be given in capitals. A quoted
    // name fails on its kind, which lets a table called "ORDER" be read as a name and not as a
    // clause.
    bool is(const Token& t, const char* word) const
    {
        if (t.kind != TK_WORD)
            return false;
        const KoSize n = std::strlen(word);
        if (t.length != n)
            return false;
        for (KoSize i = 0; i < n; ++i) {
            KoWChar c = text_[t.position + i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<KoWChar>(c - 32);
            if (c != static_cast<KoWChar>(word[i]))
                return false;
        }
        return true;
    }

    bool isUnit(const Token& t, KoWChar unit) const
    {
        return t.kind == TK_PUNCT && text_[t.position] == unit;
    }

    // The list must end with a null pointer; there is no count to stop at.
    bool isAny(const Token& t, const char* const* words) const
    {
        for (; *words != nullptr; ++words)
            if (is(t, *words))
                return true;
        return false;
    }

private:
    void skipBlanks()
    {
        // Goes round again after a comment, because blanks or a further comment may follow it.
        for (;;) {
            while (at_ < units_ && isSpace(text_[at_]))
                ++at_;
            if (at_ + 1 < units_ && text_[at_] == '-' && text_[at_ + 1] == '-') {
                // Stops on the line feed and leaves it there; the blank loop takes it on the next
                // round.
                while (at_ < units_ && text_[at_] != '\n')
                    ++at_;
                continue;
            }
            if (at_ + 1 < units_ && text_[at_] == '/' && text_[at_ + 1] == '*') {
                at_ += 2;
                while (at_ + 1 < units_ && !(text_[at_] == '*' && text_[at_ + 1] == '/'))
                    ++at_;
                // The loop above stops on the closing star, and two more units step over the pair.
                // With no closing pair it stops one unit before the end, where adding 2 would pass
                // the text, so the position is set to the end instead. Comments do not nest.
                at_ = at_ + 2 <= units_ ? at_ + 2 : units_;
                continue;
            }
            return;
        }
    }

    const KoWChar* text_;
    KoSize units_;
    KoSize at_ = 0;
};

// These three lists do two jobs in koQueryTarget: they tell what follows the table name, and they
// keep such a word from being swallowed as the table's alias. Entries are in capitals because
// Tokens::is folds the text only.
const char* const kJoinWords[] = {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "OUTER", nullptr};
const char* const kSetWords[] = {"UNION", "INTERSECT", "EXCEPT", "MINUS", nullptr};
const char* const kClauseWords[] = {"WHERE", "ORDER", "GROUP", "HAVING", "FOR", "LIMIT", "OFFSET", "WINDOW", nullptr};

// Keywords pass this test too, since the tokenizer does not know them. Callers that could meet a
// clause word here have to rule it out themselves.
bool isName(const Token& t) { return t.kind == TK_WORD || t.kind == TK_QUOTED; }

// A dotted name starting at first; *end just after it.  False when first
// is no name.
bool readDottedName(Tokens& tokens, Token first, Token* after, KoSize* end)
{
    if (!isName(first))
        return false;
    *end = first.position + first.length;
    // The name's end shows only in the token behind it, and that token cannot be put back, so it
    // is handed to the caller. Blanks around the dots are accepted and lie inside the slice from
    // first.position to *end.
    Token t = tokens.next();
    while (tokens.isUnit(t, '.')) {
        const Token part = tokens.next();
        // A dot with no name behind it spoils the whole reference; *after is not set then.
        if (!isName(part))
            return false;
        *end = part.position + part.length;
        t = tokens.next();
    }
    *after = t;
    return true;
}

// The last part of a dotted name, quotes removed and doubled quotes undone.
int lastName(const KoStringW& name, KoStringW* out)
{
    Tokens tokens(name.data, name.length);
    Token last;
    // Later names overwrite earlier ones, so for dbo.Orders the token left over is Orders.
    for (Token t = tokens.next(); t.kind != TK_END; t = tokens.next())
        if (isName(t))
            last = t;
    // A text without a name gives an empty result and success; koSameTable treats the empty result
    // as no match.
    out->length = 0;
    if (last.kind == TK_END)
        return 0;
    const KoWChar* p = name.data + last.position;
    if (last.kind == TK_WORD)
        return out->concat(p, last.length);
    const KoWChar close = p[0] == '[' ? ']' : p[0];
    // Runs from behind the opening quote to before the closing one. For "a""b", 6 units, it copies
    // a, copies the quote at 2 and skips its twin at 3, copies b and stops at 5: the result is
    // a"b.
    for (KoSize i = 1; i + 1 < last.length; ++i) {
        if (out->concat(p[i]) != 0)
            return 1;
        if (p[i] == close && i + 2 < last.length && p[i + 1] == close)
            ++i;
    }
    return 0;
}

// Folds ASCII letters alone; other letters have to match exactly when table names are compared.
KoWChar upper(KoWChar c) { return (c >= 'a' && c <= 'z') ? static_cast<KoWChar>(c - 32) : c; }

// ---- key records ----

bool isTextSqlType(SQLSMALLINT t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}

// The C type a key value is read and sent as, and the buffer it needs.
bool keyCType(const BaseIRDRecord* col, SQLSMALLINT* cType, std::uint64_t* size)
{
    // The size given back is what koReadCurrentKey allocates and what becomes the record's
    // paramMaxLen, so the read and the later parameter both depend on it. Fixed types take exactly
    // their C size.
    const bool unsignedColumn = (col->attributeFlags & KO_REC_UNSIGNED) != 0;
    // A zero or negative length becomes 0 here, before the arithmetic below can turn it into a
    // huge unsigned size.
    const std::uint64_t n = col->length > 0 ? static_cast<std::uint64_t>(col->length) : 0;
    switch (col->type) {
    // Exact numerics travel as characters, so no digit is lost to a floating type on the way out
    // and back. The 8 extra bytes leave room for sign, point and terminator: precision 10 asks for
    // 18 bytes, an unknown precision for 48.
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        *cType = SQL_C_CHAR;
        *size = static_cast<std::uint64_t>(col->precision > 0 ? col->precision : 40) + 8;
        return true;
    case SQL_INTEGER:
        *cType = unsignedColumn ? SQL_C_ULONG : SQL_C_SLONG;
        *size = 4;
        return true;
    case SQL_SMALLINT:
        *cType = unsignedColumn ? SQL_C_USHORT : SQL_C_SSHORT;
        *size = 2;
        return true;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        *cType = SQL_C_DOUBLE;
        *size = 8;
        return true;
    case SQL_REAL:
        *cType = SQL_C_FLOAT;
        *size = 4;
        return true;
    case SQL_TYPE_DATE:
        *cType = SQL_C_TYPE_DATE;
        *size = sizeof(SQL_DATE_STRUCT);
        return true;
    case SQL_TYPE_TIME:
        *cType = SQL_C_TYPE_TIME;
        *size = sizeof(SQL_TIME_STRUCT);
        return true;
    case SQL_TYPE_TIMESTAMP:
        *cType = SQL_C_TYPE_TIMESTAMP;
        *size = sizeof(SQL_TIMESTAMP_STRUCT);
        return true;
    case SQL_GUID:
        *cType = SQL_C_GUID;
        *size = sizeof(SQLGUID);
        return true;
    case SQL_BIT:
        *cType = SQL_C_BIT;
        *size = 1;
        return true;
    case SQL_TINYINT:
        *cType = unsignedColumn ? SQL_C_UTINYINT : SQL_C_STINYINT;
        *size = 1;
        return true;
    case SQL_BIGINT:
        *cType = unsignedColumn ? SQL_C_UBIGINT : SQL_C_SBIGINT;
        *size = 8;
        return true;
    // One byte more than the column's length, so a column that reports length 0 still asks for a
    // buffer.
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        *cType = SQL_C_BINARY;
        *size = n + 1;
        return true;
    default:
        break;
    }
    // A column of length 10 asks for 11 * 4 * 2 = 88 bytes. readKeyValue offers the conversion the
    // first 44 and leaves the other half to escapeLike.
    if (isTextSqlType(col->type)) {
        // UTF-16 with room for surrogate pairs, doubled again so that a LIKE
        // value can be escaped in place.
        *cType = SQL_C_WCHAR;
        *size = (n + 1) * 4 * 2;
        return true;
    }
    // A type without a mapping is no error: koReadCurrentKey leaves the column out of the key.
    return false;
}

// The predicates run against the base table, where an alias from the select list is unknown, so
// the base column's name goes first. Null means that the column cannot be named in a predicate and
// is left out of the key.
const KoWChar* columnName(const BaseIRDRecord* col)
{
    if (col->baseColumnName != nullptr && col->baseColumnName[0] != 0)
        return col->baseColumnName;
    if (col->name != nullptr && col->name[0] != 0)
        return col->name;
    return nullptr;
}

// Escapes %, _ and the escape character of a text value in place, in
// 16-bit units or, for wide text in another page than UTF-16, in bytes (the
// three are ASCII and never part of a longer UTF-8 character); the buffer
// holds twice the value.
template <typename Unit>
void escapeUnits(BaseCofCRecord* rec)
{
    auto* units = reinterpret_cast<Unit*>(rec->paramBuf);
    // paramLen is in bytes on entry and on return; the loops count in units.
    const std::int64_t n = rec->paramLen / static_cast<std::int64_t>(sizeof(Unit));
    std::int64_t extra = 0;
    // The additions are counted first because the shift below needs to know where the last unit
    // will land.
    for (std::int64_t i = 0; i < n; ++i)
        if (units[i] == '%' || units[i] == '_' || units[i] == '\\')
            ++extra;
    // Works from the end so that a unit is moved before its old place is written over. For a%b, n
    // is 3 and extra 1: b goes to 3, % to 2, the backslash to 1 and a to 0, giving a\%b.
    for (std::int64_t i = n - 1, o = n + extra - 1; i >= 0; --i) {
        units[o--] = units[i];
        if (units[i] == '%' || units[i] == '_' || units[i] == '\\')
            units[o--] = '\\';
    }
    rec->paramLen = (n + extra) * static_cast<std::int64_t>(sizeof(Unit));
    // The terminator fits even when each unit was escaped: readKeyValue accepted the value only if
    // it and its own terminator fit in half of the buffer.
    units[n + extra] = 0;
}

void escapeLike(BaseCofCRecord* rec, bool utf16)
{
    if (utf16)
        escapeUnits<KoWChar>(rec);
    else
        escapeUnits<unsigned char>(rec);
}

// Reads result column `column` of the cursor's current row into rec.
int readKeyValue(BaseStatement* cursor, BaseCofCRecord* rec)
{
    // Expects a record koReadCurrentKey has filled: cTypeAux holds the result column's number,
    // cType the C type to read it as, and paramBuf and paramMaxLen the allocated buffer.
    const auto column = static_cast<SQLUSMALLINT>(rec->cTypeAux);
    const auto cType = static_cast<SQLSMALLINT>(rec->cType);
    // Half of a text buffer is for escaping; the rest must hold the value.
    const std::int64_t room = cType == SQL_C_WCHAR ? static_cast<std::int64_t>(rec->paramMaxLen / 2)
                                                   : static_cast<std::int64_t>(rec->paramMaxLen);
    SQLLEN length = 0;
    // Wide text in the application's wide page, as the operation hands it on.
    const bool utf16 = koIsUtf16Page(cursor->widePage());
    const koCPType wideKind = static_cast<koCPType>(utf16 ? KO_CPKIND_UTF16 : KO_CPKIND_UTF8);
    BaseOutString out(rec->paramBuf, room, &length, static_cast<SQLLEN*>(nullptr),
                      cType == SQL_C_WCHAR ? wideKind : KO_CP_LOCALE);
    // A static cursor whose rows the driver spools is read from the spool through the hook; other
    // cursors read the cell of the current row.
    const bool spooled = cursor->options.cursorType == SQL_CURSOR_STATIC &&
                         (cursor->getCursorCapabilities(SQL_CURSOR_STATIC) & CURSOR_CAP_STATIC_SPOOL) != 0;
    // The read is bracketed: the get-data state is reset on both sides and the converted length is
    // put back afterwards. rc is looked at only below these steps, so a failed read restores the
    // cursor as well.
    resetGetDataState(cursor);
    const std::int64_t convertedLen = cursor->holdConvertedLength();
    const int rc = spooled ? cursor->hooks->getStaticData(column, cType, &out) : cursor->readCell(column, cType, &out);
    cursor->restoreConvertedLength(convertedLen);
    resetGetDataState(cursor);
    cursor->readColumnsAfresh();
    const std::int64_t term = cType == SQL_C_WCHAR ? (utf16 ? 2 : 1) : (cType == SQL_C_CHAR ? 1 : 0);
    // A cut value would look for a different row, so it counts as a failure. With 44 bytes of room
    // a UTF-16 value of 42 bytes just fits with its 2-byte terminator, and one of 44 does not. A
    // negative length other than SQL_NULL_DATA is an unknown length and is refused too.
    const bool cut = length != SQL_NULL_DATA && (length < 0 || length + term > room);
    if (rc != 0 || cut) {
        *addOdbcError(ODBC_HY000, KO_MSG_KEY_NOT_READ) << static_cast<unsigned long>(column);
        return 1;
    }
    // This field later serves as the parameter's length and indicator, and escapeLike reads and
    // enlarges it, so it has to be set before the escaping.
    rec->paramLen = length;
    // cofcFlags[1] marks a NULL value, which gets IS NULL and no parameter; cofcFlags[0] marks a
    // column compared with LIKE. The predicate builder and the parameter binder both go by these
    // flags.
    rec->cofcFlags[1] = length == SQL_NULL_DATA ? 1 : 0;
    if (rec->cofcFlags[0] != 0 && length != SQL_NULL_DATA)
        escapeLike(rec, cType != SQL_C_WCHAR || utf16);
    return 0;
}

// ---- the hidden statement ----

int makeChild(BaseStatement* owner, BaseStatement** out)
{
    BaseStatement* child = nullptr;
    // Private to the operation: no application call can reach it by a name
    // or through the connection's list.
    if (BaseStatement::allocOwn(owner, &child) != 0)
        return 1;
    // *out is written only on success, so a caller that gets 1 has no child to drop.
    if (child->hooks->initialize() != 0) {
        BaseStatement::deleteOwn(child);
        return 1;
    }
    // What the child posts lands directly in the owner's diagnostics, where the application looks;
    // nothing has to be copied over afterwards.
    child->errorList = owner->errorList;
    *out = child;
    return 0;
}

// Null is accepted. The reset's result is ignored because the child is deleted either way.
void dropChild(BaseStatement* child)
{
    if (child == nullptr)
        return;
    child->resetToAllocated(1, 0);
    BaseStatement::deleteOwn(child);
}

// Key records of owner->positionedState().cofcRecords with a value (not NULL) become the
// child's parameters first + 1 ...; *count gets how many.  The values stay
// bound parameters: generated text never holds a value.
int bindCurrentOfCursorParams(BaseStatement* owner, BaseStatement* child, std::uint16_t first, std::uint16_t* count)
{
    *count = 0;
    BaseCofC* keys = owner->positionedState().cofcRecords;
    const SQLSMALLINT n = keys != nullptr ? keys->getCount() : 0;
    std::uint16_t withValue = 0;
    // Counted beforehand because both descriptors are sized once for the filler's parameters and
    // the keys. With first = 2 and three keys of which one is NULL, the total is 4, the keys take
    // parameters 3 and 4, and *count becomes 2.
    for (SQLSMALLINT i = 1; i <= n; ++i)
        if (static_cast<BaseCofCRecord*>(keys->getRecord(i))->cofcFlags[1] == 0)
            ++withValue;
    const auto total = static_cast<std::uint16_t>(first + withValue);
    if (child->apd->setCount(total) != 0 || child->ipd->setCount(total) != 0)
        return 1;
    std::uint16_t p = first;
    // Must visit the keys in the same order as koAppendKeyPredicates and skip the same ones.
    // Otherwise a marker would be paired with another column's value.
    for (SQLSMALLINT i = 1; i <= n; ++i) {
        auto* key = static_cast<BaseCofCRecord*>(keys->getRecord(i));
        if (key->cofcFlags[1] != 0)
            continue;
        ++p;
        auto* a = static_cast<BaseAXDRecord*>(child->apd->getRecord(static_cast<std::uint32_t>(p)));
        auto* r = static_cast<BaseIPDRecord*>(child->ipd->getRecord(static_cast<std::uint32_t>(p)));
        // The key's value as its record gives it: a driver's record may
        // keep it elsewhere.
        const SQLSMALLINT cType = key->getCType();
        a->setType(cType);
        a->conciseType = cType;
        // The child borrows the key's buffer and length and copies neither here. The owner's key
        // records must therefore not be replaced while the child can still execute;
        // executeCurrentOf drops a waiting child before it reads a new key.
        a->dataPtr = key->getParamBuf();
        a->octetLength = key->getParamMaxLen();
        SQLLEN* length = key->getParamLen();
        a->octetLengthPtr = length;
        a->indicatorPtr = length;
        a->bindingChanged = 1;
        r->setType(key->type);
        r->conciseType = key->conciseType;
        r->intervalCode = key->intervalCode;
        r->length = key->length;
        r->precision = key->precision;
        r->scale = key->scale;
        r->octetLength = key->octetLength;
        r->attributeFlags = key->attributeFlags;
        r->paramTypeInEffect = SQL_PARAM_INPUT;
        r->parameterType = SQL_PARAM_INPUT;
        r->validated = 0;
    }
    *count = static_cast<std::uint16_t>(p - first);
    return 0;
}

// The child's execution goes on from startParam; *stopped true when it
// waits for a value at execution or runs on asynchronously, else *changed
// gets the rows changed.
int continueOn(BaseStatement* child, SQLUSMALLINT startParam, bool* stopped, SQLLEN* changed)
{
    unsigned short needData = 0;
    unsigned short rows = 0;
    *stopped = false;
    if (child->hooks->execute(startParam, &needData, &rows) != 0)
        return 1;
    // *changed is left as it was on this path. The child keeps its execution and its parameters
    // and has to be continued or dropped later.
    if (needData != 0 || child->resumePending()) {
        *stopped = true;
        return 0;
    }
    *changed = static_cast<SQLLEN>(child->execRun().affectedRowCount());
    return 0;
}

// Prepares and executes text on the child: the filler's values, then the
// key values when withKeys.  *result: the single value of the first row
// when readCount, else the rows changed.  stopped: null refuses a value at
// execution; else *stopped tells that the change waits (see continueOn).
int runOn(BaseStatement* owner, BaseStatement* child, const KoStringW& text, KoValueFiller fill, void* context,
          bool withKeys, bool readCount, SQLLEN* result, bool* stopped = nullptr)
{
    // A child may run twice, first for the count and then for the change. The second run takes it
    // back to allocated, which forgets the first preparation.
    if (child->state != KO_STMT_ALLOCATED && child->resetToAllocated(0, 0) != 0)
        return 1;
    std::uint16_t own = 0;
    // Emptied so that no parameter of an earlier run is left behind if this run binds fewer.
    if (child->apd->setCount(0) != 0 || child->ipd->setCount(0) != 0)
        return 1;
    // The filler goes first and reports how many parameters it used; the key values are numbered
    // after them. An update with two values of its own and a key of three has 1 and 2 from the
    // filler and 3 to 5 from the key.
    if (fill != nullptr && fill(child, context, &own) != 0)
        return 1;
    std::uint16_t keyed = 0;
    if (withKeys && bindCurrentOfCursorParams(owner, child, own, &keyed) != 0)
        return 1;
    BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text.data), static_cast<std::int64_t>(text.length));
    // The string object starts out over the caller's const text; prepare gets a non-const pointer,
    // so it is given a copy of its own first.
    if (sql.makeCopy() != 0)
        return 1;
    child->execKind = KO_EXEC_DIRECT;
    if (child->prepare(&sql) != 0)
        return 1;
    // Markers and bound values are paired by number alone, so a difference in their totals stops
    // the run before anything executes.
    if (child->prepFindings().numParams != own + keyed) {
        *addOdbcError(ODBC_HY000, KO_MSG_GENERATED_MARKERS) << static_cast<unsigned long>(child->prepFindings().numParams)
                                                            << static_cast<unsigned long>(own + keyed);
        return 1;
    }
    child->startSets();
    if (stopped != nullptr && !readCount)
        return continueOn(child, 0, stopped, result);
    unsigned short needData = 0;
    unsigned short changed = 0;
    if (child->hooks->execute(0, &needData, &changed) != 0)
        return 1;
    // A read that runs on asynchronously is finished here: it changes nothing.
    while (needData == 0 && child->resumePending())
        if (child->hooks->execute(0, &needData, &changed) != 0)
            return 1;
    // Reached when the caller passed no stopped, or for a count: nobody could be told which value
    // is wanted, so the execution is refused instead of left hanging.
    if (needData != 0) {
        addOdbcError(ODBC_HYC00, KO_MSG_POSITIONED_DATA_AT_EXEC);
        return 1;
    }
    if (!readCount) {
        *result = static_cast<SQLLEN>(child->execRun().affectedRowCount());
        return 0;
    }
    unsigned short end = 0;
    if (child->hooks->fetchRow(&end) != 0)
        return 1;
    // No row counts as 0, as a NULL value does below; koRunKeyedChange takes 0 to mean that the
    // row is gone.
    if (end != 0) {
        *result = 0;
        return 0;
    }
    SQLBIGINT value = 0;
    SQLLEN length = 0;
    BaseOutString out(&value, static_cast<std::int64_t>(sizeof value), &length, static_cast<SQLLEN*>(nullptr),
                      KO_CP_LOCALE);
    if (child->readCell(1, SQL_C_SBIGINT, &out) != 0)
        return 1;
    *result = length == SQL_NULL_DATA ? 0 : static_cast<SQLLEN>(value);
    return 0;
}

}  // namespace

// ---- table references ----

KoTargetRefusal koQueryTarget(const KoWChar* text, KoSize units, KoStringW* table)
{
    if (text == nullptr)
        return KO_TARGET_NOT_SELECT;
    Tokens tokens(text, units);
    Token t = tokens.next();
    // The text has to begin with SELECT, apart from blanks and comments; a query that opens with
    // WITH or a parenthesis is refused here.
    if (!tokens.is(t, "SELECT"))
        return KO_TARGET_NOT_SELECT;
    // FROM counts only outside parentheses, so the one in EXTRACT(YEAR FROM d) does not end the
    // select list. afterOpen is set for the single token behind an opening parenthesis, which is
    // where a subquery shows itself.
    int depth = 0;
    bool afterOpen = false;
    for (t = tokens.next(); t.kind != TK_END; t = tokens.next()) {
        if (afterOpen && tokens.is(t, "SELECT"))
            return KO_TARGET_SUBQUERY;
        afterOpen = false;
        if (tokens.isUnit(t, '(')) {
            ++depth;
            afterOpen = true;
        } else if (tokens.isUnit(t, ')')) {
            --depth;
        } else if (depth == 0 && tokens.is(t, "FROM")) {
            break;
        } else if (depth == 0 && tokens.isAny(t, kSetWords)) {
            return KO_TARGET_SET_OPERATION;
        }
    }
    if (t.kind == TK_END)
        return KO_TARGET_NO_FROM;
    // The tokenizer now stands behind the outer FROM. A parenthesis here opens a derived table,
    // which has no name a change could be sent to.
    Token first = tokens.next();
    if (tokens.isUnit(first, '('))
        return KO_TARGET_DERIVED_TABLE;
    Token after;
    KoSize end = 0;
    if (!readDottedName(tokens, first, &after, &end))
        return KO_TARGET_NO_FROM;
    // An alias, with or without AS.
    if (tokens.is(after, "AS"))
        after = tokens.next();
    // A clause word looks like a name, so an alias is recognized by being in none of the three
    // lists. In FROM t x WHERE the x is passed over; in FROM t WHERE the WHERE stays in after for
    // the tests below.
    if (isName(after) && !tokens.isAny(after, kClauseWords) && !tokens.isAny(after, kJoinWords) &&
        !tokens.isAny(after, kSetWords))
        after = tokens.next();
    if (tokens.isAny(after, kSetWords))
        return KO_TARGET_SET_OPERATION;
    if (tokens.isUnit(after, ',') || tokens.isAny(after, kJoinWords))
        return KO_TARGET_JOIN;
    // Whatever is not understood behind the table is refused, not guessed at. A table function
    // such as f(1) ends here too, because the token behind its name is a parenthesis.
    if (after.kind != TK_END && !tokens.isAny(after, kClauseWords) && !tokens.isUnit(after, ';'))
        return KO_TARGET_JOIN;
    // A set operation later in the text reads more than the one table.
    depth = 0;
    // Set words inside parentheses are passed over, since they belong to a subquery in a condition
    // and do not add rows of another table to the result.
    for (t = after; t.kind != TK_END; t = tokens.next()) {
        if (tokens.isUnit(t, '('))
            ++depth;
        else if (tokens.isUnit(t, ')'))
            --depth;
        else if (depth == 0 && tokens.isAny(t, kSetWords))
            return KO_TARGET_SET_OPERATION;
    }
    // *table is changed only once the query has been accepted. It gets the source slice with its
    // quotes and qualifiers, so it can be put into generated text unchanged.
    table->length = 0;
    if (table->concat(text + first.position, end - first.position) != 0)
        return KO_TARGET_NO_FROM;
    return KO_TARGET_OK;
}

bool koChangeTarget(const KoWChar* text, KoSize units, KoStringW* table)
{
    if (text == nullptr)
        return false;
    Tokens tokens(text, units);
    Token t = tokens.next();
    if (tokens.is(t, "DELETE")) {
        // FROM is optional after DELETE; without it this token is already the table.
        t = tokens.next();
        if (tokens.is(t, "FROM"))
            t = tokens.next();
    } else if (tokens.is(t, "UPDATE")) {
        t = tokens.next();
    } else {
        return false;
    }
    Token after;
    KoSize end = 0;
    if (!readDottedName(tokens, t, &after, &end))
        return false;
    table->length = 0;
    return table->concat(text + t.position, end - t.position) == 0;
}

// Only the last part of each name is compared, with quotes removed and ASCII case ignored:
// dbo.Orders and [orders] are the same table here. An empty name or a failed allocation gives
// false, which refuses the change.
bool koSameTable(const KoStringW& a, const KoStringW& b)
{
    KoStringW x;
    KoStringW y;
    if (lastName(a, &x) != 0 || lastName(b, &y) != 0 || x.length != y.length || x.length == 0)
        return false;
    for (KoSize i = 0; i < x.length; ++i)
        if (upper(x.data[i]) != upper(y.data[i]))
            return false;
    return true;
}

int koIdentifierQuote(BaseStatement* s, KoWChar* quote)
{
    // A failing query for the attribute is an error. A null, empty or blank answer, the blank
    // being how ODBC says that quoting is not supported, leads to the double quote.
    KoInfoAnswer answer;
    if (s->connection->getInfo(SQL_IDENTIFIER_QUOTE_CHAR, &answer) != 0)
        return 1;
    // A connection without one still gets its names quoted: a name may hold
    // anything.
    const KoWChar* q = answer.wide();
    *quote = (q != nullptr && q[0] != 0 && q[0] != ' ') ? q[0] : static_cast<KoWChar>('"');
    return 0;
}

// ---- the key ----

void BaseStatement::replaceKeyRecords(BaseCofC* keys)
{
    // The new records belong to the statement from here on. The old ones go with their buffers'
    // owner, so a child bound to them must be dropped beforehand.
    delete positioned_.cofcRecords;
    positioned_.useKeyRecords(keys);
}

int koReadCurrentKey(BaseStatement* owner, BaseStatement* cursor)
{
    SQLSMALLINT columns = 0;
    if (cursor->getNumResultCols(&columns) != 0)
        return 1;
    BaseCofC* keys = nullptr;
    if (owner->hooks->allocCofC(&keys) != 0)
        return 1;
    // Handed over while still empty: on the error returns below the records already have an owner
    // and need no freeing here.
    owner->replaceKeyRecords(keys);
    // Sized for the case that each column qualifies; the last line cuts the count back to the
    // records filled.
    if (keys->setCount(static_cast<std::uint16_t>(columns)) != 0)
        return 1;
    std::uint16_t used = 0;
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        const auto* col = static_cast<const BaseIRDRecord*>(cursor->ird->getRecord(c));
        SQLSMALLINT cType = 0;
        std::uint64_t size = 0;
        // A left-out column only makes the predicate looser. If it then matches more than one row,
        // the count in koRunKeyedChange finds that out and nothing is changed.
        if (col == nullptr || col->isBaseColumn == 0 || columnName(col) == nullptr || col->length > 4096 ||
            !keyCType(col, &cType, &size))
            continue;
        // Records are filled without gaps while cTypeAux keeps the column's own number. If column
        // 1 is an expression and 2 and 3 are usable, records 1 and 2 point to columns 2 and 3.
        auto* rec = static_cast<BaseCofCRecord*>(keys->getRecord(static_cast<std::uint32_t>(++used)));
        rec->setType(col->type);
        rec->conciseType = col->conciseType != 0 ? col->conciseType : col->type;
        rec->intervalCode = col->intervalCode;
        rec->length = col->length;
        rec->precision = col->precision;
        rec->scale = col->scale;
        rec->octetLength = col->octetLength;
        rec->attributeFlags = col->attributeFlags;
        rec->paramTypeInEffect = SQL_PARAM_INPUT;
        rec->cTypeAux = c;
        rec->cType = static_cast<std::uint16_t>(cType);
        // SQL_PRED_CHAR means that the column can be searched with LIKE but not with the equals
        // sign. Its value is then a pattern and has to be escaped by readKeyValue.
        rec->cofcFlags[0] = (col->searchable == SQL_PRED_CHAR && cType == SQL_C_WCHAR) ? 1 : 0;
        ramFreeC(rec->paramBuf);
        rec->paramBuf = static_cast<char*>(ramAllocC(static_cast<KoSize>(size)));
        if (rec->paramBuf == nullptr)
            return 1;
        rec->paramMaxLen = size;
        if (rec->setName(columnName(col), -3) != 0)
            return 1;
        // Comes after the buffer, its size and the flags are in place, since the read uses all of
        // them.
        if (readKeyValue(cursor, rec) != 0)
            return 1;
    }
    // Without a single predicate the generated WHERE would have nothing to tell the row by, so
    // this is an error and not an empty key.
    if (used == 0) {
        addOdbcError(ODBC_34000, KO_MSG_NO_KEY_COLUMN);
        return 1;
    }
    return keys->setCount(used);
}

// Writes, for example, ("ID" = ?) AND ("NOTE" IS NULL) AND ("TAG" LIKE ? ESCAPE '\'). With no key
// records it appends nothing and succeeds; koReadCurrentKey makes sure that there is at least one.
int koAppendKeyPredicates(BaseStatement* owner, KoStringW* text, KoWChar quote)
{
    BaseCofC* keys = owner->positionedState().cofcRecords;
    const SQLSMALLINT n = keys != nullptr ? keys->getCount() : 0;
    for (SQLSMALLINT i = 1; i <= n; ++i) {
        const auto* key = static_cast<const BaseCofCRecord*>(keys->getRecord(i));
        KoSubStringW name;
        name.initialize(key->name, static_cast<KoSize>(koTextLengthW(key->name)));
        if ((i > 1 && text->concat(" AND ") != 0) || text->concat("(") != 0 || text->addQuotedChars(name, quote) != 0)
            return 1;
        // NULL is tested first because in SQL neither = nor LIKE is true for a NULL. This form has
        // no marker, which matches the binder skipping the same record.
        const char* tail = key->cofcFlags[1] != 0 ? " IS NULL)" : (key->cofcFlags[0] != 0 ? " LIKE ? ESCAPE '\\')" : " = ?)");
        if (text->concat(tail) != 0)
            return 1;
    }
    return 0;
}

// ---- running generated statements ----

int koRunKeyedChange(BaseStatement* owner, const KoStringW& table, const KoStringW& head, const KoStringW& tail,
                     KoValueFiller fill, void* context, SQLLEN* affected, BaseStatement** kept)
{
    if (kept != nullptr)
        *kept = nullptr;
    *affected = 0;
    KoWChar quote = '"';
    KoStringW predicates;
    // Built once and used in both texts below, so the count and the change look for rows by the
    // same condition and take the same key parameters.
    if (koIdentifierQuote(owner, &quote) != 0 || koAppendKeyPredicates(owner, &predicates, quote) != 0)
        return 1;
    KoStringW count;
    if (count.concat("SELECT COUNT(*) FROM ") != 0 || count.concat(table.data, table.length) != 0 ||
        count.concat(" WHERE ") != 0 || count.concat(predicates.data, predicates.length) != 0)
        return 1;
    KoStringW change;
    // The predicates bring no WHERE of their own, so head has to end with it. The key values are
    // bound behind the filler's, which matches the markers when those stand in head.
    if (change.concat(head.data, head.length) != 0 || change.concat(predicates.data, predicates.length) != 0 ||
        change.concat(tail.data, tail.length) != 0)
        return 1;
    BaseStatement* child = nullptr;
    if (makeChild(owner, &child) != 0)
        return 1;
    SQLLEN rows = 0;
    // The count runs without the filler: its text holds the key's markers and none of the
    // application's.
    int rc = runOn(owner, child, count, nullptr, nullptr, true, true, &rows);
    if (rc == 0 && rows == 0) {
        // The row is gone (deleted, or its key changed since it was read):
        // nothing to change, and the call says so.
        addOdbcWarning(ODBC_01S03, KO_MSG_POSITIONED_NONE);
        dropChild(child);
        return 0;
    }
    if (rc == 0 && rows != 1) {
        // The key does not single the row out: change nothing.
        *addOdbcError(ODBC_HY000, KO_MSG_POSITIONED_COUNT) << static_cast<unsigned long>(rows);
        rc = 1;
    }
    bool stopped = false;
    // Runs on the same child, which runOn resets first. A value at execution is accepted only when
    // the caller gave kept, because someone must then hold the waiting child.
    if (rc == 0)
        rc = runOn(owner, child, change, fill, context, true, false, affected, kept != nullptr ? &stopped : nullptr);
    // Ownership of the child passes to the caller here, and *affected is still 0. On the other
    // ways out the child is dropped in this function.
    if (rc == 0 && stopped) {
        *kept = child;
        return 0;
    }
    dropChild(child);
    return rc;
}

// Runs the text as it stands, with no key parameters and no check on how many rows it touches;
// that is left to whoever built the text. A waiting child is handed over as in koRunKeyedChange.
int koRunGenerated(BaseStatement* owner, const KoStringW& text, KoValueFiller fill, void* context, SQLLEN* affected,
                   BaseStatement** kept)
{
    *affected = 0;
    if (kept != nullptr)
        *kept = nullptr;
    BaseStatement* child = nullptr;
    if (makeChild(owner, &child) != 0)
        return 1;
    bool stopped = false;
    const int rc = runOn(owner, child, text, fill, context, false, false, affected, kept != nullptr ? &stopped : nullptr);
    if (rc == 0 && stopped) {
        *kept = child;
        return 0;
    }
    dropChild(child);
    return rc;
}

// Takes up the execution at the parameter the child last asked for. The child stays the caller's
// afterwards, finished, waiting again or failed, and stopped must not be null.
int koContinueGenerated(BaseStatement* child, bool* stopped, SQLLEN* affected)
{
    *affected = 0;
    return continueOn(child, child->execRun().dataAtExecParam(), stopped, affected);
}

void koDropGenerated(BaseStatement* child) { dropChild(child); }

// ---- WHERE CURRENT OF ----

namespace {

// The positioned statement's own parameters of one set, as the
// application bound them.
struct OwnParams {
    BaseStatement* owner;
    // Counted from 0 in the application's parameter arrays.
    SQLULEN set;
};

int copyOwnParams(BaseStatement* child, void* context, std::uint16_t* count)
{
    const auto* own = static_cast<const OwnParams*>(context);
    BaseStatement* owner = own->owner;
    const std::uint16_t n = owner->prepFindings().numParams;
    *count = n;
    if (child->apd->setCount(n) != 0 || child->ipd->setCount(n) != 0)
        return 1;
    // The set's place in the arrays first, without the bind offset, which
    // the child adds itself.
    child->apd->bindOffsetPtr = nullptr;
    // The child runs one set at a time, so its array size is 1 whatever the owner's is; the
    // binding type is kept because it decides how the pointers are stepped.
    child->apd->bindType = owner->apd->bindType;
    child->apd->arraySize = 1;
    for (std::uint16_t p = 1; p <= n; ++p) {
        const BaseRecord* a = owner->apd->getRecord(static_cast<std::uint32_t>(p));
        const BaseRecord* r = owner->ipd->getRecord(static_cast<std::uint32_t>(p));
        // A parameter with no record was not bound by the application; the error names its number.
        if (a == nullptr || r == nullptr) {
            *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
            return 1;
        }
        auto* ca = static_cast<BaseAXDRecord*>(child->apd->getRecord(static_cast<std::uint32_t>(p)));
        auto* cr = static_cast<BaseIPDRecord*>(child->ipd->getRecord(static_cast<std::uint32_t>(p)));
        if (ca->copy(a) != 0 || cr->copy(r) != 0)
            return 1;
        // The copied record still points at the first set, which is right for set 0; for a later
        // one it is moved by that many sets under the owner's binding type.
        if (own->set != 0)
            ca->bumpUpDataPtr(owner->apd->bindType, own->set);
        cr->validated = 0;
    }
    // The pointer is shared, not the offset's present value, and it is set only after the records
    // have been moved, so the offset is not counted twice.
    child->apd->bindOffsetPtr = owner->apd->bindOffsetPtr;
    return 0;
}

void postRefusal(KoTargetRefusal why)
{
    *addOdbcError(ODBC_HY000, KO_MSG_NO_SINGLE_TABLE) << static_cast<unsigned long>(why);
}

// The change's text names the table the cursor's query reads.
bool changesCursorTable(const KoStringW& table, const KoWChar* text, KoSize units)
{
    // A text that is neither an update nor a delete with a readable name ends in the same error as
    // a different table.
    KoStringW changed;
    if (koChangeTarget(text, units, &changed) && koSameTable(table, changed))
        return true;
    addOdbcError(ODBC_HY000, KO_MSG_OTHER_TABLE);
    return false;
}

}  // namespace

int BaseStatement::prepareCurrentOf(BaseSqlStringW* sql, BaseStatement* cursor)
{
    // A cursor that is not open has no query to read a table from (closed
    // by the application or a failover, or left by one to be rebuilt; a
    // rebuild prepares this text again before or after it): the execution
    // checks it, or answers that it is not open.
    if (cursor->state == KO_STMT_CURSOR_OPEN) {
        KoStringW table;
        const KoTargetRefusal why =
            koQueryTarget(cursor->prepFindings().savedSql1, static_cast<KoSize>(cursor->prepFindings().savedSql2), &table);
        if (why != KO_TARGET_OK) {
            postRefusal(why);
            return 1;
        }
        if (!changesCursorTable(table, sql->data, sql->length))
            return 1;
    }
    if (keepPositionedCursorName(sql) != 0)
        return 1;
    // The kept text is created once and reused by later preparations. executeCurrentOf builds its
    // generated text from it.
    if (prep_.keptSql == nullptr) {
        prep_.keptSql = new (std::nothrow) BaseSqlStringW();
        if (prep_.keptSql == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
    }
    // A repeated preparation can pass the kept text itself, which must not be copied onto itself.
    if (prep_.keptSql != sql && prep_.keptSql->copyConstruct(*sql) != 0)
        return 1;
    // Not owned, and not relied on at execution: positionedCursorForExecution looks the cursor up
    // by name again and replaces this pointer.
    positioned_.cofcStmt = cursor;
    bindFlags |= KO_BIND_COFC_PARAMS;
    // A positioned change has no result set, so the description is settled here as zero columns
    // and marked as done.
    describeFlags |= KO_DESCR_COFC_REWRITTEN | KO_DESCR_DESCRIBED;
    prep_.numResultCols = 0;
    if (ird != nullptr)
        ird->setCount(0);
    return 0;
}

int BaseStatement::executeCurrentOf(unsigned short* needData, unsigned short* rowsAffected)
{
    *needData = 0;
    // Has to come before the key is read: a child still waiting from an earlier execution borrows
    // the key records that koReadCurrentKey deletes.
    dropCofcChild();
    BaseStatement* cursor = positionedCursorForExecution();
    if (cursor == nullptr)
        return 1;
    // The key is taken from the current row, so a cursor before its first fetch or off its rows
    // has nothing to change.
    if (cursor->cursorState().rowsetStart() <= 0) {
        addOdbcError(ODBC_24000, KO_MSG_POSITIONED_NOT_ON_ROW);
        return 1;
    }
    KoStringW table;
    const KoTargetRefusal why = koQueryTarget(cursor->prepFindings().savedSql1, static_cast<KoSize>(cursor->prepFindings().savedSql2), &table);
    if (why != KO_TARGET_OK) {
        postRefusal(why);
        return 1;
    }
    // The cursor may read another table than it did at the preparation.
    if (!changesCursorTable(table, prep_.keptSql->data, prep_.keptSql->length))
        return 1;
    if (koReadCurrentKey(this, cursor) != 0)
        return 1;
    // The clause is cut out and the rest kept on both sides. In DELETE FROM t WHERE CURRENT OF C1
    // with position 20 and length 13, head is the first 20 units, resume is 33, the text's length,
    // and tail stays empty.
    const KoSize cut = static_cast<KoSize>(prep_.keptSql->currentOfPosition);
    const KoSize resume = cut + static_cast<KoSize>(prep_.keptSql->currentOfLength);
    KoStringW head;
    KoStringW tail;
    if (head.concat(prep_.keptSql->data, cut) != 0 ||
        (resume < prep_.keptSql->length && tail.concat(prep_.keptSql->data + resume, prep_.keptSql->length - resume) != 0))
        return 1;
    // An array size of 0 is taken as a single set.
    const SQLULEN sets = apd->arraySize == 0 ? 1 : apd->arraySize;
    if (sets == 1) {
        OwnParams own{this, 0};
        SQLLEN changed = 0;
        BaseStatement* waiting = nullptr;
        positioned_.keepWaitingCurrentOf(nullptr);
        const int rc = koRunKeyedChange(this, table, head, tail, copyOwnParams, &own, &changed, &waiting);
        positioned_.keepWaitingCurrentOf(waiting);
        if (rc != 0)
            return 1;
        // The parameter number needs no translation: the application's parameters come first in
        // the child, under their own numbers. Row count and finalizing are left to cofcParamData,
        // which ends the execution once the values are in.
        if (positioned_.cofcChild() != nullptr) {
            // The change waits for the application's values at execution.
            run_.awaitDataAtExec(positioned_.cofcChild()->execRun().dataAtExecParam());
            moveState(KO_STMT_NEED_DATA);
            *needData = 1;
            return 0;
        }
        run_.setRowCount(changed);
    } else {
        // Each set changes the same row; a value at execution is refused
        // in an array (the change of a set never waits).
        KoExecRun::fillParamStatus(ipd, 0, sets, SQL_PARAM_UNUSED);
        bool anySucceeded = false;
        int failed = 0;
        SQLLEN total = 0;
        run_.setProcessed(0);
        // Lets diagnostics posted during the loop carry the set they belong to. It points into
        // run_ and is taken away again after the loop, so later messages are not tied to a set.
        errorList->rowIndexSource = run_.paramRowIndex();
        for (SQLULEN s = 0; s < sets; ++s) {
            run_.moveToSet(static_cast<std::int64_t>(s));
            // An ignored set keeps the SQL_PARAM_UNUSED status written above and is not counted as
            // processed.
            if (apd->arrayStatusPtr != nullptr && apd->arrayStatusPtr[s] == SQL_PARAM_IGNORE)
                continue;
            KoExecRun::showSetsProcessed(ipd, s + 1);
            OwnParams own{this, s};
            SQLLEN changed = 0;
            // A set that succeeds but adds to the list is reported as success with info, so the
            // list's length is noted before it runs.
            const KoSize before = errorList->getCount();
            // The key is not read again between sets. If set 0 changes a column that is part of
            // the key, set 1 finds no row, changes nothing and ends with the warning for that.
            const int rc = koRunKeyedChange(this, table, head, tail, copyOwnParams, &own, &changed, nullptr);
            KoExecRun::setParamStatus(ipd, s, rc != 0 ? SQL_PARAM_ERROR
                                                      : (errorList->getCount() > before ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                                        : SQL_PARAM_SUCCESS));
            run_.countProcessed();
            // The first failure ends the loop; sets behind it stay marked as unused.
            if (rc != 0) {
                failed = 1;
                break;
            }
            anySucceeded = true;
            total += changed;
        }
        errorList->rowIndexSource = nullptr;
        run_.moveToSet(0);
        // If an earlier set succeeded, the call as a whole does too: the errors become warnings
        // and the total counts the sets that ran. If none did, the errors stand and the call
        // fails.
        if (failed && !anySucceeded)
            return 1;
        if (failed)
            errorList->changeErrorsToWarnings();
        run_.setRowCount(total);
    }
    run_.setRowCountValid(1);
    // A flag, 0 or 1, and not the number of rows; that is kept in run_.
    if (rowsAffected != nullptr)
        *rowsAffected = run_.affectedRowCount() != 0 ? 1 : 0;
    prep_.numResultCols = 0;
    executeFinalize();
    return 0;
}

BaseStatement* BaseStatement::positionedCursorForExecution()
{
    // Looked up by name at each execution, since the statement that carried the name at
    // preparation may have been freed or the name given to another.
    BaseStatement* cursor = findStmtByCursorName(positioned_.cofcCursorName, koTextLengthW(positioned_.cofcCursorName));
    if (cursor == nullptr) {
        addOdbcError(ODBC_34000, KO_MSG_NO_SUCH_CURSOR);
        return nullptr;
    }
    positioned_.cofcStmt = cursor;
    // A cursor a silent failover left to rebuild is rebuilt first, as its
    // own next call would.
    rebuildNamedCursor(cursor);
    // Open before read-only: a closed cursor is neither, whatever its shape.
    if (cursor->state != KO_STMT_CURSOR_OPEN) {
        addOdbcError(ODBC_24000, KO_MSG_POSITIONED_NOT_OPEN);
        return nullptr;
    }
    // The cursor may have been opened again since the preparation.
    if ((cursor->describeFlags & KO_DESCR_FOR_UPDATE) == 0 && cursor->options.concurrency == SQL_CONCUR_READ_ONLY) {
        addOdbcError(ODBC_34000, KO_MSG_CURSOR_READ_ONLY);
        return nullptr;
    }
    return cursor;
}

void BaseStatement::dropCofcChild()
{
    if (positioned_.cofcChild() == nullptr)
        return;
    // Detached from the statement first and deleted afterwards, so the statement is at no time
    // left pointing at a deleted child.
    BaseStatement* child = positioned_.cofcChild();
    positioned_.keepWaitingCurrentOf(nullptr);
    koDropGenerated(child);
}

namespace {

// The value the waiting change asks for: the child's record, which is a
// copy of the application's.
bool waitedRecords(BaseStatement* child, BaseAXDRecord** a, BaseIPDRecord** r)
{
    const auto n = static_cast<SQLSMALLINT>(child->execRun().dataAtExecParam());
    *a = static_cast<BaseAXDRecord*>(child->apd->getRecord(n));
    *r = static_cast<BaseIPDRecord*>(child->ipd->getRecord(n));
    // A number below 1 means that no parameter is waiting. The child itself must exist; it is used
    // without a check.
    return n > 0 && *a != nullptr && *r != nullptr;
}

}  // namespace

SQLRETURN BaseStatement::cofcParamData(SQLPOINTER* value)
{
    BaseStatement* child = positioned_.cofcChild();
    BaseAXDRecord* a = nullptr;
    BaseIPDRecord* r = nullptr;
    // Called in two situations. After data was put, the value is complete and the change
    // continues; in the need-data state, nothing has been sent yet and the first value is only
    // named. Both meet below when a value is still wanted.
    if (state == KO_STMT_PUT_DATA) {
        // The value is complete: the change goes on.
        child->moveState(KO_STMT_PUT_DATA);
        if (!waitedRecords(child, &a, &r)) {
            addOdbcError(ODBC_HY010);
            return failDataAtExec();
        }
        // Character and binary values may have arrived in pieces, which the child gathered and
        // must hand over before it goes on. The type is resolved first, because the application
        // may have bound the default C type.
        const SQLSMALLINT c = koResolvedCTypeFor(a->type, r->type, *connection);
        if ((c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY) && child->handOverPutData() != 0)
            return failDataAtExec();
        bool stopped = false;
        SQLLEN changed = 0;
        if (koContinueGenerated(child, &stopped, &changed) != 0)
            return failDataAtExec();
        // A run that goes on asynchronously is finished here.
        while (stopped && child->resumePending())
            if (koContinueGenerated(child, &stopped, &changed) != 0)
                return failDataAtExec();
        // The last value is in: the rows changed are already in a local variable, so the child can
        // go before the owner records them and finalizes as executeCurrentOf would have done.
        if (!stopped) {
            dropCofcChild();
            run_.setRowCount(changed);
            run_.setRowCountValid(1);
            prep_.numResultCols = 0;
            executeFinalize();
            return standardExit(SQL_SUCCESS);
        }
    } else if (state != KO_STMT_NEED_DATA) {
        addOdbcError(ODBC_HY010);
        return standardExit(SQL_ERROR);
    }
    // Name the value the change waits for by the application's pointer.
    if (!waitedRecords(child, &a, &r)) {
        addOdbcError(ODBC_HY010);
        return failDataAtExec();
    }
    // The next value starts with no data gathered; what cofcPutData sends from now on counts from
    // here.
    r->putDataLength = 0;
    if (value != nullptr) {
        // The child's record already stands at the set; row-wise the bind offset follows.
        *value = apd->bindType != SQL_BIND_BY_COLUMN ? koBoundRow(apd, a, 0, 0).data : static_cast<char*>(a->dataPtr);
    }
    // Owner and child are moved in step, so that the next cofcPutData or cofcParamData finds both
    // waiting for the same parameter.
    run_.awaitDataAtExec(child->execRun().dataAtExecParam());
    child->moveState(KO_STMT_PARAM_DATA);
    moveState(KO_STMT_PARAM_DATA);
    return standardExit(SQL_NEED_DATA);
}

SQLRETURN BaseStatement::cofcPutData(SQLPOINTER data, SQLLEN length)
{
    BaseStatement* child = positioned_.cofcChild();
    BaseAXDRecord* a = nullptr;
    BaseIPDRecord* r = nullptr;
    if (!waitedRecords(child, &a, &r)) {
        addOdbcError(ODBC_HY010);
        return failDataAtExec();
    }
    // The child does the work and so must stand in the owner's state first; whatever state the
    // piece leaves it in is copied back below, unless the piece failed.
    child->moveState(state);
    const SQLRETURN rc = child->putDataPiece(a, r, data, length);
    if (rc == SQL_ERROR)
        return failDataAtExec();
    moveState(child->state);
    return standardExit(rc);
}
