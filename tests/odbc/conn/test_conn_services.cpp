// The connection's pools of sinks, sources and converters; stored scrambled
// option values; lists of names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ramgbvar.h"
#include "net/koscramble.h"
#include "odbc/conn/baseconn.h"
#include "platform/tmpsink.h"

namespace {

// These tests drive a connection's reuse pools, the scrambling of stored option values, and the
// parsing and joining of name lists. The pool tests take an object from a bare connection, give it
// back, then use the pool counts, pointer identity and a global deletion counter to tell whether
// it was kept or deleted. Ownership is the thread through them: an object taken belongs to the
// caller until it is given back, and the connection deletes whatever it still holds. Errors are
// read from a list that the fixture installs for the length of each test. The name-list tests need
// no connection and call the free functions directly.
class PoolConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    PoolConnection() : BaseConnection(nullptr) {}
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
};

// Counts its deletions, and can refuse to be pooled.
int gDeleted = 0;
class CountingSink : public KoMemorySink {
public:
    ~CountingSink() override { ++gDeleted; }
    // A nonzero value makes freeSink delete the sink instead of pooling it, so a test sets refuse
    // before giving the sink back.
    int prepareToCache() override { return refuse; }
    int refuse = 0;
};

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counter is global and also counts sinks deleted when an earlier test's connection
        // went away, so each test must start it again from zero.
        gDeleted = 0;
        // From here on, errors posted by the code under test land in the fixture's own list.
        // TearDown withdraws it while the member still exists, so nothing is left posting to a
        // destroyed list.
        KoErrorKeeper::setErrorList(&list);
    }
    void TearDown() override { KoErrorKeeper::giveUpErrorList(); }
    // Gives 0 when nothing was posted. The count is tested first because the index of the last
    // entry, count minus one, makes no sense for an empty list.
    unsigned short lastOdbcNumber()
    {
        return list.getCount() > 0 ? list.getErrorAt(list.getCount() - 1)->getOdbcErrorNumber() : 0;
    }
    BaseErrorList list;
};

// ---- pools ----

struct KindCase {
    const char* name;
    int pool;  // 0 sink, 1 source, 2 converter
    // Holds a value of the sink, source or converter enumeration, whichever the pool field
    // selects; the test casts it back before each call.
    int type;
};

class PoolKinds : public ServicesTest, public ::testing::WithParamInterface<KindCase> {};

// One body serves the three pools by handling everything as KoObject and branching on the case's
// pool number.
TEST_P(PoolKinds, MadeTypedThenReusedLastInFirstOut)
{
    const KindCase& k = GetParam();
    PoolConnection c;
    auto get = [&]() -> KoObject* {
        switch (k.pool) {
        case 0: return c.getSink(static_cast<KoDataSinkType>(k.type));
        case 1: return c.getSource(static_cast<KoDataSourceType>(k.type));
        default: return c.getDataConverter(static_cast<KoDataConvertType>(k.type));
        }
    };
    // The downcasts hold only because give branches on the same pool number as get, so an object
    // returns as the kind it was taken as.
    auto give = [&](KoObject* o) {
        switch (k.pool) {
        case 0: c.freeSink(static_cast<KoDataSink*>(o), static_cast<KoDataSinkType>(k.type)); break;
        case 1: c.freeSource(static_cast<KoDataSource*>(o), static_cast<KoDataSourceType>(k.type)); break;
        default: c.freeConverter(static_cast<KoDataConverter*>(o), static_cast<KoDataConvertType>(k.type)); break;
        }
    };
    auto pooled = [&] {
        return k.pool == 0 ? c.pooledSinks(k.type) : k.pool == 1 ? c.pooledSources(k.type) : c.pooledConverters(k.type);
    };
    // Both are taken before either is given back, so the pool cannot satisfy the second request
    // with the first object and the two must differ.
    KoObject* first = get();
    KoObject* second = get();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(list.getCount(), 0u);
    // Each knows its type, so that it goes back to the right pool.
    switch (k.pool) {
    case 0: EXPECT_EQ(static_cast<KoDataSink*>(first)->sinkType, k.type); break;
    case 1: EXPECT_EQ(static_cast<KoDataSource*>(first)->sourceType, k.type); break;
    default: EXPECT_EQ(static_cast<KoDataConverter*>(first)->convertType, k.type); break;
    }
    // The pool works as a stack: after first and then second go in, the next two requests yield
    // second and then first, leaving it empty.
    give(first);
    give(second);
    EXPECT_EQ(pooled(), 2u);
    EXPECT_EQ(get(), second);
    EXPECT_EQ(get(), first);
    EXPECT_EQ(pooled(), 0u);
    give(first);
    give(second);
    // The connection deletes what it holds (leaks show under the sanitizer).
}

