// The driver's decoders against the stand-in's encoders, two codecs written
// apart: column descriptions of hand-made bytes and of the stand-in's answers,
// every column of the demo database decoded and compared with what SQLite
// holds, and multi-megabyte values read in pieces through continuation sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "service/clouderror.h"
#include "service/cloudmeta.h"
#include "service/cloudreader.h"
#include "service/cloudrow.h"
#include "service/cloudstream.h"
#include "test_case_name.h"
#include "row_support.h"
#include "wire_support.h"

#if KO_TEST_WITH_STANDIN
#include <sqlite3.h>
#include <unistd.h>

#include "service.h"
#include "test/client.h"
#endif

using namespace wiretest;

namespace {

// One column description of seventeen fields.
Bytes description(std::int64_t type, std::int64_t precision, std::int64_t scale, unsigned char isSigned,
                  const char* typeName, const char* column)
{
    // The fields have no tags, so the reader knows them by position alone and the order of these
    // writes is the format. The rows that cut bytes off the end depend on the layout as well: a
    // change to the trailing fields moves the place where their cuts fall.
    Bytes out;
    putInt(out, type);
    putInt(out, precision);
    putInt(out, scale);
    out.push_back(1);
    putString(out, typeName);
    out.push_back(isSigned);
    putInt(out, 0);
    out.insert(out.end(), {0, 0, 1, 3, 1});
    putString(out, "main");
    putString(out, "");
    putString(out, "t");
    // The column name is written twice, as two separate fields, and the result must carry it in
    // info.column.
    putString(out, column);
    putString(out, column);
    return out;
}

// The fields up to wide are the input, the service's description and the driver's option; those
// from sqlType on are what the driver must make of it.
struct MetaCase {
    const char* name;
    std::int64_t serviceType;
    std::int64_t precision;
    const char* typeName;
    unsigned char isSigned;
    bool wide;
    SQLSMALLINT sqlType;
    std::int64_t length;
    // Wide types count three bytes for each character, so 20 characters give 60. Narrow text and
    // binary have one byte for each unit of length, and the other types report 0.
    std::int64_t octetLength;
    bool decimalAsDouble;
    bool isUnsigned;
};

// The type name and precision count along with the type code: code 3 is a DECIMAL, but without a
// precision, or under the name DECFLOAT, it becomes a double. NCHAR and NCLOB are wide even when
// the option is off. The cap shortens a VARCHAR of 100000 to 8000 but leaves a CLOB of 1000000
// alone. A cleared sign flag makes an INTEGER unsigned and is ignored for text.
const MetaCase kMeta[] = {
    {"varchar_wide", 12, 20, "VARCHAR", 1, true, SQL_WVARCHAR, 20, 60, false, false},
    {"varchar_narrow", 12, 20, "VARCHAR", 1, false, SQL_VARCHAR, 20, 20, false, false},
    {"varchar_capped", 12, 100000, "VARCHAR", 1, false, SQL_VARCHAR, 8000, 8000, false, false},
    {"char_wide", 1, 4, "CHAR", 1, true, SQL_WCHAR, 4, 12, false, false},
    {"clob_wide", 2005, 1000000, "CLOB", 1, true, SQL_WLONGVARCHAR, 1000000, 3000000, false, false},
    {"clob_narrow", 2005, 1000000, "CLOB", 1, false, SQL_LONGVARCHAR, 1000000, 1000000, false, false},
    {"nclob", 2011, 10, "NCLOB", 1, false, SQL_WLONGVARCHAR, 10, 30, false, false},
    {"nchar", -15, 4, "NCHAR", 1, false, SQL_WCHAR, 4, 12, false, false},
    {"blob", 2004, 50, "BLOB", 1, true, SQL_LONGVARBINARY, 50, 50, false, false},
    {"boolean", 16, 1, "BOOLEAN", 1, true, SQL_BIT, 1, 0, false, false},
    {"timestamp_code", 2100, 26, "TIMESTAMP", 1, true, SQL_TYPE_TIMESTAMP, 26, 0, false, false},
    {"decimal", 3, 10, "DECIMAL", 1, true, SQL_DECIMAL, 10, 0, false, false},
    {"decimal_without_precision", 3, 0, "DECIMAL", 1, true, SQL_DOUBLE, 0, 0, true, false},
    {"decfloat", 3, 34, "DECFLOAT", 1, true, SQL_DOUBLE, 34, 0, true, false},
    {"unsigned_integer", 4, 10, "INTEGER", 0, true, SQL_INTEGER, 10, 0, false, true},
    {"unsigned_ignored_for_text", 12, 10, "VARCHAR", 0, false, SQL_VARCHAR, 10, 10, false, false},
};

// WireTest already brings the gtest base class, so the parameter comes through WithParamInterface;
// TestWithParam would add a second one.
class Descriptions : public WireTest, public ::testing::WithParamInterface<MetaCase> {};

TEST_P(Descriptions, MapTypesLengthsAndFlags)
{
    const MetaCase& c = GetParam();
    Bytes data = description(c.serviceType, c.precision, 0, c.isSigned, c.typeName, "col");
    CloudWireReader reader(data.data(), data.size());
    CloudMetaOptions options;
    options.wideCharacters = c.wide;
    // This limit is what produces the 8000 in varchar_capped.
    options.maxVarcharSize = 8000;
    CloudColumnInfo info;
    ASSERT_EQ(0, readColumnInfo(reader, options, &info)) << lastText();
    // Every field has to be consumed, including those not checked here, because the next column's
    // description follows without a separator.
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(c.sqlType, info.sqlType);
    EXPECT_EQ(c.serviceType, info.serviceType);
    EXPECT_EQ(c.length, info.length);
    EXPECT_EQ(c.octetLength, info.octetLength);
    EXPECT_EQ(c.decimalAsDouble, info.decimalAsDouble);
    EXPECT_EQ(c.isUnsigned, info.isUnsigned);
    // The name is built from its pointer and length together, not read as a zero-terminated
    // string.
    EXPECT_EQ("col", std::string(reinterpret_cast<const char*>(info.column.bytes), info.column.length));
}

INSTANTIATE_TEST_SUITE_P(Types, Descriptions, ::testing::ValuesIn(kMeta),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

TEST_F(WireTest, DataTypeColumnsAreNeverUnsigned)
{
    // The sign flag is 0 here, which makes an INTEGER named "col" unsigned in the table above. The
    // column name DATA_TYPE overrides it.
    Bytes data = description(5, 5, 0, 0, "SMALLINT", "DATA_TYPE");
    CloudWireReader reader(data.data(), data.size());
    CloudColumnInfo info;
    ASSERT_EQ(0, readColumnInfo(reader, CloudMetaOptions(), &info));
    EXPECT_FALSE(info.isUnsigned);
}

// bytes holds a whole answer, the count followed by the descriptions. isQuery decides whether a
// count of zero is refused, and detail is the exact error text.
struct BadMeta {
    const char* name;
    Bytes bytes;
    bool isQuery;
    const char* detail;
};

class BadDescriptions : public WireTest, public ::testing::WithParamInterface<BadMeta> {};

TEST_P(BadDescriptions, AreRefused)
{
    const BadMeta& c = GetParam();
    CloudWireReader reader(c.bytes.data(), c.bytes.size());
    std::int32_t count = 0;
    // A bad count is refused here and the loop then does not run; a bad description is refused
    // inside the loop. Both ways end in the same checks.
    int rc = readColumnCount(reader, c.isQuery, &count);
    CloudColumnInfo info;
    // The loop stops at the first refusal. In second_column_missing the first description is read
    // without error and the second finds no bytes.
    for (std::int32_t i = 0; rc == 0 && i < count; ++i)
        rc = readColumnInfo(reader, CloudMetaOptions(), &info);
    EXPECT_EQ(1, rc);
    // The error numbers are the same for every row, so only the text shows which check refused the
    // answer.
    EXPECT_TRUE(lastIs(60, 1204, false));
    EXPECT_EQ(c.detail, lastText());
}

// The count is written as given and is not compared with rest, which lets a row announce two
// columns and supply one.
Bytes withCount(std::int64_t count, Bytes rest)
{
    Bytes out;
    putInt(out, count);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes cat2(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// n must not exceed the size of b: the subtraction is unsigned and would wrap round to a huge
// length.
Bytes cut(Bytes b, std::size_t n)
{
    b.resize(b.size() - n);
    return b;
}

// 65536 is the first count beyond the limit, and 40000 and -40000 do not fit the 16-bit type and
// scale. The cut rows give two different texts, because a cut inside a string is reported
// differently from one that reaches the fields before the strings.
const BadMeta kBadMeta[] = {
    {"no_columns_for_a_query", withCount(0, {}), true, "Column count <= 0"},
    {"too_many_columns", withCount(65536, {}), false, "Column count exceeds 65535"},
    {"type_out_of_range", withCount(1, description(40000, 1, 0, 1, "X", "c")), false, "SQL type out of range"},
    {"scale_out_of_range", withCount(1, description(3, 1, -40000, 1, "X", "c")), false, "scale out of range"},
    {"last_byte_missing", withCount(1, cut(description(4, 10, 0, 1, "INTEGER", "c"), 1)), false,
     "String truncated"},
    {"flags_cut", withCount(1, cut(description(4, 10, 0, 1, "INTEGER", "c"), 14)), false,
     "Result set metadata truncated"},
    {"second_column_missing", withCount(2, description(4, 10, 0, 1, "INTEGER", "c")), false,
     "Result set metadata truncated"},
};

INSTANTIATE_TEST_SUITE_P(Columns, BadDescriptions, ::testing::ValuesIn(kBadMeta),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

TEST_F(WireTest, QueryOfNoColumnsIsRefusedButAStatementOfNoColumnsIsNot)
{
    Bytes zero = withCount(0, {});
    CloudWireReader statement(zero.data(), zero.size());
    // Starting at 7 shows that the call really stores the zero.
    std::int32_t count = 7;
    EXPECT_EQ(0, readColumnCount(statement, false, &count));
    EXPECT_EQ(0, count);
    // The two descriptions differ in type and in name lengths, so the skip must walk through the
    // fields and cannot rely on one fixed size.
    Bytes two = withCount(2, cat2(description(4, 10, 0, 1, "INTEGER", "a"), description(12, 5, 0, 1, "VARCHAR", "b")));
    CloudWireReader skip(two.data(), two.size());
    // The reader stands at the count, which skipMetadata reads itself before it passes over the
    // descriptions.
    EXPECT_EQ(0, skipMetadata(skip));
    EXPECT_TRUE(skip.atEnd());
}

struct ParamCase {
    const char* name;
    std::int64_t serviceType;
    bool wide;
    std::int64_t scale;
    SQLSMALLINT sqlType;
    SQLSMALLINT expectedScale;
};

// The scale is kept for DECIMAL only in these rows; for INTEGER the 32767 sent must come back as
// 0. As with columns, NCLOB is wide even when the option is off.
const ParamCase kParams[] = {
    {"varchar_wide", 12, true, 0, SQL_WVARCHAR, 0},
    {"varchar_narrow", 12, false, 0, SQL_VARCHAR, 0},
    {"clob_wide", 2005, true, 0, SQL_WLONGVARCHAR, 0},
    {"clob_narrow", 2005, false, 0, SQL_LONGVARCHAR, 0},
    {"nclob", 2011, false, 0, SQL_WLONGVARCHAR, 0},
    {"boolean", 16, true, 0, SQL_BIT, 0},
    {"blob", 2004, true, 0, SQL_LONGVARBINARY, 0},
    {"decimal_keeps_scale", 3, true, 2, SQL_DECIMAL, 2},
    {"scale_not_applicable", 4, true, 32767, SQL_INTEGER, 0},
};

class ParamDescriptions : public WireTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ParamDescriptions, MapTypesAndScale)
{
    const ParamCase& c = GetParam();
    Bytes data;
    // A parameter description is shorter than a column's and is laid out separately: the count,
    // type, precision, scale, one byte, the name, one byte and the direction.
    putInt(data, 1);
    putInt(data, c.serviceType);
    putInt(data, 40);
    putInt(data, c.scale);
    data.push_back(1);
    // -1 in the place of the length means a null name, so no characters follow it.
    putInt(data, -1);  // name: null
    data.push_back(0);
    putInt(data, SQL_PARAM_INPUT_OUTPUT);
    CloudWireReader reader(data.data(), data.size());
    std::int32_t count = 0;
    ASSERT_EQ(0, readParamCount(reader, &count));
    ASSERT_EQ(1, count);
    CloudParamInfo info;
    ASSERT_EQ(0, readParamInfo(reader, c.wide, &info)) << lastText();
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(c.sqlType, info.sqlType);
    EXPECT_EQ(c.expectedScale, info.scale);
    EXPECT_EQ(40, info.precision);
    // This holds for each row, text included, unlike column descriptions, where the flag is
    // ignored for VARCHAR.
    EXPECT_TRUE(info.isUnsigned);
    EXPECT_EQ(SQL_PARAM_INPUT_OUTPUT, info.kind);

    // Every shorter answer is refused.
    for (std::size_t len = 1; len < data.size(); ++len) {
        // Without this an error from the previous length could satisfy the check below although
        // the current one posted none.
        clear();
        // The copy is exactly len bytes long, so a read past the end leaves the allocation and a
        // memory checker can notice it.
        Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
        CloudWireReader r(part.data(), part.size());
        // The shortest answers may fail in the count already and the longer ones in the
        // description; either refusal is accepted.
        int rc = readParamCount(r, &count);
        if (rc == 0)
            rc = readParamInfo(r, c.wide, &info);
        EXPECT_EQ(1, rc) << len;
        EXPECT_TRUE(lastIs(60, 1204, false)) << len;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ParamDescriptions, ::testing::ValuesIn(kParams),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

#if KO_TEST_WITH_STANDIN

// The stand-in answering in this process, over its demo database.
class StandinCodec : public WireTest, public CloudStreamTransport {
protected:
    void SetUp() override
    {
        WireTest::SetUp();
        context.messagePrefix = wc(prefix);
        char path[] = "/tmp/ko-codec-XXXXXX";
        // mkstemp creates the file and writes its real name into path. The descriptor is closed at
        // once because the database is opened by name.
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        db = path;
        std::string error;
        ASSERT_TRUE(standin::seedDemo(db, &error)) << error;
        standin::Options o;
        o.database = db;
        o.users["u"] = "p";
        service = std::make_unique<standin::Service>(o);
        standin::Request login;
        login.method = "POST";
        login.action = "login";
        login.body = standin::loginBody("u", "p");
        // The session from the login is sent as authorization with every later request, so an
        // empty one would make all of them fail; setup stops here instead.
        token = standin::decode(service->handle(login).body).session;
        ASSERT_FALSE(token.empty());
    }
    void TearDown() override
    {
        // The service goes first, so that nothing in it still uses the database when the files are
        // deleted. The -wal and -shm files exist only in SQLite's write-ahead mode, and a failed
        // remove is ignored.
        service.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::remove((db + suffix).c_str());
        WireTest::TearDown();
    }

    std::string execute(const std::string& sql)
    {
        standin::Request r;
        r.method = "POST";
        r.action = "execute";
        // Each execution gets a new statement number, starting at 1.
        r.query["stmt_id"] = std::to_string(++stmt);
        r.authorization = token;
        r.body = standin::directExecute(sql);
        return service->handle(r).body;
    }
    std::string get(const std::string& action, std::int32_t exec, std::int32_t stream, std::int32_t seq)
    {
        standin::Request r;
        r.method = "GET";
        r.action = action;
        r.query["exec_id"] = std::to_string(exec);
        r.query["stream_id"] = std::to_string(stream);
        // A negative seq leaves the parameter out, which is how clearStream sends its request.
        if (seq >= 0)
            r.query["seq_id"] = std::to_string(seq);
        r.authorization = token;
        return service->handle(r).body;
    }

    // ---- the transport of the continuation sources ----
    int getPiece(std::int32_t exec, std::int32_t stream, std::int32_t seq, CloudAnswer* answer) override
    {
        // Only pieces fetched by a continuation source are counted; decodeAnswer fetches its
        // result pages through get() directly.
        ++pieces;
        const std::string body = get("continue", exec, stream, seq);
        // The answer needs its room before the copy, and a failed resize is passed on as a failed
        // request.
        if (answer->resize(body.size()) != 0)
            return 1;
        std::memcpy(answer->data, body.data(), body.size());
        return 0;
    }
    int clearStream(std::int32_t exec, std::int32_t stream) override
    {
        get("clear", exec, stream, -1);
        return 0;
    }
    int postUpload(std::int32_t, std::int32_t, std::int32_t, bool, const unsigned char*, KoSize, CloudAnswer*) override
    {
        // Nothing here uploads, so an attempt is reported as a failure.
        return 1;
    }
    bool reconnect(int*, bool) override { return false; }
    int retryBudget() override { return 0; }
    bool postExcessWarnings() override { return true; }
    CloudErrorContext* errorContext() override { return &context; }

    // Decodes a whole answer (following result pages) and calls onRow after
    // each row with the columns; returns the row count, -1 on failure.  A
    // page stays while later ones are read: a value not sent in a row of the
    // next page stands for one of this page (the driver's row store keeps
    // the answer the same way).
    template <class OnRow>
    long decodeAnswer(std::string body, CloudRowColumn* cols, unsigned* count, OnRow onRow)
    {
        CloudRowArea& area = rowArea;
        CloudRowDecoder decoder(13, &context);
        long rows = 0;
        // A deque keeps references to its elements valid when another is added at the end. Both
        // current and anything pointing into earlier pages depend on that; a vector would move the
        // strings as it grows.
        std::deque<std::string> pages;
        pages.push_back(std::move(body));
        // The bound ends an answer that keeps announcing further pages; the result is then -1.
        for (int page = 0; page < 10000; ++page) {
            const std::string& current = pages.back();
            CloudWireReader r(reinterpret_cast<const unsigned char*>(current.data()), current.size());
            while (!r.atEnd()) {
                unsigned char tok = 0;
                r.readU8(&tok);
                if (tok == 10) {
                    std::int32_t n = 0;
                    // 64 is the size of infos and of the callers' cols arrays, so a larger count
                    // has to be turned away before the loop writes to them.
                    if (readColumnCount(r, true, &n) != 0 || n > 64)
                        return -1;
                    *count = static_cast<unsigned>(n);
                    for (std::int32_t i = 0; i < n; ++i) {
                        if (readColumnInfo(r, CloudMetaOptions(), &infos[i]) != 0)
                            return -1;
                        describeRowColumn(infos[i], &cols[i]);
                    }
                    // The area can be laid out only after every column has been described, and
                    // this must happen before the first row is decoded into it.
                    if (area.layout(cols, *count) != 0)
                        return -1;
                } else if (tok == 7) {
                    bool errorSeen = false;
                    // An error reported inside a row counts as a failure of the whole answer, the
                    // same as bytes that cannot be decoded.
                    if (decoder.decodeRow(r, cols, *count, &errorSeen) != 0 || errorSeen)
                        return -1;
                    ++rows;
                    onRow(cols);
                } else if (tok == 8) {
                } else if (tok == 255) {
                    // This token ends the answer and is the only way to a row count.
                    return rows;
                } else if (tok == 12) {
                    // The three numbers name the next page, and they must be read in this order.
                    std::int32_t e = 0, s = 0, q = 0;
                    if (r.readLength(&e) != 0 || r.readLength(&s) != 0 || r.readLength(&q) != 0)
                        return -1;
                    pages.push_back(get("continue", e, s, q));
                    // Leaves the token loop only; the outer loop then goes on with the page just
                    // added.
                    break;
                } else {
                    ADD_FAILURE() << "token " << static_cast<int>(tok) << ": " << lastText();
                    return -1;
                }
            }
        }
        return -1;
    }

    std::u16string prefix = u"[Orvane][ODBC Tessaline driver][";
    CloudErrorContext context;
    std::string db;
    std::string token;
    int stmt = 0;
    int pieces = 0;
    std::unique_ptr<standin::Service> service;
    CloudColumnInfo infos[64];
    CloudRowArea rowArea;
};

// SQLite's own text of a value, the form the comparison below uses.
std::string sqliteText(sqlite3_stmt* st, int i)
{
    // The type is asked before the text, because reading the text may convert the value and the
    // type is not defined after that.
    if (sqlite3_column_type(st, i) == SQLITE_NULL)
        return "NULL";
    const unsigned char* t = sqlite3_column_text(st, i);
    // The length comes from SQLite, so a text with a zero byte inside is kept whole.
    return std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
}

// Whether the decoded value stands for SQLite's value of the column.
bool sameValue(const CloudRowColumn& c, const std::string& decoded, sqlite3_stmt* st, int i, std::string* why)
{
    const std::string expected = sqliteText(st, i);
    if (decoded == "NULL" || expected == "NULL") {
        *why = "NULL on one side only";
        // Two NULLs match here, and a NULL against a value does not. The conversions below
        // therefore see real values only.
        return decoded == expected;
    }
    switch (c.internalType) {
    case KO_IT_CHAR:
        *why = "text";
        return decoded == expected;
    case KO_IT_BINARY: {
        const void* blob = sqlite3_column_blob(st, i);
        const int n = sqlite3_column_bytes(st, i);
        *why = "bytes";
        // The raw bytes are compared, not the rendered text. SQLite returns a null pointer for an
        // empty blob, so memcmp is not called when n is 0.
        return c.valueLength == n && (n == 0 || std::memcmp(c.value, blob, static_cast<std::size_t>(n)) == 0);
    }
    case KO_IT_DATE:
    case KO_IT_TIME:
        *why = "date or time text";
        // SQLite's text may go on after the part that was decoded: a decoded date of ten
        // characters is compared with the first ten of a text that also has a time.
        return decoded == expected.substr(0, decoded.size());
    case KO_IT_TIMESTAMP:
    case KO_IT_TIME_FRACTION: {
        // The seconds as SQLite has them; fractions compared numerically.
        const std::size_t dot = decoded.find('.');
        *why = "timestamp text";
        if (expected.compare(0, dot, decoded, 0, dot) != 0)
            return false;
        const double fd = std::strtod(decoded.c_str() + dot, nullptr);
        const double fe = expected.size() > dot ? std::strtod(expected.c_str() + dot, nullptr) : 0.0;
        return std::abs(fd - fe) < 1e-6;
    }
    default: {
        const double d = std::strtod(decoded.c_str(), nullptr);
        const double e = sqlite3_column_double(st, i);
        *why = "number";
        // The tolerance grows with the value: about 0.001 for 1000 and 0.000001 for 0, where a
        // purely relative one would allow nothing.
        return std::abs(d - e) <= 1e-6 * (std::abs(e) + 1);
    }
    }
}

struct TableCase {
    const char* name;
    const char* sql;
};

// Each statement runs twice, through the service and directly in SQLite, and the rows are compared
// in step. The ORDER BY clauses keep both runs in the same order; without them correct rows could
// be reported as different.
const TableCase kTables[] = {
    {"customers", "SELECT * FROM customers ORDER BY id"},
    {"products", "SELECT * FROM products ORDER BY id"},
    {"orders", "SELECT * FROM orders ORDER BY id LIMIT 3000"},
    {"order_lines", "SELECT * FROM order_lines ORDER BY order_id, line_no LIMIT 3000"},
    {"join_and_aggregate",
     "SELECT c.name, COUNT(o.id), SUM(o.total) FROM customers c JOIN orders o ON o.customer_id = c.id "
     "GROUP BY c.name ORDER BY c.name"},
};

class EveryColumn : public StandinCodec, public ::testing::WithParamInterface<TableCase> {};

TEST_P(EveryColumn, DecodesToWhatSqliteHolds)
{
    const TableCase& c = GetParam();
    sqlite3* raw = nullptr;
    // The expected values come over a separate connection to the same file and so pass through
    // neither of the two codecs.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &raw));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(raw, c.sql, -1, &st, nullptr));
    CloudRowColumn cols[64];
    unsigned count = 0;
    long mismatches = 0;
    long nulls = 0;
    const long rows = decodeAnswer(execute(c.sql), cols, &count, [&](CloudRowColumn* row) {
        // SQLite moves on by one row for each decoded row. If it runs out first, the surplus row
        // counts as a mismatch and is not compared.
        if (sqlite3_step(st) != SQLITE_ROW) {
            ++mismatches;
            return;
        }
        for (unsigned i = 0; i < count; ++i) {
            if (row[i].streamed)
                continue;  // read in pieces below
            const std::string decoded = render(row[i]);
            nulls += decoded == "NULL";
            std::string why;
            // The counter moves only when the values differ. The first five are printed and the
            // rest are just counted, so a broken decoder does not flood the output.
            if (!sameValue(row[i], decoded, st, static_cast<int>(i), &why) && mismatches++ < 5)
                ADD_FAILURE() << c.name << " column " << i + 1 << " (" << why << "): decoded \"" << decoded
                              << "\", SQLite \"" << sqliteText(st, static_cast<int>(i)) << "\"";
        }
    });
    // Also catches a failed decode, which returns -1.
    EXPECT_GT(rows, 0) << lastText();
    // One more step must find nothing, otherwise the decoded answer was missing rows at its end.
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
    EXPECT_EQ(0, mismatches);
    // The statement has to be finalised first, as sqlite3_close refuses to close a connection that
    // still has one open.
    sqlite3_finalize(st);
    sqlite3_close(raw);
}

INSTANTIATE_TEST_SUITE_P(DemoDatabase, EveryColumn, ::testing::ValuesIn(kTables),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

TEST_F(StandinCodec, MegabyteValuesAreReadInPiecesThroughContinuationSources)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &raw));
    sqlite3_stmt* st = nullptr;
    // Sorting by size picks the two largest documents, whose values are too long to be sent inside
    // the row.
    const char* sql = "SELECT id, body, data FROM documents ORDER BY length(data) DESC LIMIT 2";
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(raw, sql, -1, &st, nullptr));
    CloudRowColumn cols[64];
    unsigned count = 0;
    int streamedValues = 0;
    const long rows = decodeAnswer(execute(sql), cols, &count, [&](CloudRowColumn* row) {
        // A failed ASSERT in here leaves only the lambda; the decoding goes on and the checks at
        // the end still run.
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
        for (int i = 1; i <= 2; ++i) {
            const int n = sqlite3_column_bytes(st, i);
            const unsigned char* expected = static_cast<const unsigned char*>(
                i == 1 ? static_cast<const void*>(sqlite3_column_text(st, i)) : sqlite3_column_blob(st, i));
            if (!row[i].streamed) {
                // A value sent inside the row has only its length checked here; its content is
                // covered by streamed values only.
                EXPECT_EQ(n, row[i].valueLength);
                continue;
            }
            ++streamedValues;
            EXPECT_EQ(n, row[i].valueLength);
            KoContinueSource src;
            // The fixture is the transport, so the source's requests arrive in getPiece. The three
            // numbers from the row say where the value starts, and its full length is known before
            // any piece has been fetched.
            ASSERT_EQ(0, src.init(this, row[i].streamExec, row[i].streamId, row[i].streamSeq, row[i].valueLength, false));
            // Twice: once copied in odd-sized reads, once again from the start after reset.
            for (int pass = 0; pass < 2; ++pass) {
                std::vector<unsigned char> got;
                // With pieces of 262144 bytes, three reads take 210003 and the fourth has to
                // continue across the boundary, so joining two pieces within one read is
                // exercised.
                unsigned char buf[70001];
                int more = 1;
                while (more) {
                    unsigned long n1 = 0;
                    ASSERT_EQ(0, src.getData(buf, sizeof buf, &n1, &more)) << lastText();
                    got.insert(got.end(), buf, buf + n1);
                    // Stops the loop if the source delivers too much and never reports its end.
                    ASSERT_LE(got.size(), static_cast<std::size_t>(n));
                }
                ASSERT_EQ(static_cast<std::size_t>(n), got.size());
                EXPECT_EQ(0, std::memcmp(got.data(), expected, got.size())) << "column " << i << " pass " << pass;
                // Puts the source back to the start for the second pass, which must deliver the
                // same bytes again.
                src.reset();
            }
        }
    });
    EXPECT_EQ(2, rows);
    // At least two of the four values must have come through a source; otherwise the loop above
    // would have tested nothing of it.
    EXPECT_GE(streamedValues, 2);
    EXPECT_GT(pieces, 4);  // several megabytes in pieces of 256 KiB
    sqlite3_finalize(st);
    sqlite3_close(raw);
}

#endif

} // namespace
