/*
 * Builds, copies and tears down descriptor records, and moves the buffer pointers of application
 * records as a statement works through an array of rows. A copy runs base class first: the common
 * part picks what may cross between application, row and parameter descriptors, then the derived
 * classes add flags, type information, names or buffers and keep what belongs to the target. Texts
 * and type entries are either owned or shared, and a flag beside the pointer decides whether the
 * record frees them. Parameter records hold no application buffers; they look up the APD record
 * with their number on each call. Functions returning int answer 0, or 1 on failure, and a failed
 * copy can leave the target partly filled.
 */
#include "odbc/stmt/baserecord.h"

#include <cstring>
#include <new>

#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/convert/valtypes.h"
#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/boundrow.h"
#include "odbc/stmt/stmtfetch.h"

// Counts code units before the terminator, so a surrogate pair counts as two. A null text has
// length 0.
long koTextLengthW(const KoWChar* text)
{
    long n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

// A negative length means the text is terminated and gets measured. A null or empty text then
// yields an allocated empty string, so a null result means that memory ran out. With a positive
// length, text must hold that many units.
KoWChar* koDupTextW(const KoWChar* text, long length)
{
    if (length < 0)
        length = koTextLengthW(text);
    auto* copy = static_cast<KoWChar*>(ramAlloc(static_cast<KoSize>(length + 1) * sizeof(KoWChar)));
    if (copy == nullptr)
        return nullptr;
    if (length > 0)
        std::memcpy(copy, text, static_cast<size_t>(length) * sizeof(KoWChar));
    copy[length] = 0;
    return copy;
}

namespace {

// Frees only an owned text; a borrowed one belongs to someone else and is merely forgotten.
// Clearing the flag matters as much as clearing the pointer: an owned text stored here later would
// otherwise never be freed.
void freeText(KoWChar*& text, unsigned char& borrowed)
{
    if (text != nullptr && !borrowed)
        ramFreeC(text);
    text = nullptr;
    borrowed = 0;
}

// Replaces target by an owned duplicate of source (absent stays absent).
int replaceText(KoWChar*& target, unsigned char& borrowed, const KoWChar* source)
{
    // The old text goes first, so source must not point into target, and a failed duplication
    // leaves the target absent.
    freeText(target, borrowed);
    if (source == nullptr)
        return 0;
    target = koDupTextW(source);
    return target == nullptr ? 1 : 0;
}

} // namespace

// ---- BaseRecord ----

BaseRecord::~BaseRecord() { dropName(); }

// A record without a descriptor answers false here and in the next test, so the copy functions
// treat it as an application record.
bool BaseRecord::inImplementation() const { return descriptor != nullptr && descriptor->implementation; }
bool BaseRecord::inRowDescriptor() const { return descriptor != nullptr && descriptor->rowDescriptor; }

void BaseRecord::dropName() { freeText(name, nameBorrowed); }

int BaseRecord::setName(const KoWChar* text, long units)
{
    // The duplicate is made before the old name is dropped: a failure keeps the old name, and text
    // may even be the current name.
    KoWChar* copy = koDupTextW(text, units == SQL_NTS ? -1 : units);
    if (copy == nullptr)
        return 1;
    dropName();
    name = copy;
    return 0;
}

// Exact numeric types count their precision in decimal digits, approximate ones in bits; 0 stands
// for types without a radix.
SQLSMALLINT BaseRecord::getPrecRadix() const
{
    switch (type) {
    case SQL_BIT: case SQL_TINYINT: case SQL_BIGINT: case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER:
    case SQL_SMALLINT:
        return 10;
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
        return 2;
    default:
        return 0;
    }
}

int BaseRecord::copy(const BaseRecord* source)
{
    const bool sourceImpl = source->inImplementation();
    // Data and indicator pointers are application addresses and pass only between two application
    // records. An implementation record's buffers are its own memory, which two records must not
    // both free.
    if (!inImplementation() && !sourceImpl) {
        dataPtr = source->dataPtr;
        indicatorPtr = source->indicatorPtr;
    }
    intervalCode = source->intervalCode;
    intervalPrecision = source->intervalPrecision;
    length = source->length;
    nullable = source->nullable;
    octetLength = source->octetLength;
    octetLengthPtr = source->octetLengthPtr;
    execValueLength = source->execValueLength;
    // The old name goes in every case. A new one is taken only from a row record into a row
    // record, or from a parameter record into a record outside a row descriptor.
    dropName();
    if (source->inRowDescriptor()) {
        type = source->type;
        precision = source->precision;
        scale = source->scale;
        // A timestamp scale below zero is taken over as zero fractional digits.
        if (type == SQL_TYPE_TIMESTAMP && scale < 0)
            scale = 0;
        if (inRowDescriptor() && source->name != nullptr && (name = koDupTextW(source->name)) == nullptr)
            return 1;
    } else if (sourceImpl) {
        // An implementation record outside a row descriptor is a parameter record, which makes
        // this cast valid. Its bound precision and scale are taken instead of the general ones.
        const auto* ipd = static_cast<const BaseIPDRecord*>(source);
        type = source->type;
        precision = ipd->boundPrecision;
        scale = ipd->boundScale;
        if (!inRowDescriptor() && source->name != nullptr && (name = koDupTextW(source->name)) == nullptr)
            return 1;
    } else {
        // For an application source the concise type lands in type; BaseAXDRecord::copy relies on
        // this when it sets conciseType from type afterwards.
        type = source->conciseType;
        precision = source->precision;
        scale = source->scale;
    }
    return 0;
}

// ---- BaseAXDRecord ----

BaseAXDRecord::BaseAXDRecord(BaseDescriptor* owner) : BaseRecord(owner)
{
    type = SQL_C_DEFAULT;
    conciseType = SQL_C_DEFAULT;
    // Two digits is ODBC's default leading precision for intervals.
    intervalPrecision = 2;
}

int BaseAXDRecord::copy(const BaseRecord* source)
{
    if (BaseRecord::copy(source) != 0)
        return 1;
    conciseType = type;
    // Of the source's flags only the application flag survives, and only from another application
    // record; flags describing a column or parameter have no meaning here.
    attributeFlags = source->inImplementation() ? 0 : (source->attributeFlags & KO_REC_APPLICATION_FLAG);
    if (!source->inImplementation()) {
        const auto* app = static_cast<const BaseAXDRecord*>(source);
        precisionSet = app->precisionSet;
        scaleSet = app->scaleSet;
    }
    return 0;
}

// Data and length pointers take separate distances because column-wise arrays have different
// strides: values lie octetLength apart, length cells one SQLLEN apart.
void BaseAXDRecord::moveAll(SQLLEN data, SQLLEN lengths)
{
    dataPtr = koMovedBy(static_cast<char*>(dataPtr), data);
    // The indicator and length buffers may be one buffer: each pointer moves once.
    indicatorPtr = koMovedBy(indicatorPtr, lengths);
    octetLengthPtr = koMovedBy(octetLengthPtr, lengths);
}

// Moves the pointers from the bound address to the given row. Each call needs a matching
// bumpBackDataPtr with the same bindType and row before the next one, since the distances are
// added to the live pointers. The descriptor must be an application descriptor.
void BaseAXDRecord::bumpUpDataPtr(SQLULEN bindType, SQLULEN row)
{
    const SQLLEN* offsetPtr = static_cast<const BaseAXD*>(descriptor)->bindOffsetPtr;
    // The application may change its offset variable at any time, so the value is read once and
    // kept for the way back.
    lastBindOffset = offsetPtr != nullptr ? *offsetPtr : 0;
    if (row == 0 && lastBindOffset == 0) {
        lastDisplacement = 0;
        return;
    }
    // By ODBC's addressing rule, row 2 of a 24-byte row structure with offset 100 lies 148 bytes
    // on for all three pointers. Column-wise with octetLength 20, no offset and 8-byte lengths,
    // row 3 moves data by 60 and lengths by 24.
    const KoRowDisplacement d = koRowDisplacement(bindType, &lastBindOffset, row, octetLength);
    lastDisplacement = d.data;
    moveAll(d.data, d.lengths);
}

void BaseAXDRecord::bumpBackDataPtr(SQLULEN bindType, SQLULEN row)
{
    // The same test as on the way up, where nothing was moved in this case. Otherwise row-wise
    // binding undoes one common distance, while column-wise binding computes the length distance
    // again, so octetLength must not change in between.
    if (row == 0 && lastBindOffset == 0)
        return;
    // The offset read on the way up, whatever the application stored since.
    if (bindType != SQL_BIND_BY_COLUMN)
        moveAll(-lastDisplacement, -lastDisplacement);
    else
        moveAll(-lastDisplacement, -koRowDisplacement(bindType, &lastBindOffset, row, octetLength).lengths);
}

// Starts a walk over rows at row zero: the bound pointers are saved, then all three move by the
// bind offset passed in. bumpUpDataPtrOneRow goes on from there and bumpBackDataPtrAllRows ends
// the walk.
void BaseAXDRecord::bumpUpDataPtrZeroRow(SQLLEN offset)
{
    savedDataPtr = dataPtr;
    savedIndicatorPtr = indicatorPtr;
    savedOctetLengthPtr = octetLengthPtr;
    moveAll(offset, offset);
}

// Starts a walk as well, but moves one row on at once and applies no bind offset.
void BaseAXDRecord::bumpUpDataPtrFirstRow(SQLULEN bindType)
{
    savedDataPtr = dataPtr;
    savedIndicatorPtr = indicatorPtr;
    savedOctetLengthPtr = octetLengthPtr;
    bumpUpDataPtrOneRow(bindType);
}

void BaseAXDRecord::bumpUpDataPtrOneRow(SQLULEN bindType)
{
    // The step is relative to the current position, so the row is always 1. No offset is passed,
    // because it would be added again at every row.
    const KoRowDisplacement d = koRowDisplacement(bindType, nullptr, 1, octetLength);
    moveAll(d.data, d.lengths);
}

void BaseAXDRecord::bumpBackDataPtrAllRows()
{
    // Restores the saved pointers however many steps were taken. One of the two starting functions
    // must have run first, or the saved values are not those of this walk.
    dataPtr = savedDataPtr;
    indicatorPtr = savedIndicatorPtr;
    octetLengthPtr = savedOctetLengthPtr;
}

// ---- type information ----

namespace {

// A text of the copy: a duplicate, or absent for an absent source.
int dupTypeText(KoWChar*& target, const KoWChar* source)
{
    target = nullptr;
    if (source == nullptr)
        return 0;
    target = koDupTextW(source);
    return target == nullptr ? 1 : 0;
}

// An added resource text of sourceConnection registered with target.
int carryResource(std::uint16_t* id, BaseConnection* target, BaseConnection* sourceConnection)
{
    // Ids below the first added one are kept as they are. An added id has meaning only on the
    // connection that registered it, so its text is read there and registered with the target,
    // which gives out a new id.
    if (*id < KO_FIRST_ADDED_RESOURCE)
        return 0;
    KoWChar text[128];
    text[0] = 0;
    sourceConnection->baseGetDriverResourceStr(*id, text, 128);
    unsigned short added = 0;
    if (target->addResourceString(text, &added) != 0)
        return 1;
    *id = added;
    return 0;
}

bool hasAddedResource(const BaseTypeInfoW* info)
{
    return info->localTypeNameId >= KO_FIRST_ADDED_RESOURCE || info->createParamsId >= KO_FIRST_ADDED_RESOURCE;
}

// Null for a record without a descriptor; copyTypeInfo then leaves resource ids unchanged.
BaseConnection* recordConnection(const BaseRecord* record)
{
    return record->descriptor != nullptr ? record->descriptor->getConnection() : nullptr;
}

}  // namespace

// Returns an entry the caller owns and gives back through deleteTypeInfo, or null on failure. A
// null source is no error: it gives a default entry, which ownTypeInfo uses for a record that has
// no type information yet.
BaseTypeInfoW* copyTypeInfo(const BaseTypeInfoW* source, BaseConnection* target, BaseConnection* sourceConnection)
{
    auto* copy = new (std::nothrow) BaseTypeInfoW();
    if (copy == nullptr) {
        KoErrorKeeper::addMemoryError();
        return nullptr;
    }
    if (source == nullptr)
        return copy;
    *copy = *source;
    // The assignment above made these pointers alias the source's texts. All three are cleared
    // before the first duplication, so that deleteTypeInfo on a failure frees only texts of the
    // copy.
    copy->typeName = nullptr;
    copy->literalPrefix = nullptr;
    copy->literalSuffix = nullptr;
    if (dupTypeText(copy->typeName, source->typeName) != 0 ||
        dupTypeText(copy->literalPrefix, source->literalPrefix) != 0 ||
        dupTypeText(copy->literalSuffix, source->literalSuffix) != 0) {
        deleteTypeInfo(copy);
        return nullptr;
    }
    // Ids need translating only between two different, known connections; on the same one they are
    // valid already.
    if (target != nullptr && sourceConnection != nullptr && target != sourceConnection &&
        (carryResource(&copy->localTypeNameId, target, sourceConnection) != 0 ||
         carryResource(&copy->createParamsId, target, sourceConnection) != 0)) {
        deleteTypeInfo(copy);
        return nullptr;
    }
    return copy;
}

// Only for entries made by copyTypeInfo: a shared entry and its texts must not come here.
void deleteTypeInfo(BaseTypeInfoW* info)
{
    if (info == nullptr)
        return;
    ramFreeC(info->typeName);
    ramFreeC(info->literalPrefix);
    ramFreeC(info->literalSuffix);
    delete info;
}

// Fills scratch, which needs room for maxUnits + 1 units, and returns it; for a null info it
// returns null and leaves scratch alone. The localized resource comes first, and the plain type
// name serves when there is no id or no connection. With neither, the result is empty.
const KoWChar* koLocalTypeName(const BaseTypeInfoW* info, BaseConnection* connection, KoWChar* scratch,
                               long maxUnits)
{
    if (info == nullptr)
        return nullptr;
    scratch[0] = 0;
    if (info->localTypeNameId != 0 && connection != nullptr) {
        connection->baseGetDriverResourceStr(info->localTypeNameId, scratch, static_cast<unsigned long>(maxUnits + 1));
    } else if (info->typeName != nullptr) {
        long n = 0;
        // With maxUnits 4 and a name of three letters followed by a surrogate pair, the loop stops
        // at n = 4 with the pair's first half in scratch[3]; the test below then steps back to 3,
        // leaving the three letters.
        for (; n < maxUnits && info->typeName[n] != 0; ++n)
            scratch[n] = info->typeName[n];
        // Never the first half of a surrogate pair at the cut.
        if (n == maxUnits && info->typeName[n] != 0 && n > 0 && scratch[n - 1] >= 0xD800 && scratch[n - 1] <= 0xDBFF)
            --n;
        scratch[n] = 0;
    }
    // Ends the text within bounds on the resource path too, whatever the lookup wrote.
    scratch[maxUnits] = 0;
    return scratch;
}

// ---- BaseIXDRecord ----

BaseIXDRecord::~BaseIXDRecord()
{
    ramFreeC(putDataBuffer);
    clearTypeInfo();
}

// The const_cast is valid because an owned entry was created by copyTypeInfo; a shared one is only
// forgotten.
void BaseIXDRecord::clearTypeInfo()
{
    if (ownsTypeInfo != 0)
        deleteTypeInfo(const_cast<BaseTypeInfoW*>(typeInfo));
    typeInfo = nullptr;
    ownsTypeInfo = 0;
}

// Makes the type entry private before a setter changes it, since other records may point to the
// same shared entry. Resource ids stay valid because the record keeps its connection.
int BaseIXDRecord::ownTypeInfo()
{
    if (ownsTypeInfo != 0 && typeInfo != nullptr)
        return 0;
    BaseTypeInfoW* copy = copyTypeInfo(typeInfo, nullptr, nullptr);
    if (copy == nullptr)
        return 1;
    // The pointer replaced here was shared or null, so nothing has to be freed.
    typeInfo = copy;
    ownsTypeInfo = 1;
    return 0;
}

namespace {

int replaceTypeText(BaseIXDRecord* record, KoWChar* BaseTypeInfoW::*field, const KoWChar* text)
{
    if (record->ownTypeInfo() != 0)
        return 1;
    auto* info = const_cast<BaseTypeInfoW*>(record->typeInfo);
    // The entry is private by now. Its old text is freed before the duplication, so text must not
    // be that same string, and a failure leaves the field absent.
    ramFreeC(info->*field);
    info->*field = nullptr;
    return dupTypeText(info->*field, text);
}

}  // namespace

int BaseIXDRecord::setTypeName(const KoWChar* text) { return replaceTypeText(this, &BaseTypeInfoW::typeName, text); }

int BaseIXDRecord::setLocalTypeNameID(std::uint16_t id)
{
    if (ownTypeInfo() != 0)
        return 1;
    const_cast<BaseTypeInfoW*>(typeInfo)->localTypeNameId = id;
    return 0;
}

int BaseIRDRecord::setLiteralPrefix(const KoWChar* text)
{
    return replaceTypeText(this, &BaseTypeInfoW::literalPrefix, text);
}

int BaseIRDRecord::setLiteralSuffix(const KoWChar* text)
{
    return replaceTypeText(this, &BaseTypeInfoW::literalSuffix, text);
}

int BaseIXDRecord::copy(const BaseRecord* source)
{
    if (BaseRecord::copy(source) != 0)
        return 1;
    // Collected put-data belongs to one execution and is not copied; the target's own is
    // discarded.
    ramFreeC(putDataBuffer);
    putDataBuffer = nullptr;
    putDataCapacity = 0;
    putDataLength = 0;
    // Also resets ownsTypeInfo to 0, which the sharing branch below depends on. From an
    // application source the record ends up without type information.
    clearTypeInfo();
    if (source->inImplementation()) {
        const auto* s = static_cast<const BaseIXDRecord*>(source);
        codePage = s->codePage;
        attributeFlags = source->attributeFlags;
        if (s->typeInfo != nullptr) {
            BaseConnection* mine = recordConnection(this);
            BaseConnection* theirs = recordConnection(source);
            // A private copy where sharing could outlive or misread the
            // entry: the source's own copy, or added texts of another connection.
            if (s->ownsTypeInfo != 0 || (hasAddedResource(s->typeInfo) && mine != theirs)) {
                BaseTypeInfoW* copy = copyTypeInfo(s->typeInfo, mine, theirs);
                if (copy == nullptr)
                    return 1;
                typeInfo = copy;
                ownsTypeInfo = 1;
            } else {
                typeInfo = s->typeInfo;
            }
        }
    } else {
        attributeFlags = 0;
    }
    return 0;
}

// ---- BaseIRDRecord ----

BaseIRDRecord::BaseIRDRecord(BaseDescriptor* owner) : BaseIXDRecord(owner) { length = -11; }

BaseIRDRecord::~BaseIRDRecord()
{
    ramFreeC(dataPtr);
    // Both pointers may refer to one cell, which must be freed once only.
    if (octetLengthPtr != indicatorPtr)
        ramFreeC(octetLengthPtr);
    ramFreeC(indicatorPtr);
    freeText(baseColumnName, baseColumnNameBorrowed);
    freeText(catalogName, catalogNameBorrowed);
    freeText(label, labelBorrowed);
    freeText(schemaName, schemaNameBorrowed);
    freeText(tableName, tableNameBorrowed);
    releaseDataSink();
}

// The descriptor and its statement must still exist while a sink is attached, since both are
// followed to find the pools.
void BaseIRDRecord::releaseDataSink()
{
    // Detached first, so a second call finds nothing to release.
    KoDataSink* sink = dataSink;
    dataSink = nullptr;
    if (sink == nullptr)
        return;
    BaseStatement* s = descriptor != nullptr ? static_cast<BaseIXD*>(descriptor)->statement : nullptr;
    KoFetchExtras* x = s != nullptr ? s->cursorState().fetchState.extras : nullptr;
    // Without fetch extras there are no pools, so the sink is deleted directly.
    if (x == nullptr) {
        delete sink;
        return;
    }
    // The converter in use writes it still: it goes back with the converter.
    const KoDataConverter* active = s->cursorState().activeConverter;
    if (active != nullptr && (active->sink == sink || active->spoolSink == sink))
        return;
    // Pooled sinks go back under their own type for later use.
    x->pools.freeSink(sink, sink->sinkType);
}

int BaseIRDRecord::copy(const BaseRecord* source)
{
    // The cells behind these pointers belong to the record: keep them out of the copy.
    SQLLEN* ownIndicator = indicatorPtr;
    SQLLEN* ownLength = octetLengthPtr;
    if (BaseIXDRecord::copy(source) != 0)
        return 1;
    indicatorPtr = ownIndicator;
    octetLengthPtr = ownLength;
    // The fields below exist only in row records, so for other sources the target keeps its own
    // values.
    if (!source->inRowDescriptor())
        return 0;
    const auto* s = static_cast<const BaseIRDRecord*>(source);
    isBaseColumn = s->isBaseColumn;
    attributeFlags = s->attributeFlags;
    searchable = s->searchable;
    updatable = s->updatable;
    decodeType = s->decodeType;
    // Owned duplicates are made even where the source only borrows its texts, so these names do
    // not depend on the source's lifetime. The first failure ends the chain, leaving later names
    // as they were.
    if (replaceText(baseColumnName, baseColumnNameBorrowed, s->baseColumnName) != 0 ||
        replaceText(catalogName, catalogNameBorrowed, s->catalogName) != 0 ||
        replaceText(schemaName, schemaNameBorrowed, s->schemaName) != 0 ||
        replaceText(tableName, tableNameBorrowed, s->tableName) != 0 ||
        replaceText(label, labelBorrowed, s->label) != 0)
        return 1;
    return 0;
}

// Gives the characters needed to show a value as text, from type, precision, scale and length;
// unlisted types answer SQL_NO_TOTAL.
SQLLEN BaseRecord::getDisplaySize() const
{
    const bool isUnsigned = (attributeFlags & KO_REC_UNSIGNED) != 0;
    const SQLLEN leading = intervalPrecision;
    switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
        // Digits, plus a decimal point, plus a sign where one is possible: signed precision 10
        // with scale 2 gives 12.
        SQLLEN size = precision;
        if (scale > 0)
            ++size;
        if ((attributeFlags & (KO_REC_UNSIGNED | KO_REC_NO_SIGN_POSITION)) == 0)
            ++size;
        // A negative scale stands for trailing zeros, so subtracting it adds them: signed
        // precision 5 with scale -3 gives 5 + 1 + 3 = 9.
        if (scale < 0)
            size -= scale;
        return size;
    }
    case SQL_INTEGER: return isUnsigned ? 10 : 11;
    case SQL_SMALLINT: return isUnsigned ? 5 : 6;
    case SQL_TINYINT: return isUnsigned ? 3 : 4;
    // Twenty places fit both the lowest signed value with its sign and the highest unsigned value.
    case SQL_BIGINT: return 20;
    case SQL_FLOAT: case SQL_DOUBLE: return 22;
    case SQL_REAL: return 13;
    case SQL_BIT: return 1;
    case SQL_TYPE_DATE: return 10;
    // hh:mm:ss takes 8; a fraction adds its digits and the point, so scale 3 gives 12.
    case SQL_TYPE_TIME: return scale > 0 ? scale + 9 : 8;
    case SQL_TYPE_TIMESTAMP: return scale > 0 ? scale + 20 : 19;
    case 131: return scale > 0 ? scale + 27 : 26;
    case SQL_INTERVAL_YEAR: case SQL_INTERVAL_MONTH: case SQL_INTERVAL_DAY: case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
        return leading;
    case SQL_INTERVAL_SECOND: return scale > 0 ? leading + scale + 1 : leading;
    case SQL_INTERVAL_YEAR_TO_MONTH: case SQL_INTERVAL_DAY_TO_HOUR: case SQL_INTERVAL_HOUR_TO_MINUTE:
        return leading + 3;
    case SQL_INTERVAL_DAY_TO_MINUTE: return leading + 6;
    // The leading days are followed by a space and hh:mm:ss, 9 in all, and a fraction adds a point
    // and its digits: leading 2 with scale 6 gives 18.
    case SQL_INTERVAL_DAY_TO_SECOND: return scale > 0 ? leading + scale + 10 : leading + 9;
    case SQL_INTERVAL_HOUR_TO_SECOND: return scale > 0 ? leading + scale + 7 : leading + 6;
    case SQL_INTERVAL_MINUTE_TO_SECOND: return scale > 0 ? leading + scale + 4 : leading + 3;
    case SQL_GUID: case -150: return precision;
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return length;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: {
        // Twice the length, capped at the largest SQLLEN.
        const SQLLEN cap = static_cast<SQLLEN>(~static_cast<SQLULEN>(0) >> 1);
        // Each byte shows as two hexadecimal digits. Comparing with half the cap first keeps the
        // doubling from overflowing.
        return length >= cap / 2 ? cap : 2 * length;
    }
    default: return SQL_NO_TOTAL;
    }
}

