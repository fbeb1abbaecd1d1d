// Error records and the calling thread's current error list.
//
// A failing routine posts a numbered message on the thread's current list
// (addError(n) << arg << ...) and returns its failure status.  Posting never
// fails: when a record cannot be made or kept, the list's dummy record takes
// the arguments; running out of memory marks the list once (HY001).
#pragma once

#include <cstdint>

#include "core/koarray.h"
#include "core/koparam.h"
#include "core/kostring.h"
#include "core/perthred.h"

class KoErrorList;
class KoThreadInfo;

enum ErrorType { KO_ERROR = 0, KO_WARNING = 1 };
enum ErrSpecialError { KO_MEMORY_ERROR = 1, KO_DUMMY_ERROR = 2 };

// Catalogue text of a message into buf (size in units, always terminated).
// Without an open catalogue the text is the decimal message number.
void winGetString(KoWChar* buf, unsigned long size, unsigned short id);
void winGetString(unsigned char* buf, unsigned long size, unsigned short id);
void winGetString(KoWChar* buf, unsigned short id);        // size 1024
void winGetString(unsigned char* buf, unsigned short id);  // size 1024

// The catalogue lookup behind winGetString: fills buf (at most size - 1
// bytes and a terminator) and returns 1, or returns 0 when the catalogue
// has no text for id.  The catalogue layer installs its own; the default
// reads an open catalogue with catgets.
typedef int (*KoCatalogueLookup)(unsigned short id, char* buf, unsigned long size);
void koSetCatalogueLookup(KoCatalogueLookup lookup);
// The lookup in use (never null), for whoever swaps it for a while and
// puts it back.
KoCatalogueLookup koGetCatalogueLookup();
// Catalogue descriptor the default lookup reads (set by whoever opens it).
void koSetCatalogueDescriptor(void* catd);

class KoError : public KoNode {
public:
    enum : unsigned char {
        FLAG_WARNING = 0x01,
        FLAG_STATIC = 0x02,
        FLAG_OUT_OF_MEMORY = 0x04,
        FLAG_DUMMY = 0x08,
        FLAG_SERVER = 0x10,
        FLAG_RESERVED = 0x20,
        // Posted by an exchange whose request had left: whether it ran at
        // the other end is not known.
        FLAG_REQUEST_LEFT = 0x40,
        // A further attempt of an exchange whose first record tells the
        // exchange's outcome (libcurl's retry on a new connection).
        FLAG_RETRY = 0x80
    };
    static constexpr std::int64_t kUnassignedSequence = INT64_MIN;

    KoError(unsigned short msgNo, const unsigned char* text, koCPType cp, ErrorType type, unsigned short odbcNo,
            long native);
    KoError(unsigned short msgNo, const unsigned char* text, UConverter* converter, ErrorType type,
            unsigned short odbcNo, long native);
    KoError(unsigned short msgNo, const unsigned char* text, long codePageId, ErrorType type, unsigned short odbcNo,
            long native);
    KoError(unsigned short msgNo, const KoWChar* text, ErrorType type, unsigned short odbcNo, long native);
    explicit KoError(ErrSpecialError kind);
    ~KoError() override = default;

    // ODBC order: "08S01", "01S01", error classes "03".."HZ", "IM", others;
    // then row, column and sequence.
    short compare(const KoObject* other) const override;

    const KoWChar* getErrorTextW();
    const unsigned char* getErrorText();
    int appendText(const KoWChar* text);
    int appendText(const unsigned char* text);

    KoError& operator<<(const KoWChar* text);
    KoError& operator<<(const unsigned char* text);
    KoError& operator<<(const char* text) { return *this << reinterpret_cast<const unsigned char*>(text); }
    KoError& operator<<(unsigned long n);
    KoError& operator<<(long n);
    KoError& operator<<(unsigned long long n);
    KoError& operator<<(long long n);
    KoError& operator<<(int n) { return *this << static_cast<long long>(n); }
    KoError& operator<<(unsigned int n) { return *this << static_cast<unsigned long long>(n); }
    KoError& operator<<(const KoSubStringW& view);
    KoError& operator<<(const KoSubString& view);

