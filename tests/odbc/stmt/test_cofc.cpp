// Current-of-cursor descriptors: made empty by the statement, records that
// own their value buffers, and copies that take every record.
#include <gtest/gtest.h>

#include <cstring>

#include "core/ramgbvar.h"
#include "tests/odbc/stmt/memory_statement.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

class CofCTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        statement = newTestStatement<MemoryStatement>(&connection);
        ASSERT_EQ(statement->initialize(), 0);
        // The tests call descriptor methods directly, not through an ODBC entry point, so they set
        // the list that receives errors themselves.
        KoErrorKeeper::setErrorList(statement->framework()->getDiagnostics());
    }
    void TearDown() override
    {
        // Given up before the drop, because the list belongs to the statement that is about to go.
        KoErrorKeeper::giveUpErrorList();
        EXPECT_EQ(statement->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
    }
    // A descriptor with n key records (plus record 0), record i holding
    // the value "v<i>".
    BaseCofC* filled(int n)
    {
        BaseCofC* d = nullptr;
        if (statement->allocCofC(&d) != 0 || d->setCount(static_cast<std::uint16_t>(n)) != 0)
            return d;
        // Starts at 0 because setCount makes record 0 along with the n key records; a new
        // descriptor does not have it.
        for (int i = 0; i <= n; ++i) {
            auto* rec = static_cast<BaseCofCRecord*>(d->getRecord(static_cast<SQLSMALLINT>(i)));
            // Allocated with ramAlloc and handed to the record, which owns it from then on. Four
            // bytes hold "v", one digit and the zero; i % 10 keeps it to one digit.
            rec->paramBuf = static_cast<char*>(ramAlloc(4));
            std::snprintf(rec->paramBuf, 4, "v%c", static_cast<char>('0' + i % 10));
            rec->paramMaxLen = 4;
            // The length leaves out the terminating zero: "v1" is 2.
            rec->paramLen = 2;
            rec->cType = SQL_C_CHAR;
            // One more than the position, so each record differs, and even record 0 has a value
            // other than zero for the copy to carry.
            rec->cTypeAux = static_cast<SQLSMALLINT>(i + 1);
            rec->setType(SQL_VARCHAR);
        }
        return d;
    }

    MemoryConnection connection;
    MemoryStatement* statement = nullptr;
};

TEST_F(CofCTest, MadeEmptyAsAnImplementationParameterDescriptor)
{
    BaseCofC* d = nullptr;
    ASSERT_EQ(statement->allocCofC(&d), 0);
    ASSERT_NE(d, nullptr);
    // Even record 0 is missing until a count is set.
    EXPECT_EQ(d->getRecord(0), nullptr);
    EXPECT_EQ(d->implementation, 1);
    EXPECT_EQ(d->rowDescriptor, 0);
    EXPECT_EQ(d->statement, statement->framework());
    // Its records are current-of-cursor records numbered by position.
    ASSERT_EQ(d->setCount(1), 0);
    // The dynamic_cast checks the record's real type: setCount must make current-of-cursor
    // records, not those of an ordinary parameter descriptor. The later static_casts depend on
    // this.
    auto* rec = dynamic_cast<BaseCofCRecord*>(d->getRecord(1));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->paramNumber, 1);
    EXPECT_EQ(rec->parameterType, SQL_PARAM_INPUT);
    // allocCofC hands the descriptor to the caller, who must delete it before the statement is
    // dropped in TearDown.
    delete d;
}

TEST_F(CofCTest, CopyTakesEveryRecordWithItsOwnValueBuffers)
{
    BaseCofC* source = filled(2);
    ASSERT_NE(source, nullptr);
    // Larger than the source and already holding buffers, so the copy has to replace records 0 to
    // 2 and remove 3 and 4.
    BaseCofC* target = filled(4);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->copy(source), 0);
    EXPECT_EQ(target->getCount(), 2);
    EXPECT_EQ(target->getRecord(3), nullptr);
    const auto* first = static_cast<BaseCofCRecord*>(source->getRecord(1));
    // The source goes first: the copies must not share its buffers.
    delete source;
    for (int i = 0; i <= 2; ++i) {
        auto* rec = static_cast<BaseCofCRecord*>(target->getRecord(static_cast<SQLSMALLINT>(i)));
        ASSERT_NE(rec, nullptr) << i;
        ASSERT_NE(rec->paramBuf, nullptr) << i;
        char expected[4];
        // The text filled gave the source at the same position, so a record copied to the wrong
        // place is noticed.
        std::snprintf(expected, sizeof expected, "v%d", i);
        EXPECT_STREQ(rec->paramBuf, expected);
        EXPECT_EQ(rec->paramLen, 2);
        EXPECT_EQ(rec->cTypeAux, i + 1);
        EXPECT_EQ(rec->type, SQL_VARCHAR);
        EXPECT_NE(static_cast<const void*>(rec), static_cast<const void*>(first));
    }
    delete target;
}

TEST_F(CofCTest, CopyOfAnEmptyDescriptorEmptiesTheTarget)
{
    BaseCofC* source = nullptr;
    ASSERT_EQ(statement->allocCofC(&source), 0);
    // Four records, 0 to 3, all with buffers. Copying from a descriptor without records must
    // remove record 0 too, not just bring the count to zero.
    BaseCofC* target = filled(3);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->copy(source), 0);
    EXPECT_EQ(target->getRecord(0), nullptr);
    delete source;
    delete target;
}

} // namespace
