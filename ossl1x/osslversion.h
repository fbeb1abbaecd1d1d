// The multi-version OpenSSL build: choosing OpenSSL 1.0.2, 1.1.1 or 3.0 by a
// version text or by what a configured library exports.  Not part of the
// driver; tests link it on its own.
#pragma once

#include <cstdint>

#include "net/kolibbind.h"

namespace ossl1x {

extern const char SSL_VERSION_1_0_2_STR[];
extern const char SSL_VERSION_1_1_1_STR[];
extern const char SSL_VERSION_3_0_STR[];
extern const char LATEST_SSL_VERSION_STR[];
extern const char KO_OPENSSL_30_BASENAME[];

enum : long { KO_OPENSSL_102 = 10002, KO_OPENSSL_111 = 10101, KO_OPENSSL_30 = 30000, KO_OPENSSL_UNKNOWN = 32768 };

// The version of a version list's first element, or -1.
long getSSLversion(const char* text);
// "ssl", "tls" or "openssl30"; null for any other code.
const char* getBaseName(long version);
// The library file name for a base name after a module name ("nxtessa01.so"):
// directory into dirOut (may be null), file name into nameOut.  0 or -1.
int composeOpenSSLLibName(const char* moduleName, const char* base, char* dirOut, char* nameOut,
                          unsigned long size);

class KoOpenSSLCallMapperLoader : public UtlLibCallMapper {
public:
    explicit KoOpenSSLCallMapperLoader(long v = KO_OPENSSL_UNKNOWN) : version(v) {}

    // Copies the name and binds it with the list set before; 1 on failure.
    int initialize(const char* name);

    static long convertAOVString(const char* text, unsigned long length);
    static int hasSSLversion(const char* list, long version);
    // With the driver's module name; flag is unused.
    static int getOpenSSLLibName(const char* base, char* dirOut, char* nameOut, unsigned long size, int flag);
    // 0 with a bound loader in *out, or -1 with the errors posted.  lists[0],
    // the general list, is the one bound.
    static int callMapperInitializer(KoOpenSSLCallMapperLoader** out, const char* versionText,
                                     const char* configuredName, const KoFunctionList* const* lists);
    // The newest version whose every required row the bound library
    // exports; KO_OPENSSL_UNKNOWN when none.
    long versionFromExports() const;

    long version;
};

extern const KoDLLFunctions cipherFunctions[51];
extern const KoDLLFunctions cryptoFunctions[98];
extern const KoDLLFunctions sslFunctions[46];
extern const KoFunctionList cipherFunctionList;
extern const KoFunctionList cipherFunctionList_1_0;
extern const KoFunctionList cipherFunctionList_1_1;
extern const KoFunctionList* const cipherFunctionLists[4];
extern const KoFunctionList cryptoFunctionList;
extern const KoFunctionList cryptoFunctionList_1_0;
extern const KoFunctionList cryptoFunctionList_1_1;
extern const KoFunctionList cryptoFunctionList_3_0;
extern const KoFunctionList* const cryptoFunctionLists[4];
extern const KoFunctionList sslFunctionList;
extern const KoFunctionList sslFunctionList_1_0;
extern const KoFunctionList sslFunctionList_1_1;
extern const KoFunctionList sslFunctionList_3_0;
extern const KoFunctionList* const sslFunctionLists[4];

} // namespace ossl1x
