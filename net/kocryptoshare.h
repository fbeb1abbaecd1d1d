// What every crypto binding does alike, whatever the OpenSSL version: the
// seeding of the random generator and the owner of a binding.
#pragma once

#include <strings.h>

#include <cstdint>
#include <cstdio>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "platform/boslfile.h"

// Seeds from the seed file (or OpenSSL's RANDFILE) when the seed source is
// 0, else, or when the file gives nothing, from the system.
// Binding: rand_file_name, rand_load_file, rand_poll and
// openssl_add_all_algorithms_conf as OpenSSL names them.  0 seeded; 1 not
// (KO_MSG_SEED_FILE_MISSING posted when RANDFILE names no file).
template <typename Binding>
int koSeedRandom(Binding& b, short seedSource, const char* seedFile, std::int64_t seedBytes)
{
    if (seedSource == 0) {
        const char* name = seedFile != nullptr && *seedFile != 0 ? seedFile : "/dev/random";
        char defaultFile[1024];
        if (strcasecmp(name, "RANDFILE") == 0) {
            const char* got = b.rand_file_name(defaultFile, sizeof defaultFile);
            if (got == nullptr || *got == 0 || !bosexist(got)) {
                addError(KO_MSG_SEED_FILE_MISSING);
                return 1;
            }
            name = got;
        }
        const long count = seedBytes > 0 || seedBytes == -1 ? static_cast<long>(seedBytes) : 32;
        // 1.0.2 gives 0 and 3.0 gives -1 on failure: only a positive count seeded.
        if (b.rand_load_file(name, count) > 0) {
            b.openssl_add_all_algorithms_conf();
            return 0;
        }
    }
    if (b.rand_poll() != 1)
        return 1;
    b.openssl_add_all_algorithms_conf();
    return 0;
}

// The owner of a crypto binding, whatever the OpenSSL version: the configured
// library name, the seed settings each new binding takes, and the binding.
// A build supplies how its loader is opened and which binding class serves
// the version the loader found.
template <typename Binding, typename Loader>
class KoCryptoOwner {
public:
    KoCryptoOwner() = default;
    KoCryptoOwner(const KoCryptoOwner&) = delete;
    KoCryptoOwner& operator=(const KoCryptoOwner&) = delete;
    virtual ~KoCryptoOwner() { closeCryptoCallMapper(); }

    // Null or empty leaves the setting as it is.
    void setCryptoLibName(const char* name)
    {
        if (name == nullptr || *name == 0)
            return;
        std::snprintf(cryptoLibName, sizeof cryptoLibName, "%s", name);
        nameSet = 1;
    }

    // 0 when a binding exists or was made; 1 with the errors posted.
    int CryptoCallMapperInitializer()
    {
        if (binding != nullptr)
            return 0;
        Loader* loader = nullptr;
        if (openCryptoLoader(&loader) != 0)
            return 1;
        const int rc = createCryptoCallMapper(loader);
        delete loader;
        return rc;
    }

    // A binding over the loader's library, with this owner's seed settings,
    // loaded; 0, or 1 with the reason posted (the owner is left without one).
    int createCryptoCallMapper(Loader* loader)
    {
        if (binding != nullptr)
            return 0;
        Binding* made = makeCryptoBinding(loader);
        binding = made;
        if (made == nullptr) {
            *addError(KO_MSG_CIPHER_BINDING) << "Error allocating CryptoCallMapper.";
            return 1;
        }
        made->seedFile = seedFile;
        made->seedBytes = seedBytes;
        made->seedSource = seedSource;
        if (made->initSharedLib() != 0) {
            closeCryptoCallMapper();
            return 1;
        }
        return 0;
    }

    virtual void closeCryptoCallMapper()
    {
        delete binding;
        binding = nullptr;
    }

    Binding* binding = nullptr;
    int nameSet = 0;
    char cryptoLibName[1025] = {};
    const char* seedFile = nullptr;
    std::int64_t seedBytes = 0;
    short seedSource = 0;

protected:
    // 0 with a bound loader of the configured (or default) library in *out,
    // or 1 with the errors posted.
    virtual int openCryptoLoader(Loader** out) = 0;
    // The binding of the loader's version taking over its library; null
    // with the reason posted.
    virtual Binding* makeCryptoBinding(Loader* loader) = 0;
};
