/*
 * Moves a secret text between its enciphered and plain forms, replacing the old block on the way.
 * A value enters through set, or as an enciphered copy through init(from); init(from, key) turns
 * it into terminated clear text. That call and len leave the buffer PLAIN, after which set refuses
 * it until init(from) makes it ENCIPHERED again. Replaced blocks go through release, which wipes
 * them, while keyCipher and dropKey bracket each cipher run. Keys come from makeKeyLetters
 * followed by deriveKey.
 */
#include "core/membuf.h"

#include <cerrno>
#include <cstring>
#include <string.h>
#include <sys/random.h>

#include <openssl/rand.h>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"

namespace {

constexpr unsigned short kOdbcGeneralError = 60;  // HY000
constexpr long kTerminated = -3;

KoMemoryBuffer::ReleaseObserver releaseObserver = nullptr;

// Posts the error and returns 1, so a caller can refuse a call in one statement. The argument
// tells the failed check: 1 for a buffer not in the enciphered state, 2 or 4 for a size without
// data.
int stateError(int argument)
{
    if (KoError* e = addError(KO_MSG_BUFFER_STATE)) {
        e->setOdbcErrorNumber(kOdbcGeneralError);
        *e << argument;
    }
    return 1;
}

KoSize roundToBlock(KoSize bytes) { return (bytes + 7) / 8 * 8; }

// Returns 0 when all n bytes are filled. getrandom may deliver fewer bytes than asked or be
// interrupted by a signal, so the loop gathers the pieces and retries on EINTR. On any other
// failure OpenSSL fills the whole buffer anew.
int randomBytes(unsigned char* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (got == n)
        return 0;
    return RAND_bytes(out, static_cast<int>(n)) == 1 ? 0 : 1;
}

} // namespace

KoMemoryBuffer::KoMemoryBuffer() = default;

KoMemoryBuffer::~KoMemoryBuffer() { release(); }

void KoMemoryBuffer::setReleaseObserver(ReleaseObserver observer) { releaseObserver = observer; }

// Leaves length_, size_ and state_ alone; callers set these themselves. The wipe covers allocated_
// bytes rather than the value's length, so padding and terminator go too, and explicit_bzero is
// used since a plain memset before a free may be optimised away.
void KoMemoryBuffer::release()
{
    if (data_ != nullptr) {
        explicit_bzero(data_, static_cast<size_t>(allocated_));
        if (releaseObserver != nullptr)
            releaseObserver(data_, allocated_);
        ramFreeC(data_);
    }
    data_ = nullptr;
    allocated_ = 0;
}

void KoMemoryBuffer::keyCipher(const unsigned char* key, CipherDir dir)
{
    cipher_.SetIV(key);
    cipher_.SetKey(key, dir);
}

void KoMemoryBuffer::dropKey() { cipher_.ClearKey(); }

int KoMemoryBuffer::set(const unsigned short* text, long len, const unsigned char* key)
{
    if (state_ != ENCIPHERED)
        return stateError(1);
    // The old value goes before text is read, so text must not point into this buffer. A failure
    // below therefore leaves an empty value.
    release();
    length_ = 0;
    size_ = 0;
    if (text == nullptr)
        return 0;
    KoSize units = 0;
    if (len == kTerminated) {
        while (text[units] != 0)
            ++units;
    } else if (len > 0) {
        units = static_cast<KoSize>(len);
    }
    if (units == 0)
        return 0;
    // Keeps 2 * units plus the rounding from wrapping.
    if (units > (SIZE_MAX - 8) / 2) {
        ramAddMemoryError();
        return 1;
    }
    // 5 units take 10 bytes and round to 16; the last 6 are zeroed before enciphering.
    const KoSize size = roundToBlock(2 * units);
    auto* buf = static_cast<unsigned char*>(ramAlloc(size));
    if (buf == nullptr)
        return 1;
    std::memcpy(buf, text, static_cast<size_t>(2 * units));
    std::memset(buf + 2 * units, 0, static_cast<size_t>(size - 2 * units));
    keyCipher(key, CIPHER_ENCRYPT);
    cipher_.EncryptData(buf, buf, static_cast<unsigned long>(size));
    dropKey();
    data_ = buf;
    allocated_ = size;
    length_ = units;
    size_ = size;
    return 0;
}

