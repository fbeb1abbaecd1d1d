// The initialisation vectors of auto-login wallets, one for each key form.
// The wallets' writer uses the same bytes: changing either breaks every
// wallet already written (tests pin both).
#pragma once

constexpr unsigned char kKoWalletDesIV[8] = {0x4b, 0x6f, 0x57, 0x6c, 0x74, 0x44, 0x65, 0x73};
constexpr unsigned char kKoWalletAesIV[16] = {0x4b, 0x6f, 0x57, 0x6c, 0x74, 0x41, 0x65, 0x73,
                                              0x31, 0x32, 0x38, 0x43, 0x42, 0x43, 0x49, 0x56};

#include <unistd.h>

#include <cstring>

#include "net/kocipher.h"
#include "platform/boslfile.h"

// The password of an auto-login wallet, whatever the crypto binding: reads
// the header and the key block that follow in, deciphers the block and, for
// a version-8 wallet, binds it to this host and user.  in: readExactly(out,
// n).  crypto: ready() once the header is good, des3(key, iv, in, out, n)
// and aes128(key, iv, in, out, n) deciphering without padding, and
// hmacSha1(key, keyLength, data, n, digest) giving at least 16 bytes; each
// true when it worked.  On false the password is wiped.
template <typename Reader, typename Crypto>
bool koReadWalletPassword(Reader& in, Crypto& crypto, char* password)
{
    auto hexValue = [](unsigned char ch) {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        return -1;
    };
    unsigned char header[12];
    unsigned char block[24];
    unsigned blockLength = 0;
    bool done = false;
    do {
        if (!in.readExactly(header, 12))
            break;
        if (header[0] != 0xA1 || header[1] != 0xF8 || header[2] != 0x4E)
            break;
        if (header[3] != '6' && header[3] != '7' && header[3] != '8')
            break;
        if (header[4] != 0 || header[5] != 0 || header[6] != 0 || (header[7] != 5 && header[7] != 6))
            break;
        if (!crypto.ready())
            break;
        if (header[11] == 'A') {
            unsigned char digits[65];
            if (!in.readExactly(digits, 65))
                break;
            unsigned char decoded[33];
            bool ok = (decoded[0] = static_cast<unsigned char>(hexValue(digits[0]))) != 0xFF;
            for (int i = 1; i <= 32 && ok; ++i) {
                const int hi = hexValue(digits[2 * i - 1]);
                const int lo = hexValue(digits[2 * i]);
                ok = hi >= 0 && lo >= 0;
                decoded[i] = static_cast<unsigned char>(hi * 16 + lo);
            }
            // Single DES: three equal keys of triple DES.
            unsigned char key[24];
            for (int k = 0; ok && k < 3; ++k)
                std::memcpy(key + 8 * k, decoded + 1, 8);
            ok = ok && crypto.des3(key, kKoWalletDesIV, decoded + 9, block, 24);
            KoCipherCallMapper::secureZero(key, sizeof key);
            KoCipherCallMapper::secureZero(decoded, sizeof decoded);
            if (!ok)
                break;
            const unsigned pad = block[23];
            if (pad < 1 || pad > 24)
                break;
            std::memcpy(password, block, 24);
            password[24 - pad] = 0;
            blockLength = 24;
        } else if (header[11] == '!') {
            unsigned char raw[33];
            if (!in.readExactly(raw, 33))
                break;
            const bool ok = crypto.aes128(raw + 1, kKoWalletAesIV, raw + 17, block, 16);
            KoCipherCallMapper::secureZero(raw, sizeof raw);
            if (!ok)
                break;
            std::memcpy(password, block, 16);
            password[16] = 0;
            blockLength = 16;
        } else {
            break;
        }
        if (header[3] == '8') {
            // Bound to this host and user: the password is an HMAC over the block.
            char keyText[1024];
            if (gethostname(keyText, 512) != 0)
                break;
            keyText[512] = 0;
            const size_t used = std::strlen(keyText);
            if (bosGetHostUser(keyText + used, sizeof keyText - used) != 0)
                break;
            unsigned char digest[64];
            if (!crypto.hmacSha1(keyText, static_cast<int>(std::strlen(keyText)), block, blockLength, digest))
                break;
            for (int i = 0; i < 16; ++i)
                password[i] = static_cast<char>((digest[i] & 0x7F) % 127 + 1);
            password[16] = 0;
            KoCipherCallMapper::secureZero(digest, sizeof digest);
        }
        done = true;
    } while (false);
    KoCipherCallMapper::secureZero(block, sizeof block);
    if (!done)
        KoCipherCallMapper::secureZero(password, 25);
    return done;
}
