// Kerberos over GSSAPI: the binding, the context loop, the security-layer
// step and the status map; and the security-service factory.
#include "core/komsgno.h"
#include "net/kogss.h"

#include <dlfcn.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/ramgbvar.h"

// Held only around the library call itself, in call() and gss_release_buffer_set. Code that
// already holds it should not go through the mapper's methods, because they enter it again.
KoCriticalSection GSSLock;

namespace {

const char kDefaultLibrary[] = "libgssapi_krb5.so";
const char kRuntimeLibrary[] = "libgssapi_krb5.so.2";

// 1.2.840.113554.1.2.2.1, the Kerberos principal name type.
unsigned char KERBEROS5_MECH_PRINCIPAL_NAME_BYTES[10] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02, 0x01};
// 1.2.840.113554.1.2.2.5.19, the session key of an established context; and
// 1.2.840.113554.1.2.2.5.5, the older name of the same key that libraries
// without the first one answer.
unsigned char kSessionKeyOidBytes[11] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02, 0x05, 0x13};
unsigned char kSspiSessionKeyOidBytes[11] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02, 0x05, 0x05};
// Compared with the routine-error byte of a major status alone; getSessionKey uses it to decide
// whether to ask for the older key name.
const KoGssUint kUnavailable = 0x00100000u;

// These signatures must agree with the C functions of the library, since the addresses found by
// name are cast to them and the compiler cannot check the match. A wrong parameter width here
// would corrupt the call without any diagnostic.
typedef KoGssUint (*ImportNameFn)(KoGssUint*, KoGssBuffer*, const KoGssOid*, KoGssName*);
typedef KoGssUint (*AcquireCredFn)(KoGssUint*, KoGssName, KoGssUint, void*, int, KoGssCred*, void**, KoGssUint*);
typedef KoGssUint (*InitSecContextFn)(KoGssUint*, KoGssCred, KoGssCtx*, KoGssName, const KoGssOid*, KoGssUint,
                                      KoGssUint, void*, KoGssBuffer*, KoGssOid**, KoGssBuffer*, KoGssUint*,
                                      KoGssUint*);
typedef KoGssUint (*DeleteSecContextFn)(KoGssUint*, KoGssCtx*, KoGssBuffer*);
typedef KoGssUint (*ReleaseBufferFn)(KoGssUint*, KoGssBuffer*);
typedef KoGssUint (*ReleaseCredFn)(KoGssUint*, KoGssCred*);
typedef KoGssUint (*ReleaseNameFn)(KoGssUint*, KoGssName*);
typedef KoGssUint (*WrapFn)(KoGssUint*, KoGssCtx, int, KoGssUint, KoGssBuffer*, int*, KoGssBuffer*);
typedef KoGssUint (*UnwrapFn)(KoGssUint*, KoGssCtx, KoGssBuffer*, KoGssBuffer*, int*, KoGssUint*);
typedef KoGssUint (*WrapSizeLimitFn)(KoGssUint*, KoGssCtx, int, KoGssUint, KoGssUint, KoGssUint*);
typedef KoGssUint (*InquireByOidFn)(KoGssUint*, KoGssCtx, const KoGssOid*, KoGssBufferSet**);
typedef KoGssUint (*ReleaseBufferSetFn)(KoGssUint*, KoGssBufferSet**);

// Message numbers for GSSAPI routine errors 1 to 18, indexed by the error minus one.
// KO_GSS_S_BAD_NAMETYPE is routine error 3 and so gives entry 2, message 2745. The length must
// stay in step with the limit tested in mapGSSReturn.
const unsigned short kRoutineErrors[18] = {2743, 2744, 2745, 2746, 2747, 2748, 2749, 2750, 2751,
                                           2752, 2753, 2754, 2755, 2756, 2757, 2758, 2759, 2760};

// Posts a message and overrides its ODBC number and SQLSTATE; used here for failed character
// conversions.
KoError* hy000(unsigned short msgNo)
{
    KoError* e = addError(msgNo);
    e->setOdbcErrorNumber(60);
    e->setSqlState("HY000");
    return e;
}

