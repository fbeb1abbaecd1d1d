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

// A character that does not fit the rest of a spool block: the sink lends a
// fresh block and the measured value is the same as the direct run.
struct BoundaryCase {
    unsigned before;  // characters ahead of the wide one
    long to;
};

class MeasureAtBlockEnd : public TmpMeasureTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(MeasureAtBlockEnd, WideCharacterAtTheBlockEndMatchesTheDirectRun)
{
    std::string text(GetParam().before, 'a');
    text += "\xF0\x9F\x98\x80";  // U+1F600: four bytes in UTF-8, a surrogate pair in UTF-16
    for (int i = 0; i < 3000; ++i)
        text += static_cast<char>('b' + i % 20);
    const long to = GetParam().to;
    std::vector<unsigned char> direct(4 * text.size() + 2), measured(4 * text.size() + 2);
    std::int64_t measuredLength = -1;
    for (auto* out : {&direct, &measured}) {
        auto* sink = new KoMemorySink(out->data(), out->size());
        KoCharConverter c;
        ASSERT_EQ(0, c.reset(new KoMemorySource(text.data(), text.size()), sink, 106, to, 1));
        if (out == &measured) {
            KoDataSource* old = nullptr;
            ASSERT_EQ(0, calculateSinkBytes(&c, tmpSink, tmpSource, &old))
                << (list->getErrorCount() > 0 ? list->getErrorAt(0)->getMessageNumber() : 0);
            delete old;
            measuredLength = c.remainingOutput;
            tmpSink = nullptr;  // the converter owns them now
            tmpSource = nullptr;
        }
        ASSERT_EQ(0, c.convert());
        EXPECT_EQ(0, sink->truncated);
        if (out == &direct) {
            EXPECT_EQ(measuredLength, -1);
        }
    }
    const std::int64_t expected = to == 1014 ? 2 * (static_cast<std::int64_t>(text.size()) - 4) + 4
                                             : static_cast<std::int64_t>(text.size());
    EXPECT_EQ(expected, measuredLength);
    EXPECT_EQ(direct, measured);
    EXPECT_EQ(0u, list->getErrorCount());
}

// The fixture's blocks hold 4096 bytes: 2047 UTF-16 units leave 2 bytes for
// the pair, 2046 leave 4 (it fits), 2045 leave 6.
INSTANTIATE_TEST_SUITE_P(Offsets, MeasureAtBlockEnd,
                         ::testing::Values(BoundaryCase{2047, 1014}, BoundaryCase{2046, 1014},
                                           BoundaryCase{2045, 1014}, BoundaryCase{4093, 106},
                                           BoundaryCase{4094, 106}, BoundaryCase{4095, 106}));

// The sink itself: a rest that went back empty is followed by a whole block,
// and the data read back are the data written.
TEST_F(TmpMeasureTest, EmptyRestIsFollowedByAFreshBlock)
{
    void* p = nullptr;
    unsigned long room = 0;
    int more = 0;
    std::string written;
    ASSERT_EQ(0, tmpSink->getData(&p, &room, &more));
    ASSERT_EQ(4096u, room);
    std::memset(p, 'x', 4094);
    written.append(4094, 'x');
    ASSERT_EQ(0, tmpSink->dataWritten(4094, 1));
    ASSERT_EQ(0, tmpSink->getData(&p, &room, &more));
    EXPECT_EQ(2u, room);
    ASSERT_EQ(0, tmpSink->dataWritten(0, 1));  // too small for what comes next
    ASSERT_EQ(0, tmpSink->getData(&p, &room, &more));
    EXPECT_EQ(4096u, room);
    std::memcpy(p, "yyyy", 4);
    written += "yyyy";
    ASSERT_EQ(0, tmpSink->dataWritten(4, 0));
    EXPECT_EQ(static_cast<KoSize>(written.size()), tmpSink->total);
    ASSERT_EQ(0, tmpSink->getDataSource(tmpSource));
    std::string read;
    for (;;) {
        const void* chunk = nullptr;
        unsigned long len = 0;
        ASSERT_EQ(0, tmpSource->getData(&chunk, &len, &more));
        read.append(static_cast<const char*>(chunk), len);
        if (!more)
            break;
    }
    EXPECT_EQ(written, read);
}

}  // namespace
