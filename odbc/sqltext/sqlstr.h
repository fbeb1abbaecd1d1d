// A statement's text with what a light token scan found in it: the verb and
// the kind of object it names, the parameter markers, a trailing FOR UPDATE,
// the cursor of WHERE CURRENT OF and a few clause flags.  BaseSqlStringW holds
// UTF-16 text, BaseSqlString 8-bit text (offsets in bytes) for drivers that
// compile through an 8-bit hook; one scanner serves both.  The text borrows
// the application's buffer until makeCopy.
#pragma once

#include <cstdint>

#include "core/koarray.h"
#include "core/kostring.h"
#include "odbc/convert/basestr.h"
#include "odbc/diag/baseerr.h"
#include "odbc/sqltext/sqlmsgno.h"
#include "platform/koscanne.h"

// KoSqlVerb and KoSqlNoun come with the diagnostics, which name the
// statement kind in SQL_DIAG_DYNAMIC_FUNCTION.

// scanSql flags.
enum : std::uint32_t {
    KO_SCAN_MARKERS = 1,              // collect parameter markers
    KO_SCAN_CURRENT_OF = 2,           // WHERE CURRENT OF in UPDATE and DELETE
    // KO_SCAN_CURRENT_OF when the verb is SELECT, UPDATE or DELETE: the verb
    // is found in the same pass (a text of another verb with no other flag
    // is read no further than its verb).
    KO_SCAN_VERB_CURRENT_OF = 4,
    KO_SCAN_ORDER_BY = 0x80000000u    // rewrite a SELECT's ORDER BY list
};

class BaseSqlString;
class KoConvertContext;

class BaseSqlStringW : public BaseInStringW {
public:
    BaseSqlStringW();
    BaseSqlStringW(const SQLWCHAR* text, std::int64_t units);
    ~BaseSqlStringW() override;

    // The verb; found (with the object kind) on the first call.
    KoSqlVerb getVerb();
    // True only when the text is one query through and through: a SELECT,
    // or a WITH whose parts and main body are SELECTs, at most one ";" at
    // its end.  Anything else (a batch, a WITH that writes, a call, SELECT
    // INTO, text it cannot read for certain) is taken as a write.  The text
    // is split with the apostrophe and the double quote alone; a character
    // another dialect quotes or comments with (brackets, a back quote, '#',
    // a backslash, dollar quotes) is doubt, and doubt is a write.
    bool readsOnly() const;
    // flags: KO_SCAN_*.  addedColumns (may be null) gets the number of
    // columns the ORDER BY rewrite added, else 0.  0, or 1 after an error.
    int scanSql(std::uint32_t flags, std::uint16_t* addedColumns);
    // The text becomes an owned copy (views re-pointed); 0 or 1 on memory failure.
    int makeCopy();
    void stripForUpdate();
    int addForUpdate();
    // Replaces the span of part (a view into this text) by length units of text.
    int replaceSubString(const KoSubStringW& part, const KoWChar* text, KoSize length);
    int copyConstruct(const BaseSqlStringW& other);
    // This object becomes the UTF-16 form of an 8-bit text object, converted
    // from the code page that ctx's code-page kind names, with everything its
    // scan found mapped to unit offsets; the INTO and EXCEPT flags, which
    // 8-bit text lacks, stay as they were.  0, or 1 after an error.
    int copyConstruct(const BaseSqlString& other, KoConvertContext* ctx);
    // A statement that returns no rows but keeps the select list.
    int stripParams(KoStringW& out);
    // The text with marker k written by formatter(k, buffer, room) (its
    // length in units is returned); shift: see the source.
    typedef KoSize (*MarkerFormatter)(KoSize number, KoWChar* buffer, KoSize room);
    int paramSubstFmtCnt(KoStringW& out, MarkerFormatter formatter, KoSize shift);
    void setToUninitialized();
    static KoSize convertOffset(const KoArrayKOSSIZE_T& map, KoSize offset);

    KoSqlVerb verb = KO_VERB_NONE;
    KoSubStringW verbWord;
    KoSqlNoun objectKind = KO_NOUN_NONE;
    KoSubStringW objectWord;
    KoSubStringW cursorName;
    KoArrayKOSIZE_T markers;
    KoWChar quoteChars[3] = {39, 34, 96};
    std::uint64_t forUpdatePosition = 0;
    std::uint64_t currentOfPosition = 0;
    std::uint64_t currentOfLength = 0;
    std::int32_t groupBySeen = 0;
    std::int32_t unionSeen = 0;
    std::int32_t intersectSeen = 0;
    std::int32_t havingSeen = 0;
    std::int32_t severalTables = 0;
    std::int32_t withSeen = 0;
    std::int32_t computeSeen = 0;
    std::int32_t intoSeen = 0;
    std::int32_t exceptSeen = 0;
    std::int32_t bracketQuoting = 0;
    std::uint64_t selectListMarkers = 0;
};

class BaseSqlString : public BaseInString {
public:
    BaseSqlString();
    explicit BaseSqlString(koCPType kind);
    BaseSqlString(const SQLCHAR* text, std::int64_t bytes, koCPType kind = KO_CP_LOCALE);
    ~BaseSqlString() override;

    bool isBorrowed() const { return data != nullptr && data == callerText; }

    KoSqlVerb getVerb();
    bool readsOnly() const;
    int scanSql(std::uint32_t flags, std::uint16_t* addedColumns);
    int makeCopy();
    void stripForUpdate();
    int addForUpdate();
    int replaceSubString(const KoSubString& part, const unsigned char* text, KoSize length);
    int copyConstruct(const BaseSqlString& other);
    // This object becomes the 8-bit form of a UTF-16 text object in the code
    // page that ctx's code-page kind names (UTF-16LE bytes for kind 2, UTF-8
    // for kind 3, else the application code page), with everything its scan
    // found mapped to byte offsets.  0, or 1 after an error.
    int copyConstruct(const BaseSqlStringW& other, KoConvertContext* ctx);
    int stripParams(KoString& out);
    typedef KoSize (*MarkerFormatter)(KoSize number, unsigned char* buffer, KoSize room);
    int paramSubstFmtCnt(KoString& out, MarkerFormatter formatter, KoSize shift);
    void setToUninitialized();
    static KoSize convertOffset(const KoArrayKOSSIZE_T& map, KoSize offset);

    KoSqlVerb verb = KO_VERB_NONE;
    KoSubString verbWord;
    KoSqlNoun objectKind = KO_NOUN_NONE;
    KoSubString objectWord;
    KoSubString cursorName;
    KoArrayKOSIZE_T markers;
    unsigned char quoteChars[3] = {39, 34, 96};
    std::uint64_t forUpdatePosition = 0;
    std::uint64_t currentOfPosition = 0;
    std::uint64_t currentOfLength = 0;
    std::int32_t groupBySeen = 0;
    std::int32_t unionSeen = 0;
    std::int32_t intersectSeen = 0;
    std::int32_t havingSeen = 0;
    std::int32_t severalTables = 0;
    std::int32_t withSeen = 0;
    std::int32_t computeSeen = 0;
    std::uint64_t selectListMarkers = 0;
};