// The last argument turns each case's name into the test's suffix, so the names must be unique and
// made of characters gtest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Types, PoolKinds,
                         ::testing::Values(KindCase{"MemorySink", 0, KO_SINK_MEMORY},
                                           KindCase{"MultiMemorySink", 0, KO_SINK_MULTI_MEMORY},
                                           KindCase{"TmpFileSink", 0, KO_SINK_TMPFILE},
                                           KindCase{"MemorySource", 1, KO_SOURCE_MEMORY},
                                           KindCase{"MultiMemorySource", 1, KO_SOURCE_MULTI_MEMORY},
                                           KindCase{"TmpFileSource", 1, KO_SOURCE_TMPFILE},
                                           KindCase{"BinaryConverter", 2, KO_CONVERT_BINARY},
                                           KindCase{"CharConverter", 2, KO_CONVERT_CHAR},
                                           KindCase{"BinaryConverterInput", 2, KO_CONVERT_BINARY_INPUT},
                                           KindCase{"CharConverterInput", 2, KO_CONVERT_CHAR_INPUT},
                                           KindCase{"SimpleCharConverter", 2, KO_CONVERT_SIMPLE_CHAR}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ServicesTest, TemporaryFileSinkUsesTheConnectionsSpoolSize)
{
    PoolConnection c;
    // Set before the sink is requested: the pool is empty, so the request makes a new sink, and
    // that is when the size has to be picked up.
    c.spoolBufferSize = 4096;
    auto* sink = static_cast<KoTmpFileSink*>(c.getSink(KO_SINK_TMPFILE));
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->capacity, 4096u);
    c.freeSink(sink, KO_SINK_TMPFILE);
}

// A driver that makes source type 4 itself.
class OwnSource : public KoMemorySource {
public:
    // Runs after the base constructor, so this type is the one that stays on the object.
    OwnSource() { sourceType = KO_SOURCE_CONTINUE; }
};
class DriverPoolConnection : public PoolConnection {
public:
    KoDataSource* getDriverSource(KoDataSourceType type) override
    {
        if (type != KO_SOURCE_CONTINUE)
            return PoolConnection::getDriverSource(type);
        // Counts real creations only. A request served from the pool never gets here, which is how
        // the test tells reuse from making a new source.
        ++made;
        return new (std::nothrow) OwnSource();
    }
    int made = 0;
};

