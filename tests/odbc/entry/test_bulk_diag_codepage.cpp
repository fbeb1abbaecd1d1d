// GetBulkDiagRec(W) writes the message in the connection's code pages: the
// application's for the 8-bit form, the connection's wide one for the
// UTF-16 form when that is not UTF-16LE.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/koerror.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/baseconn.h"

extern "C" {
SQLRETURN GetBulkDiagRec(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                         SQLSMALLINT*);
SQLRETURN GetBulkDiagRecW(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                          SQLSMALLINT*);
}

namespace {

// One code page with the text to convert and the bytes expected. wide chooses both the function
// called and the setting that codePage goes into.
struct BulkTextCase {
    const char* label;
    bool wide;
    std::int64_t codePage;   // IANAAppCodePage, or the wide code page for the wide form
    const char16_t* tail;    // appended to the record's text
    // A std::string with its own length, because the wide form contains zero bytes.
    std::string bytes;       // how the tail must end the message
    unsigned unit;           // bytes a character of the output
};

class BulkDiagCodePage : public ::testing::TestWithParam<BulkTextCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        SQLWCHAR text[] = {'H', 'O', 'S', 'T', '=', 'x', 0};
        // The connect is meant to fail; it is made because it creates the connection object whose
        // settings the test changes.
        ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
                  SQL_ERROR);
        stub = static_cast<BaseStubConnection*>(dbc);
        connection = stub->getCurrentConnection();
        ASSERT_NE(connection, nullptr);
        // One record of our own, ending in the case's text.
        BaseErrorList* list = stub->getDiagnostics();
        // The failed connect left its own records. They are removed so that the one added below is
        // number 1, the record read() asks for.
        while (list->getCount() > 0)
            list->clearLastError();
        // addOdbcError takes no list, so the connection's list is made the current one first and
        // given up again once the record is complete.
        KoErrorKeeper::setErrorList(stub->getDiagnostics());
        KoError* record = addOdbcError(ODBC_HY000);
        // The tail comes last in the message, so the test can compare the end and ignore the
        // standard text before it.
        record->appendText(reinterpret_cast<const KoWChar*>(GetParam().tail));
        KoErrorKeeper::giveUpErrorList();
    }
    void TearDown() override
    {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // The message (bytes) and the result of a read into bufferLength characters.
    SQLRETURN read(SQLSMALLINT bufferLength, std::string* message, SQLSMALLINT* length)
    {
        const BulkTextCase& c = GetParam();
        unsigned char buffer[1024];
        // Filler that is not zero: a terminator found later was written by the driver, and an
        // untouched byte can be recognised.
        std::memset(buffer, 0x7E, sizeof buffer);
        SQLINTEGER native = 0;
        SQLRETURN rc;
        if (c.wide) {
            SQLWCHAR state[6];
            rc = GetBulkDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, &native, reinterpret_cast<SQLWCHAR*>(buffer),
                                 bufferLength, length);
        } else {
            SQLCHAR state[6];
            rc = GetBulkDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, buffer, bufferLength, length);
        }
        // Up to the terminator of one character.
        size_t n = 0;
        // Steps by whole characters, since a single zero byte is no end in the wide form: a
        // big-endian space is 00 20. Without a terminator the scan stops at the end of the buffer.
        while (n + c.unit <= sizeof buffer) {
            bool zero = true;
            for (unsigned i = 0; i < c.unit; ++i)
                zero = zero && buffer[n + i] == 0;
            if (zero)
                break;
            n += c.unit;
        }
        message->assign(reinterpret_cast<char*>(buffer), n);
        // The first byte behind the space offered to the driver: index 4 for 4 characters of one
        // byte, 8 for two bytes each. bufferLength times unit must therefore stay below 1024; the
        // longest read here, 500 wide characters, gives 1000.
        guard = buffer[static_cast<size_t>(bufferLength) * c.unit];
        return rc;
    }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    BaseStubConnection* stub = nullptr;
    BaseConnection* connection = nullptr;
    unsigned char guard = 0;
};

