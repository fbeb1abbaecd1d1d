// Record sorter, merge through a temporary file.
//
// When no buffer can be added, the records in memory are sorted and appended
// to the merge file as a run.  Reading first appends what is left in memory
// as the last run, then hands the buffers out as one read cache per run and
// merges: the runs are kept ordered by their current records (all keys; ties
// go to the earlier run, so equal records keep their arrival order), and the
// first run's current record is the next record.  The merge state lives in
// its own allocation, so any number of runs (up to 65535) is handled; when
// memory holds fewer records than there are runs, each run gets a cache of
// one record of its own.

#include <cerrno>
#include <cstring>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"
#include "platform/kosort.h"

namespace {

constexpr KoSize kMaxRuns = 65535;

struct MergeRun {
    KoSize begin;       // file index of the run's first record
    KoSize end;         // one past its last
    KoSize stop;        // one past the last record readable now (end, or the range's end)
    KoSize cur;         // file index of the current record; exhausted when >= stop
    KoSize cacheFirst;  // file index of the first cached record
    KoSize cacheCount;  // records in the cache (0: must be loaded)
    KoSize cacheBase;   // memory record index of the cache
    KoSize cacheCap;
    KoSize rangeBegin;  // the run's stretch of the range being re-sorted
    KoSize rangeEnd;
    unsigned char* own;  // one-record cache when memory is too small to share
};

}  // namespace

class KoSortMerge : public KoObject {
public:
    explicit KoSortMerge(KoSort& s) : sorter(s) {}
    ~KoSortMerge() override;

    int ensureFile();
    int ensureRuns(KoSize count);
    int appendRun();
    int writeRecords(KoSize fileIndex, KoSize count);
    int readRecords(KoSize fileIndex, KoSize count, KoSize memoryIndex);
    int readOne(KoSize fileIndex, void* out);
    int layOut();
    void freeOwnCaches();
    unsigned char* current(MergeRun& run);
    bool precedes(KoSize a, KoSize b);
    void orderAll();
    void advance();
    void restart();
    int rewriteRun(KoSize first, KoSize count, KoSize keyIndex, int flag);
    void* hand();

    KoSort& sorter;
    int fd = 0;
    char fileName[1025] = {};
    KoSize fileRecords = 0;
    MergeRun* runs = nullptr;
    KoSize runCapacity = 0;
    unsigned short* order = nullptr;  // run numbers, the active runs first in merge order
    KoSize active = 0;
    bool laidOut = false;
    bool pending = false;  // the next read hands the current record without advancing
    bool inRange = false;
    bool handed = false;      // lastRun and lastIndex name the record handed out last
    KoSize lastRun = 0;
    KoSize lastIndex = 0;
    unsigned char* previous = nullptr;  // copy of the last record handed out
    unsigned char* scratch = nullptr;
};

KoSortMerge::~KoSortMerge()
{
    if (fd > 0) {
        bosFileClose(fd);
        bosFileDelete(fileName);
    }
    freeOwnCaches();
    ramFreeC(runs);
    ramFreeC(order);
    ramFreeC(previous);
    ramFreeC(scratch);
}

void KoSortMerge::freeOwnCaches()
{
    for (KoSize i = 0; i < sorter.runCount && runs != nullptr; ++i) {
        ramFreeC(runs[i].own);
        runs[i].own = nullptr;
    }
}

int KoSortMerge::ensureFile()
{
    if (fd > 0)
        return 0;
    if (previous == nullptr) {
        previous = static_cast<unsigned char*>(ramAlloc(sorter.recordLength));
        scratch = static_cast<unsigned char*>(ramAlloc(sorter.recordLength));
        if (previous == nullptr || scratch == nullptr)
            return 1;
    }
    int handle = 0;
    if (bosFileOpen(fileName, sizeof fileName, BOS_OPEN_TEMP, &handle) != 0)
        return 1;
    fd = handle;
    return 0;
}

