// The Pooling switch through unixODBC against a stand-in that counts logins
// and logouts: a connection string's Pooling or a data source's decides,
// read as every switch is read (1, true, yes and on pool; 0, false, no, off,
// an empty value and other text do not, the other text with its warning), so
// that what the connect's record says and what the pool does agree.  Three
// connects one after the other: a pooled one logs in once and never out.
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

}  // namespace

#endif