TEST_P(BulkDiagCodePage, MessageInTheConnectionsCodePage)
{
    // The record already exists when the code page is set, so the conversion has to happen when
    // the message is read.
    const BulkTextCase& c = GetParam();
    (c.wide ? ConnAccess::settings(*connection).wideCodePage : ConnAccess::settings(*connection).IANAAppCodePage) = c.codePage;
    std::string message;
    SQLSMALLINT length = -1;
    ASSERT_EQ(SQL_SUCCESS, read(500, &message, &length));
    // Must be fatal: with a shorter message the subtraction below would wrap around and substr
    // would throw.
    ASSERT_GE(message.size(), c.bytes.size());
    EXPECT_EQ(c.bytes, message.substr(message.size() - c.bytes.size()));
    // The length counts output units, not letters: the two Japanese characters are 4 in Shift-JIS
    // but 2 in the wide form.
    EXPECT_EQ(static_cast<SQLSMALLINT>(message.size() / c.unit), length);
    // Cut to a short buffer: terminated, the full length, nothing past it.
    std::string cut;
    SQLSMALLINT full = -1;
    // Reading does not use the record up, so record 1 can be read again. A buffer of 4 leaves room
    // for 3 units and the terminator.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, read(4, &cut, &full));
    EXPECT_EQ(length, full);
    EXPECT_LE(cut.size(), 3u * c.unit);
    EXPECT_EQ(message.substr(0, cut.size()), cut);
    // guard now belongs to the short read, the last one made.
    EXPECT_EQ(0x7E, guard);
}

// The literal "\x80" "5" is split because a hex escape would take the 5 as another digit. The
// big-endian bytes begin with a zero and need their length of 6: 00 20, 65 E5, 67 2C.
INSTANTIATE_TEST_SUITE_P(
    CodePages, BulkDiagCodePage,
    ::testing::Values(BulkTextCase{"ShiftJis", false, 17, u" \u65e5\u672c", " \x93\xfa\x96\x7b", 1},
                      BulkTextCase{"Windows1252", false, 2252, u" \u20ac5", " \x80" "5", 1},
                      BulkTextCase{"Utf8", false, 106, u" \u00e9t\u00e9", " \xc3\xa9t\xc3\xa9", 1},
                      BulkTextCase{"Latin1", false, 4, u" caf\u00e9", " caf\xe9", 1},
                      BulkTextCase{"WideBigEndian", true, 1013, u" \u65e5\u672c",
                                   std::string("\0 \x65\xe5\x67\x2c", 6), 2}),
    [](const ::testing::TestParamInfo<BulkTextCase>& p) { return std::string(p.param.label); });

} // namespace

namespace {

extern "C" SQLRETURN LoadTableFromFileW(SQLHDBC, const SQLWCHAR*, const SQLWCHAR*, SQLINTEGER, SQLINTEGER,
                                        const SQLWCHAR*, const SQLWCHAR*, const SQLWCHAR*, std::uint64_t,
                                        std::uint64_t, std::uint64_t);

// The load's arguments in another wide code page are converted, not refused:
// the call reaches the connection, whose answer is the same as for UTF-16LE.
TEST(LoadArguments, OtherWideCodePagesReachTheConnection)
{
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLWCHAR text[] = {'H', 'O', 'S', 'T', '=', 'x', 0};
    // As in the fixture above, the failing connect is there to create the connection object.
    ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), SQL_ERROR);
    BaseConnection* connection = static_cast<BaseStubConnection*>(dbc)->getCurrentConnection();
    ASSERT_NE(connection, nullptr);
    // The names are spelled out byte by byte with explicit lengths: two bytes a character, low
    // byte first, for 1014, high byte first for 1013, and four bytes, high byte first, for 1018.
    const struct {
        std::int64_t codePage;
        std::string table, file;  // bytes, terminated by a unit of zeros
    } cases[] = {{1014, std::string("t\0\0\0", 4), std::string("f\0\0\0", 4)},
                 {1013, std::string("\0t\0\0", 4), std::string("\0f\0\0", 4)},
                 {1018, std::string("\0\0\0t\0\0\0\0", 8), std::string("\0\0\0f\0\0\0\0", 8)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        ConnAccess::settings(*connection).wideCodePage = c.codePage;
        // SQL_ERROR alone would also fit a refused argument; the SQLSTATE read below shows how far
        // the call came.
        EXPECT_EQ(SQL_ERROR, LoadTableFromFileW(dbc, reinterpret_cast<const SQLWCHAR*>(c.table.data()),
                                                reinterpret_cast<const SQLWCHAR*>(c.file.data()), 0, 0, nullptr,
                                                nullptr, nullptr, 0, 0, 0));
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[256];
        SQLSMALLINT length = 0;
        // Record 1 must come from this load, not from the failed connect or the previous round.
        ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, &native, message, 256, &length));
        // The state is expected in the program's own UTF-16 whatever the wide code page is. The
        // zeroed array keeps it terminated.
        EXPECT_EQ(u"IM001", std::u16string(reinterpret_cast<char16_t*>(state)));
    }
    ConnAccess::settings(*connection).wideCodePage = 1014;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

} // namespace
