// The measuring pass over a temporary-file sink: one helper drives every
// converter, and a pass that fails leaves the converter as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/binstream.h"
#include "core/charstream.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/memsrc.h"
#include "platform/tmpmeasure.h"
#include "platform/tmpsink.h"

namespace {

class TmpMeasureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list = new KoErrorList(nullptr, 1);
        KoErrorKeeper::setErrorList(list);
        tmpSink = new KoTmpFileSink(4096);
        ASSERT_EQ(0, tmpSink->init());
        tmpSource = new KoTmpFileSource;
    }
    void TearDown() override
    {
        // A failed pass adopts neither; a converter that took them frees them.
        delete tmpSink;
        delete tmpSource;
        KoErrorKeeper::giveUpErrorList();
        delete list;
    }
    KoErrorList* list = nullptr;
    KoTmpFileSink* tmpSink = nullptr;
    KoTmpFileSource* tmpSource = nullptr;
};

// Serves one chunk of text, then fails as a broken store would.
class FailingSource : public KoDataSource {
public:
    int init() override { return 0; }
    int reset() override { return 0; }
    int getData(const void** data, unsigned long* len, int* more) override
    {
        if (served_)
            return postStreamConversionFailed();
        served_ = true;
        *data = kText;
        *len = sizeof kText - 1;
        *more = 1;
        return 0;
    }
    int getData(void* buffer, unsigned long size, unsigned long* got, int* more) override
    {
        const void* p = nullptr;
        unsigned long len = 0;
        if (getData(&p, &len, more) != 0)
            return 1;
        *got = len < size ? len : size;
        std::memcpy(buffer, p, *got);
        return 0;
    }

private:
    static constexpr char kText[] = "abcdefgh";
    bool served_ = false;
};

struct BinaryCase {
    BinaryType type;
    int terminate;
};

class BinaryMeasureFailure : public TmpMeasureTest, public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(BinaryMeasureFailure, LeavesTheConverterAsItWas)
{
    unsigned char buf[64];
    auto* sink = new KoMemorySink(buf, sizeof buf);
    auto* source = new FailingSource;
    KoBinaryConverter c;
    ASSERT_EQ(0, c.reset(source, sink, GetParam().type, GetParam().terminate));
    c.calculateSinkBytes(8, 0);
    const std::int64_t before = c.remainingOutput;
    KoDataSource* old = nullptr;
    EXPECT_EQ(1, calculateSinkBytes(&c, tmpSink, tmpSource, &old));
    EXPECT_EQ(nullptr, old);
    EXPECT_EQ(sink, c.sink);
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(nullptr, c.spoolSink);
    EXPECT_EQ(GetParam().type, c.type);
    EXPECT_EQ(GetParam().terminate, c.terminate);
    EXPECT_EQ(before, c.remainingOutput);
    ASSERT_GE(list->getErrorCount(), 1u);
    EXPECT_EQ(KO_MSG_CONVERSION_FAILED, list->getErrorAt(0)->getMessageNumber());
}

const BinaryCase kBinaryCases[] = {{KO_BINARY_RAW, 0}, {KO_BINARY_HEX, 1}, {KO_BINARY_WIDE_HEX, 1}};

std::string binaryCaseName(const ::testing::TestParamInfo<BinaryCase>& param)
{
    static const char* const names[] = {"Raw", "Hex", "WideHex"};
    return std::string(names[param.param.type]) + (param.param.terminate ? "Terminated" : "Open");
}

INSTANTIATE_TEST_SUITE_P(Forms, BinaryMeasureFailure, ::testing::ValuesIn(kBinaryCases), binaryCaseName);

TEST_F(TmpMeasureTest, FailedCharacterPassLeavesTheConverterAsItWas)
{
    unsigned char buf[64];
    auto* sink = new KoMemorySink(buf, sizeof buf);
    auto* source = new FailingSource;
    KoCharConverter c;
    ASSERT_EQ(0, c.reset(source, sink, 106, 1014, 1));
    c.calculateSinkBytes(8, 8);
    const std::int64_t before = c.remainingOutput;
    KoDataSource* old = nullptr;
    EXPECT_EQ(1, calculateSinkBytes(&c, tmpSink, tmpSource, &old));
    EXPECT_EQ(nullptr, old);
    EXPECT_EQ(sink, c.sink);
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(nullptr, c.spoolSink);
    EXPECT_EQ(1, c.terminate);
    EXPECT_EQ(before, c.remainingOutput);
    EXPECT_GE(list->getErrorCount(), 1u);
}

// Application input is never measured: the pass refuses before it touches anything.
TEST_F(TmpMeasureTest, InputConverterRefusesToMeasure)
{
    const char text[] = "xyz";
    unsigned char buf[16];
    auto* sink = new KoMemorySink(buf, sizeof buf);
    KoCharConverterInput c;
    ASSERT_EQ(0, c.reset(new KoMemorySource(text, 3), sink, 106, 1014));
    KoDataSource* old = nullptr;
    EXPECT_EQ(1, calculateSinkBytes(&c, tmpSink, tmpSource, &old));
    EXPECT_EQ(nullptr, old);
    EXPECT_EQ(sink, c.sink);
    EXPECT_EQ(0u, tmpSink->total);
    ASSERT_EQ(1u, list->getErrorCount());
    EXPECT_EQ(KO_MSG_CONVERSION_FAILED, list->getErrorAt(0)->getMessageNumber());
}

// A measured value continues from the spool: the same bytes as an unmeasured run.
TEST_F(TmpMeasureTest, MeasuredBinaryValueMatchesTheDirectRun)
{
    std::vector<unsigned char> value(70000);
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<unsigned char>(i * 31 + 7);
    std::vector<unsigned char> direct(2 * value.size() + 1), measured(2 * value.size() + 1);
    for (auto* out : {&direct, &measured}) {
        auto* sink = new KoMemorySink(out->data(), out->size());
        KoBinaryConverter c;
        ASSERT_EQ(0, c.reset(new KoMemorySource(value.data(), value.size()), sink, KO_BINARY_HEX, 1));
        if (out == &measured) {
            KoDataSource* old = nullptr;
            ASSERT_EQ(0, calculateSinkBytes(&c, tmpSink, tmpSource, &old));
            delete old;
            EXPECT_EQ(static_cast<std::int64_t>(2 * value.size()), c.remainingOutput);
            EXPECT_EQ(tmpSink, c.spoolSink);
            EXPECT_EQ(tmpSource, c.source);
            tmpSink = nullptr;    // the converter owns them now
            tmpSource = nullptr;
        }
        ASSERT_EQ(0, c.convert());
        EXPECT_EQ(0, sink->truncated);
    }
    EXPECT_EQ(direct, measured);
    EXPECT_EQ('\0', measured.back());
}

}  // namespace