    void setWarning();
    void resetWarning();
    bool isWarning() const { return (flags & FLAG_WARNING) != 0; }
    bool isStatic() const { return (flags & FLAG_STATIC) != 0; }
    bool isDummy() const { return (flags & FLAG_DUMMY) != 0; }
    bool isMemoryError() const { return (flags & FLAG_OUT_OF_MEMORY) != 0; }
    bool requestLeft() const { return (flags & FLAG_REQUEST_LEFT) != 0; }
    void markRequestLeft() { flags |= FLAG_REQUEST_LEFT; }
    bool isRetry() const { return (flags & FLAG_RETRY) != 0; }
    void markRetry() { flags |= FLAG_RETRY; }

    const unsigned char* getInterfaceCode();
    // Sets the explicit SQLSTATE (at most 5 characters are kept).
    void setSqlState(const char* state);
    void setSqlState(const KoWChar* state);
    bool hasExplicitSqlState() const { return explicitState[0] != 0; }
    // Effective SQLSTATE: explicit, else the catalogue text of the ODBC error
    // number, else "HY001" (memory record) or "HY000"; 5 characters and a NUL.
    void getSqlState(char out[6]) const;

    unsigned short getMessageNumber() const { return msgNo; }
    unsigned short getOdbcErrorNumber() const { return odbcNo; }
    void setOdbcErrorNumber(unsigned short n) { odbcNo = n; }
    std::int64_t getNativeError() const { return native; }
    void setNativeError(std::int64_t n) { native = n; }
    KoErrorList* getOwnerList() const { return ownerList; }
    // Restarts placeholder numbering (after appended text).
    void restartParams() { errText.counter = 0; }

    KoErrorList* ownerList = nullptr;
    std::int64_t native = 0;
    unsigned short msgNo = 0;
    unsigned short odbcNo = 0;
    KoParamStringW errText;
    koCPType argCodePage = KO_CP_UTF8;
    unsigned char interfaceCode[6] = {};
    KoWChar explicitState[6] = {};
    std::int64_t row = -1;
    std::int64_t column = -1;
    std::int64_t sequence = kUnassignedSequence;
    unsigned char flags = 0;

private:
    void setType(ErrorType type);
    KoError& fillText(const KoWChar* units, KoSize len);
    KoError& dummyOfCurrentList();
};

extern KoError MemoryError;
extern KoError DummyError;

class KoErrorList : public KoSortedArray {
public:
    KoErrorList(void* owner, unsigned keepAll);
    ~KoErrorList() override;

    virtual KoError* getMemoryError() { return &MemoryError; }
    virtual KoError* getDummyError() { return &DummyError; }
    virtual KoError* allocError(unsigned short msgNo, const unsigned char* text, koCPType cp, ErrorType type,
                                unsigned short odbcNo, long native);
    virtual KoError* allocError(unsigned short msgNo, const unsigned char* text, long codePageId, ErrorType type,
                                unsigned short odbcNo, long native);
    virtual KoError* allocError(unsigned short msgNo, const unsigned char* text, UConverter* converter,
                                ErrorType type, unsigned short odbcNo, long native);
    virtual KoError* allocError(unsigned short msgNo, const KoWChar* text, ErrorType type, unsigned short odbcNo,
                                long native);