TEST_F(ServicesTest, OtherTypesComeFromTheDriver)
{
    PoolConnection plain;
    EXPECT_EQ(plain.getSink(static_cast<KoDataSinkType>(0)), nullptr);
    EXPECT_EQ(lastOdbcNumber(), ODBC_HY000);
    // Emptied between the requests so that each HY000 must come from the call just before it and
    // not from an earlier failure.
    list.clearForCall(0);
    EXPECT_EQ(plain.getSource(KO_SOURCE_CONTINUE), nullptr);
    EXPECT_EQ(lastOdbcNumber(), ODBC_HY000);
    list.clearForCall(0);
    EXPECT_EQ(plain.getDataConverter(static_cast<KoDataConvertType>(6)), nullptr);
    EXPECT_EQ(lastOdbcNumber(), ODBC_HY000);
    list.clearForCall(0);

    DriverPoolConnection c;
    KoDataSource* s = c.getSource(KO_SOURCE_CONTINUE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(c.made, 1);
    c.freeSource(s, KO_SOURCE_CONTINUE);
    EXPECT_EQ(c.getSource(KO_SOURCE_CONTINUE), s);  // pooled, not made again
    EXPECT_EQ(c.made, 1);
    c.freeSource(s, KO_SOURCE_CONTINUE);
    // A type beyond the pools is deleted, not pooled.
    auto* beyond = new CountingSink();
    c.freeSink(beyond, static_cast<KoDataSinkType>(9));
    EXPECT_EQ(gDeleted, 1);
    // The list was last cleared before the driver's part began, so this also shows that making,
    // pooling and deleting there posted no error.
    EXPECT_EQ(list.getCount(), 0u);
}

TEST_F(ServicesTest, PoolKeeps256AndDeletesTheRest)
{
    PoolConnection c;
    std::vector<CountingSink*> sinks;
    // One more than a pool holds: 256 are kept and the 257th is deleted on being given back. The
    // vector keeps only addresses, so its last entry must not be followed after that.
    for (int i = 0; i < 257; ++i)
        sinks.push_back(new CountingSink());
    for (CountingSink* s : sinks)
        c.freeSink(s, KO_SINK_MEMORY);
    EXPECT_EQ(c.pooledSinks(KO_SINK_MEMORY), 256u);
    EXPECT_EQ(gDeleted, 1);
    // The last given back was the one deleted; the first 256 are pooled.
    EXPECT_EQ(c.getSink(KO_SINK_MEMORY), sinks[255]);
    // Brings the pool back to 256, so emptying it adds 256 deletions to the one already counted,
    // 257 in all.
    c.freeSink(sinks[255], KO_SINK_MEMORY);
    c.freeAllSinkSourceConverters();
    EXPECT_EQ(gDeleted, 257);
    EXPECT_EQ(c.pooledSinks(KO_SINK_MEMORY), 0u);
}

TEST_F(ServicesTest, GivenBackTwicePooledOnce)
{
    PoolConnection c;
    auto* s = new CountingSink();
    c.freeSink(s, KO_SINK_MEMORY);
    // The sink is already pooled. Storing it twice would hand one object to two users and later
    // delete it twice.
    c.freeSink(s, KO_SINK_MEMORY);
    EXPECT_EQ(c.pooledSinks(KO_SINK_MEMORY), 1u);
    EXPECT_EQ(gDeleted, 0);
    // With the pool full, a second give-back must not delete a pooled object.
    for (int i = 0; i < 255; ++i)
        c.freeSink(new CountingSink(), KO_SINK_MEMORY);
    ASSERT_EQ(c.pooledSinks(KO_SINK_MEMORY), 256u);
    // This sink went in first and lies beneath 255 others, so comparing with the latest entry
    // alone would miss it. The search for a duplicate must also come before the full-pool
    // deletion, or a sink still held by the pool would be destroyed.
    c.freeSink(s, KO_SINK_MEMORY);
    EXPECT_EQ(gDeleted, 0);
    c.freeAllSinkSourceConverters();
    EXPECT_EQ(gDeleted, 256);
}

TEST_F(ServicesTest, RefusedByPrepareToCacheIsDeleted)
{
    PoolConnection c;
    auto* s = new CountingSink();
    s->refuse = 1;
    c.freeSink(s, KO_SINK_MEMORY);
    EXPECT_EQ(gDeleted, 1);
    EXPECT_EQ(c.pooledSinks(KO_SINK_MEMORY), 0u);
    c.freeSink(nullptr, KO_SINK_MEMORY);  // ignored
}

TEST_F(ServicesTest, MemorySinkReaimed)
{
    PoolConnection c;
    char a[4];
    KoMemorySink* sink = c.getMemorySink(a, sizeof a);
    ASSERT_NE(sink, nullptr);
    // Six bytes are offered to a four-byte buffer: "abcd" is stored, the truncated mark is set,
    // and the call still returns 0. Truncation is therefore learned from the mark, not from the
    // return code.
    ASSERT_EQ(sink->writeData("abcdef", 6, 0), 0);
    EXPECT_EQ(sink->truncated, 1);
    c.freeSink(sink, KO_SINK_MEMORY);
    char b[8] = {};
    KoMemorySink* again = c.getMemorySink(b, sizeof b);
    ASSERT_EQ(again, sink);
    // The same object comes back, so the count and truncation mark of the previous value must have
    // been cleared, or the new value would start with the old one's state.
    EXPECT_EQ(again->written, 0u);
    EXPECT_EQ(again->truncated, 0);
    EXPECT_EQ(again->capacity, sizeof b);
    ASSERT_EQ(again->writeData("xyz", 3, 0), 0);
    EXPECT_EQ(std::string(b, 3), "xyz");
    EXPECT_EQ(std::string(a, 4), "abcd");  // the old buffer is not written
    c.freeSink(again, KO_SINK_MEMORY);
}

TEST_F(ServicesTest, MemorySourceReaimedFreesItsCopy)
{
    PoolConnection c;
    KoMemorySource* source = c.getMemorySource("hello", 5);
    ASSERT_NE(source, nullptr);
    // As if it had been given a copy of its own.
    auto* copy = static_cast<char*>(ramAlloc(3));
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy, "own", 3);
    // Puts the source in the state of one that owns heap memory. The copy comes from ramAlloc, and
    // own set to 1 makes the source responsible for freeing it.
    source->data = copy;
    source->length = 3;
    source->own = 1;
    // Stands for a value read part of the way. If the position survived the reuse, "world" would
    // be read from its third byte and come out as "rld".
    source->position = 2;
    c.freeSource(source, KO_SOURCE_MEMORY);
    KoMemorySource* again = c.getMemorySource("world", 5);
    ASSERT_EQ(again, source);  // the copy was freed (a leak shows under the sanitizer)
    EXPECT_EQ(again->own, 0);
    EXPECT_EQ(again->position, 0u);
    char out[8] = {};
    unsigned long got = 0;
    int more = 0;
    ASSERT_EQ(again->getData(out, sizeof out, &got, &more), 0);
    EXPECT_EQ(std::string(out, got), "world");
    c.freeSource(again, KO_SOURCE_MEMORY);
}