// The largest 64-bit value has 20 digits, so the 24-byte buffers of mapGSSReturn hold any result
// with its terminator.
void decimal(char* buf, size_t n, unsigned long long v)
{
    std::snprintf(buf, n, "%llu", v);
}

} // namespace

// ---- binding

int KoGSSCallMapper::initialize(const unsigned char* libraryName)
{
    // Only a null name leads to the probing below. A name given by the caller is used as it
    // stands, with no second choice if it cannot be loaded.
    const char* name = reinterpret_cast<const char*>(libraryName);
    if (name == nullptr) {
        name = kDefaultLibrary;
        // Without the development package only the versioned name exists.
        void* probe = koOpenBoundLibrary(kDefaultLibrary);
        // The probe only answers whether the name can be opened. Its handle is closed again
        // because the base class does its own binding from the stored name.
        if (probe != nullptr)
            dlclose(probe);
        else
            name = kRuntimeLibrary;
    }
    if (setLibName(name) != 0)
        return 1;
    functionList = &gssFunctionList;
    return UtlLibCallMapper::initialize();
}

// Common path of the table-bound functions. Fn must be the signature that belongs to slot, because
// getFunction returns an untyped address. A missing symbol becomes an ordinary GSSAPI failure
// status, so callers need no separate check for it.
template <class Fn, class... A>
KoGssUint KoGSSCallMapper::call(unsigned slot, A... a)
{
    auto f = reinterpret_cast<Fn>(getFunction(slot));
    if (f == nullptr) {
        *addError(KO_MSG_SYMBOL_MISSING) << gssFunctions[slot].name << (libName != nullptr ? libName : "");
        // Routine error 13, so mapGSSReturn adds message 2755 to the one naming the missing
        // symbol.
        return 0x000D0000u;  // GSS_S_FAILURE
    }
    // The lookup and its error message are finished before the lock is taken, so there is no early
    // return while it is held.
    GSSLock.enter();
    const KoGssUint major = f(a...);
    GSSLock.leave();
    return major;
}

KoGssUint KoGSSCallMapper::gss_import_name(KoGssUint* minor, KoGssBuffer* name, const KoGssOid* type,
                                           KoGssName* out)
{
    return call<ImportNameFn>(GSS_gss_import_name, minor, name, type, out);
}

KoGssUint KoGSSCallMapper::gss_acquire_cred(KoGssUint* minor, KoGssName name, KoGssUint time, void* mechs,
                                            int usage, KoGssCred* out, void** actualMechs, KoGssUint* timeRec)
{
    return call<AcquireCredFn>(GSS_gss_acquire_cred, minor, name, time, mechs, usage, out, actualMechs, timeRec);
}

KoGssUint KoGSSCallMapper::gss_init_sec_context(KoGssUint* minor, KoGssCred cred, KoGssCtx* ctx, KoGssName target,
                                                const KoGssOid* mech, KoGssUint flags, KoGssUint time,
                                                void* bindings, KoGssBuffer* input, KoGssOid** actualMech,
                                                KoGssBuffer* output, KoGssUint* retFlags, KoGssUint* timeRec)
{
    return call<InitSecContextFn>(GSS_gss_init_sec_context, minor, cred, ctx, target, mech, flags, time, bindings,
                                  input, actualMech, output, retFlags, timeRec);
}

KoGssUint KoGSSCallMapper::gss_delete_sec_context(KoGssUint* minor, KoGssCtx* ctx, KoGssBuffer* output)
{
    return call<DeleteSecContextFn>(GSS_gss_delete_sec_context, minor, ctx, output);
}

KoGssUint KoGSSCallMapper::gss_release_buffer(KoGssUint* minor, KoGssBuffer* buffer)
{
    return call<ReleaseBufferFn>(GSS_gss_release_buffer, minor, buffer);
}

KoGssUint KoGSSCallMapper::gss_release_cred(KoGssUint* minor, KoGssCred* cred)
{
    return call<ReleaseCredFn>(GSS_gss_release_cred, minor, cred);
}

KoGssUint KoGSSCallMapper::gss_release_name(KoGssUint* minor, KoGssName* name)
{
    return call<ReleaseNameFn>(GSS_gss_release_name, minor, name);
}

