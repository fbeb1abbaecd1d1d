// What every crypto binding does alike, whatever the OpenSSL version: the
// seeding of the random generator and the adoption of a new binding.
#pragma once

#include <strings.h>

#include <cstdint>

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

// Makes made the API's binding, with the API's seed settings, and loads it.
// 0, or 1 with the reason posted (the API is left without a binding).
template <typename Api, typename Binding>
int koAdoptCryptoBinding(Api& api, Binding* made)
{
    api.binding = made;
    if (made == nullptr) {
        *addError(KO_MSG_CIPHER_BINDING) << "Error allocating CryptoCallMapper.";
        return 1;
    }
    made->seedFile = api.seedFile;
    made->seedBytes = api.seedBytes;
    made->seedSource = api.seedSource;
    if (made->initSharedLib() != 0) {
        api.closeCryptoCallMapper();
        return 1;
    }
    return 0;
}
