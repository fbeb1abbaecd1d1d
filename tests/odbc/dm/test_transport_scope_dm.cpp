// The HTTP client's place in the process, through the unixODBC manager against
// the stand-in: libcurl is bound by name at the first connect in a scope of
// its own, so the manager's symbol look-ups in the driver never walk it; and
// streamed values of changing lengths arrive whole through the piece buffers
// that the connection sizes once for its longest piece.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <dlfcn.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

// Values above this many bytes are streamed, this many bytes a piece.
const int kStreamThreshold = 100;
const int kPieceBytes = 1000;
// Lengths of the rows' values: one piece, several, below the threshold,
// longer again, the last piece short or full.
const std::vector<size_t> kLengths = {2500, 150, 40, 7000, 999, 1000, 1001, 3000, 101};

std::string textOf(size_t row, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + row * 11) % 26);
    return s;
}

bool fillTable(const std::string& path)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "DROP TABLE IF EXISTS pieces; CREATE TABLE pieces(k INTEGER PRIMARY KEY, v TEXT)",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    for (size_t k = 0; ok && k < kLengths.size(); ++k) {
        sqlite3_stmt* st = nullptr;
        const std::string text = textOf(k, kLengths[k]);
        ok = sqlite3_prepare_v2(db, "INSERT INTO pieces VALUES (?, ?)", -1, &st, nullptr) == SQLITE_OK &&
             sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(k)) == SQLITE_OK &&
             sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_DONE;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return ok;
}

class TransportScopeDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY, {"--stream-threshold", std::to_string(kStreamThreshold), "--stream-piece",
                                         std::to_string(kPieceBytes)});
        ASSERT_TRUE(fillTable(standIn->database));
    }
};

TEST_F(TransportScopeDm, LibcurlIsBoundOutsideTheDriversScope)
{
    ASSERT_EQ(dmfixture::scalar(dbc, "SELECT 1"), "1");
    // The manager loaded the driver, and the driver libcurl (this program
    // does not link it).
    void* driver = dlopen(KO_DRIVER_PATH, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(driver, nullptr) << dlerror();
    void* curl = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(curl, nullptr);
    // A look-up in the driver searches the driver and what it needs:
    // libcurl and its own dependencies are not among them.
    for (const char* name : {"curl_easy_init", "curl_easy_perform", "curl_version_info"})
        EXPECT_EQ(dlsym(driver, name), nullptr) << name;
    EXPECT_NE(dlsym(driver, "SQLDriverConnectW"), nullptr);
    if (curl != nullptr)
        dlclose(curl);
    dlclose(driver);
}

// Each value is read whole, bound (rowset 1) or by SQLGetData in pieces of
// the application's own, one statement after the other on one connection.
TEST_F(TransportScopeDm, StreamedValuesOfChangingLengthsArriveWhole)
{
    for (int round = 0; round < 2; ++round) {
        const bool getData = round == 1;
        SCOPED_TRACE(getData ? "SQLGetData" : "bound");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                                                    "SELECT k, v FROM pieces ORDER BY k")),
                                                SQL_NTS)))
            << diag(SQL_HANDLE_STMT, stmt);
        std::vector<char> cell(8192);
        SQLLEN ind = 0;
        if (!getData) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 2, SQL_C_CHAR, cell.data(),
                                                 static_cast<SQLLEN>(cell.size()), &ind)));
        }
        for (size_t k = 0; k < kLengths.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << diag(SQL_HANDLE_STMT, stmt);
            std::string got;
            if (getData) {
                // 700 bytes of text a call: pieces of the application's that
                // fall across the service's.
                char part[701];
                SQLRETURN rc;
                while ((rc = SQLGetData(stmt, 2, SQL_C_CHAR, part, sizeof part, &ind)) != SQL_NO_DATA) {
                    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, stmt);
                    got += part;
                }
            } else {
                ASSERT_EQ(ind, static_cast<SQLLEN>(kLengths[k]));
                got.assign(cell.data(), static_cast<size_t>(ind));
            }
            EXPECT_EQ(got, textOf(k, kLengths[k]));
        }
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLCloseCursor(stmt);
    }
}

} // namespace

#endif
