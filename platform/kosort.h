// Record sorter: fixed-length records ordered by up to 64 keys.  Records come
// all at once in the caller's storage (setBuf) or one by one into 64 KB
// buffers (addRecord).  Sorting is stable and in place: records that compare
// equal keep their arrival order.
#pragma once

#include <cstdint>

#include "core/koobject.h"
#include "core/kotypes.h"

class KoSortMerge;

class KoSort : public KoObject {
public:
    enum : unsigned short {
        KEY_DESCENDING = 1,
        KEY_LOCALE_TEXT = 2,
        KEY_CALLBACK = 4,
        KEY_OBJECT = 8  // record's first 8 bytes hold a KoObject pointer
    };
    enum : unsigned char {
        STATE_OWNS_BUFFERS = 1,
        STATE_MERGING = 2,
        STATE_SORTED = 4,
        STATE_KEYS_CHANGED = 8
    };
    static constexpr KoSize kMaxKeys = 64;
    static constexpr KoSize kMaxBuffers = 64;
    static constexpr KoSize kBufferBytes = 65536;

    typedef short (*KeyCallback)(void* data, const void* key1, const void* key2);

    struct Key {
        unsigned short flags = 0;
        KoSize offset = 0;
        unsigned short length = 0;
        KeyCallback callback = nullptr;
        void* callbackData = nullptr;
    };

    explicit KoSort(unsigned short recordLength = 0);
    KoSort(const KoSort&) = delete;
    KoSort& operator=(const KoSort&) = delete;
    ~KoSort() override;

    void setRecordLength(unsigned short recordLength);
    int addKey(unsigned short flags, KoSize offset, unsigned short length);
    void setBuf(KoSize count, void* buffer);
    void setStartKey(KoSize index) { startKey = index; }
    short compare(const void* record1, const void* record2) const;
    using KoObject::compare;
    KoSize compareLeadingKeys(const void* record1, const void* record2, KoSize n) const;
    int sortBuf();
    int reSort();

    int addRecord(const void* record);
    int nextSlot(void** slot);

    void* getFirstRecord();
    void* getSorted();
    void* getNextRecord();
    void* getSortedWithCompare(KoSize* equalKeys);
    void* getFirstRecordWithKey(const void* keyRecord);

    void startResortRange();
    void endResortRange();
    int resortRange(KoSize keyIndex, int flag);
    void* getFirstRecordInRange();
    void* getNextRecordInRange();

    void* recordAt(KoSize index) const;
    KoSize getRecordCount() const { return recordCount; }
    KoSize getTotalRecords() const { return totalRecords; }
    KoSize getKeyCount() const { return keyCount; }
    KoSize getRecordsPerBuffer() const { return recordsPerBuffer; }
    unsigned char getState() const { return state; }
    // Sets the callback of a kind-4 key (no other operation sets it).
    void setKeyCallback(KoSize keyIndex, KeyCallback callback, void* data);

    // Merge through a temporary file (kosortmerge.cpp): when no buffer can be
    // added, the buffers are sorted and spilled as a run; reading merges the
    // runs.  readRecord copies record `index` of the merge file (of memory
    // when nothing was spilled) into buffer.
    int readRecord(KoSize index, void* buffer);
    unsigned short getRunCount() const { return runCount; }
    const char* getMergeFileName() const;

    KoSize recordCount = 0;
    KoSize readPosition = 0;
    KoSize totalRecords = 0;
    KoSize keyCount = 0;
    KoSize startKey = 0;
    Key keys[kMaxKeys];
    unsigned short runCount = 0;
    KoSize lastRunRecords = 0;
    unsigned short recordLength = 0;
    unsigned short bufferCount = 0;
    KoSize recordsPerBuffer = 0;
    unsigned char state = 0;
    KoSize rangeStart = 0;
    KoSize rangeEnd = 0;
    unsigned char* buffers[kMaxBuffers] = {};

private:
    short compareFrom(const void* r1, const void* r2, KoSize firstKey) const;
    short compareKey(const Key& key, const void* r1, const void* r2) const;
    void swapRecords(KoSize i, KoSize j);
    void rotate(KoSize first, KoSize middle, KoSize last);
    void reverse(KoSize first, KoSize last);
    void insertionSort(KoSize first, KoSize last);
    void symMerge(KoSize a, KoSize m, KoSize b);
    void stableSort(KoSize first, KoSize last);
    int doSort();
    int doSortRange(KoSize first, KoSize last, int flag);
    void prepareForGet();
    KoSize lastHanded_ = 0;
    bool handedAny_ = false;

    // Merge hooks (kosortmerge.cpp).
    friend class KoSortMerge;
    KoSortMerge* merge_ = nullptr;
    int spillRun();
    int mergeBeforeAdd();
    void releaseMerge();
    void prepareMerge();
    void* mergeNext();
    void* mergeNextWithCompare(KoSize* equalKeys);
    void* mergeFirstWithKey(const void* keyRecord);
    void mergeStartRange();
    void mergeEndRange();
    int mergeResortRange(KoSize keyIndex, int flag);
    void* mergeFirstInRange();
    void* mergeNextInRange();
    int mergeReSort();
};

