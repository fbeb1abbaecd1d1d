// Reading a catalog result set through the statement: the converted-text
// type reads UTF-16LE text with the application's wide code page put back
// afterwards, and the WORKAROUNDS bits hide the catalog-name columns by the
// set's kind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "odbc/conn/workarounds.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/stmt/catalogset.h"
#include "odbc/stmt/stmtfetch.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "stmt_test_util.h"
#include "test_error_scope.h"
#include "test_statement_hooks.h"

namespace {

// One row; every read records its C type and the code pages in force then.
class RecordingSet : public BaseCatalogInfoW {
public:
    // The owner is kept because getData looks through it at the connection and the fetch context;
    // the kind is what catalogKind later reports.
    RecordingSet(BaseStatement* owner, std::int32_t kind) : stmt(owner), kind_(kind) {}
    // Both fetches report success every time and never an end of data; the tests read cells
    // straight away and don't depend on moving through rows.
    int fetch(std::uint16_t* status) override
    {
        *status = 0;
        return 0;
    }
    int fetchRandom(unsigned long, std::uint16_t* status) override
    {
        *status = 0;
        return 0;
    }
    int getData(std::uint16_t column, SQLSMALLINT cType, BaseOutString* out) override
    {
        // The pages are noted before any text is written, so a record shows what was in force
        // while the set was being asked. The wide page is looked up in three places, since a
        // change made in one need not show in the others.
        reads.push_back({column, cType, stmt->connection->settings().wideCodePage, stmt->widePage(),
                         fetchExtras(stmt)->context.getConvertSettings().wideCodePage, out->codePageKind});
        // "ab" in UTF-16LE, four bytes with no terminator. The bytes are the same whatever page is
        // in force, so a wrong page shows in the recorded read or the converted text, not here.
        static const unsigned char text[] = {'a', 0, 'b', 0};
        return out->setValue(text, 4, 1, 2);
    }
    std::uint32_t rowTotal() const override { return 1; }
    std::uint32_t position() const override { return 1; }
    void resort() override {}
    std::int32_t catalogKind() const override { return kind_; }

    struct Read {
        std::uint16_t column;
        SQLSMALLINT cType;
        std::int64_t connectionPage;
        std::int64_t statementPage;
        std::int64_t contextPage;
        koCPType kind;
    };
    BaseStatement* stmt;
    std::vector<Read> reads;

private:
    std::int32_t kind_;
};

class CatalogRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        stmt = newPlainStatement(&connection);
        ASSERT_EQ(0, stmt->baseInitialize());
        ASSERT_NE(nullptr, fetchExtras(stmt));
    }
    // The execution kind is reset and the set detached before the set is deleted, so the final
    // drop finds no pointer to a freed object. In a test that installed nothing, set is null and
    // the delete does nothing.
    void TearDown() override
    {
        StmtScenario::executionKind(stmt, KO_EXEC_NONE);
        stmt->setCatalogArgs(nullptr);
        delete set;
        EXPECT_EQ(SQL_SUCCESS, stmt->hooks->SQLFreeStmt(SQL_DROP));
    }
    // The fixture keeps ownership of the set and deletes it in TearDown. The statement is given
    // the set first and only then marked as executing a catalog call.
    void install(std::int32_t kind)
    {
        set = new RecordingSet(stmt, kind);
        stmt->setCatalogArgs(set);
        StmtScenario::executionKind(stmt, KO_EXEC_CATALOG);
    }

    MemoryConnection connection;
    BaseStatement* stmt = nullptr;
    RecordingSet* set = nullptr;
};

