// What a statement that holds a piece of a streamed value keeps, through the
// unixODBC manager against the stand-in, on both sets: the room of the piece
// it holds, whatever larger piece the connection read before.  Hundreds of
// such statements fit in a 32-bit address space after a value of megabytes.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY) || defined(KO_STANDIN_SMOKE_BINARY)

#include <malloc.h>

#include <string>
#include <vector>

#include "dm_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' own count (their interface header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

#ifdef KO_STANDIN_BINARY
const char* const kPieceStandIn = KO_STANDIN_BINARY;
#else
const char* const kPieceStandIn = KO_STANDIN_SMOKE_BINARY;
#endif

// Bytes the process's allocator holds for the program now: the sanitizers
// keep their own count; glibc's counts its arenas and the blocks it maps.
size_t allocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

const long kLargeValue = 5L * 1024 * 1024;
const long kSmallValue = 70L * 1024;
// Statements that each hold a piece of the small value: with the large
// piece's room each, more than a 32-bit process can map.
const int kHolders = 700;

struct PieceCase {
    const char* name;
    // Keys of the connection: an encoded answer announces no length it
    // decodes to, and its area grows instead.
    const char* extra;
};

class HeldPieces : public dmfixture::StandInTest, public ::testing::WithParamInterface<PieceCase> {
protected:
    // Each value travels as one piece, the large one too.
    static void SetUpTestSuite()
    {
        startStandIn(kPieceStandIn, {"--stream-piece", std::to_string(2 * kLargeValue)});
    }
    void SetUp() override { openSession(SQL_OV_ODBC3, GetParam().extra); }

    SQLRETURN run(SQLHSTMT s, const std::string& sql) { return SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS); }

    // kHolders statements that each stop after the first bytes of the small
    // value, so that each holds its piece; the bytes they keep together,
    // then they are freed.  Every read must give the head of the value.
    size_t holdSmallPieces()
    {
        const size_t before = allocatedBytes();
        std::vector<SQLHSTMT> holders(kHolders, SQL_NULL_HSTMT);
        int failed = 0;
        std::string firstFailure;
        for (SQLHSTMT& s : holders) {
            unsigned char head[1000];
            SQLLEN length = 0;
            SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
            if (SQL_SUCCEEDED(rc))
                rc = run(s, "SELECT v FROM held_pieces WHERE k = 2");
            if (SQL_SUCCEEDED(rc))
                rc = SQLFetch(s);
            if (SQL_SUCCEEDED(rc))
                rc = SQLGetData(s, 1, SQL_C_BINARY, head, sizeof head, &length);
            if ((rc != SQL_SUCCESS_WITH_INFO || length != kSmallValue) && failed++ == 0)
                firstFailure = std::to_string(rc) + " " + diag(SQL_HANDLE_STMT, s) + " length " +
                               std::to_string(static_cast<long>(length));
        }
        const size_t after = allocatedBytes();
        for (SQLHSTMT s : holders)
            if (s != SQL_NULL_HSTMT)
                SQLFreeHandle(SQL_HANDLE_STMT, s);
        EXPECT_EQ(0, failed) << "reads failed; the first: " << firstFailure;
        return after > before ? after - before : 0;
    }
};

TEST_P(HeldPieces, EachStatementKeepsTheRoomOfItsOwnPieceAfterALargerOne)
{
    ASSERT_TRUE(SQL_SUCCEEDED(run(stmt, "DROP TABLE IF EXISTS held_pieces"))) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(run(stmt, "CREATE TABLE held_pieces(k INTEGER PRIMARY KEY, v BLOB)")))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(run(stmt, "INSERT INTO held_pieces VALUES (1, randomblob(" + std::to_string(kLargeValue) +
                                            ")), (2, randomblob(" + std::to_string(kSmallValue) + "))")))
        << diag(SQL_HANDLE_STMT, stmt);

    // What the holders keep while the connection has read no larger piece.
    const size_t alone = holdSmallPieces();

    // The large value, read whole.
    ASSERT_TRUE(SQL_SUCCEEDED(run(stmt, "SELECT v FROM held_pieces WHERE k = 1"))) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    std::vector<unsigned char> part(1024 * 1024);
    long total = 0;
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN rc =
            SQLGetData(stmt, 1, SQL_C_BINARY, part.data(), static_cast<SQLLEN>(part.size()), &length);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, stmt);
        total += rc == SQL_SUCCESS ? static_cast<long>(length) : static_cast<long>(part.size());
        if (rc == SQL_SUCCESS)
            break;
    }
    ASSERT_EQ(kLargeValue, total);
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));

    // The same holders after it keep what they kept before, a piece's worth
    // of room each at most more; the large piece's room each would be 3.5 GB.
    const size_t afterLarge = holdSmallPieces();
    EXPECT_LE(afterLarge, alone + static_cast<size_t>(kHolders) * kSmallValue)
        << afterLarge / 1024 << " KiB kept by " << kHolders << " statements after the large value, "
        << alone / 1024 << " KiB before it";
    EXPECT_LE(afterLarge / kHolders, static_cast<size_t>(kLargeValue / 4))
        << afterLarge / 1024 << " KiB kept by " << kHolders << " statements after the large value";
}

INSTANTIATE_TEST_SUITE_P(Answers, HeldPieces,
                         ::testing::Values(PieceCase{"WithTheirLength", ""},
                                           PieceCase{"Encoded", ";ResponseCompressionType=gzip"}),
                         [](const ::testing::TestParamInfo<PieceCase>& i) { return std::string(i.param.name); });

}  // namespace

#endif
