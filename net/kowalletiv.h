// The initialisation vectors of auto-login wallets, one for each key form.
// The wallets' writer uses the same bytes: changing either breaks every
// wallet already written (tests pin both).
#pragma once

constexpr unsigned char kKoWalletDesIV[8] = {0x4b, 0x6f, 0x57, 0x6c, 0x74, 0x44, 0x65, 0x73};
constexpr unsigned char kKoWalletAesIV[16] = {0x4b, 0x6f, 0x57, 0x6c, 0x74, 0x41, 0x65, 0x73,
                                              0x31, 0x32, 0x38, 0x43, 0x42, 0x43, 0x49, 0x56};