KoGssUint KoGSSCallMapper::gss_wrap(KoGssUint* minor, KoGssCtx ctx, int conf, KoGssUint qop, KoGssBuffer* in,
                                    int* confState, KoGssBuffer* out)
{
    return call<WrapFn>(GSS_gss_wrap, minor, ctx, conf, qop, in, confState, out);
}

KoGssUint KoGSSCallMapper::gss_unwrap(KoGssUint* minor, KoGssCtx ctx, KoGssBuffer* in, KoGssBuffer* out,
                                      int* confState, KoGssUint* qop)
{
    return call<UnwrapFn>(GSS_gss_unwrap, minor, ctx, in, out, confState, qop);
}

KoGssUint KoGSSCallMapper::gss_wrap_size_limit(KoGssUint* minor, KoGssCtx ctx, int conf, KoGssUint qop,
                                               KoGssUint size, KoGssUint* maxInput)
{
    return call<WrapSizeLimitFn>(GSS_gss_wrap_size_limit, minor, ctx, conf, qop, size, maxInput);
}

KoGssUint KoGSSCallMapper::gss_inquire_sec_context_by_oid(KoGssUint* minor, KoGssCtx ctx, const KoGssOid* oid,
                                                          KoGssBufferSet** set)
{
    return call<InquireByOidFn>(GSS_gss_inquire_sec_context_by_oid, minor, ctx, oid, set);
}

KoGssUint KoGSSCallMapper::gss_release_buffer_set(KoGssUint* minor, KoGssBufferSet** set)
{
    // The handle is read from the bound library, and the symbol is looked up on each call since it
    // has no slot in the table. An absent symbol is therefore not reported as an error.
    void* handle = callMapper != nullptr ? callMapper->handle : nullptr;
    auto f = handle != nullptr ? reinterpret_cast<ReleaseBufferSetFn>(dlsym(handle, "gss_release_buffer_set"))
                               : nullptr;
    if (f == nullptr) {
        // Without it, free what the table can: the buffers themselves.
        if (set != nullptr && *set != nullptr)
            for (size_t i = 0; i < (*set)->count; ++i)
                gss_release_buffer(minor, &(*set)->elements[i]);
        return 0;
    }
    // Entered only on this path: the fallback above goes through gss_release_buffer, which takes
    // the lock for itself.
    GSSLock.enter();
    const KoGssUint major = f(minor, set);
    GSSLock.leave();
    return major;
}

// ---- factory

KoSecurityServices* KoSecurityServices::createSecurityService(const KoWChar* gssLibrary, KoSecurityServicesType)
{
    // Creating the service only stores the library name. The library is bound later, by the first
    // setServicePrincipalName, so a wrong name shows up there and not here.
    auto* s = new KoGSServices(gssLibrary);
    if (s == nullptr)
        ramAddMemoryError();
    return s;
}

KoSecurityServices* KoSecurityServices::createSecurityService(const unsigned char* gssLibrary,
                                                              KoSecurityServicesType type)
{
    // The cast selects the wide overload, which leaves the library name unset and so lets the
    // mapper use its default.
    if (gssLibrary == nullptr)
        return createSecurityService(static_cast<const KoWChar*>(nullptr), type);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(nullptr, &status);
    KoWChar* wide = nullptr;
    if (U_SUCCESS(status)) {
        const int32_t n = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(gssLibrary)));
        // Room for two UTF-16 units per input byte plus a terminator. For a 3-byte name that is 8
        // units; the conversion may fill 7 at most, so the terminator always has a place.
        wide = static_cast<KoWChar*>(ramAlloc((static_cast<KoSize>(n) + 1) * 2 * sizeof(KoWChar)));
        if (wide == nullptr) {
            ucnv_close(conv);
            return nullptr;
        }
        const char* src = reinterpret_cast<const char*>(gssLibrary);
        UChar* target = reinterpret_cast<UChar*>(wide);
        // ICU moves target past the last unit written, which is why the terminator can be stored
        // through it. The flush argument of 1 marks the input as complete, so a character cut off
        // at the end is not left waiting in the converter.
        ucnv_toUnicode(conv, &target, target + 2 * n + 1, &src, src + n, nullptr, 1, &status);
        if (U_SUCCESS(status))
            *target = 0;
        ucnv_close(conv);
    }
    // Covers both a converter that did not open and a name that did not convert; the ICU status
    // number is appended to the message to tell them apart.
    if (U_FAILURE(status)) {
        ramFreeC(wide);
        hy000(2737);
        char text[64];
        std::snprintf(text, sizeof text, "Unable to open. Error: %d", static_cast<int>(status));
        KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(text));
        return nullptr;
    }
    KoSecurityServices* s = createSecurityService(wide, type);
    // The service took its own 8-bit copy in setGSSClient, so the wide string can go.
    ramFreeC(wide);
    return s;
}