TEST_F(ServicesTest, CharConverterConvertsAndGivesEverythingBack)
{
    PoolConnection c;
    const unsigned char latin[] = {'a', 0xE9};
    char out[8] = {};
    KoMemorySource* src = c.getMemorySource(latin, sizeof latin);
    KoMemorySink* snk = c.getMemorySink(out, sizeof out);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(snk, nullptr);
    KoCharConverter* conv = c.getCharConverter(src, snk, 4, 106, 0);
    ASSERT_NE(conv, nullptr) << lastOdbcNumber();
    EXPECT_EQ(conv->handleCache, &c.icuHandleCache);
    ASSERT_EQ(conv->convert(), 0);
    // The letter a stays one byte and 0xE9 becomes the two bytes C3 A9, so two bytes in give three
    // out.
    EXPECT_EQ(snk->written, 3u);
    EXPECT_EQ(std::string(out, 3), "a\xC3\xA9");
    // Giving back the converter also gives back its source and sink, so the caller must not free
    // those two separately.
    c.freeConverter(conv, KO_CONVERT_CHAR);
    EXPECT_EQ(c.pooledConverters(KO_CONVERT_CHAR), 1u);
    EXPECT_EQ(c.pooledSources(KO_SOURCE_MEMORY), 1u);
    EXPECT_EQ(c.pooledSinks(KO_SINK_MEMORY), 1u);
    // A pooled converter must not keep these pointers: both objects are now in their own pools and
    // may be handed to another user.
    EXPECT_EQ(conv->source, nullptr);
    EXPECT_EQ(conv->sink, nullptr);
    // The pooled converter serves the next value.
    char out2[8] = {};
    // The new source and sink are held by no variable here; they reach their pools again only
    // through the converter's release below.
    KoCharConverter* again = c.getCharConverter(c.getMemorySource("b", 1), c.getMemorySink(out2, sizeof out2), 4, 106, 0);
    ASSERT_EQ(again, conv);
    ASSERT_EQ(again->convert(), 0);
    EXPECT_EQ(std::string(out2, 1), "b");
    c.freeConverter(again, KO_CONVERT_CHAR);
}

