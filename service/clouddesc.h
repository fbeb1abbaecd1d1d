// The service's descriptor and record classes, which the statement's
// allocation hooks hand the framework.  Each descriptor changes only the
// class of the records it makes; the rest is the framework's.
//
// A result column's decoding state (its value length, stream, saved copy,
// internal type) stays in the row decoder's CloudRowColumn array beside
// the row values: the fetch reads it there for every cell without going
// through the descriptor.
#pragma once

#include <cstdint>

#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/baserecord.h"

class CloudIRDRecord : public BaseIRDRecord {
public:
    explicit CloudIRDRecord(BaseDescriptor* owner) : BaseIRDRecord(owner) {}
};

// A parameter with a cell of the driver's own (driverInfo).
class CloudIPDRecord : public BaseIPDRecord {
public:
    CloudIPDRecord(BaseDescriptor* owner, std::uint16_t index) : BaseIPDRecord(owner, index) {}
    SQLSMALLINT* getDriverInfo() override { return &driverInfo; }

    SQLSMALLINT driverInfo = 0;
};

class CloudCofCRecord : public BaseCofCRecord {
public:
    // Current-of-cursor records carry no parameter number of their own.
    explicit CloudCofCRecord(BaseDescriptor* owner) : BaseCofCRecord(owner, 0xFFFF) {}
    SQLSMALLINT* getDriverInfo() override { return &driverInfo; }
    // The framework's copy, its result reduced to 0 or 1.
    int copy(const BaseRecord* source) override { return BaseCofCRecord::copy(source) != 0 ? 1 : 0; }

    SQLSMALLINT driverInfo = 0;
};

// The IRD and IPD carry their record 0 (the bookmark) in place.
class CloudIRD : public BaseIRD {
public:
    CloudIRD(BaseConnection* owner, BaseStatement* owningStatement);
    ~CloudIRD() override;
    int allocRecord(std::uint16_t index, BaseRecord** out) override;

    CloudIRDRecord record0;
};

class CloudIPD : public BaseIPD {
public:
    CloudIPD(BaseConnection* owner, BaseStatement* owningStatement);
    ~CloudIPD() override;
    int allocRecord(std::uint16_t index, BaseRecord** out) override;

    CloudIPDRecord record0;
};

class CloudCofC : public BaseCofC {
public:
    CloudCofC(BaseConnection* owner, BaseStatement* owningStatement) : BaseCofC(owner, owningStatement) {}
    int allocRecord(std::uint16_t index, BaseRecord** out) override;
};
