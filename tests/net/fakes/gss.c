/* A GSSAPI stand-in whose answers follow the script in fake_gss and which
   records every call, including calls that overlap in time. */
#pragma GCC visibility push(default)
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fakegss.h"

/* Plays the GSSAPI mechanism from a script: a test fills the first part of this global, runs the
   code under test, then reads the record in the second part. Names, tokens and key sets come from
   allocate and go back through release, so liveAllocations returns to its old value once
   everything handed out is freed. Calls bracketed by enter and leave are also checked for overlap
   between threads. No function here resets the struct, so a test has to clear it before a new
   script. */
struct FakeGss fake_gss;

typedef struct {
    size_t length;
    void* value;
} Buffer;
typedef struct {
    uint32_t length;
    void* elements;
} Oid;
typedef struct {
    size_t count;
    Buffer* elements;
} BufferSet;

/* Its address serves as the context for every caller; it is not on the heap, so deleting a context
   frees nothing. */
static int contextTag;

/* With two threads inside, the first add yields 1 and the second 2, which counts one overlap. The
   sleep comes after the count and so widens the window in which a second caller is noticed. */
static void enter(void)
{
    if (__atomic_add_fetch(&fake_gss.inside, 1, __ATOMIC_SEQ_CST) > 1)
        __atomic_add_fetch(&fake_gss.overlaps, 1, __ATOMIC_SEQ_CST);
    if (fake_gss.delayMicros != 0)
        usleep(fake_gss.delayMicros);
}

static void leave(void)
{
    __atomic_sub_fetch(&fake_gss.inside, 1, __ATOMIC_SEQ_CST);
}

/* A size of 0 still gets one byte, so the caller receives a block that must be released like the
   others. */
static void* allocate(size_t n)
{
    __atomic_add_fetch(&fake_gss.liveAllocations, 1, __ATOMIC_SEQ_CST);
    return calloc(1, n == 0 ? 1 : n);
}

static void release(void* p)
{
    if (p != NULL) {
        __atomic_sub_fetch(&fake_gss.liveAllocations, 1, __ATOMIC_SEQ_CST);
        free(p);
    }
}

uint32_t gss_import_name(uint32_t* minor, Buffer* name, Oid* type, void** out)
{
    enter();
    *minor = 0;
    fake_gss.importCalls++;
    if (type == NULL)
        fake_gss.importWithoutType++;
    /* The full length is recorded even when just the first 256 bytes fit the copy. */
    fake_gss.importedLength = name->length;
    memcpy(fake_gss.importedName, name->value, name->length < 256 ? name->length : 256);
    *out = allocate(8);
    leave();
    return fake_gss.importMajor;
}

/* Fails whatever the arguments, and writes none of the out parameters but minor. */
uint32_t gss_acquire_cred(uint32_t* minor, void* name, uint32_t time, void* mechs, int usage, void** out,
                          void** actual, uint32_t* rec)
{
    *minor = 0;
    return 0x000D0000u;
}

uint32_t gss_init_sec_context(uint32_t* minor, void* cred, void** ctx, void* target, Oid* mech, uint32_t flags,
                              uint32_t time, void* bindings, Buffer* input, Oid** actual, Buffer* output,
                              uint32_t* retFlags, uint32_t* rec)
{
    enter();
    /* Calls 0 to 7 use their own step and later ones stay on step 7. The index is taken before the
       counter moves, so token, minor and status belong to the same call. */
    int step = fake_gss.initCalls < FAKE_GSS_STEPS ? fake_gss.initCalls : FAKE_GSS_STEPS - 1;
    fake_gss.initCalls++;
    fake_gss.lastReqFlags = flags;
    fake_gss.lastInputLength = input != NULL ? input->length : 0;
    if (*ctx == NULL)
        *ctx = &contextTag;
    output->length = fake_gss.initTokenLength[step];
    output->value = NULL;
    if (output->length != 0) {
        unsigned char* p = allocate(output->length);
        /* The bytes count up from 1, so a scripted length of 3 gives the token 01 02 03. */
        for (size_t i = 0; i < output->length; ++i)
            p[i] = (unsigned char)(i + 1);
        output->value = p;
    }
    if (retFlags != NULL)
        *retFlags = fake_gss.retFlags;
    *minor = fake_gss.initMinor[step];
    leave();
    return fake_gss.initMajor[step];
}