int KoSortMerge::ensureRuns(KoSize count)
{
    if (count <= runCapacity)
        return 0;
    if (count > kMaxRuns) {
        ramAddMemoryError();
        return 1;
    }
    KoSize capacity = runCapacity == 0 ? 8 : runCapacity * 2;
    if (capacity > kMaxRuns)
        capacity = kMaxRuns;
    auto* moreRuns = static_cast<MergeRun*>(ramAlloc(capacity * sizeof(MergeRun)));
    auto* moreOrder = static_cast<unsigned short*>(ramAlloc(capacity * sizeof(unsigned short)));
    if (moreRuns == nullptr || moreOrder == nullptr) {
        ramFreeC(moreRuns);
        ramFreeC(moreOrder);
        return 1;
    }
    if (runs != nullptr)
        std::memcpy(moreRuns, runs, runCapacity * sizeof(MergeRun));
    ramFreeC(runs);
    ramFreeC(order);
    runs = moreRuns;
    order = moreOrder;
    runCapacity = capacity;
    return 0;
}

// Memory records [0, count) go to the file at fileIndex, buffer by buffer.
int KoSortMerge::writeRecords(KoSize fileIndex, KoSize count)
{
    const KoSize perBuffer = sorter.recordsPerBuffer;
    for (KoSize done = 0; done < count;) {
        const KoSize n = count - done < perBuffer ? count - done : perBuffer;
        const auto offset = static_cast<std::int64_t>((fileIndex + done) * sorter.recordLength);
        if (bosFileWrite(fd, offset, sorter.buffers[done / perBuffer], static_cast<unsigned long>(n * sorter.recordLength)) != 0)
            return 1;
        done += n;
    }
    return 0;
}

// File records [fileIndex, fileIndex + count) into memory from memoryIndex on.
int KoSortMerge::readRecords(KoSize fileIndex, KoSize count, KoSize memoryIndex)
{
    const KoSize perBuffer = sorter.recordsPerBuffer;
    KoSize done = 0;
    while (done < count) {
        const KoSize slot = memoryIndex + done;
        const KoSize room = perBuffer - slot % perBuffer;
        const KoSize n = count - done < room ? count - done : room;
        if (readOne(fileIndex + done, nullptr) != 0)  // positions only
            return 1;
        auto* target = static_cast<unsigned char*>(sorter.recordAt(slot));
        const unsigned long bytes = static_cast<unsigned long>(n * sorter.recordLength);
        unsigned long got = 0;
        while (got < bytes) {
            unsigned long chunk = 0;
            if (bosFileRead(fd, -1, target + got, bytes - got, &chunk) != 0)
                return 1;
            if (chunk == 0) {
                bosMapError(EIO, fileName);  // the file is shorter than the runs it holds
                return 1;
            }
            got += chunk;
        }
        done += n;
    }
    return 0;
}

// Reads one record into out; with out null it only positions the file.
int KoSortMerge::readOne(KoSize fileIndex, void* out)
{
    const auto offset = static_cast<std::int64_t>(fileIndex * sorter.recordLength);
    if (bosFileSeek(fd, offset, 0) != offset) {
        bosMapError(static_cast<unsigned>(errno), fileName);
        return 1;
    }
    if (out == nullptr)
        return 0;
    unsigned long got = 0;
    while (got < sorter.recordLength) {
        unsigned long chunk = 0;
        if (bosFileRead(fd, -1, static_cast<unsigned char*>(out) + got, sorter.recordLength - got, &chunk) != 0)
            return 1;
        if (chunk == 0) {
            bosMapError(EIO, fileName);
            return 1;
        }
        got += chunk;
    }
    return 0;
}

// Sorts the records in memory and appends them to the file as a run.
int KoSortMerge::appendRun()
{
    const KoSize count = sorter.recordCount;
    if (ensureFile() != 0 || ensureRuns(static_cast<KoSize>(sorter.runCount) + 1) != 0)
        return 1;
    if (sorter.doSort() != 0 || writeRecords(fileRecords, count) != 0)
        return 1;
    MergeRun& run = runs[sorter.runCount];
    std::memset(&run, 0, sizeof run);
    run.begin = fileRecords;
    run.end = fileRecords + count;
    fileRecords += count;
    ++sorter.runCount;
    return 0;
}

