// The XML persistence of a result whose text the application's code page
// cannot hold: on a connection with wide hooks character columns are read as
// wide characters in UTF-8, so no character is lost; and the setting of
// attribute 1053 kept for a failover to repeat.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "odbc/stmt/stmtfetch.h"
#include "tests/odbc/conn/conn_access.h"
#include "rows_statement.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "stmt_test_util.h"
#include "test_error_scope.h"
#include "test_statement_hooks.h"

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::u16string utf16(const std::string& ascii)
{
    std::u16string out(ascii.begin(), ascii.end());
    return out;
}

class XmlPersist : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ko_xmlpage_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        setenv("KO_TMPDIR", dir.c_str(), 1);
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE,
                                                     reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    }
    void TearDown() override
    {
        if (stmt != nullptr)
            stmt->SQLFreeStmt(SQL_DROP);
        unsetenv("KO_TMPDIR");
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // The statement's narrow text in windows-1252, as an application that
    // set that code page has it.
    void windows1252()
    {
        KoFetchExtras* x = fetchExtras(stmt->framework());
        ASSERT_NE(nullptr, x);
        x->context.appCodePage = 2252;
        x->context.appMaxCharSize = 1;
    }
    SQLRETURN persist(const std::string& name)
    {
        target = utf16(dir + "/" + name);
        return stmt->SQLSetStmtAttrW(1053, const_cast<char16_t*>(target.c_str()), SQL_NTS);
    }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
    std::string dir;
    std::u16string target;
};

struct PageCase {
    const char* name;
    SQLSMALLINT sqlType;
    std::vector<std::string> values;  // UTF-8
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class XmlPersistPages : public XmlPersist, public ::testing::WithParamInterface<PageCase> {};

TEST_P(XmlPersistPages, EveryCharacterReachesTheDocument)
{
    const PageCase& c = GetParam();
    ErrorListScope scope;
    ConnAccess::settings(connection).declarations.wideHooks = true;
    windows1252();
    // Rows read from the statement: the spool keeps narrow text in the
    // application's code page, which has its own rules.
    stmt->setSpoolStatic(false);
    MemTable t;
    t.columns = {{SQL_INTEGER, 4}, {c.sqlType, 40}};
    std::int32_t key = 0;
    for (const std::string& v : c.values)
        t.rows.push_back({memInt(++key), v});
    ASSERT_EQ(0, stmt->open(t));
    ASSERT_EQ(SQL_SUCCESS, persist("doc.xml")) << firstState(stmt->framework()->errorList);
    const std::string document = readAll(dir + "/doc.xml");
    // Fixed-length columns are padded with blanks.
    for (const std::string& v : c.values)
        EXPECT_NE(std::string::npos, document.find(">" + v + (c.sqlType == SQL_WCHAR ? " " : "<"))) << v << "\n"
                                                                                                   << document;
    // The wide code page is back as it was.
    EXPECT_EQ(1014, ConnAccess::settings(connection).wideCodePage);
    EXPECT_EQ(1014, fetchExtras(stmt->framework())->context.settings.wideCodePage);
}

const PageCase kPages[] = {
    {"CyrillicVarchar", SQL_VARCHAR, {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xd0\x81\xd0\xb6"}},
    {"CjkWvarchar", SQL_WVARCHAR, {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xe4\xb8\xad\xe6\x96\x87"}},
    {"EmojiLongvarchar", SQL_LONGVARCHAR, {"\xf0\x9f\x98\x80 grin", "a\xf0\x9f\x8e\x89" "b"}},
    {"MixedChar", SQL_WCHAR, {"\xc3\xa9t\xc3\xa9 \xd0\x96 \xe5\x90\x8d \xf0\x9f\x98\x80"}},
};

INSTANTIATE_TEST_SUITE_P(Values, XmlPersistPages, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

// Without wide hooks the text comes in the application's code page, which
// holds the Latin characters.
TEST_F(XmlPersist, WithoutWideHooksLatinTextIsConverted)
{
    ErrorListScope scope;
    windows1252();
    stmt->setSpoolStatic(false);
    MemTable t;
    t.columns = {{SQL_VARCHAR, 20}};
    t.rows.push_back({std::string("\xc3\xa9t\xc3\xa9 \xe2\x82\xac")});
    ASSERT_EQ(0, stmt->open(t));
    ASSERT_EQ(SQL_SUCCESS, persist("latin.xml")) << firstState(stmt->framework()->errorList);
    EXPECT_NE(std::string::npos, readAll(dir + "/latin.xml").find(">\xc3\xa9t\xc3\xa9 \xe2\x82\xac<"));
}

struct EventCase {
    const char* name;
    int failoverMode;
    int replaying;
    bool staticCursor;  // else the setting fails
    size_t events;      // events of kind 2, attribute 1053, afterwards
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class XmlPersistEvents : public XmlPersist, public ::testing::WithParamInterface<EventCase> {};

// Recorded with a terminated copy of the name, for the replay after a
// failover; never while replaying, never without failover; before the
// checks, so a refused setting is kept too (its replay is only noted).
TEST_P(XmlPersistEvents, KeptForTheReplay)
{
    const EventCase& c = GetParam();
    ErrorListScope scope;
    if (!c.staticCursor) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE,
                                                     reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0));
    }
    MemTable t;
    t.columns = {{SQL_INTEGER, 4}};
    t.rows.push_back({memInt(7)});
    ASSERT_EQ(0, stmt->open(t));
    ConnAccess::session(connection).failoverMode = c.failoverMode;
    MidFailover replay;
    replay.replaying = c.replaying;
    StmtScenario::midFailover(stmt, replay);
    const SQLRETURN rc = persist("event.xml");
    EXPECT_EQ(c.staticCursor ? SQL_SUCCESS : SQL_ERROR, rc);
    std::vector<BaseBufferedEvent*> found;
    for (KoDNode* n = ConnAccess::history(connection).first(); n != nullptr;
         n = n == ConnAccess::history(connection).last() ? nullptr : n->next) {
        auto* e = static_cast<BaseBufferedEvent*>(n);
        if (e->kind == 2 && e->id == 1053)
            found.push_back(e);
    }
    ASSERT_EQ(c.events, found.size());
    if (c.events == 1) {
        const BaseBufferedEvent* e = found[0];
        EXPECT_EQ(stmt->framework(), e->owner);
        EXPECT_EQ(static_cast<std::int32_t>(2 * target.size()), e->length);
        ASSERT_NE(nullptr, e->text);
        EXPECT_EQ(target, std::u16string(reinterpret_cast<const char16_t*>(e->text)));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e->text), e->data);
        // The copy is the driver's own, not the application's buffer.
        EXPECT_NE(reinterpret_cast<const void*>(target.c_str()), reinterpret_cast<const void*>(e->text));
    }
    replay.replaying = 0;
    StmtScenario::midFailover(stmt, replay);
}

const EventCase kEvents[] = {
    {"RecordedUnderFailover", 1, 0, true, 1},
    {"NotRecordedWithoutFailover", 0, 0, true, 0},
    {"NotRecordedWhileReplaying", 1, 1, true, 0},
    {"RecordedBeforeTheChecks", 1, 0, false, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, XmlPersistEvents, ::testing::ValuesIn(kEvents),
                         [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

} // namespace