// ---- Kerberos service

KoGSServices::KoGSServices(const KoWChar* gssLibrary)
{
    // The length counts the encoded bytes and must equal the size of the array. The elements point
    // at static storage, so the destructor has nothing to free for them.
    nameType.length = 10;
    nameType.elements = KERBEROS5_MECH_PRINCIPAL_NAME_BYTES;
    setGSSClient(gssLibrary);
}

KoGSServices::~KoGSServices()
{
    KoGssUint minor = 0;
    // Context, credential and token were allocated by the GSSAPI library and must go back through
    // it. This works because the mapper is a member and is destroyed only after this body has run.
    if (mapper.bound()) {
        if (context != nullptr)
            mapper.gss_delete_sec_context(&minor, &context, nullptr);
        if (credential != nullptr)
            mapper.gss_release_cred(&minor, &credential);
        if (outputToken.length != 0 || outputToken.value != nullptr)
            mapper.gss_release_buffer(&minor, &outputToken);
    }
    // The principal text came from ramAlloc and not from the library, so it is freed whether or
    // not a library was bound.
    ramFreeC(principal.value);
    if (mapper.bound() && targetName != nullptr)
        mapper.gss_release_name(&minor, &targetName);
    ramFreeC(clientLibrary);
}

int KoGSServices::setGSSClient(const KoWChar* name)
{
    if (name == nullptr)
        return 0;
    // The copy is made before the old name is freed, so a failed allocation leaves the earlier
    // setting intact. A new name has no effect once the mapper is bound, because
    // setServicePrincipalName binds only when it is not.
    unsigned char* copy = ramAllocStr(name);
    if (copy == nullptr)
        return 1;
    ramFreeC(clientLibrary);
    clientLibrary = reinterpret_cast<char*>(copy);
    return 0;
}

int KoGSServices::setServicePrincipalName(const KoWChar* spn)
{
    if (spn == nullptr) {
        addError(KO_MSG_NO_SERVICE_PRINCIPAL);
        return 1;
    }
    // The principal goes to the library as UTF-8.
    UErrorCode status = U_ZERO_ERROR;
    int32_t need = 0;
    // A sizing pass: with no room at all ICU reports an overflow and still sets need, so that
    // status is the expected one. An empty string gives a mere warning and need 0. Other failures
    // mean text that cannot be converted.
    u_strToUTF8(nullptr, 0, &need, reinterpret_cast<const UChar*>(spn), -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        hy000(2737);
        return 1;
    }
    auto* utf8 = static_cast<char*>(ramAlloc(static_cast<KoSize>(need) + 1));
    if (utf8 == nullptr)
        return 1;
    // ICU functions return at once when handed a failure status, so the overflow from the sizing
    // pass has to be cleared first.
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8, need + 1, nullptr, reinterpret_cast<const UChar*>(spn), -1, &status);
    if (U_FAILURE(status)) {
        ramFreeC(utf8);
        hy000(2737);
        return 1;
    }
    // The text is kept after the import because getSecurityToken may have to import it a second
    // time. The length leaves out the terminator: "HTTP/hostA" needs 10 bytes, is stored in 11 and
    // has length 10.
    ramFreeC(principal.value);
    principal.value = utf8;
    principal.length = static_cast<size_t>(need);
    // Binding happens once; later calls reuse the library and only replace the name.
    if (!mapper.bound() && mapper.initialize(reinterpret_cast<const unsigned char*>(clientLibrary)) != 0)
        return 1;
    KoGssUint minor = 0;
    // The previous imported name belongs to the library and would leak if the import simply
    // overwrote the pointer.
    if (targetName != nullptr)
        mapper.gss_release_name(&minor, &targetName);
    const KoGssUint major = mapper.gss_import_name(&minor, &principal, &nameType, &targetName);
    return mapGSSReturn(major, minor);
}