TEST_F(ServicesTest, BorrowedSourceAndKeptSinkStayTheCallers)
{
    PoolConnection c;
    KoMemorySource src("xy", 2);
    KoMemorySink snk;
    char out[8] = {};
    snk.aim(out, sizeof out);
    // The two exemptions sit in different places: the sink carries its own keep mark, while the
    // borrowed source is marked on the converter.
    snk.keep = 1;
    KoBinaryConverter* conv = c.getBinaryConverter(&src, &snk, KO_BINARY_HEX, 0);
    ASSERT_NE(conv, nullptr);
    conv->sourceBorrowed = 1;
    ASSERT_EQ(conv->convert(), 0);
    // In hexadecimal form each byte becomes two digits: x is 0x78 and y is 0x79, giving "7879".
    EXPECT_EQ(std::string(out, 4), "7879");
    c.freeConverter(conv, KO_CONVERT_BINARY);
    EXPECT_EQ(c.pooledConverters(KO_CONVERT_BINARY), 1u);
    EXPECT_EQ(c.pooledSources(KO_SOURCE_MEMORY), 0u);
    EXPECT_EQ(c.pooledSinks(KO_SINK_MEMORY), 0u);
    // src and snk live on the stack: pooling or deleting them would crash here.
}

TEST_F(ServicesTest, FailedResetLeavesSourceAndSinkToTheCaller)
{
    PoolConnection c;
    KoMemorySource* src = c.getMemorySource("abc", 3);
    char out[8];
    KoMemorySink* snk = c.getMemorySink(out, sizeof out);
    // The pooled converter's reset is the next thing to allocate.
    c.freeConverter(c.getDataConverter(KO_CONVERT_CHAR), KO_CONVERT_CHAR);
    ASSERT_EQ(c.pooledConverters(KO_CONVERT_CHAR), 1u);
    // Armed only after the source, sink and pooled converter exist, so the failure strikes inside
    // the converter's reset. It is turned off straight after the call so that the later steps can
    // allocate.
    ramFailAllocationAfter(1);
    KoCharConverter* conv = c.getCharConverter(src, snk, 4, 106, 0);
    ramFailAllocationAfter(0);
    EXPECT_EQ(conv, nullptr);
    EXPECT_TRUE(list.isOutOfMemory() || list.getCount() > 0);
    // A converter whose reset failed is not put back, so a later request cannot receive it half
    // set up.
    EXPECT_EQ(c.pooledConverters(KO_CONVERT_CHAR), 0u);
    // Still the caller's and still whole: reading and giving back work.
    char buf[4] = {};
    unsigned long got = 0;
    int more = 0;
    ASSERT_EQ(src->getData(buf, sizeof buf, &got, &more), 0);
    EXPECT_EQ(std::string(buf, got), "abc");
    c.freeSource(src, KO_SOURCE_MEMORY);
    c.freeSink(snk, KO_SINK_MEMORY);
    EXPECT_EQ(c.pooledSources(KO_SOURCE_MEMORY), 1u);
    EXPECT_EQ(c.pooledSinks(KO_SINK_MEMORY), 1u);
}

// ---- stored scrambled values ----

