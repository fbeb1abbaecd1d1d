// Descriptors behind ODBC descriptor handles: a header and an array of
// records (record 0 is the bookmark record).  Every statement owns an ARD,
// APD, IRD and two IPDs (the second for parameter descriptions); an
// application may allocate its own and attach them as ARD or APD.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <cstdint>

#include "core/kocallgate.h"
#include "core/kolock.h"
#include "core/koobject.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/handletag.h"
#include "odbc/diag/baseerr.h"
#include "odbc/stmt/baserecord.h"

class BaseStatement;

enum BaseDescriptorKind { KO_DESC_IMPLICIT = 1, KO_DESC_EXPLICIT = 2 };

class BaseDescriptor : public KoNode {
public:
    // Explicit descriptors are chained on the connection's list.
    BaseDescriptor(BaseConnection* connection, BaseDescriptorKind kind);
    ~BaseDescriptor() override;

    virtual SQLRETURN SQLCopyDesc(BaseDescriptor* source);
    // SQL_SUCCESS means the caller may destroy the descriptor.
    virtual SQLRETURN SQLFreeDesc();
    virtual SQLRETURN SQLGetDescFieldW(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                       SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    virtual SQLRETURN SQLGetDescRecW(SQLSMALLINT record, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                     SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                     SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                     SQLSMALLINT* nullable);
    virtual SQLRETURN SQLSetDescFieldW(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                       SQLINTEGER bufferLength);
    virtual SQLRETURN SQLSetDescRec(SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                    SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                                    SQLLEN* indicator);
    // The record class of this descriptor for position index; 0, or 1 with
    // the memory error posted and *out untouched.
    virtual int allocRecord(std::uint16_t index, BaseRecord** out);
    // Takes over the header and records of source; 0, or 1 with a record posted.
    virtual int copy(const BaseDescriptor* source);

    int standardEntrance(unsigned short functionId);
    SQLRETURN standardExit(SQLRETURN rc);
    // The lock its calls take (koCallLock): the connection's call lock,
    // else its own.  The entry points take it through KoDescriptorCallGuard.
    KoHandleLock* callLockHere() { return koCallLock(getConnection(), KoCallOf::Descriptor, &descriptorLock); }

    // Records 0..n; 0, or 1 with the memory error posted (records made so far stay).
    int setCount(std::uint16_t n);
    // Exactly n records counting record 0 (0 removes record 0 too).
    int setTrueCount(std::uint16_t n);
    // Records a shrink removes stay behind the count as spares, for a
    // descriptor that is filled again and again with much the same records.
    void keepSpares() { keepsSpares_ = 1; }
    // Record numbers reach 65535 (a result may have that many columns): they
    // are never narrowed to a signed 16-bit type.
    std::int32_t getCount() const { return recordCount > 0 ? static_cast<std::int32_t>(recordCount - 1) : 0; }
    // Null for a number out of range (a negative number converts to one).
    BaseRecord* getRecord(std::uint32_t n) const { return n < recordCount ? records[n] : nullptr; }

    // Read by the entry points before the call's lock, while a failover may
    // move the descriptor (moveToConnection): an atomic read of the pointer.
    BaseConnection* getConnection() const { return __atomic_load_n(&connection, __ATOMIC_ACQUIRE); }
    void moveToConnection(BaseConnection* to) { __atomic_store_n(&connection, to, __ATOMIC_RELEASE); }
    BaseErrorList* getDiagnostics() { return &diagnostics; }

    std::uint64_t handleTag = KO_TAG_DESC;
    // The entry points' calls in flight (explicit descriptors).
    KoCallGate callGate;
    // Set while a free of the handle runs (a second free is refused).
    std::atomic<unsigned char> freeing{0};

private:
    // Its calls' lock when the connection gives none (callLockHere): a peer
    // of a statement's own lock in the order.
    KoHandleLock descriptorLock{KoLockRank::Statement, "BaseDescriptor::descriptorLock"};

public:
    BaseConnection* connection;
    BaseErrorList diagnostics;
    BaseDescriptorKind allocationKind;
    unsigned short functionId = 0;
    SQLUSMALLINT* arrayStatusPtr = nullptr;
    unsigned char autoAllocated;
    unsigned char implementation = 0;
    unsigned char rowDescriptor = 0;
    unsigned char isImplicitApd = 0;

protected:
    // Derived classes holding record 0 in place clear slot 0 before the base
    // destructor deletes the rest.
    BaseRecord** records;
    std::uint32_t recordCount = 0;
    std::uint32_t recordCapacity = 4;
    // Records a shrink kept, in the slots from recordCount on.
    std::uint32_t spareCount_ = 0;
    unsigned char keepsSpares_ = 0;
    void dropSpares();

private:
    void forgetBindings();
    int prepareRead();
    SQLRETURN getField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength,
                       SQLINTEGER* stringLength);
    bool getHeaderField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLRETURN* rc);
    SQLRETURN getIrdField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength,
                          SQLINTEGER* stringLength);
    SQLRETURN setField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength);

    BaseRecord* inlineSlots_[4] = {nullptr, nullptr, nullptr, nullptr};
    // The lock the entrance took, given back by the exit.
    KoHandleHold entranceHold_;
};

