// ODBC diagnostics of a handle: records, the list in status-record order,
// posting by ODBC error number, message texts with the driver's prefix, and
// the reads of SQLGetDiagRecW / SQLGetDiagFieldW.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/koerror.h"
#include "odbc/diag/diagowner.h"
#include "odbc/diag/odbcstate.h"

class BaseErrorList;

// A diagnostic record: row and column start as none (-1).
class BaseError : public KoError {
public:
    BaseError(unsigned short msgNo, const KoWChar* text, ErrorType type, unsigned short odbcNo, long native);
    BaseError(unsigned short msgNo, const unsigned char* text, koCPType cp, ErrorType type, unsigned short odbcNo,
              long native);
    ~BaseError() override = default;

    // Message of record (prefix + text) into buffer of capacity units
    // (terminator included); textLength gets the full length, truncated 1
    // when the message was cut.  Capacity 0 writes nothing.
    static void getMessageW(KoError* record, BaseErrorList* list, KoWChar* buffer, KoSize capacity,
                            KoSize* textLength, int* truncated);
};

// A statement's kind and the kind of object it names, as the SQL text scan
// finds them (odbc/sqltext); 0 while not determined.  SELECT stands for WITH
// too; OTHER is any other word, NO_WORD a text or object that is no word.
enum KoSqlVerb { KO_VERB_NONE = 0, KO_VERB_ALTER, KO_VERB_CREATE, KO_VERB_DELETE, KO_VERB_DROP, KO_VERB_GRANT,
                 KO_VERB_INSERT, KO_VERB_REVOKE, KO_VERB_SELECT, KO_VERB_UPDATE, KO_VERB_XQUERY, KO_VERB_OTHER,
                 KO_VERB_NO_WORD };
enum KoSqlNoun { KO_NOUN_NONE = 0, KO_NOUN_TABLE, KO_NOUN_INDEX, KO_NOUN_VIEW, KO_NOUN_SYNONYM, KO_NOUN_OTHER,
                 KO_NOUN_NO_WORD };

class BaseErrorList : public KoErrorList {
public:
    // owner: the connection whose texts name the driver, or null.
    explicit BaseErrorList(BaseDiagOwner* owner = nullptr);
    ~BaseErrorList() override = default;

    using KoErrorList::allocError;
    KoError* allocError(unsigned short msgNo, const unsigned char* text, koCPType cp, ErrorType type,
                        unsigned short odbcNo, long native) override;
    KoError* allocError(unsigned short msgNo, const KoWChar* text, ErrorType type, unsigned short odbcNo,
                        long native) override;

    BaseDiagOwner* getOwnerConnection() const { return static_cast<BaseDiagOwner*>(owner); }
    void setOwnerConnection(BaseDiagOwner* connection) { owner = connection; }

    // Start of an ODBC call: records, counts and the memory mark dropped.
    void clearForCall(unsigned short functionId)
    {
        // Most calls find the list empty: nothing to drop.
        if (getCount() != 0 || outOfMemory != 0) {
            clearRecordsForCall();
        } else {
            inCall = 1;
            errorCount = 0;
            warningCount = 0;
        }
        currentFunction = functionId;
    }
    void clearRecordsForCall();
    // Gives unnumbered records their arrival position and sorts the list
    // into status-record order.
    void sortForReading();
    // The call's result from the list: success with warnings is 1; records of
    // errors left by steps that recovered go from a call that succeeded (they
    // never turn it into a failure); a record repeated is kept once; a failure
    // always has a record (a general error is posted when none was).
    SQLRETURN exitResult(SQLRETURN rc);
    void dropRepeatedRecords();
    void dropErrorRecords();

    // Record n (1-based) in status-record order; null when out of range.
    KoError* getErrorAtPos(long n);
    // Header field 2: records held, the memory error included.
    KoSize getRecordCount() const { return getCount() + (isOutOfMemory() ? 1 : 0); }

    SQLRETURN SQLGetDiagRecW(SQLSMALLINT recNumber, SQLWCHAR* sqlState, SQLINTEGER* nativeError,
                             SQLWCHAR* messageText, SQLSMALLINT bufferLength, SQLSMALLINT* textLength,
                             int odbc2 = 0);
    SQLRETURN SQLGetDiagFieldW(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier, SQLPOINTER diagInfo,
                               SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, int odbc2 = 0);

    // SQLSTATE of a record: the explicit one, else that of its ODBC error
    // number (0 reads as HY000, or HY001 for the memory error).
    static void getSqlStateW(const KoError* record, KoWChar out[6]);
    // ODBC 2.x form of an ODBC 3.x SQLSTATE, in place; some depend on the
    // function that posted them.
    void translate3SQLStateTo2SQLStateW(KoWChar* state) const;
    void translate3SQLStateTo2SQLState(char* state) const;

    void setDynamicFunction(KoSqlVerb verb, KoSqlNoun noun, int positioned, int isCall);
    void resetDynamicFunction();

    // Driver name in messages: resource 20112 unless empty or numeric, else 20101.
    static void getDriverName(BaseDiagOwner* owner, KoWChar* buffer, unsigned long size);

    const KoWChar* dynamicFunction;
    std::int64_t dynamicFunctionCode = 0;
    std::int64_t cursorRowCount = 0;
    std::int64_t rowCount = 0;
    const std::int64_t* rowIndexSource = nullptr;
    const unsigned short* columnSource = nullptr;
    const KoWChar* listName = nullptr;
    unsigned short inCall = 0;
    unsigned short currentFunction = 0;
};

// Message prefix "[Orvane][ODBC ": 8-bit copy into buffer; the wide twin
// returns the position after the copied prefix.
void setErrorStringStarter(unsigned char* buffer, unsigned long size);
KoWChar* setErrorStringStarterW(KoWChar* buffer, unsigned long size);

// Posting on the calling thread's current list.  state is the ODBC error
// number (its catalogue text is the SQLSTATE); msg is the message number of
// the text, 0 for the default text of the SQLSTATE.  The result is never
// null; arguments are appended with operator<<.
KoError* addOdbcError(unsigned short state, unsigned short msg = 0);
KoError* addOdbcWarning(unsigned short state, unsigned short msg = 0);
KoError* addOdbcError(KoErrorList* list, unsigned short state, unsigned short msg);
// Builds the record (text from the owner's resources, the catalogue or the
// SQLSTATE's default text) without adding it; null when out of memory.
KoError* allocOdbcException(KoErrorList* list, unsigned short state, unsigned short msg, ErrorType type);