uint32_t gss_delete_sec_context(uint32_t* minor, void** ctx, Buffer* output)
{
    enter();
    *minor = 0;
    fake_gss.deletedContexts++;
    *ctx = NULL;
    leave();
    return 0;
}

uint32_t gss_release_buffer(uint32_t* minor, Buffer* buffer)
{
    enter();
    *minor = 0;
    fake_gss.releasedBuffers++;
    release(buffer->value);
    /* Clearing the pointer keeps a second release of the same buffer from freeing twice, though
       releasedBuffers still goes up. */
    buffer->value = NULL;
    buffer->length = 0;
    leave();
    return 0;
}

uint32_t gss_release_cred(uint32_t* minor, void** cred)
{
    *minor = 0;
    *cred = NULL;
    return 0;
}

uint32_t gss_release_name(uint32_t* minor, void** name)
{
    enter();
    *minor = 0;
    fake_gss.releasedNames++;
    release(*name);
    *name = NULL;
    leave();
    return 0;
}

uint32_t gss_wrap(uint32_t* minor, void* ctx, int conf, uint32_t qop, Buffer* in, int* confState, Buffer* out)
{
    enter();
    *minor = 0;
    fake_gss.wrapCalls++;
    fake_gss.wrapConf = conf;
    fake_gss.wrapQop = qop;
    fake_gss.wrappedLength = in->length;
    memcpy(fake_gss.wrapped, in->value, in->length < 8 ? in->length : 8);
    /* The "wrapped" token: a marker byte and the input. */
    unsigned char* p = allocate(in->length + 1);
    /* An input of "abc" becomes AB 61 62 63 with length 4. */
    p[0] = 0xAB;
    memcpy(p + 1, in->value, in->length);
    out->value = p;
    out->length = in->length + 1;
    leave();
    return 0;
}

uint32_t gss_unwrap(uint32_t* minor, void* ctx, Buffer* in, Buffer* out, int* confState, uint32_t* qop)
{
    enter();
    *minor = 0;
    /* The input token is not looked at. unwrapLength may be at most 8, the size of unwrapData. */
    out->length = fake_gss.unwrapLength;
    out->value = NULL;
    if (out->length != 0) {
        out->value = allocate(out->length);
        memcpy(out->value, fake_gss.unwrapData, out->length);
    }
    if (confState != NULL)
        *confState = fake_gss.unwrapConf;
    if (qop != NULL)
        *qop = fake_gss.unwrapQop;
    leave();
    return 0;
}

uint32_t gss_wrap_size_limit(uint32_t* minor, void* ctx, int conf, uint32_t qop, uint32_t size, uint32_t* max)
{
    *minor = 0;
    *max = size;
    return 0;
}

uint32_t gss_inquire_sec_context_by_oid(uint32_t* minor, void* ctx, Oid* oid, BufferSet** set)
{
    enter();
    *minor = 0;
    unsigned char last = ((unsigned char*)oid->elements)[oid->length - 1];
    /* The array keeps the first four OID endings in call order, while the counter goes on. */
    if (fake_gss.inquiries < 4)
        fake_gss.inquiredOidLast[fake_gss.inquiries] = last;
    fake_gss.inquiries++;
    if (fake_gss.noNewKeyOid && last == 19) {
        *set = NULL;
        /* This early return needs its own leave, or inside would stay raised and later calls would
           count as overlaps. */
        leave();
        return 0x00100000u;
    }
    /* Three tracked blocks are handed out here, the set, its one element and the key, and
       gss_release_buffer_set gives back all three. */
    BufferSet* s = allocate(sizeof *s);
    s->count = 1;
    s->elements = allocate(sizeof(Buffer));
    s->elements[0].length = fake_gss.sessionKeyLength;
    s->elements[0].value = allocate(fake_gss.sessionKeyLength);
    memcpy(s->elements[0].value, fake_gss.sessionKey, fake_gss.sessionKeyLength);
    *set = s;
    leave();
    return 0;
}

uint32_t gss_release_buffer_set(uint32_t* minor, BufferSet** set)
{
    *minor = 0;
    fake_gss.releasedSets++;
    if (*set != NULL) {
        for (size_t i = 0; i < (*set)->count; ++i)
            release((*set)->elements[i].value);
        /* The array and the key are reached through the set, so the set itself goes last. */
        release((*set)->elements);
        release(*set);
        *set = NULL;
    }
    return 0;
}