int KoGSServices::setServicePrincipalName(const unsigned char* spn)
{
    if (spn == nullptr) {
        addError(KO_MSG_NO_SERVICE_PRINCIPAL);
        return 1;
    }
    // UTF-8 in, UTF-8 out: widen as UTF-8 so non-ASCII names survive.
    UErrorCode status = U_ZERO_ERROR;
    int32_t need = 0;
    // The same two-pass pattern as in the wide overload, in the other direction. Malformed UTF-8
    // is rejected here with message 2737, before the stored principal is touched.
    u_strFromUTF8(nullptr, 0, &need, reinterpret_cast<const char*>(spn), -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        hy000(2737);
        return 1;
    }
    auto* wide = static_cast<KoWChar*>(ramAlloc((static_cast<KoSize>(need) + 1) * sizeof(KoWChar)));
    if (wide == nullptr)
        return 1;
    status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(wide), need + 1, nullptr, reinterpret_cast<const char*>(spn), -1,
                  &status);
    // Stays 1 unless the wide overload succeeds. That overload keeps its own UTF-8 copy, so the
    // temporary is freed on both paths.
    int rc = 1;
    if (U_FAILURE(status))
        hy000(2737);
    else
        rc = setServicePrincipalName(static_cast<const KoWChar*>(wide));
    ramFreeC(wide);
    return rc;
}

int KoGSServices::getSecurityToken(const unsigned char* in, unsigned long inLen, unsigned char* out,
                                   unsigned long outCapacity, unsigned long* outLen, int* continueNeeded)
{
    // setServicePrincipalName must have succeeded first, as it both binds the library and creates
    // the target name.
    if (targetName == nullptr || !mapper.bound()) {
        addError(KO_MSG_NO_SERVICE_PRINCIPAL);
        return 1;
    }
    // The first step has no server token and passes an empty buffer, which GSSAPI takes as the
    // start of a new context. Later steps pass the server's answer and continue with the same
    // context member.
    KoGssBuffer input = {0, nullptr};
    if (in != nullptr && inLen != 0) {
        input.length = inLen;
        input.value = const_cast<unsigned char*>(in);
    }
    KoGssUint minor = 0;
    // The token of the previous step is held until now or until the destructor. It must be
    // released before the library writes a new one into the same structure.
    if (outputToken.value != nullptr)
        mapper.gss_release_buffer(&minor, &outputToken);
    outputToken.length = 0;
    outputToken.value = nullptr;
    returnedFlags = 0;
    // A null credential and a null mechanism select the library's defaults, normally the user's
    // existing ticket. The call updates context in place, so an object can establish only one
    // context at a time.
    KoGssUint major = mapper.gss_init_sec_context(&minor, nullptr, &context, targetName, nullptr, requestFlags, 0,
                                                  nullptr, &input, nullptr, &outputToken, &returnedFlags, nullptr);
    if (major == KO_GSS_S_BAD_NAMETYPE) {
        // Some libraries refuse the Kerberos name type: once more without one.
        mapper.gss_release_name(&minor, &targetName);
        major = mapper.gss_import_name(&minor, &principal, nullptr, &targetName);
        if (mapGSSReturn(major, minor) != 0)
            return 1;
        major = mapper.gss_init_sec_context(&minor, nullptr, &context, targetName, nullptr, requestFlags, 0,
                                            nullptr, &input, nullptr, &outputToken, &returnedFlags, nullptr);
    }
    if (mapGSSReturn(major, minor) != 0)
        return 1;
    if (outLen != nullptr)
        *outLen = 0;
    if (outputToken.length != 0) {
        // The context has already advanced by now, so repeating the call with a larger buffer
        // would not produce this token again. The caller has to offer enough room from the start.
        if (outputToken.length > outCapacity || out == nullptr) {
            addError(KO_MSG_AUTH_TOKEN_TOO_LONG);
            return 1;
        }
        std::memcpy(out, outputToken.value, outputToken.length);
        if (outLen != nullptr)
            *outLen = outputToken.length;
    }
    // The flag lies in the low bits of the major status, which mapGSSReturn lets through: status 1
    // with minor 0 counts as success and means another round trip. A token may be present in
    // either case and has been copied already, so callers must check the return value before
    // sending it.
    const bool more = (major & KO_GSS_S_CONTINUE_NEEDED) != 0;
    if (continueNeeded != nullptr)
        *continueNeeded = more ? 1 : 0;
    // A finished context that never proved the server's identity is refused.
    if (!more && (returnedFlags & KO_GSS_C_MUTUAL_FLAG) == 0) {
        addError(KO_MSG_GSS_NO_MUTUAL);
        return 1;
    }
    return 0;
}