// ---- BaseIPDRecord ----

BaseIPDRecord::BaseIPDRecord(BaseDescriptor* owner, std::uint16_t index) : BaseIXDRecord(owner), paramNumber(index)
{
}

BaseIPDRecord::~BaseIPDRecord()
{
    ramFreeC(dataPtr);
    dataPtr = nullptr;
}

int BaseIPDRecord::copy(const BaseRecord* source)
{
    // The buffer behind the data pointer belongs to this record.
    void* ownData = dataPtr;
    if (BaseIXDRecord::copy(source) != 0)
        return 1;
    dataPtr = ownData;
    // After a copy from a parameter record, precision already holds the source's bound precision,
    // so both pairs now carry the bound values.
    boundPrecision = precision;
    boundScale = scale;
    if (source->inParameterDescriptor()) {
        const auto* s = static_cast<const BaseIPDRecord*>(source);
        // The source's type in effect becomes the previous one here, and its declared
        // parameterType becomes the one in effect. Other sources make the parameter an input one
        // and leave its number unchanged.
        previousParamType = s->paramTypeInEffect;
        std::memcpy(describeInfo, s->describeInfo, sizeof describeInfo);
        paramNumber = s->paramNumber;
        validated = s->validated;
        outputDowngraded = s->outputDowngraded;
        paramTypeInEffect = s->parameterType;
    } else {
        paramTypeInEffect = SQL_PARAM_INPUT;
    }
    parameterType = paramTypeInEffect;
    return 0;
}

