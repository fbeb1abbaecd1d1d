// Rows of a result set, decoded one at a time where they stand in the
// response: character and binary values are pointed at in place, fixed-width
// values land in one row area laid out once per result.  Nothing is allocated
// per row or per cell.  Rows that must outlive the answer they came in (the
// rows of a block, the current row when a continuation replaces the answer)
// are kept by the row store, which borrows the answer's area
// (service/cloudanswer.h).
//
// Value encodings by the column's ODBC SQL type:
//   BIT              one byte: the value, 255 NULL, 254 an error block follows
//   character/binary a length: >= 0 then the bytes, -1 NULL, -3 not sent,
//                    -2 an error block follows, -4 streamed (12, execution,
//                    stream and sequence numbers, total length)
//   NUMERIC/DECIMAL  a length (compressed 64-bit from protocol 11, else one
//                    byte with codes from 128), the scale, then the unscaled
//                    value as big-endian two's complement
//   other fixed      a length byte equal to the width (or 253..255 codes) and
//                    the big-endian value
// Anything else about a value is malformed: (60, 1204) "Row data truncated: "
// with a detail, and nothing is read past the response.
#pragma once

#include <cstdint>

#include <sql.h>
#include <sqlext.h>

#include "core/kostream.h"
#include "core/kotypes.h"
#include "service/cloudanswer.h"
#include "service/cloudpieces.h"
#include "odbc/convert/valtypes.h"
#include "service/cloudmsg.h"

class CloudWireReader;
struct CloudErrorContext;

// Value lengths that are not byte counts.
enum : std::int64_t {
    CLOUD_VALUE_NULL = -1,
    CLOUD_VALUE_ERROR = -2,     // a service error stood in place of the value
    CLOUD_VALUE_UNUSABLE = -9,  // a value of a type the driver cannot read
    CLOUD_VALUE_GONE = -10      // an earlier row's value that stood for a row no longer kept
};

struct CloudRowColumn {
    CloudRowColumn() = default;
    ~CloudRowColumn();
    CloudRowColumn(const CloudRowColumn&) = delete;
    CloudRowColumn& operator=(const CloudRowColumn&) = delete;

    // ---- set from the metadata ----
    SQLSMALLINT sqlType = SQL_VARCHAR;  // after the service's type codes are mapped
    SQLSMALLINT scale = 0;              // TIME: above 0 carries a fraction
    bool decimalAsDouble = false;       // a decimal on the wire, a double in the row area
    bool isUnsigned = false;
    std::int32_t internalType = KO_IT_CHAR;
    unsigned char* slot = nullptr;      // place in the row area; null for character and binary
    // How its values stand in a row, and a fixed value's lengths: set with
    // the slot, so that a row is decoded without asking the type again.
    std::uint8_t form = 0;
    std::uint8_t fixedWidth = 0;
    std::uint8_t fixedLonger = 0;  // a second accepted length (the fraction forms), else 0

    // ---- the current row's value ----
    std::int64_t valueLength = CLOUD_VALUE_NULL;  // bytes, the total of a streamed value, or a code above
    const unsigned char* value = nullptr;         // in an answer, in the row store, in savedValue, or the slot
    bool valueNotSent = false;                    // the service kept the previous row's value
    bool streamed = false;
    std::int32_t streamExec = 0;
    std::int32_t streamId = 0;
    std::int32_t streamSeq = 0;

    // The column's own copy of a value: a streamed value loaded whole, text
    // whose invalid bytes were replaced.
    unsigned char* savedValue = nullptr;
    KoSize savedCapacity = 0;
};

// The fixed-width part of a row: one area with the 8-byte slots first, then
// the 4-, 2- and 1-byte ones, so every slot is aligned.
class CloudRowArea {
public:
    CloudRowArea() = default;
    ~CloudRowArea();
    CloudRowArea(const CloudRowArea&) = delete;
    CloudRowArea& operator=(const CloudRowArea&) = delete;

    // Sets each column's internal type and slot.  1 after posting: error 60
    // " SQL type not supported" for a type without a row encoding, or the
    // memory error.
    int layout(CloudRowColumn* columns, unsigned count);
    void release();
    KoSize size() const { return size_; }

private:
    unsigned char* area_ = nullptr;
    KoSize size_ = 0;
};

