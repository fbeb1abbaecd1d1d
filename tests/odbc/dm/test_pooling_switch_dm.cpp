// The Pooling switch through unixODBC against a stand-in that counts logins
// and logouts: a connection string's Pooling or a data source's decides,
// read as every switch is read (1, true, yes and on pool; 0, false, no, off,
// an empty value and other text do not, the other text with its warning), so
// that what the connect's record says and what the pool does agree, also
// when the string names both a data source and a driver.  Three connects
// one after the other: a pooled one logs in once and never out.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <string>

#include "dm_fixture.h"

namespace {

struct PoolingCase {
    const char* label;
    const char* value;  // as written after "Pooling="
    bool pooled;
    bool warned;  // the switch's warning (01S00) names the value and says "off"
};

const PoolingCase kValues[] = {
    {"One", "1", true, false},     {"Zero", "0", false, false},    {"Yes", "yes", true, false},
    {"No", "no", false, false},    {"On", "on", true, false},      {"Off", "off", false, false},
    {"True", "true", true, false}, {"False", "false", false, false}, {"Other", "x", false, true},
    {"Empty", "", false, false},
};

enum Place { STRING, DATA_SOURCE };

class PoolingSwitchDm : public dmfixture::PoolTest,
                        public ::testing::WithParamInterface<std::tuple<Place, PoolingCase>> {
protected:
    std::string in() const
    {
        const Place place = std::get<0>(GetParam());
        const PoolingCase& c = std::get<1>(GetParam());
        const std::string where = "Service=127.0.0.1;PortNumber=" + std::to_string(server->port) +
                                  ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw";
        if (place == STRING)
            return "DRIVER={TessaTest};" + where + ";Pooling=" + c.value;
        // The data sources of test_driver_manager.cpp's odbc.ini.
        return "DSN=PoolSwitch" + std::string(c.value) + ";" + where;
    }
};

TEST_P(PoolingSwitchDm, RecordAndPoolAgree)
{
    const PoolingCase& c = std::get<1>(GetParam());
    const std::string text = in();
    server->get("/standin/received?clear=1");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("connect " + std::to_string(i + 1));
        SQLHDBC dbc = allocDbc();
        ASSERT_TRUE(dbc != SQL_NULL_HANDLE);
        const SQLRETURN rc = connect(dbc, text);
        const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << all;
        if (i == 0) {
            EXPECT_EQ(c.warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, rc) << all;
            const std::string warning =
                std::string("The value ") + c.value + " of the option Pooling is not 0, 1, true, yes, on, false, no "
                "or off; read by its first character, it switches the option off.";
            EXPECT_EQ(c.warned, all.find(warning) != std::string::npos) << all;
        }
        EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    EXPECT_EQ(c.pooled ? 1 : 3, count("POST login")) << text;
    EXPECT_EQ(c.pooled ? 0 : 3, count("GET logout")) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, PoolingSwitchDm,
                         ::testing::Combine(::testing::Values(STRING, DATA_SOURCE), ::testing::ValuesIn(kValues)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param) == STRING ? "String" : "DataSource") +
                                    std::get<1>(p.param).label;
                         });

// A string that names both a data source and a driver: the connect reads
// the one named first (the other is dropped), and so does the pool.  Each
// section's value is read by its first character with the switch's
// warning, which names the value the connect took: the data source's 1x or
// 0x, the driver's 1y or 0y.
struct FirstNamedCase {
    const char* label;
    bool dsnFirst;
    const char* sourceValue;  // PoolFirst<value> of odbc.ini
    const char* driverValue;  // TessaPool<value> of odbcinst.ini
};

const FirstNamedCase kFirstNamed[] = {
    {"DsnThenDriver_Source1_Driver0", true, "1x", "0y"},  {"DsnThenDriver_Source0_Driver1", true, "0x", "1y"},
    {"DsnThenDriver_Source1_Driver1", true, "1x", "1y"},  {"DsnThenDriver_Source0_Driver0", true, "0x", "0y"},
    {"DriverThenDsn_Source1_Driver0", false, "1x", "0y"}, {"DriverThenDsn_Source0_Driver1", false, "0x", "1y"},
    {"DriverThenDsn_Source1_Driver1", false, "1x", "1y"}, {"DriverThenDsn_Source0_Driver0", false, "0x", "0y"},
};

class PoolingFirstNamedDm : public dmfixture::PoolTest, public ::testing::WithParamInterface<FirstNamedCase> {};

TEST_P(PoolingFirstNamedDm, PoolDecidesByTheValueTheRecordNames)
{
    const FirstNamedCase& c = GetParam();
    const std::string source = std::string("DSN=PoolFirst") + c.sourceValue;
    const std::string driver = std::string("DRIVER={TessaPool") + c.driverValue + "}";
    const std::string text = (c.dsnFirst ? source + ";" + driver : driver + ";" + source) +
                             ";Service=127.0.0.1;PortNumber=" + std::to_string(server->port) +
                             ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw";
    const std::string taken = c.dsnFirst ? c.sourceValue : c.driverValue;
    const bool pooled = taken[0] == '1';
    server->get("/standin/received?clear=1");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("connect " + std::to_string(i + 1));
        SQLHDBC dbc = allocDbc();
        ASSERT_TRUE(dbc != SQL_NULL_HANDLE);
        const SQLRETURN rc = connect(dbc, text);
        const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << all;
        if (i == 0) {
            // One record of the switch, naming the value the connect took.
            const std::string warning = "The value " + taken +
                                        " of the option Pooling is not 0, 1, true, yes, on, false, no or off; read "
                                        "by its first character, it switches the option " +
                                        (pooled ? "on." : "off.");
            EXPECT_NE(all.find(warning), std::string::npos) << all;
            const std::string other = c.dsnFirst ? c.driverValue : c.sourceValue;
            EXPECT_EQ(all.find("The value " + other + " "), std::string::npos) << all;
        }
        EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    EXPECT_EQ(pooled ? 1 : 3, count("POST login")) << text;
    EXPECT_EQ(pooled ? 0 : 3, count("GET logout")) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, PoolingFirstNamedDm, ::testing::ValuesIn(kFirstNamed),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace

#endif
