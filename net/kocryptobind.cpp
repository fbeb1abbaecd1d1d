// The crypto binding: BIO callback registry, BIO callbacks and the one-time
// seeding of OpenSSL's random generator.
#include "net/kocryptobind.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/kolock.h"
#include "net/kocryptoshare.h"
#include "platform/boslfile.h"

// Guards the process-wide list and every registrar's own list. One lock for all is needed because
// BIO callbacks look data up on whichever thread uses the BIO.
KoCriticalSection CallbackDataLock;

namespace {

// Read or changed only while CallbackDataLock is held; the helpers below rely on their callers for
// that.
KoCallMapperCb::Entry* globalCbArgs = nullptr;

// Replaces the data of key's entry or prepends one; 1 when none can be made.
int putEntry(KoCallMapperCb::Entry** head, void* key, void* data)
{
    // Replacing in place keeps each key at most once in a list, which is why removeEntry may stop
    // at the first match.
    for (KoCallMapperCb::Entry* e = *head; e != nullptr; e = e->next)
        if (e->key == key) {
            e->data = data;
            return 0;
        }
    auto* e = new (std::nothrow) KoCallMapperCb::Entry{key, data, *head};
    if (e == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    *head = e;
    return 0;
}

void removeEntry(KoCallMapperCb::Entry** head, void* key)
{
    // p walks the links, not the entries, so the head needs no special case. To remove B from A,
    // B, C, p points at A's next field, which then receives C.
    for (KoCallMapperCb::Entry** p = head; *p != nullptr; p = &(*p)->next)
        if ((*p)->key == key) {
            KoCallMapperCb::Entry* gone = *p;
            *p = gone->next;
            // Frees the entry only; the data belongs to whoever registered it.
            delete gone;
            // Leaving here matters: after the last entry is removed *p is null, and the loop step
            // would dereference it.
            return;
        }
}

// The cast is unchecked, so the data registered for a BIO must be a KoBioCallbackData pointer.
KoBioCallbackData* callbackData(BIO* bio)
{
    return static_cast<KoBioCallbackData*>(KoCallMapperCb::getCbData(bio));
}

// Written by hand instead of taken from the headers with decltype, so nothing checks them against
// the library; they must match its C signatures.
typedef unsigned char* (*Asn1StringDataFn)(ASN1_STRING*);
typedef int (*SetMemDebugFn)(int);
typedef int (*MemCtrlFn)(int);

} // namespace

// The own list tells which keys to take out of the process-wide list. The two lists hold separate
// entries, so both are freed.
KoCallMapperCb::~KoCallMapperCb()
{
    KoSectionGuard guard(CallbackDataLock);
    while (own != nullptr) {
        Entry* e = own;
        // Step on before the delete, since e->next cannot be read afterwards.
        own = e->next;
        removeEntry(&globalCbArgs, e->key);
        delete e;
    }
}

int KoCallMapperCb::putCbData(void* key, void* data)
{
    KoSectionGuard guard(CallbackDataLock);
    if (putEntry(&globalCbArgs, key, data) != 0)
        return 1;
    return putEntry(&own, key, data);
}

void KoCallMapperCb::removeCbData(void* key)
{
    KoSectionGuard guard(CallbackDataLock);
    removeEntry(&globalCbArgs, key);
    removeEntry(&own, key);
}

// Null means an unknown key or one stored with null data. The lock is released on return, so the
// data must outlive any callback still using it.
void* KoCallMapperCb::getCbData(void* key)
{
    KoSectionGuard guard(CallbackDataLock);
    for (Entry* e = globalCbArgs; e != nullptr; e = e->next)
        if (e->key == key)
            return e->data;
    return nullptr;
}

unsigned long KoCallMapperCb::globalCount()
{
    KoSectionGuard guard(CallbackDataLock);
    unsigned long n = 0;
    for (Entry* e = globalCbArgs; e != nullptr; e = e->next)
        ++n;
    return n;
}

// OpenSSL passes only the BIO, so the registry supplies the transport that does the write.
int koBioWriteCallback(BIO* bio, const char* buffer, int length)
{
    return koBioWriteTo(callbackData, bio, buffer, length);
}

int koBioReadCallback(BIO* bio, char* buffer, int length)
{
    return koBioReadFrom(callbackData, bio, buffer, length);
}

// OpenSSL calls this before and after an operation. The call after a read carries an extra return
// flag, so it does not equal BIO_CB_READ and keeps its result. Before a read, a result of 0 or
// less stops the read.
long bio_callback(BIO* bio, int operation, const char*, int, long, long result)
{
    return koBioBeforeRead(callbackData, bio, operation, result);
}

unsigned char* KoCryptoCallMapper::asn1_string_data(ASN1_STRING* s)
{
    auto f = reinterpret_cast<Asn1StringDataFn>(getFunction(CRYPTO_ASN1_STRING_data));
    return f != nullptr ? f(s) : nullptr;
}

// An empty slot gives 0, which initEx takes as failure.
int KoCryptoCallMapper::crypto_set_mem_debug(int on)
{
    auto f = reinterpret_cast<SetMemDebugFn>(getFunction(CRYPTO_CRYPTO_set_mem_debug));
    return f != nullptr ? f(on) : 0;
}

int KoCryptoCallMapper::crypto_mem_ctrl(int mode)
{
    auto f = reinterpret_cast<MemCtrlFn>(getFunction(CRYPTO_CRYPTO_mem_ctrl));
    return f != nullptr ? f(mode) : -1;
}

bool KoCryptoCallMapper::requiredMemoryLeakDetectionFunctionsExist() const
{
    return getFunction(CRYPTO_CRYPTO_set_mem_debug) != nullptr && getFunction(CRYPTO_CRYPTO_mem_ctrl) != nullptr &&
           getFunction(CRYPTO_CRYPTO_mem_leaks_cb) != nullptr;
}

// The entry goes first: once the BIO is freed, a new one could get the same address and find the
// old data.
void KoCryptoCallMapper::bio_free(BIO* bio)
{
    removeCbData(bio);
    reinterpret_cast<decltype(&::BIO_free)>(getFunction(CRYPTO_BIO_free))(bio);
}

int KoCryptoCallMapper::bio_set_callback_arg(BIO* bio, void* data)
{
    putCbData(bio, data);
    reinterpret_cast<decltype(&::BIO_set_callback_arg)>(getFunction(CRYPTO_BIO_set_callback_arg))(
        bio, static_cast<char*>(data));
    return 0;
}

int KoCryptoCallMapper::bio_meth_set_write(BIO_METHOD* method)
{
    return reinterpret_cast<decltype(&::BIO_meth_set_write)>(getFunction(CRYPTO_BIO_meth_set_write))(
        method, koBioWriteCallback);
}

int KoCryptoCallMapper::bio_meth_set_read(BIO_METHOD* method)
{
    return reinterpret_cast<decltype(&::BIO_meth_set_read)>(getFunction(CRYPTO_BIO_meth_set_read))(
        method, koBioReadCallback);
}

int KoCryptoCallMapper::setBioCallbackInfo(BIO* bio, void* data)
{
    // Registering first means the callback is never installed without data, and on failure the BIO
    // is left as it was. The second put, inside bio_set_callback_arg, then only replaces the data.
    if (putCbData(bio, data) != 0)
        return 1;
    bio_set_callback(bio, bio_callback);
    bio_set_callback_arg(bio, data);
    return 0;
}

// Detaches the callback but keeps a registry entry holding data; bio_free or removeCbData takes it
// out.
void KoCryptoCallMapper::clearBioCallbackInfo(BIO* bio, void* data)
{
    bio_set_callback(bio, nullptr);
    bio_set_callback_arg(bio, data);
}

void KoCryptoCallMapper::x509_sk_pop_free(OPENSSL_STACK* stack)
{
    openssl_sk_pop_free(stack, CRYPTO_X509_free);
}

// row is the table index of the function that frees one element, so it must match what the stack
// holds.
void KoCryptoCallMapper::openssl_sk_pop_free(OPENSSL_STACK* stack, unsigned row)
{
    auto popFree = reinterpret_cast<decltype(&::OPENSSL_sk_pop_free)>(getFunction(CRYPTO_OPENSSL_sk_pop_free));
    popFree(stack, reinterpret_cast<OPENSSL_sk_freefunc>(getFunction(row)));
}

OSSL_PARAM KoCryptoCallMapper::ossl_param_construct_utf8_string(const char* key, char* value, size_t length)
{
    auto f = reinterpret_cast<decltype(&::OSSL_PARAM_construct_utf8_string)>(
        getFunction(CRYPTO_OSSL_PARAM_construct_utf8_string));
    if (f == nullptr) {
        // A zeroed OSSL_PARAM has a null key, which ends a parameter array, so OpenSSL ignores
        // this entry and those after it.
        OSSL_PARAM end;
        std::memset(&end, 0, sizeof end);
        return end;
    }
    // The result points at key and value without copying them; both must outlive its use.
    return f(key, value, length);
}

int KoCryptoCallMapper::openssl_add_all_algorithms_conf()
{
    auto f = reinterpret_cast<decltype(&::OPENSSL_init_crypto)>(getFunction(CRYPTO_OPENSSL_init_crypto));
    return f != nullptr ? f(0x4c, nullptr) : 0;
}

// Leak detection is optional: its failures are posted but do not change the result, which comes
// from seeding alone. The posted numbers tell the step: 0 0 for setting the debug mode, 1 0 for
// switching checking on, none when functions are missing.
int KoCryptoCallMapper::initEx()
{
    if (KoOpenSSLCallMapperLoader::TryToEnableMemoryLeakDetection) {
        if (requiredMemoryLeakDetectionFunctionsExist()) {
            if (crypto_set_mem_debug(2) != 0) {
                if (crypto_mem_ctrl(1) != -1)
                    callMapper->leakDetection = 1;
                else
                    *addError(KO_MSG_LEAK_DETECTION) << 1 << 0;
            } else {
                *addError(KO_MSG_LEAK_DETECTION) << 0 << 0;
            }
        } else {
            addError(KO_MSG_LEAK_DETECTION);
        }
    }
    // createCryptoCallMapper copies these settings from the owner before it calls initSharedLib;
    // set later, they would miss the seeding.
    return koSeedRandom(*this, seedSource, seedFile, seedBytes);
}

KoCryptoCallMapper* makeCryptoCallMapper(KoOpenSSLCallMapperLoader* loader)
{
    if (loader == nullptr)
        return nullptr;
    if (loader->version != KO_OPENSSL_30) {
        *addError(KO_MSG_OPENSSL_VERSION) << static_cast<unsigned long long>(loader->version);
        return nullptr;
    }
    auto* binding = new KoCryptoCallMapper();
    if (binding == nullptr)
        return nullptr;
    // The library has to move to the binding because CryptoCallMapperInitializer deletes the
    // loader right after this.
    binding->takeOver(*loader);
    binding->version = loader->version;
    binding->functionList = &cryptoFunctionList_3_0;
    return binding;
}

int KoCryptoAPI::openCryptoLoader(KoOpenSSLCallMapperLoader** out)
{
    // Without a configured name, null asks for the default library.
    return KoOpenSSLCallMapperLoader::callMapperInitializer(out, nameSet ? cryptoLibName : nullptr,
                                                           cryptoFunctionLists, 1) != 0
               ? 1
               : 0;
}

KoCryptoCallMapper* KoCryptoAPI::makeCryptoBinding(KoOpenSSLCallMapperLoader* loader)
{
    return makeCryptoCallMapper(loader);
}