int KoSortMerge::layOut()
{
    const KoSize memory = static_cast<KoSize>(sorter.bufferCount) * sorter.recordsPerBuffer;
    const KoSize share = memory / sorter.runCount;
    for (KoSize i = 0; i < sorter.runCount; ++i) {
        MergeRun& run = runs[i];
        run.cacheCount = 0;
        if (share > 0) {
            run.cacheBase = i * share;
            run.cacheCap = share;
        } else {
            run.own = static_cast<unsigned char*>(ramAlloc(sorter.recordLength));
            if (run.own == nullptr)
                return 1;
            run.cacheCap = 1;
        }
    }
    laidOut = true;
    return 0;
}

unsigned char* KoSortMerge::current(MergeRun& run)
{
    if (run.cur >= run.stop)
        return nullptr;
    if (run.cacheCount == 0 || run.cur < run.cacheFirst || run.cur >= run.cacheFirst + run.cacheCount) {
        KoSize n = run.stop - run.cur;
        if (n > run.cacheCap)
            n = run.cacheCap;
        run.cacheCount = 0;
        const int rc = run.own != nullptr ? readOne(run.cur, run.own) : readRecords(run.cur, n, run.cacheBase);
        if (rc != 0)
            return nullptr;
        run.cacheFirst = run.cur;
        run.cacheCount = n;
    }
    if (run.own != nullptr)
        return run.own;
    return static_cast<unsigned char*>(sorter.recordAt(run.cacheBase + (run.cur - run.cacheFirst)));
}

// Run a's current record goes before run b's (ties: the earlier run).
bool KoSortMerge::precedes(KoSize a, KoSize b)
{
    const unsigned char* ra = current(runs[a]);
    const unsigned char* rb = current(runs[b]);
    if (ra == nullptr || rb == nullptr)
        return ra != nullptr;
    const short c = sorter.compareFrom(ra, rb, 0);
    return c < 0 || (c == 0 && a < b);
}