std::u16string wide(const char* s)
{
    std::u16string w;
    // Going through unsigned char stops sign extension: where char is signed, byte 0xE9 would
    // otherwise widen to 0xFFE9.
    for (; *s != 0; ++s)
        w.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
    return w;
}

// Returns the decoded text and puts the decoder's return code in rc. The stored value must end in
// a zero unit, as its length is found by scanning; it stays with the caller, unchanged.
std::u16string decodeStored(const KoWChar* stored, int* rc)
{
    unsigned long n = 0;
    while (stored[n] != 0)
        ++n;
    // The decoder works in place and rewrites n with the decoded length, so it gets a copy,
    // terminator included. That is why one stored value can be decoded several times.
    std::vector<KoWChar> buf(stored, stored + n + 1);
    *rc = decryptRegistryKeyValue(buf.data(), &n);
    return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), n);
}

class StoredValues : public ServicesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StoredValues, RoundTripWithoutTheClearText)
{
    const std::u16string clear = wide(GetParam());
    KoWChar* stored = encryptRegistryKeyValue(reinterpret_cast<const KoWChar*>(clear.data()), clear.size());
    ASSERT_NE(stored, nullptr);
    const std::u16string form(reinterpret_cast<const char16_t*>(stored));
    // The five-unit marker is followed by four digits for each 16-bit unit, so "secret" with its 6
    // units takes 5 + 24 = 29.
    EXPECT_EQ(form.size(), 5 + clear.size() * 4);
    EXPECT_EQ(form.substr(0, 5), u"{KOS}");
    // Very short texts are left out: one or two characters could turn up among the digits by
    // chance, and an empty text is found in any string.
    if (clear.size() >= 3) {
        EXPECT_EQ(form.find(clear), std::u16string::npos);
    }
    int rc = -1;
    EXPECT_EQ(decodeStored(stored, &rc), clear);
    EXPECT_EQ(rc, 0);
    // The encoder returns memory that the caller owns and must release with ramFreeC.
    ramFreeC(stored);
}

INSTANTIATE_TEST_SUITE_P(Texts, StoredValues,
                         ::testing::Values("", "x", "secret", "p@ss w0rd;{}=", "0123456789abcdef0123456789"));

TEST_F(ServicesTest, StoredValueNonUnicodeUnitsRoundTrip)
{
    // Covers units that do not fit in one byte, and a surrogate pair, which counts as two of the
    // four units. The final zero only ends the array and is not part of the length passed.
    const KoWChar clear[] = {0x20AC, 0xD83D, 0xDE00, 0x00FF, 0};
    KoWChar* stored = encryptRegistryKeyValue(clear, 4);
    ASSERT_NE(stored, nullptr);
    int rc = -1;
    EXPECT_EQ(decodeStored(stored, &rc), std::u16string(reinterpret_cast<const char16_t*>(clear), 4));
    EXPECT_EQ(rc, 0);
    ramFreeC(stored);
}

