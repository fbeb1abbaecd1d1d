// Multi-row insert: an array of parameter sets for one INSERT ... VALUES
// statement sent as INSERT ... VALUES (row 1), (row 2), ... with the values
// written as SQL literals.  parseSQL splits the statement into segments
// around its markers; writeData writes one value at a time.
#pragma once

#include <cstdint>

#include "core/koarray.h"
#include "core/koobject.h"
#include "core/kostring.h"
#include "odbc/sqltext/sqlmsgno.h"
#include "odbc/sqltext/sqlstr.h"

// What the writer needs of its statement.
class BaseMultiRowStatement {
public:
    virtual ~BaseMultiRowStatement() = default;
    // Sends length bytes of UTF-8 text as one statement; 0, or 1 after posting.
    virtual int executeMultiRow(const unsigned char* text, KoSize length) = 0;
};

class BaseMultiRowInsert : public KoObject {
public:
    enum : std::int32_t { STATE_PARSED = 4, STATE_RESET = 6 };
    static const KoSize kGaveUp = ~static_cast<KoSize>(0);
    // A complete batch is sent once no more than this is left of the buffer.
    static const KoSize kSendThreshold = 1023;

    BaseMultiRowInsert() = default;
    ~BaseMultiRowInsert() override = default;

    void init(BaseMultiRowStatement* owner);
    virtual void reset();
    // Makes output an empty buffer of the size the driver wants (its
    // capacity is the batch size).
    virtual int prepareOutput() = 0;
    // Writes segment 0 (the text up to VALUES) into the empty output;
    // copySegment(0) does it.
    virtual int copyFirstSegment() = 0;
    virtual void setAlreadyExecuted(int) {}
    virtual void setRowCount(std::uint64_t) {}
    virtual std::uint64_t getRowCount() { return 0; }
    // Renders a value itself; what it writes must be exactly *written bytes.
    virtual int reformatData(unsigned /*parameter*/, const unsigned char* /*value*/, KoSize /*length*/,
                             unsigned char* /*output*/, KoSize /*outputSize*/, KoSize* written)
    {
        *written = 0;
        return 0;
    }
    // Adds parameter number parameter (from 1) of the current row.  Numeric
    // SQL types go as they are once they read as a number (else error 41);
    // others as a quoted literal.  0, or 1 after an error.
    virtual int writeData(unsigned parameter, int sqlType, const unsigned char* value, KoSize length, int isNull,
                          int escapeStrings, int reformat);

    // 0; failure leaves the state and posts 6138 (state 60) with the offset,
    // unless an error is on the list already.
    int parseSQL(const BaseSqlStringW& text);
    bool containsScalarFunctions() const;
    // Sends the complete rows that wait; 0 when there are none.
    int flush();
    unsigned parameterCount() const { return parameters; }
    bool gaveUp() const { return pendingLength == kGaveUp; }

    // Appends segment i to output; 1 on memory failure.
    int copySegment(KoSize i);

    BaseMultiRowStatement* statement = nullptr;
    KoArrayKOSIZE_T segmentStart;
    KoArrayKOSIZE_T segmentLength;
    KoArrayKOSIZE_T segmentMarker;  // offset of a marker inside a function segment, 0 none
    std::uint16_t nextSegment = 0;
    std::int32_t state = STATE_RESET;
    KoSize pendingLength = 0;
    KoString output;
    KoSize batchSize = 0;  // the output's capacity as prepareOutput left it
    KoSize rowStart = 0;  // where the current row's "(" stands in output
    KoString sql;         // UTF-8 copy of the statement
    KoSize tableStart = 0;
    KoSize tableLength = 0;
    KoSize columnsStart = 0;
    KoSize columnsLength = 0;
    KoSize failedAt = 0;  // byte offset at which the last parse stopped

private:
    bool isSlot(KoSize i) const;
    bool isParameter(KoSize i) const { return isSlot(i) || segmentMarker.getAt(i) != 0; }
    int addSegment(KoSize start, KoSize length, KoSize marker);
    int parseFailed(KoSize offset);
    int writeValue(unsigned parameter, int sqlType, const unsigned char* value, KoSize length, int isNull,
                   int escapeStrings, int reformat);
    int makeRoom(KoSize need, bool begun);
    int rowsInBatch = 0;
    int rowItems = 0;
    unsigned parameters = 0;
};
