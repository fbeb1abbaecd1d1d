// Posting helpers of the platform layer: one place where the file, INI,
// catalogue and library code reaches the calling thread's error list and the
// run-time debug mask.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

// Debug mask bits (KO_DEBUGGING).
enum : std::uint64_t {
    BOS_DBG_FILE_OPEN = 0x1,
    BOS_DBG_FILE_SEARCH = 0x2,
    BOS_DBG_LIBRARY = 0x4,
    BOS_DBG_CATALOGUE = 0x8,
    BOS_DBG_INI_LIST = 0x10,
    BOS_DBG_INI_READ = 0x20,
    BOS_DBG_INI_LOAD = 0x80,
    BOS_DBG_EXIST = 0x100,
    BOS_DBG_FIND = 0x200,
    BOS_DBG_PATH = 0x400,
};

bool bosDebugOn(std::uint64_t bit);

// Each returns nothing: posting never fails.  Arguments fill the template's
// placeholders in order; a null text argument counts as empty.
void bosPost(unsigned short msg);
void bosPostText(unsigned short msg, const char* templateText);
void bosPostArg(unsigned short msg, const char* arg);
void bosPostArg(unsigned short msg, const KoWChar* arg);
void bosPostNum(unsigned short msg, long n);
void bosPostArgs(unsigned short msg, const char* a1, const char* a2);
// Appends catalogue text `msg` to the last record, then fills its placeholders.
void bosAppendMsg(unsigned short msg, const char* a1, const char* a2);
void bosAppendMsgW(unsigned short msg, const char* a1, const KoWChar* a2);
void bosAppendText(const char* text);

bool bosHasErrorList();
unsigned short bosLastErrorNumber();
void bosClearLastError();
void bosLastErrorToWarning();
// Records (and the memory mark) on the current list; lets a caller tell
// whether it posted anything itself.
KoSize bosErrorCount();
// Removes the records posted since bosErrorCount() gave mark: a step that
// recovers (falls back to a default) leaves nothing behind.  A memory
// failure meanwhile is kept.
void bosDropErrorsSince(KoSize mark);
