/*
 * Checks error records, the lists that hold them and the per-thread stack of installed lists. A
 * post goes to the list on top of the calling thread's stack and returns a record whose
 * placeholders are then filled with the << operator; when no record can be kept, a shared dummy
 * comes back, so callers can stream without a check. Running out of memory is a mark on the list,
 * not a record in it, and it is reported through the shared MemoryError object. Tests that install
 * a list have to take it off again, because later tests expect an empty stack.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/perthred.h"
#include "core/ramgbvar.h"

namespace {

// Widening goes through unsigned char, so a byte such as 0xE9 becomes 0x00E9 and is not
// sign-extended to 0xFFE9.
std::u16string w(const char* s)
{
    std::u16string out;
    for (; *s; ++s)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
    return out;
}

// Keeps the low byte of each unit, so it suits texts below 256 only. A null text and an empty one
// both give "", so tests that care about null compare the pointer itself.
std::string narrow(const KoWChar* s)
{
    std::string out;
    for (; s != nullptr && *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

// The result points into s. With a temporary, as in wc(w("x")), it is valid until the end of the
// full expression.
const KoWChar* wc(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

// Installs a list on the calling thread for the test's duration.
class ListScope {
public:
    explicit ListScope(unsigned keepAll = 1) : list(nullptr, keepAll) { KoErrorKeeper::setErrorList(&list); }
    ~ListScope() { KoErrorKeeper::giveUpErrorList(); }
    KoErrorList list;
};

// Returns a heap record. Once it is added to a list the tests leave it to that list; a record that
// was never added has to be deleted by the test.
KoError* record(const char* state, std::int64_t row, std::int64_t column = -1,
                std::int64_t sequence = KoError::kUnassignedSequence)
{
    auto* r = new KoError(1, wc(w(state)), KO_ERROR, 0, 0);
    r->setSqlState(state);
    r->row = row;
    r->column = column;
    r->sequence = sequence;
    return r;
}

// A state is five characters plus a terminator, hence the buffer of 6. A space follows each state,
// so the expected strings end with one too.
std::string states(KoErrorList& list)
{
    std::string out;
    for (KoSize i = 0; i < list.getCount(); ++i) {
        char s[6];
        list.getErrorAt(i)->getSqlState(s);
        out += s;
        out += ' ';
    }
    return out;
}

} // namespace

struct OrderCase {
    const char* name;
    std::vector<std::pair<const char*, int>> arrival;  // state, row
    const char* expected;
};

class ErrorOrder : public ::testing::TestWithParam<OrderCase> {};

// The records arrive unsorted, and add keeps them as they come; realResort then puts them in
// order.
TEST_P(ErrorOrder, SortsIntoOdbcOrder)
{
    KoErrorList list(nullptr, 1);
    for (const auto& [state, row] : GetParam().arrival)
        ASSERT_EQ(list.add(record(state, row)), 0);
    ASSERT_EQ(list.realResort(), 0);
    EXPECT_EQ(states(list), GetParam().expected);
}

// The group of a state outranks its row: 08S01 at row 9 precedes 01S01 at row -1, while 08001
// follows as an ordinary error. Within the error group the row decides, not the spelling, so rows
// 1, 2 and 3 give 42000, HY000, 22003. In classBoundaries 02000 at row 0 still comes after 03000
// at row 9, which shows where the error group ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorOrder,
    ::testing::Values(
        OrderCase{"mixed",
                  {{"42000", 3}, {"01004", 1}, {"08S01", 5}, {"HY000", 1}, {"01S01", 2}, {"IM001", 0}},
                  "08S01 01S01 HY000 42000 IM001 01004 "},
        OrderCase{"sameGroupByRowNotAlphabet", {{"HY000", 2}, {"42000", 1}, {"22003", 3}}, "42000 HY000 22003 "},
        OrderCase{"classBoundaries",
                  {{"02000", 0}, {"03000", 9}, {"HZ000", 8}, {"IA000", 0}, {"00000", 0}, {"0A000", 7}},
                  "0A000 HZ000 03000 02000 IA000 00000 "},
        OrderCase{"imBeforeOtherWarnings", {{"01000", 0}, {"IM006", 5}, {"01004", 1}}, "IM006 01000 01004 "},
        OrderCase{"linkFailureBeatsErrorInRow", {{"01S01", -1}, {"08001", -1}, {"08S01", 9}},
                  "08S01 01S01 08001 "}),
    [](const ::testing::TestParamInfo<OrderCase>& p) { return std::string(p.param.name); });

TEST(ErrorOrderTies, EqualKeysKeepArrivalAndSequenceDecides)
{
    KoErrorList list(nullptr, 1);
    for (int i = 0; i < 40; ++i) {
        KoError* r = record("HY000", 1, 2);
        // The native code does not take part in the order; it records the arrival position, so
        // that a sort that is not stable would show.
        r->native = i;
        ASSERT_EQ(list.add(r), 0);
    }
    ASSERT_EQ(list.realResort(), 0);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(list.getErrorAt(i)->native, i);

    // With state, row and column equal, the lower sequence comes first: 3 before 7. Two unassigned
    // sequences compare equal, and column 1 precedes column 2 on the same row.
    KoError* a = record("HY000", 1, 2, 7);
    KoError* b = record("HY000", 1, 2, 3);
    EXPECT_GT(a->compare(b), 0);
    EXPECT_LT(b->compare(a), 0);
    KoError* c = record("HY000", 1, 2);
    KoError* d = record("HY000", 1, 2);
    EXPECT_EQ(c->compare(d), 0);
    KoError* e = record("HY000", 1, 1);
    EXPECT_LT(e->compare(c), 0);
    delete e;
    delete a;
    delete b;
    delete c;
    delete d;
}

TEST(ErrorRecord, EffectiveSqlStateAndTexts)
{
    KoError plain(5, wc(w("text")), KO_ERROR, 0, 0);
    char s[6];
    plain.getSqlState(s);
    EXPECT_STREQ(s, "HY000");
    // Only five characters are kept, so the X is dropped and both ways of reading the state agree.
    plain.setSqlState("01004X");
    plain.getSqlState(s);
    EXPECT_STREQ(s, "01004");
    EXPECT_STREQ(reinterpret_cast<const char*>(plain.getInterfaceCode()), "01004");

    MemoryError.getSqlState(s);
    EXPECT_STREQ(s, "HY001");
    EXPECT_EQ(narrow(MemoryError.getErrorTextW()), "Out Of Memory");
    EXPECT_STREQ(reinterpret_cast<const char*>(MemoryError.getErrorText()), "Out Of Memory");
    EXPECT_EQ(MemoryError.getMessageNumber(), KO_MSG_OUT_OF_MEMORY);

    // The cast picks the wide-text constructor. A null text stays null and does not turn into an
    // empty string.
    KoError none(7, static_cast<const KoWChar*>(nullptr), KO_WARNING, 0, 0);
    EXPECT_EQ(none.getErrorTextW(), nullptr);
    EXPECT_TRUE(none.isWarning());
}

TEST(ErrorRecord, OdbcNumberWithoutCatalogueReadsAsItsNumber)
{
    // Without a catalogue the text of number 60 is "60": only 5 characters count.
    KoError r(5, wc(w("x")), KO_ERROR, 60, 0);
    char s[6];
    r.getSqlState(s);
    EXPECT_EQ(std::string(s), std::string("60"));
}

TEST(ErrorRecord, ArgumentsFillPlaceholdersInOrder)
{
    ListScope scope;
    // The digit in a placeholder is the argument's position, and the letter goes with its kind: %s
    // for texts, %d for integers. The three arguments come in as a narrow text, a counted wide
    // text and an integer.
    KoError* r = addError(1, reinterpret_cast<const unsigned char*>("Column %s1 of %s2 has %d3 rows"));
    *r << "c1" << KoSubStringW(wc(u"tab"), 3) << 42LL;
    EXPECT_EQ(narrow(r->getErrorTextW()), "Column c1 of tab has 42 rows");
    EXPECT_STREQ(reinterpret_cast<const char*>(r->getErrorText()), "Column c1 of tab has 42 rows");
}

TEST(ErrorRecord, InvalidUtf8ArgumentFallsBackWithoutLeavingConversionRecords)
{
    ListScope scope;
    KoError* r = addError(1, wc(u"value %s1"));
    ASSERT_EQ(scope.list.getCount(), 1u);
    // 0xC3 announces a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the
    // conversion fails.
    const unsigned char bad[] = {0xC3, 0x28, 0};
    EXPECT_EQ(r->argCodePage, KO_CP_UTF8);
    KoError& same = *r << bad;
    EXPECT_EQ(&same, r);
    EXPECT_EQ(scope.list.getCount(), 1u) << "conversion records must be removed";
    const std::string text = narrow(r->getErrorTextW());
    EXPECT_EQ(text.rfind("value ", 0), 0u);
    // The exact replacement text is left open; what matters is that the placeholder is gone and
    // the text before it is intact.
    EXPECT_EQ(text.find("%s1"), std::string::npos);
}

TEST(ErrorList, KeepOneListHandsOutDummyForSecondError)
{
    // Zero makes the list keep a single error, so the second post has nowhere to go.
    ListScope scope(0);
    KoError* first = addError(1, wc(u"first %s1"));
    ASSERT_FALSE(first->isDummy());
    KoError* second = addError(2, wc(u"second %s1"));
    EXPECT_TRUE(second->isDummy());
    *second << wc(u"ignored");
    EXPECT_EQ(scope.list.getCount(), 1u);
    // The dummy is shared, so an argument streamed into it must leave no text behind for the next
    // user.
    EXPECT_EQ(DummyError.getErrorTextW(), nullptr);
}

TEST(ErrorList, MemoryErrorIsMarkedOnceAndHandedOutOnRemoval)
{
    ListScope scope;
    KoErrorKeeper::addMemoryError();
    // A second mark changes nothing, so the error count stays at 1.
    KoErrorKeeper::addMemoryError();
    EXPECT_EQ(scope.list.getErrorCount(), 1u);
    EXPECT_TRUE(scope.list.isExistingError());
    EXPECT_EQ(KoErrorKeeper::getLastError(), &MemoryError);
    // Removing the last error clears the mark and returns the shared object, which must not be
    // deleted.
    EXPECT_EQ(scope.list.removeLastError(), &MemoryError);
    EXPECT_EQ(scope.list.getErrorCount(), 0u);
    EXPECT_EQ(scope.list.getLastError(), nullptr);
}

TEST(ErrorList, KeepOneListReplacesItsErrorByTheMemoryMark)
{
    ListScope scope(0);
    addError(1, wc(u"some error"));
    // The very next ramAlloc fails and marks the current list itself, without a call to
    // addMemoryError here. As the list keeps one error, the mark pushes out the existing record:
    // getCount drops to 0 although an error exists.
    ramFailAllocationAfter(1);
    void* p = ramAlloc(10);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(scope.list.getCount(), 0u);
    EXPECT_EQ(KoErrorKeeper::getLastError(), &MemoryError);
    EXPECT_TRUE(scope.list.isExistingError());
}

TEST(ErrorList, FailedRecordAllocationGivesDummyAndMark)
{
    ListScope scope;
    ramFailAllocationAfter(1);
    KoError* r = addError(77);
    EXPECT_TRUE(r->isDummy());
    *r << "x" << 5LL;  // harmless
    EXPECT_TRUE(scope.list.isOutOfMemory());
    // A later post on the marked list still yields a real record.
    KoError* later = addError(78);
    EXPECT_FALSE(later->isDummy());
    EXPECT_EQ(scope.list.getCount(), 1u);
}

TEST(ErrorList, ChangeErrorsToWarningsTurnsTheMarkIntoARecord)
{
    ListScope scope;
    KoErrorKeeper::addMemoryError();
    // The mark has no severity of its own to change, so it is replaced by a warning record with
    // its own message number, and the list is no longer out of memory.
    scope.list.changeErrorsToWarnings();
    ASSERT_EQ(scope.list.getCount(), 1u);
    KoError* r = scope.list.getErrorAt(0);
    EXPECT_EQ(r->getMessageNumber(), KO_MSG_OOM_WARNING);
    EXPECT_EQ(narrow(r->getErrorTextW()), "Out Of Memory");
    EXPECT_TRUE(scope.list.isWarningOnly());
    EXPECT_FALSE(scope.list.isOutOfMemory());
}

TEST(ErrorList, CountsMixAndWarningSwitches)
{
    KoErrorList list(nullptr, 1);
    // The mix is 0 for an empty list, 3 for warnings alone, 1 for both kinds and 2 for errors
    // alone; the steps below pass through these values in that order.
    EXPECT_EQ(list.getErrorsMix(), 0);
    KoError* e = new KoError(1, wc(u"e"), KO_ERROR, 0, 0);
    KoError* wn = new KoError(2, wc(u"w"), KO_WARNING, 0, 0);
    list.add(wn);
    EXPECT_EQ(list.getErrorsMix(), 3);
    list.add(e);
    EXPECT_EQ(list.getErrorsMix(), 1);
    wn->resetWarning();
    EXPECT_EQ(list.getErrorsMix(), 2);
    EXPECT_EQ(list.getErrorCount(), 2u);
    // The position itself is excluded: index 0 stays an error and index 1 becomes a warning, so
    // the count is 1.
    list.setWarningAfterPos(0);
    EXPECT_EQ(list.getWarningCount(), 1u);
    list.changeErrorsToWarnings();
    EXPECT_TRUE(list.isWarningOnly());
}

TEST(ErrorList, CursorWalkAndPositionsAtFullWidth)
{
    KoErrorList list(nullptr, 1);
    // 70001 records go past 65535. A position cut to 16 bits would turn 70000 into 4464, and the
    // native code would give that away.
    for (int i = 0; i < 70001; ++i)
        ASSERT_EQ(list.add(new KoError(1, static_cast<const KoWChar*>(nullptr), KO_ERROR, 0, i)), 0);
    EXPECT_EQ(list.getNodeAtPos(70000)->native, 70000);
    // getNodeAtPos also moves the cursor. It stands on the last record here, so there is no next
    // one until getFirstNode sets it back.
    EXPECT_EQ(list.getNextNode(), nullptr);
    EXPECT_EQ(list.getFirstNode()->native, 0);
    EXPECT_EQ(list.getNextNode()->native, 1);
    EXPECT_EQ(list.getNodeAtPos(70001), nullptr);
}

TEST(ErrorList, MoveLastAndRemoveOperations)
{
    KoErrorList list(nullptr, 1);
    for (const char* s : {"A", "B", "C"})
        list.add(new KoError(1, wc(w(s)), KO_ERROR, 0, 0));
    // A, B, C becomes C, A, B. The later move to position 7 is out of range and leaves that order
    // alone.
    list.moveLastErrorToPos(0);
    EXPECT_EQ(narrow(list.getErrorAt(0)->getErrorTextW()), "C");
    list.moveLastErrorToPos(7);  // outside: nothing
    EXPECT_EQ(narrow(list.getErrorAt(2)->getErrorTextW()), "B");
    // Removal detaches the record and gives it to the caller, who deletes it. clearLastError needs
    // no such step, as it returns nothing to keep.
    KoError* first = list.removeFirstError();
    EXPECT_EQ(first->getOwnerList(), nullptr);
    EXPECT_EQ(list.getErrorCount(), 2u);
    delete first;
    list.clearLastError();
    EXPECT_EQ(list.getCount(), 1u);
}

TEST(ErrorList, CopyAndMoveBetweenLists)
{
    KoErrorList source(nullptr, 1);
    KoError* wn = new KoError(3, wc(u"careful"), KO_WARNING, 0, 12);
    wn->setSqlState("01000");
    wn->row = 4;
    source.add(wn);
    source.markOutOfMemory();

    KoErrorList copy(nullptr, 1);
    // Copying comes before moving because it leaves the source as it was. State, severity and
    // native code are carried over, but the row falls back to -1.
    ASSERT_EQ(copy.copyErrorsFromList(&source), 0);
    ASSERT_EQ(copy.getCount(), 1u);
    KoError* c = copy.getErrorAt(0);
    char s[6];
    c->getSqlState(s);
    EXPECT_STREQ(s, "01000");
    EXPECT_TRUE(c->isWarning());
    EXPECT_EQ(c->row, -1);
    EXPECT_EQ(c->native, 12);
    EXPECT_TRUE(copy.isOutOfMemory());
    // The copied record is a warning, so this one error is the out-of-memory mark.
    EXPECT_EQ(copy.getErrorCount(), 1u);

    KoErrorList moved(nullptr, 1);
    // Moving passes on the same objects, so wn stays a valid pointer and gets a new owner, while
    // the source loses its records and its mark.
    ASSERT_EQ(moved.moveErrorsFromList(&source), 0);
    EXPECT_EQ(source.getCount(), 0u);
    EXPECT_FALSE(source.isOutOfMemory());
    EXPECT_EQ(moved.getErrorAt(0), wn);
    EXPECT_EQ(wn->getOwnerList(), &moved);

    KoString all;
    moved.add(new KoError(4, wc(u"second"), KO_ERROR, 0, 0));
    ASSERT_EQ(moved.concatErrors(&all, '|'), 0);
    EXPECT_STREQ(all.c_str(), "careful|second");
}

TEST(ErrorKeeper, NestedListsRestoreOnPop)
{
    // The owner values are mere tags to compare; nothing is stored at these addresses, so they
    // must not be dereferenced.
    KoErrorList outer(reinterpret_cast<void*>(0x10), 1);
    KoErrorList inner(reinterpret_cast<void*>(0x20), 1);
    EXPECT_EQ(KoErrorKeeper::getOwnerOfList(), nullptr);
    KoErrorKeeper::setErrorList(&outer);
    KoErrorKeeper::setErrorList(&inner);
    EXPECT_EQ(findThreadInfo()->getUseCount(), 2);
    addError(1);
    EXPECT_EQ(inner.getCount(), 1u);
    EXPECT_EQ(KoErrorKeeper::getOwnerOfList(), reinterpret_cast<void*>(0x20));
    EXPECT_EQ(KoErrorKeeper::giveUpErrorList(), &inner);
    addError(2);
    EXPECT_EQ(outer.getCount(), 1u);
    EXPECT_EQ(KoErrorKeeper::getLastErrorNumber(), 2);
    EXPECT_EQ(KoErrorKeeper::giveUpErrorList(), &outer);
    // The thread's entry lives as long as it has installed lists. The use count was 2 with both
    // lists, and the last removal drops the entry, so one more call returns null.
    EXPECT_EQ(findThreadInfo(), nullptr);
    EXPECT_EQ(KoErrorKeeper::giveUpErrorList(), nullptr);
}

TEST(ErrorKeeper, PostingWithoutAListChangesNothing)
{
    // This depends on the earlier tests on this thread having taken off their lists.
    ASSERT_EQ(KoErrorKeeper::getCurrentList(), nullptr);
    KoError* r = addError(5);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->isDummy());
    *r << "arg";
    EXPECT_EQ(KoErrorKeeper::getLastError(), nullptr);
    KoErrorKeeper::addMemoryError();
    EXPECT_EQ(KoErrorKeeper::getLastError(), nullptr);
}

TEST(ErrorKeeper, AppendedTextRestartsPlaceholderNumbering)
{
    ListScope scope;
    KoError* r = addError(1, wc(u"first %s1."));
    *r << "A";
    // The appended text numbers its placeholders from 1 again, so "B" fills the new %s1 although
    // the record has already taken one argument.
    KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(" then %s1"));
    *r << "B";
    EXPECT_EQ(narrow(r->getErrorTextW()), "first A. then B");
    KoErrorKeeper::setLastErrorType(KO_WARNING);
    EXPECT_TRUE(r->isWarning());
    EXPECT_EQ(scope.list.getWarningCount(), 1u);
    EXPECT_EQ(scope.list.getErrorCount(), 0u);
}

TEST(ErrorKeeper, AppendCatalogueTextAtPosition)
{
    ListScope scope;
    addError(1, wc(u"a"));
    addError(2, wc(u"b"));
    addError(3, wc(u"c"));
    // Position 7 is outside the three records, so the dummy comes back and no text changes.
    // Positions count from 0, so 1 selects "b".
    EXPECT_TRUE(appendTextToErrorAtPos(9001, 7)->isDummy());
    KoError* r = appendTextToErrorAtPos(9001, 1);
    EXPECT_EQ(narrow(r->getErrorTextW()), "b9001");  // no catalogue: the number
    EXPECT_EQ(narrow(scope.list.getErrorAt(2)->getErrorTextW()), "c");
}

TEST(ErrorKeeper, DatabaseErrorsCarryNativeCodeAndType)
{
    ListScope scope;
    KoError* r = addDatabaseError(60, -204, reinterpret_cast<const unsigned char*>("server says no"), KO_WARNING,
                                  KO_CP_UTF8);
    EXPECT_EQ(r->getNativeError(), -204);
    EXPECT_TRUE(r->isWarning());
    // The native code keeps its sign, both on the record and through the keeper.
    EXPECT_EQ(KoErrorKeeper::getLastNativeError(), -204);
    KoError* r2 = addDatabaseError(60, 7, wc(u"wide"), KO_ERROR);
    EXPECT_EQ(narrow(r2->getErrorTextW()), "wide");
}

TEST(Catalogue, LookupHookAndNumberFallback)
{
    KoWChar buf[16];
    winGetString(buf, 16, 1234);
    EXPECT_EQ(narrow(buf), "1234");
    unsigned char small[3];
    // The size includes the terminator, so a buffer of 3 holds two digits of 1234.
    winGetString(small, 3, 1234);
    EXPECT_STREQ(reinterpret_cast<char*>(small), "12");

    // The lookup returns 1 when it has filled the buffer and 0 when it does not know the number,
    // which brings back the number as text. It captures nothing, so it converts to a plain
    // function pointer.
    koSetCatalogueLookup([](unsigned short id, char* out, unsigned long size) -> int {
        if (id != 61)
            return 0;
        std::snprintf(out, size, "HY001");
        return 1;
    });
    KoError r(1, wc(u"x"), KO_ERROR, 61, 0);
    char s[6];
    r.getSqlState(s);
    EXPECT_STREQ(s, "HY001");
    winGetString(buf, 16, 62);
    EXPECT_EQ(narrow(buf), "62");
    // Other tests rely on the number fallback, such as the one that reads 60, so the lookup has to
    // be removed before this test ends.
    koSetCatalogueLookup(nullptr);
}

TEST(ErrorThreads, EightThreadsPostAndReadTheirOwnLists)
{
    constexpr int kThreads = 8;
    constexpr int kPosts = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run. The failure counter is
        // shared by reference, which is why it is atomic and why the threads are joined before it
        // is read.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 5; ++round) {
                KoErrorList list(nullptr, 1);
                KoErrorKeeper::setErrorList(&list);
                for (int i = 0; i < kPosts; ++i)
                    *addError(static_cast<unsigned short>(t + 1), wc(u"thread %d1 post %d2")) << (long long)t
                                                                                              << (long long)i;
                // Thread 3 posts number 4 and expects 200 records, the last one reading "thread 3
                // post 199". A record from another thread would change the count, the number or
                // the text.
                if (list.getCount() != kPosts || KoErrorKeeper::getLastErrorNumber() != t + 1)
                    ++failures;
                const std::string expected = "thread " + std::to_string(t) + " post " + std::to_string(kPosts - 1);
                if (narrow(KoErrorKeeper::getLastError()->getErrorTextW()) != expected)
                    ++failures;
                // The list is local to the round, so it has to be taken off the thread before the
                // round ends and destroys it.
                if (KoErrorKeeper::giveUpErrorList() != &list)
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
