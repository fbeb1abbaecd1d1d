// The REMARKS column of the catalog result tables a connection describes.
#include <gtest/gtest.h>

#include <string>

#include "core/ramgbvar.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/baseconn.h"

namespace {

// A connection built without a parent handle and made concrete just enough to run the catalog
// setup. No connect takes place, so the state the setup works on is what the constructor and
// overrides() leave behind.
class CatalogConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    CatalogConnection() : BaseConnection(nullptr) {}
    // Statements play no part in these tests, so the hook reports failure (1) and nulls the
    // output, leaving a caller no stale pointer.
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    // Writes both option numbers straight into the settings, where setupCatalogResultColumns looks
    // for them, so call it before the setup. A 0 means no override for that option: (1024, 0)
    // changes the size and leaves the type SQL_VARCHAR.
    void overrides(std::int64_t size, std::int64_t type)
    {
        ConnAccess::settings(*this).options[OPT_CatalogRemarksColumnSize].number = size;
        ConnAccess::settings(*this).options[OPT_CatalogRemarksDataType].number = type;
    }
};

// Narrows by casting each unit, which suits the ASCII column names compared here, and relies on
// the name being zero-terminated.
std::string name(const BaseResultColInfo& r)
{
    std::string s;
    for (const KoWChar* p = r.name; *p != 0; ++p)
        s += static_cast<char>(*p);
    return s;
}

// One row per catalog table. The member pointers let a single test body reach a different pair of
// connection fields for each row, and `remarks` is the zero-based index of the column: in Tables
// it is 4, the last of 5.
struct TableCase {
    const char* name;
    const BaseResultColInfo* shared;
    unsigned short count;
    unsigned short remarks;
    const BaseResultColInfo* CatalogConnection::*table;
    unsigned short CatalogConnection::*tableCount;
};

class RemarksTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(RemarksTables, OverrideOnAPrivateCopy)
{
    const TableCase& t = GetParam();
    // Guards the row itself: with a wrong index the checks below would examine some other column.
    ASSERT_EQ(name(t.shared[t.remarks]), "REMARKS");
    EXPECT_EQ(t.shared[t.remarks].size, 254u);
    EXPECT_EQ(t.shared[t.remarks].sqlType, SQL_VARCHAR);

    CatalogConnection plain;
    ASSERT_EQ(plain.setupCatalogResultColumns(), 0);
    EXPECT_EQ(plain.*t.table, t.shared);  // no override: the shared table

    CatalogConnection sized;
    sized.overrides(1024, 0);
    ASSERT_EQ(sized.setupCatalogResultColumns(), 0);
    // Stops the test here if no copy was made, because the loop below would then compare the
    // shared table with itself and pass.
    ASSERT_NE(sized.*t.table, t.shared);
    EXPECT_EQ((sized.*t.table)[t.remarks].size, 1024u);
    EXPECT_EQ((sized.*t.table)[t.remarks].sqlType, SQL_VARCHAR);
    EXPECT_EQ(sized.*t.tableCount, t.count);
    // The rest of the copy is the shared table's.
    for (unsigned short i = 0; i < t.count; ++i)
        if (i != t.remarks) {
            EXPECT_EQ(name((sized.*t.table)[i]), name(t.shared[i]));
            EXPECT_EQ((sized.*t.table)[i].size, t.shared[i].size);
        }
    // Shared by every other connection: unchanged.
    EXPECT_EQ(t.shared[t.remarks].size, 254u);

    CatalogConnection typed;
    // Type only: the size must stay 254, which shows that the two overrides work independently.
    typed.overrides(0, SQL_LONGVARCHAR);
    ASSERT_EQ(typed.setupCatalogResultColumns(), 0);
    EXPECT_EQ((typed.*t.table)[t.remarks].sqlType, SQL_LONGVARCHAR);
    EXPECT_EQ((typed.*t.table)[t.remarks].size, 254u);
    // A later connect without an override goes back to the shared table.
    typed.overrides(0, 0);
    // Second setup on the same object, which enters it with its pointer on a private copy rather
    // than on the shared table.
    ASSERT_EQ(typed.setupCatalogResultColumns(), 0);
    EXPECT_EQ(typed.*t.table, t.shared);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RemarksTables,
    ::testing::Values(TableCase{"Tables", BASE_TABLES_COL_INFO, 5, 4, &CatalogConnection::tablesColInfo,
                                &CatalogConnection::tablesColCount},
                      TableCase{"Columns", BASE_COLUMNS_COL_INFO, 18, 11, &CatalogConnection::columnsColInfo,
                                &CatalogConnection::columnsColCount},
                      TableCase{"Procedures", BASE_PROCEDURE_COL_INFO, 8, 6, &CatalogConnection::proceduresColInfo,
                                &CatalogConnection::proceduresColCount},
                      TableCase{"ProcedureColumns", BASE_PROCCOLS_COL_INFO, 19, 12,
                                &CatalogConnection::procColumnsColInfo, &CatalogConnection::procColumnsColCount}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RemarksSize, AllFourCopiedThenSized)
{
    CatalogConnection c;
    // Passes the size as an argument instead of through the options, so all four tables must be
    // copied by this one call.
    ASSERT_EQ(c.setupRemarksColumnSize(77), 0);
    EXPECT_EQ(c.tablesColInfo[REMARKS_POS_TABLES].size, 77u);
    EXPECT_EQ(c.columnsColInfo[REMARKS_POS_COLUMNS].size, 77u);
    EXPECT_EQ(c.proceduresColInfo[REMARKS_POS_PROCEDURE].size, 77u);
    EXPECT_EQ(c.procColumnsColInfo[REMARKS_POS_PROCCOLS].size, 77u);
    EXPECT_EQ(BASE_COLUMNS_COL_INFO[REMARKS_POS_COLUMNS].size, 254u);
    // Again on the copies it already has.
    ASSERT_EQ(c.setupRemarksColumnSize(78), 0);
    EXPECT_EQ(c.tablesColInfo[REMARKS_POS_TABLES].size, 78u);
}

TEST(RemarksSize, NoMemoryLeavesTheSharedTable)
{
    BaseErrorList list;
    // The setup is called directly, so the test provides the list that receives its error, and
    // gives it up again before the list goes out of scope.
    KoErrorKeeper::setErrorList(&list);
    CatalogConnection c;
    c.overrides(500, 0);
    // Armed only after the connection and its options are ready, so that the failure falls inside
    // the setup, and disarmed with 0 before the checks run.
    ramFailAllocationAfter(1);
    EXPECT_EQ(c.setupCatalogResultColumns(), 1);
    ramFailAllocationAfter(0);
    // The pointer must still be the shared table: a failed copy may leave neither a null pointer
    // nor a half-filled table.
    EXPECT_EQ(c.tablesColInfo, BASE_TABLES_COL_INFO);
    EXPECT_EQ(BASE_TABLES_COL_INFO[REMARKS_POS_TABLES].size, 254u);
    EXPECT_TRUE(list.isOutOfMemory() || list.getCount() > 0);
    KoErrorKeeper::giveUpErrorList();
}

} // namespace
