// Descriptor records: the ODBC record fields of one column or parameter and
// the driver's bookkeeping for them (buffer stepping through row and
// parameter arrays, derived display size and radix, consistency).
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>

#include "core/koobject.h"
#include "core/kotypes.h"

class BaseDescriptor;
class KoDataSink;
class BaseConnection;

// One entry of a connection's type table: the type information a column or
// parameter record points at (type name, local type name, literal prefix and
// suffix for the column attributes).  The texts belong to whoever owns the
// entry: the connection's table, or a record holding a private copy.
struct BaseTypeInfoW {
    KoWChar* typeName = nullptr;
    std::uint16_t localTypeNameId = 0;  // resource text id, 0 none; 65000 and up: added by a connection
    SQLSMALLINT dataType = 0;
    std::int32_t columnSize = 0;
    KoWChar* literalPrefix = nullptr;
    KoWChar* literalSuffix = nullptr;
    std::uint16_t createParamsId = 0;   // as localTypeNameId
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    SQLSMALLINT searchable = 0;
    std::uint16_t attributes = 0;  // KO_REC_UNSIGNED, KO_REC_CASE_SENSITIVE, KO_REC_FIXED_PREC_SCALE, KO_REC_AUTO_UNIQUE
    SQLSMALLINT minimumScale = 0;
    SQLSMALLINT maximumScale = 0;
    SQLSMALLINT intervalPrecision = 0;  // INTERVAL_PRECISION of the interval types
};

// Resource ids from here on are texts a connection added to its own list.
const std::uint16_t KO_FIRST_ADDED_RESOURCE = 65000;

// A private copy of source (a zero-filled entry for a null source) with its
// own texts; when target and sourceConnection differ, the added resource
// texts are carried over into target's list under new ids.  Null with the
// error posted on failure.
BaseTypeInfoW* copyTypeInfo(const BaseTypeInfoW* source, BaseConnection* target, BaseConnection* sourceConnection);
// Frees a copy made by copyTypeInfo and its texts; null is ignored.
void deleteTypeInfo(BaseTypeInfoW* info);
// The local type name of info into scratch (room for maxUnits + 1 units):
// the connection's resource text of its id when it has one, else the type
// name, cut to maxUnits; null without type information.
const KoWChar* koLocalTypeName(const BaseTypeInfoW* info, BaseConnection* connection, KoWChar* scratch,
                               long maxUnits);

// attributeFlags bits
enum : std::uint16_t {
    KO_REC_UNSIGNED = 0x01,
    KO_REC_NO_SIGN_POSITION = 0x02,
    KO_REC_CASE_SENSITIVE = 0x04,
    KO_REC_FIXED_PREC_SCALE = 0x08,
    KO_REC_AUTO_UNIQUE = 0x10,
    KO_REC_NAMED = 0x20,
    KO_REC_APPLICATION_FLAG = 0x40,
    KO_REC_ROW_VERSION = 0x80
};

// A UTF-16 duplicate with terminator; null (memory error posted) on failure.
// length < 0 means terminated.
KoWChar* koDupTextW(const KoWChar* text, long length = -1);
long koTextLengthW(const KoWChar* text);

class BaseRecord : public KoObject {
public:
    explicit BaseRecord(BaseDescriptor* owner) : descriptor(owner) {}
    ~BaseRecord() override;

    // 0, or 1 with the memory error posted.
    virtual int copy(const BaseRecord* source);
    virtual void setType(SQLSMALLINT newType) { type = newType; }

    // 10, 2 or 0 by the record's type.
    SQLSMALLINT getPrecRadix() const;
    // Characters needed to show a value of the record's type.
    SQLLEN getDisplaySize() const;
    bool inImplementation() const;
    bool inRowDescriptor() const;
    bool inParameterDescriptor() const { return inImplementation() && !inRowDescriptor(); }
    // Replaces the name by a copy of at most length units (-3: terminated); 0 or 1.
    int setName(const KoWChar* text, long length);
    void dropName();

    std::uint16_t attributeFlags = 0;
    SQLPOINTER dataPtr = nullptr;
    SQLSMALLINT intervalCode = 0;
    SQLINTEGER intervalPrecision = 0;
    SQLLEN* indicatorPtr = nullptr;
    SQLLEN length = 0;
    SQLULEN boundColumnSize = 0;
    KoWChar* name = nullptr;
    SQLSMALLINT nullable = 0;
    SQLLEN octetLength = 0;
    SQLLEN* octetLengthPtr = nullptr;
    SQLLEN execValueLength = 0;
    SQLSMALLINT precision = 0;
    SQLSMALLINT scale = 0;
    SQLSMALLINT type = 0;  // SQL type in implementation records, C type in application records
    BaseDescriptor* descriptor;
    unsigned char nameBorrowed = 0;
    unsigned char bindingChanged = 0;
    SQLSMALLINT conciseType = 0;  // application records
};

// Records of application descriptors (ARD, APD, explicit descriptors).
class BaseAXDRecord : public BaseRecord {
public:
    explicit BaseAXDRecord(BaseDescriptor* owner);
    int copy(const BaseRecord* source) override;

    // Moves the three buffers to row `row` of an array bound with bindType
    // (0 = column-wise), plus the descriptor's bind offset.
    void bumpUpDataPtr(SQLULEN bindType, SQLULEN row);
    void bumpBackDataPtr(SQLULEN bindType, SQLULEN row);
    void bumpUpDataPtrZeroRow(SQLLEN offset);
    void bumpUpDataPtrFirstRow(SQLULEN bindType);
    void bumpUpDataPtrOneRow(SQLULEN bindType);
    void bumpBackDataPtrAllRows();