namespace {

// The statement's APD record at the position of parameter record r, null
// when the statement binds none there.
BaseAXDRecord* boundRecord(const BaseIPDRecord* r)
{
    const auto* ipd = static_cast<const BaseIXD*>(r->descriptor);
    BaseStatement* s = ipd != nullptr ? ipd->statement : nullptr;
    // Number 0 is the bookmark record and never a parameter. getCount leaves record 0 out, so with
    // 4 records the numbers 1 to 3 pass.
    if (s == nullptr || s->apd == nullptr || r->paramNumber == 0 || r->paramNumber > s->apd->getCount())
        return nullptr;
    return static_cast<BaseAXDRecord*>(s->apd->getRecord(r->paramNumber));
}

}  // namespace

SQLSMALLINT BaseIPDRecord::getCType()
{
    const BaseAXDRecord* a = boundRecord(this);
    if (a == nullptr)
        return 0;
    // A bound record was found, so descriptor and statement are known to be non-null.
    const BaseStatement* s = static_cast<const BaseIXD*>(descriptor)->statement;
    return koResolvedCTypeFor(a->type, type, *s->connection);
}

SQLPOINTER BaseIPDRecord::getParamBuf()
{
    const BaseAXDRecord* a = boundRecord(this);
    // Reads the application record's live pointer, so while that record is moved through an array
    // of rows the answer is the current row's address.
    return a != nullptr ? a->dataPtr : nullptr;
}