// The lock a descriptor's calls take, for a read of its records.  The rank
// check names the guard's site.
class KoDescriptorCallGuard {
public:
    explicit KoDescriptorCallGuard(BaseDescriptor* d, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : hold_(d->callLockHere(), file, line)
    {
    }
    KoDescriptorCallGuard(const KoDescriptorCallGuard&) = delete;
    KoDescriptorCallGuard& operator=(const KoDescriptorCallGuard&) = delete;

private:
    KoHandleHold hold_;
};

// Application descriptors (ARD, APD, explicit).
class BaseAXD : public BaseDescriptor {
public:
    BaseAXD(BaseConnection* owner, BaseDescriptorKind kind) : BaseDescriptor(owner, kind) {}
    ~BaseAXD() override;
    int allocRecord(std::uint16_t index, BaseRecord** out) override;
    int copy(const BaseDescriptor* source) override;

    // Statements that checked this descriptor since its last change.
    int isStmtBound(const BaseStatement* statement) const
    {
        for (std::uint16_t i = 0; i < boundStatementCount; ++i)
            if (boundStatements[i] == statement)
                return 1;
        return 0;
    }
    // 0, or 1 with the memory error posted.
    int addStmtBound(BaseStatement* statement);
    // The statement leaves the descriptor (freed, or given another one).
    void dropStmtBound(const BaseStatement* statement);
    void clearStmtBound();

    SQLULEN arraySize = 1;
    SQLLEN* bindOffsetPtr = nullptr;
    SQLULEN bindType = SQL_BIND_BY_COLUMN;  // else the size of one row structure
    BaseStatement** boundStatements = nullptr;
    std::uint16_t boundStatementCount = 0;
};

// An application descriptor holding its record 0 in place.
class BaseAXDWR : public BaseAXD {
public:
    explicit BaseAXDWR(BaseConnection* owner, BaseDescriptorKind kind = KO_DESC_EXPLICIT);
    ~BaseAXDWR() override;

    BaseAXDRecord record0;
};

// Implementation descriptors.
class BaseIXD : public BaseDescriptor {
public:
    BaseIXD(BaseConnection* owner, BaseStatement* owningStatement);
    int copy(const BaseDescriptor* source) override;

    SQLULEN* rowsProcessedPtr = nullptr;
    BaseStatement* statement;
};

class BaseIRD : public BaseIXD {
public:
    BaseIRD(BaseConnection* owner, BaseStatement* owningStatement);
    ~BaseIRD() override;
    int allocRecord(std::uint16_t index, BaseRecord** out) override;
    // Records 0..n as setCount, except that a new record takes over the
    // owned texts of the spare in its slot (its names, which a repeated
    // description mostly answers again): the caller sets every one of them.
    int setCountReusing(std::uint16_t n);
    // Internal row-status array of count entries, SQL_ROW_NOROW from the
    // first entry not kept; 0, or 1 with the memory error posted.
    int resizeInternalArrayStatusPtr(SQLULEN count, int keep);

    SQLUSMALLINT* rowStatusArray = nullptr;
    SQLULEN rowStatusCount = 0;
    SQLULEN rowStatusCapacity = 0;
};

class BaseIRDWR : public BaseIRD {
public:
    BaseIRDWR(BaseConnection* owner, BaseStatement* owningStatement);
    ~BaseIRDWR() override;

    BaseIRDRecord record0;
};

class BaseIPD : public BaseIXD {
public:
    BaseIPD(BaseConnection* owner, BaseStatement* owningStatement) : BaseIXD(owner, owningStatement) {}
    int allocRecord(std::uint16_t index, BaseRecord** out) override;
};

class BaseIPDWR : public BaseIPD {
public:
    BaseIPDWR(BaseConnection* owner, BaseStatement* owningStatement);
    ~BaseIPDWR() override;

    BaseIPDRecord record0;
};

// Current-of-cursor parameters of a positioned statement: values taken
// from the current row of another statement.  No record at creation;
// record 0 is an ordinary heap record.
class BaseCofC : public BaseDescriptor {
public:
    BaseCofC(BaseConnection* owner, BaseStatement* owningStatement);
    BaseCofC(const BaseCofC&) = delete;
    BaseCofC& operator=(const BaseCofC&) = delete;
    // Borrowed records are left to their owner.
    ~BaseCofC() override;
    int allocRecord(std::uint16_t index, BaseRecord** out) override;
    // Takes every record of source, record 0 included.
    int copy(const BaseDescriptor* source) override;
    // Puts another descriptor's record at index (below the count), in
    // place of this one's own; such borrowed records are never freed here.
    // 0, or 1 with the memory error posted (nothing borrowed).
    int borrow(std::uint32_t index, BaseRecord* record);
    // Whether the record at index is another descriptor's.  Reads only
    // this descriptor: a borrowed record may be gone already.
    bool isBorrowed(std::uint32_t index) const;
    // Forgets every borrowed record, so that destruction frees only its own;
    // never touches them.
    void releaseBorrowed();

    BaseStatement* statement;

private:
    unsigned char* borrowedMarks_ = nullptr;  // one per index, ram functions
    std::uint32_t borrowedRoom_ = 0;
};
