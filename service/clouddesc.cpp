/*
 * Makes the records of the service's descriptors. Each allocRecord builds its own record class
 * without throwing, and madeRecord turns the outcome into a return code, posting a memory error
 * when it failed. The IRD and IPD also enter their embedded record 0 in the table when constructed
 * and take it out when destroyed.
 */
#include "service/clouddesc.h"

#include <new>

#include "core/ramgbvar.h"

namespace {

// On failure *out is left as it was.
template <typename Record>
int madeRecord(Record* record, BaseRecord** out)
{
    if (record == nullptr) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    *out = record;
    return 0;
}

}  // namespace

CloudIRD::CloudIRD(BaseConnection* owner, BaseStatement* owningStatement)
    : BaseIRD(owner, owningStatement), record0(this)
{
    records[0] = &record0;
    recordCount = 1;
}

// Record 0 is a member: the base must not free it.
CloudIRD::~CloudIRD() { records[0] = nullptr; }

int CloudIRD::allocRecord(std::uint16_t, BaseRecord** out)
{
    return madeRecord(new (std::nothrow) CloudIRDRecord(this), out);
}

CloudIPD::CloudIPD(BaseConnection* owner, BaseStatement* owningStatement)
    : BaseIPD(owner, owningStatement), record0(this, 0)
{
    records[0] = &record0;
    recordCount = 1;
}

CloudIPD::~CloudIPD() { records[0] = nullptr; }

int CloudIPD::allocRecord(std::uint16_t index, BaseRecord** out)
{
    return madeRecord(new (std::nothrow) CloudIPDRecord(this, index), out);
}

int CloudCofC::allocRecord(std::uint16_t, BaseRecord** out)
{
    return madeRecord(new (std::nothrow) CloudCofCRecord(this), out);
}
