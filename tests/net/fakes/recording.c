/* A libcrypto stand-in that records the seeding calls; the test sets what
   RAND_load_file and RAND_poll return. */
/* The build hides symbols by default; a stand-in library exports them. */
#pragma GCC visibility push(default)
#include <stdio.h>
#include <string.h>

#include "cryptostubs.inc"

/* Notes the arguments and number of the seeding calls and answers with results the test chose.
   ko_record_set prepares the answers before the code under test runs, and ko_record_get reads the
   notes afterwards; the counters are not reset in between. */
static char loadedName[1024];
/* This start value remains as long as RAND_load_file has not been called. */
static long loadedCount = -12345;
static int loadCalls;
static int pollCalls;
static int initCalls;
static int loadResult = 32;
static int pollResult = 1;
static char defaultName[1024];

int RAND_load_file(const char* name, long count)
{
    ++loadCalls;
    snprintf(loadedName, sizeof loadedName, "%s", name != NULL ? name : "");
    loadedCount = count;
    return loadResult;
}

int RAND_poll(void)
{
    ++pollCalls;
    return pollResult;
}

const char* RAND_file_name(char* buf, size_t size)
{
    /* An empty default name, or one that does not fit with its terminator, is answered with NULL
       and buf stays untouched. */
    if (defaultName[0] == 0 || strlen(defaultName) + 1 > size)
        return NULL;
    strcpy(buf, defaultName);
    return buf;
}

int OPENSSL_init_crypto(unsigned long long opts, const void* settings)
{
    (void)opts;
    (void)settings;
    ++initCalls;
    return 1;
}

void ko_record_set(int load, int poll, const char* fileName)
{
    loadResult = load;
    pollResult = poll;
    snprintf(defaultName, sizeof defaultName, "%s", fileName != NULL ? fileName : "");
}

void ko_record_get(char* name, size_t size, long* count, int* loads, int* polls, int* inits)
{
    snprintf(name, size, "%s", loadedName);
    *count = loadedCount;
    *loads = loadCalls;
    *polls = pollCalls;
    *inits = initCalls;
}