int KoGSServices::hiveFinalHandShake(const unsigned char* in, unsigned long inLen, unsigned char* out,
                                     unsigned long outCapacity, unsigned long* outLen)
{
    // Runs after getSecurityToken has established the context, whose keys unwrap and seal the two
    // messages.
    if (context == nullptr || !mapper.bound()) {
        addError(KO_MSG_GSS_NO_CONTEXT);
        return 1;
    }
    KoGssUint minor = 0;
    KoGssBuffer wrapped = {inLen, const_cast<unsigned char*>(in)};
    KoGssBuffer plain = {0, nullptr};
    int conf = 0;
    KoGssUint qop = 0;
    KoGssUint major = mapper.gss_unwrap(&minor, context, &wrapped, &plain, &conf, &qop);
    if (mapGSSReturn(major, minor) != 0)
        return 1;
    // The server's message holds a bit mask of offered layers and a 3-byte maximum size. The
    // answer has the same layout with a single layer chosen: 07 00 10 00 is answered with 04 00 10
    // 00. A message shorter than 4 bytes supplies only the mask and leaves the size at zero.
    unsigned char answer[4] = {0, 0, 0, 0};
    unsigned char mask = 0;
    if (plain.value != nullptr && plain.length >= 4) {
        const auto* p = static_cast<const unsigned char*>(plain.value);
        mask = p[0];
        std::memcpy(answer + 1, p + 1, 3);
    } else if (plain.value != nullptr && plain.length != 0) {
        mask = static_cast<const unsigned char*>(plain.value)[0];
    }
    // Released only after the bytes were copied, since p points into the library's memory.
    if (plain.value != nullptr)
        mapper.gss_release_buffer(&minor, &plain);
    // The strongest offered bit wins: mask 7 gives 4, mask 3 gives 2, and mask 1 or an empty
    // message gives 1.
    answer[0] = (mask & 4) != 0 ? 4 : (mask & 2) != 0 ? 2 : 1;
    KoGssBuffer answerBuffer = {4, answer};
    KoGssBuffer sealed = {0, nullptr};
    // Reuses the confidentiality state and quality of protection that unwrap reported, so the
    // answer is sealed in the way the server's message was.
    major = mapper.gss_wrap(&minor, context, conf, qop, &answerBuffer, nullptr, &sealed);
    if (major == 0) {
        int rc = 0;
        if (outLen != nullptr)
            *outLen = sealed.length;
        // The length is stored before this test, so a caller whose buffer was too small can read
        // the size that was needed.
        if (sealed.length > outCapacity || out == nullptr) {
            addError(KO_MSG_AUTH_TOKEN_TOO_LONG);
            rc = 1;
        } else {
            std::memcpy(out, sealed.value, sealed.length);
        }
        mapper.gss_release_buffer(&minor, &sealed);
        return rc;
    }
    return mapGSSReturn(major, minor);
}

