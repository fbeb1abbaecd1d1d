// Finds and opens libcrypto or libssl for a binding and checks that it is
// OpenSSL 3.0.
#pragma once

#include <cstdint>

#include "net/kolibbind.h"

extern const char LATEST_SSL_VERSION_STR[];
extern const char SSL_VERSION_3_0_STR[];
extern const char KO_OPENSSL_30_LIBCRYPTO[];
extern const char KO_OPENSSL_30_LIBSSL[];
extern const char KO_OPENSSL_30_BASENAME[];

enum : std::uint64_t { KO_OPENSSL_30 = 30000, KO_OPENSSL_UNKNOWN = 0x8000 };

class KoOpenSSLCallMapperLoader : public UtlLibCallMapper {
public:
    explicit KoOpenSSLCallMapperLoader(std::uint64_t v = KO_OPENSSL_30) : version(v) {}

    using UtlLibCallMapper::initialize;
    // Copies the name and binds it through the cache; 1 for a null name.
    virtual int initialize(const char* name);

    // 0 with a bound loader in *out, or -1 with the errors posted.  lists:
    // general list first, OpenSSL 3.0 list second; crypto 1 for libcrypto.
    static int callMapperInitializer(KoOpenSSLCallMapperLoader** out, const char* configuredName,
                                     const KoFunctionList* const lists[2], int crypto);
    // "lib" + base + "." + the module name's extension; the module name's
    // directory part goes to dirOut.  0 or -1.
    static int getOpenSSLLibName(const char* base, char* dirOut, char* nameOut, unsigned long size, int flag);
    static long convertAOVString(const char* text, unsigned long length);
    static int hasSSLversion(const char* text, std::uint64_t v);
    // 1 when every row flagged 0x4 (and not 0x100) of the bound list holds a function.
    int hasRequiredFunctions() const;

    // Tests point the built-in names at other libraries (null: the real ones).
    static void setBaseNamesForTest(const char* crypto, const char* ssl);

    static int TryToEnableMemoryLeakDetection;

    std::uint64_t version;
};

// made taking over the loader's library and version, then loaded: made, or
// null (made deleted) when loading fails.  For either OpenSSL build's
// loader and bindings.
template <typename Binding, typename Loader>
Binding* koLoadBinding(Binding* made, Loader& loader)
{
    made->takeOver(loader);
    made->version = loader.version;
    if (made->initSharedLib() != 0) {
        delete made;
        return nullptr;
    }
    return made;
}

const char* getLibraryBaseName(std::uint64_t version, int crypto);
const char* getBaseName(std::uint64_t version);
std::uint64_t getSSLversion();
// Directory of the module holding this code, with a trailing '/'; empty when unknown.
void koModuleDirectory(char* out, unsigned long size);