    SQLLEN lastBindOffset = 0;
    SQLLEN lastDisplacement = 0;
    SQLPOINTER savedDataPtr = nullptr;
    SQLLEN* savedIndicatorPtr = nullptr;
    SQLLEN* savedOctetLengthPtr = nullptr;
    std::int32_t precisionSet = 0;
    std::int32_t scaleSet = 0;

private:
    void moveAll(SQLLEN data, SQLLEN lengths);
};

class BaseIXDRecord : public BaseRecord {
public:
    explicit BaseIXDRecord(BaseDescriptor* owner) : BaseRecord(owner) {}
    ~BaseIXDRecord() override;
    int copy(const BaseRecord* source) override;

    // Type information, copy on write: a record that shares its entry takes
    // a private copy before the first change.  0, or 1 with the error posted
    // (a failed text leaves that text absent).
    int setTypeName(const KoWChar* text);
    int setLocalTypeNameID(std::uint16_t id);
    // Drops the type information (freed when owned).
    void clearTypeInfo();
    // The type information made private if shared; 0 or 1.
    int ownTypeInfo();

    std::int64_t codePage = 0;
    std::int64_t transferCodePage = 0;
    SQLLEN putDataLength = 0;
    char* putDataBuffer = nullptr;
    SQLULEN putDataCapacity = 0;
    const BaseTypeInfoW* typeInfo = nullptr;  // null: unknown
    unsigned char ownsTypeInfo = 0;           // typeInfo is a private copy freed with the record
};

// Result columns.
class BaseIRDRecord : public BaseIXDRecord {
public:
    explicit BaseIRDRecord(BaseDescriptor* owner);
    ~BaseIRDRecord() override;
    int copy(const BaseRecord* source) override;
    void setType(SQLSMALLINT newType) override
    {
        type = newType;
        decodeType = newType;
    }
    int setLiteralPrefix(const KoWChar* text);
    int setLiteralSuffix(const KoWChar* text);

    KoWChar* baseColumnName = nullptr;
    KoWChar* catalogName = nullptr;
    KoWChar* label = nullptr;
    KoWChar* schemaName = nullptr;
    KoWChar* tableName = nullptr;
    SQLSMALLINT searchable = 0;
    SQLSMALLINT updatable = 0;
    SQLSMALLINT decodeType = 0;
    unsigned char catalogNameBorrowed = 0;
    unsigned char schemaNameBorrowed = 0;
    unsigned char tableNameBorrowed = 0;
    unsigned char baseColumnNameBorrowed = 0;
    unsigned char labelBorrowed = 0;
    unsigned char isBaseColumn = 0;
    // The column's long-data sink, handed back to the statement's pool
    // with the record (unless the converter in use still writes it).
    KoDataSink* dataSink = nullptr;
    // Gives dataSink back now (the destructor does it too).
    void releaseDataSink();
};

// Parameters.
class BaseIPDRecord : public BaseIXDRecord {
public:
    BaseIPDRecord(BaseDescriptor* owner, std::uint16_t index);
    ~BaseIPDRecord() override;
    int copy(const BaseRecord* source) override;

    // Consistent when a type is set.
    int isConsistent() const { return type != 0 ? 1 : 0; }

    // The parameter's value as the application bound it: the record at the
    // same position in the owning statement's APD in use.  The C type
    // (SQL_C_DEFAULT resolved by this record's SQL type), the buffer, the
    // indicator and length buffers, the buffer's length; each null or 0
    // when there is no such binding.  getDriverInfo: a driver's own cell
    // of the parameter, null here.  Post nothing.
    virtual SQLSMALLINT getCType();
    virtual SQLPOINTER getParamBuf();
    virtual SQLLEN* getParamIndicator();
    virtual SQLLEN* getParamLen();
    virtual SQLLEN getParamMaxLen();
    virtual SQLSMALLINT* getDriverInfo() { return nullptr; }

    SQLSMALLINT paramTypeInEffect = SQL_PARAM_INPUT;
    SQLSMALLINT previousParamType = 0;
    SQLSMALLINT describeInfo[3] = {0, 0, 0};
    std::uint16_t paramNumber;
    SQLSMALLINT parameterType = SQL_PARAM_INPUT;
    SQLSMALLINT boundPrecision = 0;
    SQLSMALLINT boundScale = 0;
    unsigned char validated = 0;
    unsigned char outputDowngraded = 0;
    unsigned char paramFlag = 0;
};

// Current-of-cursor parameters: one per key column of another statement's
// cursor, valued from its current row.
class BaseCofCRecord : public BaseIPDRecord {
public:
    BaseCofCRecord(BaseDescriptor* owner, std::uint16_t index) : BaseIPDRecord(owner, index) {}
    ~BaseCofCRecord() override;
    int copy(const BaseRecord* source) override;

    // The value is the record's own, taken from the cursor's row (its
    // length through paramIndicator, paramLen as an SQLLEN).
    SQLSMALLINT getCType() override { return static_cast<SQLSMALLINT>(cType); }
    SQLPOINTER getParamBuf() override { return paramBuf; }
    SQLLEN* getParamIndicator() override { return nullptr; }
    SQLLEN* getParamLen() override
    {
        paramIndicator = static_cast<SQLLEN>(paramLen);
        return &paramIndicator;
    }
    SQLLEN getParamMaxLen() override { return static_cast<SQLLEN>(paramMaxLen); }

    char* paramBuf = nullptr;  // owned, ram functions
    std::uint64_t paramMaxLen = 0;
    std::uint16_t cType = 0;
    SQLSMALLINT cTypeAux = 0;  // the cursor's result column
    std::uint64_t cofcAux = 0;
    std::int64_t paramLen = 0;  // 0 or less: no data
    SQLLEN paramIndicator = 0;  // paramLen as a bound length buffer
    std::uint8_t cofcFlags[2] = {0, 0};
};
