/* The script and record of the GSSAPI stand-in (fakes/gss.c), shared with
   the tests that drive it through the exported variable fake_gss. */
#ifndef KO_FAKE_GSS_H
#define KO_FAKE_GSS_H

#include <stddef.h>
#include <stdint.h>

#define FAKE_GSS_STEPS 8

struct FakeGss {
    /* Script: the status of each gss_init_sec_context call in turn (the last
       repeats), the output token it produces and the flags it returns. */
    uint32_t initMajor[FAKE_GSS_STEPS];
    uint32_t initMinor[FAKE_GSS_STEPS];
    size_t initTokenLength[FAKE_GSS_STEPS];
    uint32_t retFlags;
    uint32_t importMajor;
    /* What gss_unwrap yields (unwrapLength 0: no data) and its QOP/confidentiality. */
    unsigned char unwrapData[8];
    size_t unwrapLength;
    uint32_t unwrapQop;
    int unwrapConf;
    unsigned char sessionKey[32];
    size_t sessionKeyLength;
    /* Answer GSS_S_UNAVAILABLE for the session-key OID ending in 19. */
    int noNewKeyOid;
    /* Microseconds each call stays inside the library. */
    unsigned delayMicros;

    /* Record. */
    int importCalls;
    int importWithoutType;
    unsigned char importedName[256];
    size_t importedLength;
    int initCalls;
    uint32_t lastReqFlags;
    size_t lastInputLength;
    int wrapCalls;
    unsigned char wrapped[8];
    size_t wrappedLength;
    int wrapConf;
    uint32_t wrapQop;
    int releasedBuffers;
    int releasedNames;
    int releasedSets;
    unsigned char inquiredOidLast[4];
    int inquiries;
    int deletedContexts;
    int inside;
    int overlaps;
    int liveAllocations;
};

#endif