TEST_F(CatalogRead, ConvertedTextIsUtf16WhateverTheWidePage)
{
    install(DICT_TABLES);
    // The application's page goes into both the connection's settings and the fetch context's own,
    // so the checks below can tell which of the two the read switches.
    ConnAccess::settings(connection).wideCodePage = 106;
    fetchExtras(stmt)->context.settings.wideCodePage = 106;
    ErrorListScope errors;
    unsigned char buffer[16];
    // Filled with a non-zero byte so that zeros found after the text must have been written by the
    // read.
    std::memset(buffer, 0x7f, sizeof buffer);
    SQLLEN length = 0;
    BaseOutString out(buffer, static_cast<std::int64_t>(sizeof buffer), &length, static_cast<SQLLEN*>(nullptr));
    ASSERT_EQ(0, baseGetData(stmt, 3, CONVERTED_TEXT_TYPE, &out, 0, 0)) << errors.lastText();
    ASSERT_EQ(1u, set->reads.size());
    // The set is never shown CONVERTED_TEXT_TYPE: the read turns it into the ordinary wide C type
    // and expresses the rest through the page and the code page kind.
    EXPECT_EQ(SQL_C_WCHAR, set->reads[0].cType);
    // The statement's own page, never the connection's, whose other
    // statements may be reading meanwhile.
    EXPECT_EQ(106, set->reads[0].connectionPage);
    // The values recorded during the call: the statement and its context are at 1014 while the
    // connection, checked just above, still has 106.
    EXPECT_EQ(1014, set->reads[0].statementPage);
    EXPECT_EQ(1014, set->reads[0].contextPage);
    EXPECT_EQ(static_cast<koCPType>(KO_CPKIND_UTF16), set->reads[0].kind);
    // Six bytes are compared: four of text, then the two-byte terminator that the set did not
    // supply in its length of 4.
    EXPECT_EQ(0, std::memcmp("a\0b\0\0\0", buffer, 6));
    // Put back for the application's own reads.
    EXPECT_EQ(106, ConnAccess::settings(connection).wideCodePage);
    EXPECT_EQ(106, fetchExtras(stmt)->context.getConvertSettings().wideCodePage);
}

// One cell read: the set's kind, the WORKAROUNDS bits in force, the column asked for, and whether
// NULL must come back in place of the set's value.
struct HiddenCase {
    std::int32_t kind;
    std::uint64_t bits;
    std::uint16_t column;
    bool isNull;
};

class CatalogNameBits : public CatalogRead, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(CatalogNameBits, NullOrTheSetsValue)
{
    const HiddenCase& c = GetParam();
    install(c.kind);
    // Assigned whole, not or-ed in, so only the bits of the case are on.
    ConnAccess::settings(connection).workarounds = c.bits;
    char buffer[16] = {};
    SQLLEN length = 0;
    BaseOutString out(buffer, static_cast<std::int64_t>(sizeof buffer), &length, static_cast<SQLLEN*>(nullptr));
    ErrorListScope errors;
    ASSERT_EQ(0, baseGetData(stmt, c.column, SQL_C_WCHAR, &out, 0, 0)) << errors.lastText();
    // A shown cell has length 4, the bytes of "ab" in UTF-16 without the terminator. A hidden one
    // puts SQL_NULL_DATA in the indicator while the call itself still succeeds.
    EXPECT_EQ(c.isNull ? SQL_NULL_DATA : 4, length);
    EXPECT_EQ(c.isNull ? 0u : 1u, set->reads.size()) << "the set is asked only for a cell shown";
}

// Which column is hidden depends on the kind. Column 1 is the catalog name of tables, columns and
// procedures, but a type name in type info and a scope in special columns, so it stays there.
// Foreign keys have a second catalog name in column 5, where tables have remarks. Column 5 of
// statistics is the index qualifier, hidden by either bit, while the statistics bit alone leaves
// its column 1 shown. The kind -1 matches no set and hides nothing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CatalogNameBits,
    ::testing::Values(HiddenCase{DICT_TABLES, 0, 1, false}, HiddenCase{DICT_TABLES, KO_WA1_NO_CATALOG_NAMES, 1, true},
                      HiddenCase{DICT_TABLES, KO_WA1_NO_CATALOG_NAMES, 5, false},
                      HiddenCase{DICT_COLUMNS, KO_WA1_NO_CATALOG_NAMES, 1, true},
                      HiddenCase{DICT_PROCEDURES, KO_WA1_NO_CATALOG_NAMES, 1, true},
                      HiddenCase{DICT_TYPE_INFO, KO_WA1_NO_CATALOG_NAMES, 1, false},
                      HiddenCase{DICT_SPECIAL_COLUMNS, KO_WA1_NO_CATALOG_NAMES, 1, false},
                      HiddenCase{DICT_FOREIGN_KEYS, KO_WA1_NO_CATALOG_NAMES, 5, true},
                      HiddenCase{DICT_FOREIGN_KEYS, KO_WA1_NO_STATISTICS_QUALIFIER, 5, false},
                      HiddenCase{DICT_STATISTICS, KO_WA1_NO_CATALOG_NAMES, 5, true},
                      HiddenCase{DICT_STATISTICS, KO_WA1_NO_STATISTICS_QUALIFIER, 5, true},
                      HiddenCase{DICT_STATISTICS, KO_WA1_NO_STATISTICS_QUALIFIER, 1, false},
                      HiddenCase{-1, KO_WA1_NO_CATALOG_NAMES, 1, false}));

}  // namespace