// The rows the decoder received that must outlive the answer they came in:
// the rows of a forward-only block, so that any row of the rowset can be
// decoded again when the application reads it, and the current row when a
// continuation is about to replace its answer (a rowset of one).  Nothing is
// converted.  A row read from an answer is not copied: the store points into
// the answer and borrows its area (service/cloudanswer.h), which the exchange
// takes back before it reads anything else into it or goes back to the pool;
// the store then keeps that memory until the rows go.  A row given without
// its answer is copied into a buffer of the store's own.
class CloudRowStore {
public:
    CloudRowStore() = default;
    ~CloudRowStore();
    CloudRowStore(const CloudRowStore&) = delete;
    CloudRowStore& operator=(const CloudRowStore&) = delete;

    // Forgets the rows (the memory stays for the next rowset); limit bounds
    // the bytes the rowset may keep.
    void start(std::uint64_t limit);
    // Keeps row (0-based) of the rowset.  selfContained: none of its values
    // stands for the previous row's (not sent).  1 after posting: the memory
    // error, or kMsgCloudRowsetFull when the rows would exceed the limit.
    // lender: the answer that holds bytes, which then are not copied; null
    // copies them.
    int add(KoSize row, const unsigned char* bytes, KoSize length, bool selfContained,
            CloudAnswerArea* lender = nullptr);
    // Borrows lender's area without a row of it: values of the current row
    // point into it.  1 after the memory error.
    int hold(CloudAnswerArea* lender) { return areas_.borrow(lender); }
    // The bytes of a kept row; false when the row was not kept.
    bool get(KoSize row, const unsigned char** bytes, KoSize* length, bool* selfContained) const;
    // The highest row kept, -1 for none.
    std::int64_t lastRow() const { return static_cast<std::int64_t>(rowCount_) - 1; }
    // Keeps what columns 1..count hold as the row before `row`, the first row
    // kept, whose values not sent stand for it (that row came with the
    // rowset before).  The columns may point into what an earlier call
    // kept.  1 after the memory error.
    int keepBase(KoSize row, const CloudRowColumn* columns, unsigned count);
    // Puts the kept values back into the columns before `row` is decoded
    // again; false when none were kept for it.
    bool restoreBase(KoSize row, CloudRowColumn* columns, unsigned count) const;
    // Gives the memory back: the answer areas to pool (the connection's
    // idle areas, bounded; null frees them), the rest freed.
    void release(CloudAnswerSpares* pool = nullptr);
    // Bytes the store holds (areas, copies, tables), for the tests.
    KoSize heldBytes() const;

private:
    struct Entry {
        KoSize offset;  // in data_, for a row copied
        const unsigned char* at;  // a row left in an answer, else null
        KoSize length;
        bool kept;
        bool selfContained;
    };
    struct BaseValue {
        std::int64_t valueLength;
        KoSize offset;  // of its bytes in base_ (character and binary values, fixed-width slots)
        KoSize size;
        bool streamed;
        std::int32_t streamExec;
        std::int32_t streamId;
        std::int32_t streamSeq;
    };

    unsigned char* data_ = nullptr;
    KoSize used_ = 0;
    KoSize capacity_ = 0;
    Entry* rows_ = nullptr;
    KoSize rowCount_ = 0;  // entries in use: the highest row kept + 1
    KoSize rowCapacity_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t held_ = 0;  // bytes of the rows kept, copied or not
    // The answer areas rows point into, and spares of rowsets before.
    CloudAnswerKeeper areas_;
    // Two buffers for the base values: a new base is built in the other one,
    // as the columns may still point into the current one.
    unsigned char* base_ = nullptr;
    KoSize baseCapacity_ = 0;
    unsigned char* baseOther_ = nullptr;
    KoSize baseOtherCapacity_ = 0;
    BaseValue* baseValues_ = nullptr;
    unsigned baseCapacityValues_ = 0;
    unsigned baseCount_ = 0;
    std::int64_t baseRow_ = -1;  // the row the kept values stand before; -1 none
};

// The pieces of a streamed character value as the row decoder gives an
// inline one: each byte that starts no valid UTF-8 sequence becomes U+FFFD
// and a warning (01000) says how many in the piece; a sequence cut by a
// piece's end waits for the next piece.  A valid piece goes through in place.
class CloudTextSource : public KoDataSource {
public:
    static const std::int32_t kSourceKind = 6;

