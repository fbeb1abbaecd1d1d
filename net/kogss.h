// Kerberos over a GSSAPI library (RFC 2743/2744) bound by name at run time,
// and the SASL GSSAPI security-layer step (RFC 4752).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kolock.h"
#include "net/kolibbind.h"
#include "net/kosecsvc.h"

// The C binding's types, declared here so no GSSAPI headers are needed.
typedef std::uint32_t KoGssUint;
struct KoGssBuffer {
    size_t length;
    void* value;
};
struct KoGssOid {
    KoGssUint length;
    void* elements;
};
struct KoGssBufferSet {
    size_t count;
    KoGssBuffer* elements;
};
typedef struct KoGssNameOpaque* KoGssName;
typedef struct KoGssCtxOpaque* KoGssCtx;
typedef struct KoGssCredOpaque* KoGssCred;

enum : KoGssUint {
    KO_GSS_S_CONTINUE_NEEDED = 1,
    KO_GSS_S_BAD_NAMETYPE = 0x00030000u,
    KO_GSS_C_MUTUAL_FLAG = 2,
    KO_GSS_C_CONF_FLAG = 16,
    KO_GSS_C_INTEG_FLAG = 32
};

// Serialises every GSSAPI call of the process.
extern KoCriticalSection GSSLock;

class KoGSSCallMapper : public UtlLibCallMapper {
public:
    // Null: libgssapi_krb5.so, or libgssapi_krb5.so.2 when that is missing
    // (only the runtime package installed).  2733/2734 on failure.
    int initialize(const unsigned char* libraryName);
    bool bound() const { return callMapper != nullptr; }

    KoGssUint gss_import_name(KoGssUint* minor, KoGssBuffer* name, const KoGssOid* type, KoGssName* out);
    KoGssUint gss_acquire_cred(KoGssUint* minor, KoGssName name, KoGssUint time, void* mechs, int usage,
                               KoGssCred* out, void** actualMechs, KoGssUint* timeRec);
    KoGssUint gss_init_sec_context(KoGssUint* minor, KoGssCred cred, KoGssCtx* ctx, KoGssName target,
                                   const KoGssOid* mech, KoGssUint flags, KoGssUint time, void* bindings,
                                   KoGssBuffer* input, KoGssOid** actualMech, KoGssBuffer* output,
                                   KoGssUint* retFlags, KoGssUint* timeRec);
    KoGssUint gss_delete_sec_context(KoGssUint* minor, KoGssCtx* ctx, KoGssBuffer* output);
    KoGssUint gss_release_buffer(KoGssUint* minor, KoGssBuffer* buffer);
    KoGssUint gss_release_cred(KoGssUint* minor, KoGssCred* cred);
    KoGssUint gss_release_name(KoGssUint* minor, KoGssName* name);
    KoGssUint gss_wrap(KoGssUint* minor, KoGssCtx ctx, int conf, KoGssUint qop, KoGssBuffer* in, int* confState,
                       KoGssBuffer* out);
    KoGssUint gss_unwrap(KoGssUint* minor, KoGssCtx ctx, KoGssBuffer* in, KoGssBuffer* out, int* confState,
                         KoGssUint* qop);
    KoGssUint gss_wrap_size_limit(KoGssUint* minor, KoGssCtx ctx, int conf, KoGssUint qop, KoGssUint size,
                                  KoGssUint* maxInput);
    KoGssUint gss_inquire_sec_context_by_oid(KoGssUint* minor, KoGssCtx ctx, const KoGssOid* oid,
                                             KoGssBufferSet** set);
    // Not in the table: looked up beside it, so a buffer set is not leaked.
    KoGssUint gss_release_buffer_set(KoGssUint* minor, KoGssBufferSet** set);

private:
    template <class Fn, class... A>
    KoGssUint call(unsigned slot, A... a);
};

class KoGSServices : public KoSecurityServices {
public:
    explicit KoGSServices(const KoWChar* gssLibrary);
    ~KoGSServices() override;

    // Null keeps the setting; else the library name's 8-bit copy.
    int setGSSClient(const KoWChar* name);
    int setServicePrincipalName(const KoWChar* spn) override;
    int setServicePrincipalName(const unsigned char* spn) override;
    // One step of the context establishment.  The finished context must
    // carry mutual authentication (6601).  2766 when the token does not fit.
    int getSecurityToken(const unsigned char* in, unsigned long inLen, unsigned char* out,
                         unsigned long outCapacity, unsigned long* outLen, int* continueNeeded) override;
    // The SASL security-layer answer: confidentiality, else integrity, else none.
    int hiveFinalHandShake(const unsigned char* in, unsigned long inLen, unsigned char* out,
                           unsigned long outCapacity, unsigned long* outLen) override;
    // The context's session key in a new array (delete[]).
    int getSessionKey(unsigned long* length, unsigned char** key);
    static int mapGSSReturn(KoGssUint major, KoGssUint minor);

    KoGssCred credential = nullptr;
    KoGssName targetName = nullptr;
    KoGssCtx context = nullptr;
    KoGssBuffer outputToken = {0, nullptr};
    KoGssOid nameType;
    KoGSSCallMapper mapper;
    char* clientLibrary = nullptr;
    KoGssBuffer principal = {0, nullptr};
    KoGssUint requestFlags = KO_GSS_C_MUTUAL_FLAG | KO_GSS_C_CONF_FLAG | KO_GSS_C_INTEG_FLAG;
    KoGssUint returnedFlags = 0;
};
