// Version classes of the crypto binding and their factory.
#include "ossl1x/osslcrypto.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "ossl1x/osslmappers.h"
#include "net/kocryptoshare.h"
#include "platform/boslfile.h"

namespace ossl1x {

namespace {

// Looks a function up by its name among those bound for this mapper and casts it to Fn. The
// compiler cannot check the cast, so Fn must agree with the C signature in the loaded OpenSSL.
// Callers test the result for null before using it.
template <class Fn>
Fn fn(const UtlLibCallMapper& m, const char* name)
{
    return reinterpret_cast<Fn>(boundFunction(m, name));
}

// A symbol of the bound library that the table does not list.
template <class Fn>
Fn symbol(const UtlLibCallMapper& m, const char* name)
{
    return reinterpret_cast<Fn>(koBoundSymbol(&m, name));
}

// OpenSSL 1.0.2's extension method, up to the conversion to values.
struct ExtMethod102 {
    // These fields are read from memory that belongs to the library, so their order and sizes must
    // stay as in its own structure. The members typed void* are not called here and only hold
    // their place.
    int nid;
    int flags;
    // When set, the extension is decoded and freed through this ASN.1 template; when null, through
    // decode and release below.
    const void* item;
    void* (*make)();
    void (*release)(void* value);
    void* (*decode)(void* reuse, const unsigned char** in, long length);
    void* encode;
    void* toText;
    void* fromText;
    // Turns a decoded extension into a list of name and value pairs, read as ConfValue.
    void* (*toValues)(const ExtMethod102* method, void* value, void* list);
};

// Has the layout of OpenSSL's CONF_VALUE. For an alternative name, name holds the kind, such as
// "DNS", and value the name itself.
struct ConfValue {
    char* section;
    char* name;
    char* value;
};

// Finds the callback data in the 1.0.2 structure. It is handed to the shared koBio functions,
// which need not know that layout themselves.
KoBioCallbackData* argumentOf(void* bio)
{
    return bio != nullptr ? reinterpret_cast<KoBioCallbackData*>(static_cast<KoBio102*>(bio)->callbackArgument)
                          : nullptr;
}

} // namespace

// ---- every version

void KoCryptoCallMapper::bio_free(void* bio)
{
    auto f = fn<int (*)(void*)>(*this, "BIO_free");
    if (f != nullptr && bio != nullptr)
        f(bio);
}

void KoCryptoCallMapper::bio_set_callback_arg(void* bio, void* data)
{
    auto f = fn<void (*)(void*, char*)>(*this, "BIO_set_callback_arg");
    if (f != nullptr)
        f(bio, static_cast<char*>(data));
}

// A missing function gives 0, the value RAND_poll itself returns on failure, so callers need no
// separate check.
int KoCryptoCallMapper::rand_poll()
{
    auto f = fn<int (*)()>(*this, "RAND_poll");
    return f != nullptr ? f() : 0;
}

// The result is the number of bytes read; a missing function counts as none.
int KoCryptoCallMapper::rand_load_file(const char* file, long count)
{
    auto f = fn<int (*)(const char*, long)>(*this, "RAND_load_file");
    return f != nullptr ? f(file, count) : 0;
}

const char* KoCryptoCallMapper::rand_file_name(char* buffer, std::size_t size)
{
    auto f = fn<const char* (*)(char*, std::size_t)>(*this, "RAND_file_name");
    return f != nullptr ? f(buffer, size) : nullptr;
}

// 0 is OpenSSL's undefined identifier, so a missing function looks like an unknown signature
// algorithm.
int KoCryptoCallMapper::x509_get_signature_nid(const void* certificate)
{
    auto f = fn<int (*)(const void*)>(*this, "X509_get_signature_nid");
    return f != nullptr ? f(certificate) : 0;
}

// Splits a signature algorithm into its digest and key algorithms. If the function is missing,
// both outputs are left as they were, so the result must be tested before they are read.
int KoCryptoCallMapper::obj_find_sigid_algs(int signatureNid, int* digestNid, int* keyNid)
{
    auto f = fn<int (*)(int, int*, int*)>(*this, "OBJ_find_sigid_algs");
    return f != nullptr ? f(signatureNid, digestNid, keyNid) : 0;
}

// The text belongs to the library and must not be freed.
const char* KoCryptoCallMapper::obj_nid2sn(int nid)
{
    auto f = fn<const char* (*)(int)>(*this, "OBJ_nid2sn");
    return f != nullptr ? f(nid) : nullptr;
}

const void* KoCryptoCallMapper::evp_get_digestbyname(const char* name)
{
    auto f = fn<const void* (*)(const char*)>(*this, "EVP_get_digestbyname");
    return f != nullptr ? f(name) : nullptr;
}

// Only writes length and does not read it as a capacity, so out must have room for the longest
// digest, 64 bytes for SHA-512.
int KoCryptoCallMapper::x509_digest(const void* certificate, const void* md, unsigned char* out,
                                    unsigned int* length)
{
    auto f = fn<int (*)(const void*, const void*, unsigned char*, unsigned int*)>(*this, "X509_digest");
    return f != nullptr ? f(certificate, md, out, length) : 0;
}

// Turns on leak detection if it was asked for, then seeds the random generator. Trouble with leak
// detection is posted as an error but does not change the result, which comes from the seeding
// alone.
int KoCryptoCallMapper::initEx()
{
    if (::KoOpenSSLCallMapperLoader::TryToEnableMemoryLeakDetection) {
        auto setDebug = fn<int (*)(int)>(*this, "CRYPTO_set_mem_debug");
        auto control = fn<int (*)(int)>(*this, "CRYPTO_mem_ctrl");
        if (setDebug != nullptr && control != nullptr && boundFunction(*this, "CRYPTO_mem_leaks_cb") != nullptr) {
            // The first number in the message tells which step failed: 0 for CRYPTO_set_mem_debug,
            // 1 for CRYPTO_mem_ctrl.
            if (setDebug(2) == 0)
                *addError(KO_MSG_LEAK_DETECTION) << 0 << 0;
            else if (control(1) == -1)
                *addError(KO_MSG_LEAK_DETECTION) << 1 << 0;
            else
                callMapper->leakDetection = 1;
        } else {
            addError(KO_MSG_LEAK_DETECTION);
        }
    }
    return koSeedRandom(*this, seedSource, seedFile, seedBytes);
}

// Picks the class and the function list that belong together for the loader's version, then moves
// the loader's content into the new mapper. Returns null with an error posted for another version
// or when memory runs out, and null without one for a null loader.
KoCryptoCallMapper* KoCryptoCallMapper::makeCryptoCallMapper(KoOpenSSLCallMapperLoader* loader)
{
    if (loader == nullptr)
        return nullptr;
    KoCryptoCallMapper* made = nullptr;
    const KoFunctionList* list = nullptr;
    // The 1.0.2 structure layouts are those of 64-bit systems.
    if (loader->version == KO_OPENSSL_102 && sizeof(void*) == 8) {
        made = new (std::nothrow) KoCryptoCallMapper10;
        list = &cryptoFunctionList_1_0;
    } else if (loader->version == KO_OPENSSL_111 || loader->version == KO_OPENSSL_30) {
        made = new (std::nothrow) KoCryptoCallMapper11;
        list = &cryptoFunctionList_1_1;
    } else {
        // Wide enough for any long: the longest 64-bit value takes 20 characters with its sign,
        // and the terminator one more.
        char text[24];
        std::snprintf(text, sizeof text, "%ld", loader->version);
        *addError(KO_MSG_OPENSSL_VERSION) << text;
        return nullptr;
    }
    if (made == nullptr) {
        KoErrorKeeper::addMemoryError();
        return nullptr;
    }
    // Done only once the mapper exists, so a failed allocation leaves the loader as it was.
    made->takeOver(*loader);
    made->version = loader->version;
    made->functionList = list;
    return made;
}

// ---- 1.0.2

int KoCryptoCallMapper10::bio_set(void* bio, void* method)
{
    auto f = fn<int (*)(void*, void*)>(*this, "BIO_set");
    return f != nullptr ? f(bio, method) : 0;
}

void KoCryptoCallMapper10::bio_set_callback_arg(void* bio, void* data)
{
    // 1.0.2's BIO_set_callback_arg is a macro over this field, not a function.
    if (bio != nullptr)
        static_cast<KoBio102*>(bio)->callbackArgument = static_cast<char*>(data);
}

void KoCryptoCallMapper10::bio_set_init(void* bio, int init)
{
    // 1.0.2 refuses to read or write through a BIO whose init field is 0.
    if (bio != nullptr)
        static_cast<KoBio102*>(bio)->init = init;
}

void* KoCryptoCallMapper10::bio_meth_new(int type, const char* name)
{
    // 1.0.2 has no BIO_meth_new, so the method table is built here in the driver's own memory. It
    // must go back through bio_meth_free of this class.
    auto* method = static_cast<KoBioMethod102*>(ramAlloc(sizeof(KoBioMethod102)));
    if (method == nullptr)
        return nullptr;
    // Callbacks that are not set later stay null, which OpenSSL takes as an operation the BIO does
    // not support.
    std::memset(method, 0, sizeof *method);
    method->type = type;
    // Only the pointer is kept, so the name must live as long as the method.
    method->name = name;
    return method;
}

void KoCryptoCallMapper10::bio_meth_free(void* method)
{
    // A 1.0.2 BIO points to its method, so every BIO made from it must be gone first.
    ramFreeC(method);
}

int KoCryptoCallMapper10::bio_meth_set_write(void* method)
{
    // The setters return 1 when the callback is stored and 0 for a null method, like the
    // BIO_meth_set functions of later versions, so callers can treat both classes alike.
    if (method == nullptr)
        return 0;
    static_cast<KoBioMethod102*>(method)->write = bioWrite;
    return 1;
}

int KoCryptoCallMapper10::bio_meth_set_read(void* method)
{
    if (method == nullptr)
        return 0;
    static_cast<KoBioMethod102*>(method)->read = bioRead;
    return 1;
}

// Unlike write and read, whose callbacks are fixed by this class, this and the following setters
// store the function they are given.
int KoCryptoCallMapper10::bio_meth_set_puts(void* method, KoBioPutsFn f)
{
    if (method == nullptr)
        return 0;
    static_cast<KoBioMethod102*>(method)->puts = f;
    return 1;
}

int KoCryptoCallMapper10::bio_meth_set_gets(void* method, KoBioGetsFn f)
{
    if (method == nullptr)
        return 0;
    static_cast<KoBioMethod102*>(method)->gets = f;
    return 1;
}

int KoCryptoCallMapper10::bio_meth_set_ctrl(void* method, KoBioCtrlFn f)
{
    if (method == nullptr)
        return 0;
    static_cast<KoBioMethod102*>(method)->ctrl = f;
    return 1;
}

int KoCryptoCallMapper10::bio_meth_set_create(void* method, KoBioCreateFn f)
{
    if (method == nullptr)
        return 0;
    // OpenSSL runs this callback when a BIO is created with the method, and the destroy callback
    // when the BIO is freed.
    static_cast<KoBioMethod102*>(method)->create = f;
    return 1;
}

int KoCryptoCallMapper10::bio_meth_set_destroy(void* method, KoBioDestroyFn f)
{
    if (method == nullptr)
        return 0;
    static_cast<KoBioMethod102*>(method)->destroy = f;
    return 1;
}

int KoCryptoCallMapper10::bio_meth_set_callback_ctrl(void* method, KoBioCallbackCtrlFn f)
{
    if (method == nullptr)
        return 0;
    static_cast<KoBioMethod102*>(method)->callbackCtrl = f;
    return 1;
}

void KoCryptoCallMapper10::evp_cleanup()
{
    auto f = fn<void (*)()>(*this, "EVP_cleanup");
    if (f != nullptr)
        f();
}

int KoCryptoCallMapper10::openssl_add_all_algorithms_conf()
{
    // The 1.0.2 function returns nothing, so 1 says only that it was found and called.
    auto f = fn<void (*)()>(*this, "OPENSSL_add_all_algorithms_conf");
    if (f == nullptr)
        return 0;
    f();
    return 1;
}

// 1.0.2 does not know threads by itself: it needs this callback to tell them apart and the locking
// callback to guard its shared data.
void KoCryptoCallMapper10::crypto_set_id_callback(KoThreadIdFn f)
{
    auto set = fn<void (*)(KoThreadIdFn)>(*this, "CRYPTO_set_id_callback");
    if (set != nullptr)
        set(f);
}

void KoCryptoCallMapper10::crypto_set_locking_callback(KoLockingFn f)
{
    auto set = fn<void (*)(KoLockingFn)>(*this, "CRYPTO_set_locking_callback");
    if (set != nullptr)
        set(f);
}

// Returns 0 for success and 1 for a null BIO, the reverse of the bio_meth_set functions. Callback
// and argument are set together because bioCallback finds its data through the argument.
int KoCryptoCallMapper10::setBioCallbackInfo(void* bio, void* data)
{
    if (bio == nullptr)
        return 1;
    auto* b = static_cast<KoBio102*>(bio);
    b->callback = bioCallback;
    b->callbackArgument = static_cast<char*>(data);
    return 0;
}

void KoCryptoCallMapper10::clearBioCallbackInfo(void* bio, void* data)
{
    if (bio == nullptr)
        return;
    auto* b = static_cast<KoBio102*>(bio);
    b->callback = nullptr;
    // Only the callback goes; the argument is set to data, since bioWrite and bioRead still find
    // their data through it.
    b->callbackArgument = static_cast<char*>(data);
}

int KoCryptoCallMapper10::bioWrite(void* bio, const char* buffer, int length)
{
    return koBioWriteTo(argumentOf, bio, buffer, length);
}

int KoCryptoCallMapper10::bioRead(void* bio, char* buffer, int length)
{
    return koBioReadFrom(argumentOf, bio, buffer, length);
}

// OpenSSL calls this around each operation and goes by the value returned: before an operation, 0
// or less stops it.
long KoCryptoCallMapper10::bioCallback(void* bio, int operation, const char*, int, long, long result)
{
    return koBioBeforeRead(argumentOf, bio, operation, result);
}

// Looks for the host in the subjectAltName extensions alone; the subject's common name is not
// consulted. The host must be terminated, because the length, like the flags and the peer name, is
// not used here.
int KoCryptoCallMapper10::x509_check_host(void* certificate, const char* host, std::size_t, unsigned, char**)
{
    auto count = fn<int (*)(void*)>(*this, "X509_get_ext_count");
    auto extension = fn<void* (*)(void*, int)>(*this, "X509_get_ext");
    auto object = fn<void* (*)(void*)>(*this, "X509_EXTENSION_get_object");
    auto nid = fn<int (*)(const void*)>(*this, "OBJ_obj2nid");
    auto shortName = fn<const char* (*)(int)>(*this, "OBJ_nid2sn");
    if (certificate == nullptr || host == nullptr || count == nullptr || extension == nullptr ||
        object == nullptr || nid == nullptr || shortName == nullptr)
        return 0;
    const int n = count(certificate);
    for (int i = 0; i < n; ++i) {
        void* e = extension(certificate, i);
        if (e == nullptr)
            continue;
        // The extension is recognised by its object, turned into a numeric identifier and then
        // into its short name.
        const char* name = shortName(nid(object(e)));
        // A subjectAltName without the host does not end the search; the remaining extensions are
        // still looked at.
        if (name != nullptr && strcasecmp(name, "subjectAltName") == 0 && subjectAltNameHasHost(e, host) != 0)
            return 1;
    }
    return 0;
}

int KoCryptoCallMapper10::subjectAltNameHasHost(void* e, const char* host)
{
    // X509V3_EXT_get returns the library's conversion method for this kind of extension, which
    // says how to decode it and how to list its values.
    auto methodOf = fn<const ExtMethod102* (*)(void*)>(*this, "X509V3_EXT_get");
    auto dataOf = fn<void* (*)(void*)>(*this, "X509_EXTENSION_get_data");
    auto bytes = fn<const unsigned char* (*)(void*)>(*this, "ASN1_STRING_data");
    auto length = fn<int (*)(const void*)>(*this, "ASN1_STRING_length");
    auto itemDecode = fn<void* (*)(void*, const unsigned char**, long, const void*)>(*this, "ASN1_item_d2i");
    auto num = fn<int (*)(const void*)>(*this, "sk_num");
    auto value = fn<void* (*)(const void*, int)>(*this, "sk_value");
    // ASN1_item_d2i is left out of this test because only methods with an item need it; without it
    // such an extension stays undecoded and the result is 0.
    if (methodOf == nullptr || dataOf == nullptr || bytes == nullptr || length == nullptr || num == nullptr ||
        value == nullptr)
        return 0;
    const ExtMethod102* method = methodOf(e);
    void* data = dataOf(e);
    if (method == nullptr || data == nullptr || method->toValues == nullptr)
        return 0;
    // Decoding moves this pointer forward, so a local copy is used and the certificate's data
    // stays as it is.
    const unsigned char* p = bytes(data);
    const long n = length(data);
    void* decoded = nullptr;
    if (method->item == nullptr && method->decode != nullptr)
        decoded = method->decode(nullptr, &p, n);
    else if (method->item != nullptr && itemDecode != nullptr)
        decoded = itemDecode(nullptr, &p, n, method->item);
    if (decoded == nullptr)
        return 0;
    void* values = method->toValues(method, decoded, nullptr);
    int found = 0;
    const int count = values != nullptr ? num(values) : 0;
    for (int i = 0; i < count && found == 0; ++i) {
        const auto* v = static_cast<const ConfValue*>(value(values, i));
        // Only DNS entries count, and the whole name must be equal apart from case:
        // "DB.example.com" matches "db.example.com", while an entry "*.example.com" does not.
        // Entries of another kind, such as "IP Address", are passed over.
        found = v != nullptr && v->name != nullptr && v->value != nullptr && strcasecmp(v->name, "DNS") == 0 &&
                strcasecmp(v->value, host) == 0;
    }
    // The pairs and the decoded names belong to this check.
    auto popFree = fn<void (*)(void*, void (*)(void*))>(*this, "sk_pop_free");
    auto confFree = symbol<void (*)(void*)>(*this, "X509V3_conf_free");
    if (values != nullptr && popFree != nullptr && confFree != nullptr)
        popFree(values, confFree);
    auto itemFree = symbol<void (*)(void*, const void*)>(*this, "ASN1_item_free");
    // The value is freed the way it was decoded: through its template if the method has one,
    // otherwise through the method's own release function.
    if (method->item != nullptr && itemFree != nullptr)
        itemFree(decoded, method->item);
    else if (method->item == nullptr && method->release != nullptr)
        method->release(decoded);
    return found;
}

// ---- 1.1.1 and 3.0

void KoCryptoCallMapper11::bio_free(void* bio)
{
    // Done before the BIO is freed, since a later BIO may get the same address and would then find
    // the old data.
    removeCbData(bio);
    KoCryptoCallMapper::bio_free(bio);
}

// The structure is closed from 1.1.0 on and BIO_new attaches the method itself, so nothing is left
// to do; 1 is the success value of BIO_set.
int KoCryptoCallMapper11::bio_set(void*, void*)
{
    return 1;
}

void KoCryptoCallMapper11::bio_set_callback_arg(void* bio, void* data)
{
    // The data is kept twice: under the BIO's address by putCbData, and in the BIO itself by the
    // base class. bio_free removes the first.
    putCbData(bio, data);
    KoCryptoCallMapper::bio_set_callback_arg(bio, data);
}

void KoCryptoCallMapper11::bio_set_init(void* bio, int init)
{
    auto f = fn<void (*)(void*, int)>(*this, "BIO_set_init");
    if (f != nullptr)
        f(bio, init);
}

// The method is allocated by the library and must be released with its own BIO_meth_free, not with
// ramFreeC.
void* KoCryptoCallMapper11::bio_meth_new(int type, const char* name)
{
    auto f = fn<void* (*)(int, const char*)>(*this, "BIO_meth_new");
    return f != nullptr ? f(type, name) : nullptr;
}

void KoCryptoCallMapper11::bio_meth_free(void* method)
{
    auto f = fn<void (*)(void*)>(*this, "BIO_meth_free");
    if (f != nullptr)
        f(method);
}

int KoCryptoCallMapper11::bio_meth_set_write(void* method)
{
    auto f = fn<int (*)(void*, int (*)(BIO*, const char*, int))>(*this, "BIO_meth_set_write");
    // The callback is fixed, as in the 1.0.2 class, but here it is a free function with OpenSSL's
    // own BIO type.
    return f != nullptr ? f(method, koBioWriteCallback) : 0;
}

int KoCryptoCallMapper11::bio_meth_set_read(void* method)
{
    auto f = fn<int (*)(void*, int (*)(BIO*, char*, int))>(*this, "BIO_meth_set_read");
    return f != nullptr ? f(method, koBioReadCallback) : 0;
}

int KoCryptoCallMapper11::bio_meth_set_puts(void* method, KoBioPutsFn g)
{
    auto f = fn<int (*)(void*, KoBioPutsFn)>(*this, "BIO_meth_set_puts");
    return f != nullptr ? f(method, g) : 0;
}

int KoCryptoCallMapper11::bio_meth_set_gets(void* method, KoBioGetsFn g)
{
    auto f = fn<int (*)(void*, KoBioGetsFn)>(*this, "BIO_meth_set_gets");
    return f != nullptr ? f(method, g) : 0;
}

int KoCryptoCallMapper11::bio_meth_set_ctrl(void* method, KoBioCtrlFn g)
{
    auto f = fn<int (*)(void*, KoBioCtrlFn)>(*this, "BIO_meth_set_ctrl");
    return f != nullptr ? f(method, g) : 0;
}

int KoCryptoCallMapper11::bio_meth_set_create(void* method, KoBioCreateFn g)
{
    auto f = fn<int (*)(void*, KoBioCreateFn)>(*this, "BIO_meth_set_create");
    return f != nullptr ? f(method, g) : 0;
}

int KoCryptoCallMapper11::bio_meth_set_destroy(void* method, KoBioDestroyFn g)
{
    auto f = fn<int (*)(void*, KoBioDestroyFn)>(*this, "BIO_meth_set_destroy");
    return f != nullptr ? f(method, g) : 0;
}

int KoCryptoCallMapper11::bio_meth_set_callback_ctrl(void* method, KoBioCallbackCtrlFn g)
{
    auto f = fn<int (*)(void*, KoBioCallbackCtrlFn)>(*this, "BIO_meth_set_callback_ctrl");
    return f != nullptr ? f(method, g) : 0;
}

// Later versions clean up and lock by themselves.
void KoCryptoCallMapper11::evp_cleanup() {}
void KoCryptoCallMapper11::crypto_set_id_callback(KoThreadIdFn) {}
void KoCryptoCallMapper11::crypto_set_locking_callback(KoLockingFn) {}

// Passes on OpenSSL's own result, 1 for success, where the 1.0.2 class can report only that the
// function was there.
int KoCryptoCallMapper11::openssl_add_all_algorithms_conf()
{
    auto f = fn<int (*)(std::uint64_t, const void*)>(*this, "OPENSSL_init_crypto");
    return f != nullptr ? f(0x4c, nullptr) : 0;
}

// OpenSSL returns 1 for a match, 0 for none and a negative value for an error, so callers must
// compare with 1 and not merely test for nonzero. A peer name received through peerName is the
// caller's to free.
int KoCryptoCallMapper11::x509_check_host(void* certificate, const char* host, std::size_t length, unsigned flags,
                                          char** peerName)
{
    auto f = fn<int (*)(void*, const char*, std::size_t, unsigned, char**)>(*this, "X509_check_host");
    return f != nullptr ? f(certificate, host, length, flags, peerName) : 0;
}

int KoCryptoCallMapper11::setBioCallbackInfo(void* bio, void* data)
{
    // The data is stored before the callback is installed, so the callback cannot run without it.
    // If storing fails, the BIO has not been touched.
    if (putCbData(bio, data) != 0)
        return 1;
    auto f = fn<void (*)(void*, long (*)(BIO*, int, const char*, int, long, long))>(*this, "BIO_set_callback");
    if (f != nullptr)
        f(bio, ::bio_callback);
    // Stores the same data under the BIO once more and also puts it into the BIO itself.
    bio_set_callback_arg(bio, data);
    return 0;
}

void KoCryptoCallMapper11::clearBioCallbackInfo(void* bio, void* data)
{
    auto f = fn<void (*)(void*, void*)>(*this, "BIO_set_callback");
    if (f != nullptr)
        f(bio, nullptr);
    // The data stays known for this BIO after its callback is gone, until bio_free removes it.
    bio_set_callback_arg(bio, data);
}

// ---- owner

void KoCryptoAPI::setVersionText(const char* text)
{
    // A text longer than the field is cut and still terminated; null gives an empty text.
    std::snprintf(versionText, sizeof versionText, "%s", text != nullptr ? text : "");
}

int KoCryptoAPI::openCryptoLoader(KoOpenSSLCallMapperLoader** out)
{
    // The library name counts only when nameSet says that one was given; otherwise null is passed.
    // Any nonzero result of the loader becomes 1.
    return KoOpenSSLCallMapperLoader::callMapperInitializer(out, versionText, nameSet != 0 ? cryptoLibName : nullptr,
                                                           cryptoFunctionLists) != 0
               ? 1
               : 0;
}

KoCryptoCallMapper* KoCryptoAPI::makeCryptoBinding(KoOpenSSLCallMapperLoader* loader)
{
    // The loader's version, found when the library was opened, decides which class comes back.
    return KoCryptoCallMapper::makeCryptoCallMapper(loader);
}

} // namespace ossl1x