int KoGSServices::getSessionKey(unsigned long* length, unsigned char** key)
{
    *key = nullptr;
    *length = 0;
    if (context == nullptr || !mapper.bound()) {
        addError(KO_MSG_GSS_NO_CONTEXT);
        return 1;
    }
    KoGssOid oid = {11, kSessionKeyOidBytes};
    KoGssBufferSet* set = nullptr;
    KoGssUint minor = 0;
    KoGssUint major = mapper.gss_inquire_sec_context_by_oid(&minor, context, &oid, &set);
    // Masking leaves only the routine error, so other status bits do not hide the match. A
    // different failure, including a missing symbol, goes straight to the mapping below, and the
    // first refusal posts no message.
    if ((major & 0x00FF0000u) == kUnavailable) {
        KoGssOid older = {11, kSspiSessionKeyOidBytes};
        major = mapper.gss_inquire_sec_context_by_oid(&minor, context, &older, &set);
    }
    if (mapGSSReturn(major, minor) != 0)
        return 1;
    int rc = 0;
    if (set == nullptr || set->count == 0 || set->elements[0].value == nullptr) {
        addError(KO_MSG_GSS_FAILED);
        rc = 1;
    } else {
        // Only the first buffer of the set is used. It is copied because the set goes back to the
        // library below, while the caller keeps the key.
        const size_t n = set->elements[0].length;
        *key = new (std::nothrow) unsigned char[n];
        if (*key == nullptr) {
            ramAddMemoryError();
            rc = 1;
        } else {
            std::memcpy(*key, set->elements[0].value, n);
            *length = n;
        }
    }
    // Reached on success and on both failures above, so the set is released in each case.
    if (set != nullptr)
        mapper.gss_release_buffer_set(&minor, &set);
    return rc;
}

int KoGSServices::mapGSSReturn(KoGssUint major, KoGssUint minor)
{
    // A major status has three parts: the calling error in the top byte, the routine error in the
    // next and supplementary bits in the low half. The parts are reported separately, so one
    // status can post several messages.
    if (major == 0)
        return 0;
    const KoGssUint calling = major & 0xFF000000u;
    char number[24];
    if (calling == 0x01000000u)
        addError(KO_MSG_GSS_BAD_INPUT);
    else if (calling == 0x02000000u)
        addError(KO_MSG_GSS_BAD_OUTPUT);
    else if (calling == 0x03000000u)
        addError(KO_MSG_GSS_MALFORMED);
    else if (calling != 0) {
        decimal(number, sizeof number, calling);
        *addError(KO_MSG_GSS_CALLING_ERROR) << number;
    }
    const KoGssUint routine = (major & 0x00FF0000u) >> 16;
    // Beyond the message table, so the raw bits are printed instead: routine error 19 appears as
    // 1245184, which is 19 times 65536. Returning here also keeps the index below in range.
    if (routine > 18) {
        char minorText[24];
        decimal(number, sizeof number, major & 0x00FF0000u);
        decimal(minorText, sizeof minorText, minor);
        *addError(KO_MSG_GSS_ROUTINE_ERROR) << number << minorText;
        return 1;
    }
    if (routine != 0)
        addError(kRoutineErrors[routine - 1]);
    // Only supplementary bits are set, such as the request for another step, and these are no
    // failure.
    if (routine == 0 && minor == 0 && calling == 0)
        return 0;
    // The calling or routine message already posted is all there is to say.
    if (minor == 0)
        return 1;
    // Minor codes in this range have texts numbered from 7601 to 7839: 0x96C73A07 is 7 above the
    // base and gives 7607.
    if (minor >= 0x96C73A01u && minor <= 0x96C73AEFu) {
        unsigned char text[1024];
        winGetString(text, sizeof text, static_cast<unsigned short>(7600 + (minor - 0x96C73A00u)));
        // An empty text or one that starts with a digit is not used, and the minor status is then
        // reported as a plain number.
        if (text[0] != 0 && (text[0] < '0' || text[0] > '9')) {
            *addError(KO_MSG_KERBEROS_TEXT) << text;
            return 1;
        }
    }
    decimal(number, sizeof number, minor);
    *addError(KO_MSG_GSS_MINOR_STATUS) << number;
    return 1;
}
