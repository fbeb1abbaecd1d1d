// Texts that may have written, run on the handle that fails over while the
// primary's work is lost: only a query is run again or lost in silence.  One
// parameterised test (test_failover_hosts_dm.cpp); each suite that has a
// table of such texts instantiates it with its own.  Included only where the
// stand-in is built.
#pragma once

#include <string>
#include <tuple>

#include "dm_fixture.h"

namespace dmfixture {

struct TextCase {
    const char* name;
    const char* sql;
    bool reads;
    // What the text leaves in the file when it ran once (with autocommit on):
    // the value of count, or of the rows of 4242 in fo_texts when null.  A
    // text that neither reads nor leaves anything is one the service refuses.
    int rows;
    const char* count;
    // "?" markers, each bound to the integer 1.
    int params = 0;
};

// The work is lost with the server that did it (autocommit off, the primary
// ended before the next call), or the answer to it is cut (autocommit on,
// the answer to the execution dropped half-way).
enum class Loss { Transaction, Answer };

typedef std::tuple<TextCase, Loss, int, bool> TextParam;

inline std::string textCaseName(const ::testing::TestParamInfo<TextParam>& i)
{
    return std::string(std::get<0>(i.param).name) + "_" +
           (std::get<1>(i.param) == Loss::Transaction ? "LostTransaction" : "LostAnswer") + "_Mode" +
           std::to_string(std::get<2>(i.param)) + (std::get<3>(i.param) ? "_Prepared" : "_Direct");
}

// The two hosts, and empty tables for the texts to write: fo_texts, and
// fe_texts for the texts whose names are quoted the way another dialect
// quotes them.
class FailoverTexts : public TwoHostsTest, public ::testing::WithParamInterface<TextParam> {
protected:
    static void SetUpTestSuite() { startHosts(KO_STANDIN_BINARY, "/tmp/ko_failover_texts_XXXXXX"); }
    static void TearDownTestSuite() { stopHosts(); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TwoHostsTest::SetUp());
        for (const char* sql : {"CREATE TABLE IF NOT EXISTS fo_texts (v INTEGER)", "DELETE FROM fo_texts",
                                "DROP TABLE IF EXISTS fo_made", "CREATE TABLE IF NOT EXISTS fe_texts (v INTEGER)",
                                "DELETE FROM fe_texts"})
            ASSERT_NE(exec(side, sql), SQL_ERROR) << sql;
        alternate->get("/standin/received?clear=1");
    }
    // A statement's close is two executions, far shorter than the texts.
    static long executions(StandInProcess* s, size_t bytes) { return dmfixture::executions(*s, bytes); }
    std::string count(const TextCase& c)
    {
        return value(side, c.count != nullptr ? c.count : "SELECT COUNT(*) FROM fo_texts WHERE v = 4242");
    }
};

}  // namespace dmfixture