int KoMemoryBuffer::init(const KoMemoryBuffer& from)
{
    if (from.state_ != ENCIPHERED)
        return stateError(1);
    if (from.data_ == nullptr && from.size_ != 0)
        return stateError(4);
    // Must precede release, which would destroy the bytes to copy.
    if (&from == this)
        return 0;
    release();
    state_ = ENCIPHERED;
    length_ = 0;
    size_ = 0;
    if (from.size_ != 0) {
        auto* buf = static_cast<unsigned char*>(ramAlloc(from.size_));
        if (buf == nullptr)
            return 1;
        std::memcpy(buf, from.data_, static_cast<size_t>(from.size_));
        data_ = buf;
        allocated_ = from.size_;
    }
    length_ = from.length_;
    size_ = from.size_;
    return 0;
}

int KoMemoryBuffer::init(const KoMemoryBuffer& from, const unsigned char* key)
{
    if (from.state_ != ENCIPHERED)
        return stateError(1);
    if (from.data_ == nullptr && from.size_ != 0)
        return stateError(2);
    const KoSize units = from.length_;
    const KoSize need = 2 * units + 2;
    // Room for both the deciphered blocks and the terminator: 4 units need 10 bytes against 8
    // enciphered, 5 units need 12 against 16.
    const KoSize alloc = need > from.size_ ? need : from.size_;
    // Deciphered into a fresh block first, so a buffer can decipher itself.
    auto* buf = static_cast<unsigned char*>(ramAlloc(alloc));
    if (buf == nullptr) {
        release();
        state_ = PLAIN;
        length_ = 0;
        size_ = 0;
        return 1;
    }
    std::memset(buf, 0, static_cast<size_t>(alloc));
    if (units != 0) {
        keyCipher(key, CIPHER_DECRYPT);
        cipher_.DecryptData(from.data_, buf, static_cast<unsigned long>(from.size_));
        dropKey();
        if (alloc > need)
            explicit_bzero(buf + need, static_cast<size_t>(alloc - need));
        buf[2 * units] = 0;
        buf[2 * units + 1] = 0;
    }
    const KoSize size = from.size_;
    release();
    data_ = buf;
    allocated_ = alloc;
    state_ = PLAIN;
    length_ = units;
    size_ = size;
    return 0;
}

int KoMemoryBuffer::len(unsigned long n)
{
    release();
    state_ = PLAIN;
    length_ = 0;
    size_ = 0;
    const KoSize units = n;
    if (units > (SIZE_MAX - 8) / 2) {
        ramAddMemoryError();
        return 1;
    }
    const KoSize bytes = 2 * units + 2;
    auto* buf = static_cast<unsigned char*>(ramAlloc(bytes));
    if (buf == nullptr)
        return 1;
    std::memset(buf, 0, static_cast<size_t>(bytes));
    data_ = buf;
    allocated_ = bytes;
    length_ = units;
    size_ = roundToBlock(2 * units);
    return 0;
}

void KoMemoryBuffer::setEmpty()
{
    release();
    length_ = 0;
    size_ = 0;
}

int KoMemoryBuffer::makeKeyLetters(unsigned char letters[16])
{
    int filled = 0;
    while (filled < 16) {
        unsigned char pool[32];
        if (randomBytes(pool, sizeof pool) != 0) {
            explicit_bzero(pool, sizeof pool);
            if (KoError* e = addError(KO_MSG_GENERAL_ERROR))
                e->setOdbcErrorNumber(kOdbcGeneralError);
            return 1;
        }
        // 208 = 4 x 52: values at or above it would favour the first letters.
        for (size_t i = 0; i < sizeof pool && filled < 16; ++i) {
            if (pool[i] >= 208)
                continue;
            // Values 0 to 25 give A to Z and 26 to 51 give a to z; a pool byte of 207 gives 51, so
            // z.
            const int d = pool[i] % 52;
            letters[filled++] = static_cast<unsigned char>(d < 26 ? 'A' + d : 'a' + (d - 26));
        }
        explicit_bzero(pool, sizeof pool);
    }
    return 0;
}

void KoMemoryBuffer::deriveKey(const unsigned char letters[16], unsigned char key[8])
{
    for (int i = 0; i < 8; ++i) {
        const unsigned char e = letters[2 * i];
        const unsigned char o = letters[2 * i + 1];
        // Letters A (0x41) and b (0x62) give 0x12; its two ones are an even number, so the byte
        // becomes 0x92.
        unsigned char b = static_cast<unsigned char>(((e & 0x0F) << 4) | (o & 0x0F));
        int ones = 0;
        for (int bit = 0; bit < 7; ++bit)
            ones += (b >> bit) & 1;
        if (ones % 2 == 0)
            b ^= 0x80;
        key[i] = b;
    }
}