TEST_F(ServicesTest, ValueWithoutMarkerUsedAsItStands)
{
    // Near misses of the marker, such as one cut short or lacking its opening brace, must not be
    // taken for scrambled values. They come back unchanged, with code 0 and no error.
    for (const char* text : {"plain", "{KO", "KOS}0000", ""}) {
        int rc = -1;
        const std::u16string w = wide(text);
        EXPECT_EQ(decodeStored(reinterpret_cast<const KoWChar*>(w.c_str()), &rc), w) << text;
        EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(list.getCount(), 0u);
}

TEST_F(ServicesTest, MalformedStoredValueFails)
{
    // Three ways to break the digits after the marker: a letter outside the hexadecimal range,
    // three digits where groups of four are needed, and a blank among them.
    for (const char* text : {"{KOS}12G4", "{KOS}123", "{KOS}12 4"}) {
        list.clearForCall(0);
        // Starts as the success code, so the 1 expected below can only have been set by the
        // decoder.
        int rc = 0;
        const std::u16string w = wide(text);
        decodeStored(reinterpret_cast<const KoWChar*>(w.c_str()), &rc);
        EXPECT_EQ(rc, 1) << text;
        EXPECT_GT(list.getCount(), 0u) << text;
    }
}

TEST_F(ServicesTest, ScrambleKeySettingChangesTheStoredForm)
{
    const std::u16string clear = wide("secret");
    const char* old = std::getenv(KO_SCRAMBLE_KEY_VARIABLE);
    // The text is copied because the pointer from getenv may no longer be valid once the
    // environment is changed. Afterwards old only tells whether the variable was set.
    const std::string saved = old != nullptr ? old : "";
    unsetenv(KO_SCRAMBLE_KEY_VARIABLE);
    KoWChar* builtIn = encryptRegistryKeyValue(reinterpret_cast<const KoWChar*>(clear.data()), clear.size());
    // Takes effect on the very next call in the same process, so the setting is looked up at use
    // and not fixed at the first scrambling.
    setenv(KO_SCRAMBLE_KEY_VARIABLE, "00112233445566778899aabbccddeeff", 1);
    KoWChar* keyed = encryptRegistryKeyValue(reinterpret_cast<const KoWChar*>(clear.data()), clear.size());
    ASSERT_NE(builtIn, nullptr);
    ASSERT_NE(keyed, nullptr);
    EXPECT_NE(std::u16string(reinterpret_cast<const char16_t*>(builtIn)),
              std::u16string(reinterpret_cast<const char16_t*>(keyed)));
    int rc = -1;
    EXPECT_EQ(decodeStored(keyed, &rc), clear);
    // A value stored under the other key does not decode to the clear text.
    EXPECT_NE(decodeStored(builtIn, &rc), clear);
    // Unset and set to an empty text are different states, so the variable is removed again if it
    // did not exist before.
    if (old != nullptr)
        setenv(KO_SCRAMBLE_KEY_VARIABLE, saved.c_str(), 1);
    else
        unsetenv(KO_SCRAMBLE_KEY_VARIABLE);
    EXPECT_EQ(decodeStored(builtIn, &rc), clear);
    ramFreeC(builtIn);
    ramFreeC(keyed);
}

// ---- lists of names ----

const unsigned char* const kNames[] = {reinterpret_cast<const unsigned char*>("SSLV2"),
                                       reinterpret_cast<const unsigned char*>("SSLV3"),
                                       reinterpret_cast<const unsigned char*>("TLSV1"),
                                       reinterpret_cast<const unsigned char*>("TLSV1.1"),
                                       reinterpret_cast<const unsigned char*>("TLSV1.2"),
                                       reinterpret_cast<const unsigned char*>("TLSV1.3")};
// Runs parallel to kNames, as do the flag arrays below: the fifth and sixth entries switch on
// TLSV1.2 and TLSV1.3. Reordering the names means reordering these too.
const int kDefaults[6] = {0, 0, 0, 0, 1, 1};

struct ListCase {
    const char* text;
    const char* flags;   // six digits
    // 1 when the first character after any blanks is an opening parenthesis, otherwise 0; it does
    // not say whether the names were known.
    short result;
    const char* unknown; // null: none
};

class NameLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(NameLists, Flags)
{
    const ListCase& c = GetParam();
    // Filled with a value the function does not produce, so a flag it left unwritten would show up
    // as the digit 7. The unknown pointer starts non-null for the same reason.
    int flags[6] = {7, 7, 7, 7, 7, 7};
    const unsigned char* unknown = reinterpret_cast<const unsigned char*>("x");
    const unsigned char* unknownEnd = nullptr;
    const short r = getStringArrayIndices(flags, reinterpret_cast<const unsigned char*>(c.text), kNames, 6, kDefaults,
                                          &unknown, &unknownEnd);
    EXPECT_EQ(r, c.result);
    std::string got;
    for (int f : flags)
        got.push_back(static_cast<char>('0' + f));
    EXPECT_EQ(got, c.flags);
    if (c.unknown == nullptr) {
        EXPECT_EQ(unknown, nullptr);
    } else {
        ASSERT_NE(unknown, nullptr);
        // The unknown name is reported as a start and an end, not as a terminated string; the end
        // excludes trailing blanks, so "BOGUS " yields five characters.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(unknown), unknownEnd - unknown), c.unknown);
    }
}

// Names match by exact case, and blanks and tabs around them are skipped. An empty entry or a
// closing parenthesis ends the scan, so "TLSV1.2,,TLSV1.3" sets only the fifth flag. Unknown names
// do not stop it, and the last one is reported. A list with nothing but an unknown name gives all
// zeros, not the defaults.
INSTANTIATE_TEST_SUITE_P(Cases, NameLists,
                         ::testing::Values(ListCase{"", "000011", 0, nullptr},
                                           ListCase{"TLSV1.2,TLSV1.3", "000011", 0, nullptr},
                                           ListCase{" TLSV1 , TLSV1.1\t,SSLV3", "011100", 0, nullptr},
                                           ListCase{"(TLSV1.2)", "000010", 1, nullptr},
                                           ListCase{"  (SSLV2, TLSV1.3)", "100001", 1, nullptr},
                                           ListCase{"TLSV9,TLSV1.2", "000010", 0, "TLSV9"},
                                           ListCase{"TLSV9,TLSV1.2,BOGUS ", "000010", 0, "BOGUS"},
                                           ListCase{"tlsv1.2", "000000", 0, "tlsv1.2"},
                                           ListCase{"TLSV1.2,,TLSV1.3", "000010", 0, nullptr},
                                           ListCase{"TLSV1.2)TLSV1.3", "000010", 0, nullptr}));

TEST(NameListsNoFlags, OnlyTheParenthesis)
{
    // Without a flags array the call only reports the leading parenthesis; neither the unknown
    // name nor the missing closing parenthesis matters.
    EXPECT_EQ(getStringArrayIndices(nullptr, reinterpret_cast<const unsigned char*>(" (X"), kNames, 6, nullptr,
                                    nullptr, nullptr),
              1);
    int flags[6] = {5, 5, 5, 5, 5, 5};
    // With neither a text nor defaults the flags are still written, as zeros, so the caller's old
    // values do not survive.
    EXPECT_EQ(getStringArrayIndices(flags, nullptr, kNames, 6, nullptr, nullptr, nullptr), 0);
    for (int f : flags)
        EXPECT_EQ(f, 0);
}

TEST(NameListsText, Joined)
{
    const int flags[6] = {0, 1, 0, 0, 1, 1};
    unsigned char out[64];
    EXPECT_EQ(getArrayIndicesString(out, sizeof out, flags, kNames, 6, 0), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "SSLV3,TLSV1.2,TLSV1.3");
    EXPECT_EQ(getArrayIndicesString(out, sizeof out, flags, kNames, 6, 1), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "(SSLV3,TLSV1.2,TLSV1.3)");
    // Exactly fitting, and one byte short.
    EXPECT_EQ(getArrayIndicesString(out, 24, flags, kNames, 6, 1), 1);
    // The names take 5 + 7 + 7 characters and two commas, 21 in all; the parentheses make 23 and
    // the terminator 24. With 23 bytes the closing parenthesis is what gives way.
    unsigned char small[23];
    // Filled with nonzero bytes so that the length check below depends on a terminator the
    // function wrote itself.
    std::memset(small, 'z', sizeof small);
    EXPECT_EQ(getArrayIndicesString(small, sizeof small, flags, kNames, 6, 1), 0);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(small)), 22u);  // no ")" and no byte past the end
    // A size of zero leaves no room even for the terminator, so the call reports failure.
    EXPECT_EQ(getArrayIndicesString(out, 0, flags, kNames, 6, 0), 0);
}

} // namespace
