// The longest timestamp literal the escapes of a service connection take,
// from the type table the login read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/cloudtypes.h"

namespace {

struct Entry {
    short dataType;
    short maximumScale;
};

struct LengthCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    std::vector<Entry> entries;
    std::uint64_t longest;
};

class LargestTimestamp : public ::testing::TestWithParam<LengthCase> {};

// Only entries of type 93 count, and 29 is the floor: scales 12 and 6 give 20 + 12 = 32, while -3
// stays at 29 and the 30 of type 4 is ignored. Scale 32767 gives 32787, which no longer fits a
// short.
TEST_P(LargestTimestamp, TwentyPlusTheLargestScaleAtLeastTwentyNine)
{
    std::vector<CloudTypeEntry> rows(GetParam().entries.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].dataType = GetParam().entries[i].dataType;
        rows[i].maximumScale = GetParam().entries[i].maximumScale;
    }
    CloudTypeTable table;
    // The table points into the vector, which must not grow while the table uses it.
    table.entries = rows.data();
    table.count = rows.size();
    EXPECT_EQ(GetParam().longest, cloudLargestTimestampLength(table));
    // The rows are the test's own.
    table.entries = nullptr;
    table.count = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LargestTimestamp,
    ::testing::Values(LengthCase{"Empty", {}, 29}, LengthCase{"NanoSeconds", {{93, 9}}, 29},
                      LengthCase{"Picoseconds", {{4, 30}, {93, 12}, {93, 6}}, 32},
                      LengthCase{"OtherTypesIgnored", {{92, 15}, {-5, 40}}, 29},
                      LengthCase{"NegativeScale", {{93, -3}}, 29},
                      LengthCase{"LargestShort", {{93, 32767}}, 32787}),
    [](const ::testing::TestParamInfo<LengthCase>& p) { return std::string(p.param.label); });

}  // namespace