    int add(KoError* record);
    KoError* removeFirstError();
    KoError* removeLastError();
    KoError* removeErrorAtIndex(KoSize i);
    void clearLastError();
    // Drops the records after the first count; clear() drops them all and
    // the out-of-memory mark.
    void trimTo(KoSize count);
    void clear();
    KoError* getLastError();
    KoError* getFirstNode();
    KoError* getNextNode();
    KoError* getNodeAtPos(KoSize pos);
    KoError* getErrorAt(KoSize i) const { return static_cast<KoError*>(getObjectAt(i)); }
    void moveLastErrorToPos(KoSize pos);
    void setWarningAfterPos(KoSize pos);
    void changeErrorsToWarnings();
    int getErrorsMix() const;
    bool isWarningOnly() const { return warningCount > 0 && errorCount == 0; }
    bool isExistingError() const { return errorCount > 0; }
    int copyErrorsFromList(KoErrorList* other);
    int moveErrorsFromList(KoErrorList* other);
    int concatErrors(KoString* out, unsigned short separator);
    void appendTextStartingAtPos(const unsigned char* text, KoSize pos);
    // Sets the out-of-memory mark (counted once).
    void markOutOfMemory();
    void clearOutOfMemory();

    KoSize getErrorCount() const { return errorCount; }
    KoSize getWarningCount() const { return warningCount; }
    void* getOwner() const { return owner; }
    void setOwner(void* o) { owner = o; }
    bool getKeepAll() const { return keepAll != 0; }
    bool isOutOfMemory() const { return outOfMemory != 0; }

    KoSize errorCount = 0;
    KoSize warningCount = 0;
    void* owner = nullptr;
    KoErrorList* previousList = nullptr;
    void** slotAddress = nullptr;
    KoSize cursor = 0;
    unsigned char keepAll = 0;
    unsigned char outOfMemory = 0;

private:
    KoError* takeAt(KoSize i);
    void countRecord(const KoError* record, int delta);
    friend class KoError;
};

// Static operations on the calling thread's current list.
class KoErrorKeeper {
public:
    static void setErrorList(KoErrorList* list);
    // Inline: every statement call installs and gives back its list.
    static void setErrorList(KoErrorList* list, KoThreadInfo* record)
    {
        if (record == nullptr || list == nullptr)
            return;
        void** slot = &record->slots[MDS_THREAD_ERROR_LIST];
        list->previousList = static_cast<KoErrorList*>(*slot);
        list->slotAddress = slot;
        *slot = list;
    }
    static KoErrorList* giveUpErrorList();
    static KoErrorList* giveUpErrorList(KoThreadInfo* record)
    {
        if (record == nullptr)
            return nullptr;
        void** slot = &record->slots[MDS_THREAD_ERROR_LIST];
        auto* list = static_cast<KoErrorList*>(*slot);
        if (list == nullptr)
            return nullptr;
        *slot = list->previousList;
        list->previousList = nullptr;
        list->slotAddress = nullptr;
        return list;
    }
    static KoErrorList* getCurrentList();
    static void* getOwnerOfList();
    static KoError* addError(KoError* record);
    static void addMemoryError();
    static KoError* getLastError();
    static void clearLastError();
    // Empties the current list, the out-of-memory mark included.
    static void clearCurrentList();
    // Records on the current list (0 when the thread has none), and dropping
    // what was posted after the list held count records.
    static KoSize currentCount();
    static void trimCurrentList(KoSize count);
    static unsigned short getLastErrorNumber();
    static std::int64_t getLastNativeError();
    static void appendTextToLastError(const unsigned char* text);
    static void appendTextToLastError(const KoWChar* text);
    static void setLastErrorType(ErrorType type);
};

// Posting by message number, on the calling thread's current list.  The
// result is never null: the posted record, or a dummy record (also when the
// thread has no list and nothing is posted), so "<<" chains are always safe.
KoError* addError(unsigned short msgNo);
KoError* addWarning(unsigned short msgNo);
KoError* addError(unsigned short msgNo, const KoWChar* text);
KoError* addError(unsigned short msgNo, const unsigned char* text);
KoError* addDatabaseError(unsigned short msgNo, long native, const unsigned char* text, ErrorType type,
                          koCPType cp);
KoError* addDatabaseError(unsigned short msgNo, long native, const KoWChar* text, ErrorType type);
void appendTextToLastError(unsigned short msgNo);
KoError* appendTextToErrorAtPos(unsigned short msgNo, KoSize pos);