SQLLEN* BaseIPDRecord::getParamIndicator()
{
    const BaseAXDRecord* a = boundRecord(this);
    return a != nullptr ? a->indicatorPtr : nullptr;
}

SQLLEN* BaseIPDRecord::getParamLen()
{
    const BaseAXDRecord* a = boundRecord(this);
    return a != nullptr ? a->octetLengthPtr : nullptr;
}

SQLLEN BaseIPDRecord::getParamMaxLen()
{
    const BaseAXDRecord* a = boundRecord(this);
    return a != nullptr ? a->octetLength : 0;
}

BaseCofCRecord::~BaseCofCRecord()
{
    ramFreeC(paramBuf);
    paramBuf = nullptr;
}

int BaseCofCRecord::copy(const BaseRecord* source)
{
    if (BaseIPDRecord::copy(source) != 0)
        return 1;
    // The source may be another kind of record; then only the common part is taken and this
    // record's value buffer stays.
    const auto* s = dynamic_cast<const BaseCofCRecord*>(source);
    if (s == nullptr)
        return 0;
    // The new buffer is filled before the old one is freed, so running out of memory leaves the
    // old value in place.
    char* buffer = nullptr;
    if (s->paramBuf != nullptr && s->paramMaxLen > 0) {
        buffer = static_cast<char*>(ramAlloc(static_cast<KoSize>(s->paramMaxLen)));
        if (buffer == nullptr)
            return 1;
        std::memcpy(buffer, s->paramBuf, s->paramMaxLen);
    }
    ramFreeC(paramBuf);
    paramBuf = buffer;
    // Kept in step with the buffer: no buffer means length 0, even if the source recorded a
    // length.
    paramMaxLen = buffer != nullptr ? s->paramMaxLen : 0;
    cType = s->cType;
    cTypeAux = s->cTypeAux;
    cofcAux = s->cofcAux;
    paramLen = s->paramLen;
    cofcFlags[0] = s->cofcFlags[0];
    cofcFlags[1] = s->cofcFlags[1];
    return 0;
}