    CloudTextSource() : KoDataSource(kSourceKind) {}
    ~CloudTextSource() override;
    CloudTextSource(const CloudTextSource&) = delete;
    CloudTextSource& operator=(const CloudTextSource&) = delete;

    // Reads inner (not owned) for column (from 1, for the warning); the
    // output length the converter counts down, when it knows one, grows by
    // what the replacements add.
    void bind(KoDataSource* inner, unsigned column);
    // The converter made over this source, from now on told of replacements
    // (and of those its first read made).
    void attach(KoDataConverter* converter);
    int init() override { return 0; }
    int reset() override;
    int getData(const void** data, unsigned long* len, int* more) override;
    int getData(void* buffer, unsigned long size, unsigned long* got, int* more) override;
    // The inner source may put its piece there; a valid one goes on in place.
    void aim(unsigned char* to, unsigned long room) override
    {
        if (inner_ != nullptr)
            inner_->aim(to, room);
    }

private:
    KoSize finishCarry(const unsigned char* p, KoSize n, int innerMore, unsigned char* out, KoSize* used, KoSize* bad);
    void noteReplaced(KoSize bad);

    KoDataSource* inner_ = nullptr;
    KoDataConverter* converter_ = nullptr;
    std::int64_t added_ = 0;  // bytes the replacements added before a converter was attached
    unsigned column_ = 0;
    unsigned char* buffer_ = nullptr;
    KoSize capacity_ = 0;
    unsigned char carry_[4] = {};
    unsigned carryCount_ = 0;
    CloudPieceCursor pieces_;  // the copying read's current piece
};

class CloudRowDecoder {
public:
    // protocol: the session's protocol version (decimal forms depend on it);
    // errors: the connection's side of the error blocks that may stand in
    // place of a value (may be null).
    CloudRowDecoder(int protocol, CloudErrorContext* errors) : protocol_(protocol), errors_(errors) {}

    // One row after its token 7, into columns 1..count.  *errorSeen is set
    // when a value was a service error (posted as an error; the value's
    // length is CLOUD_VALUE_ERROR and the rest of the row is still decoded).
    // 0, or 1 after posting when the row is malformed (the reader's offset
    // is then unspecified and the response must not be decoded further).
    int decodeRow(CloudWireReader& reader, CloudRowColumn* columns, unsigned count, bool* errorSeen) const;
    // The same; *notSent is set when a value stood for the previous row's.
    int decodeRow(CloudWireReader& reader, CloudRowColumn* columns, unsigned count, bool* errorSeen,
                  bool* notSent) const;
    // One value into column (number from 1, for diagnostics).
    int decodeValue(CloudWireReader& reader, CloudRowColumn& column, unsigned number, bool* errorSeen) const;
    // Reads past one row.  A streamed value's reference is read past like any
    // value; *streamExec gets the execution number of the last one (it is
    // left alone when the row streams none), whose service still holds it.
    int skipRow(CloudWireReader& reader, const CloudRowColumn* columns, unsigned count,
                std::int32_t* streamExec) const;

private:
    int decodeFixed(CloudWireReader& reader, CloudRowColumn& column, unsigned number, bool* errorSeen) const;
    int decodeBit(CloudWireReader& reader, CloudRowColumn& column, bool* errorSeen) const;
    int decodeSized(CloudWireReader& reader, CloudRowColumn& column, unsigned number, bool* errorSeen) const;
    // The reference of a streamed value, after its length -4.
    int decodeStreamed(CloudWireReader& reader, CloudRowColumn& column) const;
    int decodeDecimal(CloudWireReader& reader, CloudRowColumn& column, unsigned number, bool* errorSeen) const;
    int decodeUnusable(CloudWireReader& reader, CloudRowColumn& column, bool* errorSeen) const;
    int errorInPlace(CloudWireReader& reader, CloudRowColumn& column, bool* errorSeen) const;
    // A decimal the driver cannot hold: 22003 in place of the value, the row goes on.
    int decimalOutOfRange(CloudRowColumn& column, unsigned number, int scale, bool* errorSeen) const;

    int protocol_;
    CloudErrorContext* errors_;
};