void KoSortMerge::orderAll()
{
    active = 0;
    KoSize tail = sorter.runCount;
    for (KoSize i = sorter.runCount; i-- > 0;) {
        if (current(runs[i]) != nullptr) {
            // Insertion by binary search keeps this stable and cheap.
            KoSize lo = 0;
            KoSize hi = active;
            while (lo < hi) {
                const KoSize mid = lo + (hi - lo) / 2;
                if (precedes(order[mid], i))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            std::memmove(order + lo + 1, order + lo, (active - lo) * sizeof *order);
            order[lo] = static_cast<unsigned short>(i);
            ++active;
        }
    }
    // Exhausted runs behind the active ones.
    for (KoSize i = 0; i < sorter.runCount; ++i)
        if (runs[i].cur >= runs[i].stop)
            order[--tail] = static_cast<unsigned short>(i);
    sorter.state &= static_cast<unsigned char>(~KoSort::STATE_KEYS_CHANGED);
}

// Moves the first run on by one record and puts it back in its place.
void KoSortMerge::advance()
{
    if (active == 0)
        return;
    const unsigned short first = order[0];
    ++runs[first].cur;
    if (sorter.state & KoSort::STATE_KEYS_CHANGED) {
        orderAll();
        return;
    }
    if (current(runs[first]) == nullptr) {
        std::memmove(order, order + 1, (active - 1) * sizeof *order);
        order[--active] = first;
        return;
    }
    KoSize lo = 1;
    KoSize hi = active;
    while (lo < hi) {
        const KoSize mid = lo + (hi - lo) / 2;
        if (precedes(order[mid], first))
            lo = mid + 1;
        else
            hi = mid;
    }
    std::memmove(order, order + 1, (lo - 1) * sizeof *order);
    order[lo - 1] = first;
}

void KoSortMerge::restart()
{
    for (KoSize i = 0; i < sorter.runCount; ++i) {
        runs[i].cur = runs[i].begin;
        runs[i].stop = runs[i].end;
    }
    inRange = false;
    handed = false;
    orderAll();
    pending = true;
}

// The next record: the first run's current one, kept as a copy as well.
void* KoSortMerge::hand()
{
    if (!pending)
        advance();
    pending = false;
    if (active == 0)
        return nullptr;
    unsigned char* record = current(runs[order[0]]);
    if (record == nullptr)
        return nullptr;
    std::memcpy(previous, record, sorter.recordLength);
    handed = true;
    lastRun = order[0];
    lastIndex = runs[order[0]].cur;
    sorter.lastHanded_ = sorter.readPosition++;
    sorter.handedAny_ = true;
    return record;
}

// Reads count records from first into memory, sorts them and writes them back.
int KoSortMerge::rewriteRun(KoSize first, KoSize count, KoSize keyIndex, int flag)
{
    if (count == 0)
        return 0;
    for (KoSize i = 0; i < sorter.runCount; ++i)
        runs[i].cacheCount = 0;  // memory is taken over
    if (readRecords(first, count, 0) != 0)
        return 1;
    const KoSize savedStart = sorter.startKey;
    sorter.startKey = keyIndex;
    const int rc = sorter.doSortRange(0, count - 1, flag);
    sorter.startKey = savedStart;
    if (rc != 0)
        return rc;
    return writeRecords(first, count);
}

// ---- the sorter's side ----

const char* KoSort::getMergeFileName() const { return merge_ != nullptr ? merge_->fileName : ""; }

void KoSort::releaseMerge()
{
    delete merge_;
    merge_ = nullptr;
    runCount = 0;
    lastRunRecords = 0;
    state &= static_cast<unsigned char>(~STATE_MERGING);
}

int KoSort::spillRun()
{
    if (bufferCount < 2 || !(state & STATE_OWNS_BUFFERS))
        return 1;
    if (merge_ == nullptr) {
        merge_ = new KoSortMerge(*this);
        if (merge_ == nullptr)
            return 1;
    }
    if (merge_->appendRun() != 0)
        return 1;
    state |= STATE_MERGING;
    state &= static_cast<unsigned char>(~STATE_SORTED);
    recordCount = 0;
    return 0;
}

// Adding after reading began: the last run goes back into memory.
int KoSort::mergeBeforeAdd()
{
    KoSortMerge& m = *merge_;
    if (!m.laidOut)
        return 0;
    m.freeOwnCaches();
    m.laidOut = false;
    m.inRange = false;
    if (lastRunRecords > 0) {
        const MergeRun& last = m.runs[runCount - 1];
        if (m.readRecords(last.begin, lastRunRecords, 0) != 0)
            return 1;
        m.fileRecords = last.begin;
        --runCount;
    }
    recordCount = lastRunRecords;
    lastRunRecords = 0;
    readPosition = 0;
    handedAny_ = false;
    state &= static_cast<unsigned char>(~STATE_SORTED);
    return 0;
}

void KoSort::prepareMerge()
{
    KoSortMerge& m = *merge_;
    if (m.laidOut)
        return;
    lastRunRecords = recordCount;
    if (recordCount > 0 && m.appendRun() != 0)
        return;
    if (m.layOut() != 0)
        return;
    state |= STATE_SORTED;
    readPosition = 0;
    handedAny_ = false;
}

void* KoSort::mergeNext()
{
    KoSortMerge& m = *merge_;
    if (!m.laidOut)
        return nullptr;
    if (readPosition == 0 && !handedAny_ && !m.inRange)
        m.restart();
    return m.hand();
}

void* KoSort::mergeNextWithCompare(KoSize* equalKeys)
{
    KoSortMerge& m = *merge_;
    const bool hadPrevious = handedAny_ && m.laidOut;
    if (hadPrevious)
        std::memcpy(m.scratch, m.previous, recordLength);
    void* record = mergeNext();
    if (record != nullptr && equalKeys != nullptr)
        *equalKeys = hadPrevious ? compareLeadingKeys(m.scratch, record, keyCount) : keyCount;
    return record;
}

void* KoSort::mergeFirstWithKey(const void* keyRecord)
{
    KoSortMerge& m = *merge_;
    if (!m.laidOut)
        return nullptr;
    bool found = false;
    KoSize before = 0;
    for (KoSize i = 0; i < runCount; ++i) {
        MergeRun& run = m.runs[i];
        KoSize lo = run.begin;
        KoSize hi = run.end;
        while (lo < hi) {
            const KoSize mid = lo + (hi - lo) / 2;
            if (m.readOne(mid, m.scratch) != 0)
                return nullptr;
            if (compareFrom(m.scratch, keyRecord, 0) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        run.cur = lo;
        run.stop = run.end;
        before += lo - run.begin;
        if (lo < run.end) {
            if (m.readOne(lo, m.scratch) != 0)
                return nullptr;
            found = found || compareFrom(m.scratch, keyRecord, 0) == 0;
        }
    }
    m.inRange = false;
    m.orderAll();
    m.pending = true;
    readPosition = before;
    handedAny_ = before > 0;
    if (!found)
        return nullptr;
    return m.hand();
}

void KoSort::mergeStartRange()
{
    KoSortMerge& m = *merge_;
    if (!m.laidOut)
        return;
    // The range opens with the record handed out last; in the other runs it
    // opens with their next record.
    for (KoSize i = 0; i < runCount; ++i) {
        MergeRun& run = m.runs[i];
        run.rangeBegin = m.handed && i == m.lastRun ? m.lastIndex : (run.cur < run.stop ? run.cur : run.stop);
    }
}

void KoSort::mergeEndRange()
{
    KoSortMerge& m = *merge_;
    if (!m.laidOut)
        return;
    // The range closes with the record handed out last; in the other runs
    // before their next record.
    for (KoSize i = 0; i < runCount; ++i) {
        MergeRun& run = m.runs[i];
        KoSize end = m.handed && i == m.lastRun ? m.lastIndex + 1 : (run.cur < run.stop ? run.cur : run.stop);
        run.rangeEnd = end > run.rangeBegin ? end : run.rangeBegin;
    }
}

int KoSort::mergeResortRange(KoSize keyIndex, int flag)
{
    KoSortMerge& m = *merge_;
    if (!m.laidOut)
        return 0;
    for (KoSize i = 0; i < runCount; ++i) {
        const MergeRun& run = m.runs[i];
        if (m.rewriteRun(run.rangeBegin, run.rangeEnd - run.rangeBegin, keyIndex, flag) != 0)
            return 1;
    }
    return 0;
}

void* KoSort::mergeFirstInRange()
{
    KoSortMerge& m = *merge_;
    if (!m.laidOut)
        return nullptr;
    for (KoSize i = 0; i < runCount; ++i) {
        m.runs[i].cur = m.runs[i].rangeBegin;
        m.runs[i].stop = m.runs[i].rangeEnd;
    }
    m.inRange = true;
    m.orderAll();
    m.pending = true;
    readPosition = rangeStart;
    return mergeNextInRange();
}

void* KoSort::mergeNextInRange()
{
    KoSortMerge& m = *merge_;
    if (!m.laidOut || !m.inRange)
        return nullptr;
    void* record = m.hand();
    if (record != nullptr)
        return record;
    // The range is read: reading goes on with the record after it.
    for (KoSize i = 0; i < runCount; ++i) {
        m.runs[i].cur = m.runs[i].rangeEnd;
        m.runs[i].stop = m.runs[i].end;
    }
    m.inRange = false;
    m.orderAll();
    m.pending = true;
    return nullptr;
}

int KoSort::mergeReSort()
{
    prepareMerge();
    KoSortMerge& m = *merge_;
    if (!m.laidOut)
        return 1;
    for (KoSize i = 0; i < runCount; ++i)
        if (m.rewriteRun(m.runs[i].begin, m.runs[i].end - m.runs[i].begin, 0, 1) != 0)
            return 1;
    readPosition = 0;
    handedAny_ = false;
    m.inRange = false;
    return 0;
}

int KoSort::readRecord(KoSize index, void* buffer)
{
    if (buffer == nullptr)
        return 1;
    if (merge_ != nullptr && (state & STATE_MERGING)) {
        if (index >= merge_->fileRecords)
            return 1;
        return merge_->readOne(index, buffer);
    }
    if (index >= recordCount)
        return 1;
    std::memcpy(buffer, recordAt(index), recordLength);
    return 0;
}
