// NTLM client messages and responses.
#include "core/komsgno.h"
#include "net/kontlm.h"

#include <sys/random.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/koerror.h"
#include "core/ramgbvar.h"

namespace {

const unsigned char kZero8[8] = {};

// Seconds between 1601-01-01 and 1970-01-01.
const std::uint64_t kFileTimeEpoch = 11644473600ULL;

// Adds a terminator, so even n = 0 gives an allocated empty string and null means that memory ran
// out. src is not read when n is 0.
KoWChar* copyUnits(const KoWChar* src, std::uint32_t n)
{
    auto* p = static_cast<KoWChar*>(ramAlloc((static_cast<KoSize>(n) + 1) * sizeof(KoWChar)));
    if (p == nullptr)
        return nullptr;
    if (n != 0)
        std::memcpy(p, src, n * sizeof(KoWChar));
    p[n] = 0;
    return p;
}

// Wipes and frees a terminated copy and resets pointer and length, so a second call does nothing.
// n + 1 units are wiped, so n must still be the length the block was allocated for.
void freeUnits(KoWChar*& p, std::uint16_t& n)
{
    if (p != nullptr) {
        explicit_bzero(p, (static_cast<size_t>(n) + 1) * sizeof(KoWChar));
        ramFreeC(p);
    }
    p = nullptr;
    n = 0;
}

// Takes n by value, unlike freeUnits: the caller resets its own length. An n above the allocated
// size would wipe past the block.
void freeBytes(unsigned char*& p, std::uint32_t n)
{
    if (p != nullptr) {
        explicit_bzero(p, n);
        ramFreeC(p);
    }
    p = nullptr;
}

// Length in units of a name given with a length, -3 meaning terminated.
long unitsOf(const KoWChar* s, short len)
{
    if (s == nullptr)
        return 0;
    if (len == -3) {
        long n = 0;
        // The cap keeps the byte count inside 16 bits: 32767 units give 65534 bytes. A longer name
        // is cut here without an error.
        while (s[n] != 0 && n < 32767)
            ++n;
        return n;
    }
    return len < 0 ? 0 : len;
}

// Upper-cased copy of n units; unchanged when ICU cannot map it in place.
KoWChar* upperCopy(const KoWChar* src, long n)
{
    KoWChar* out = copyUnits(src, static_cast<std::uint32_t>(n));
    if (out == nullptr || n == 0)
        return out;
    UErrorCode status = U_ZERO_ERROR;
    // The result must keep length n, which callers store as the name's length. A sharp s, one unit
    // that becomes two, makes ICU report an overflow, and the memcpy below puts the original text
    // back.
    const int32_t got = u_strToUpper(reinterpret_cast<UChar*>(out), static_cast<int32_t>(n),
                                     reinterpret_cast<const UChar*>(src), static_cast<int32_t>(n), nullptr, &status);
    if (U_FAILURE(status) || got != n)
        std::memcpy(out, src, static_cast<size_t>(n) * sizeof(KoWChar));
    out[n] = 0;
    return out;
}

int randomBytes(unsigned char* out, size_t n)
{
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from got. After a failure out may be partly filled.
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            addError(KO_MSG_AUTH_NO_RANDOM);
            return 1;
        }
        got += static_cast<size_t>(r);
    }
    return 0;
}

// Writes 2 * n bytes without a terminator, low byte first whatever the host's order: 0x0041
// becomes 41 00. Hashes and messages both depend on this layout.
void putUnitsLE(unsigned char* to, const KoWChar* src, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        to[2 * i] = static_cast<unsigned char>(src[i] & 0xFF);
        to[2 * i + 1] = static_cast<unsigned char>(src[i] >> 8);
    }
}

struct FlagName {
    std::uint32_t bit;
    const char* name;
};

const FlagName kFlagNames[] = {
    {0x80000000u, "NEGOTIATE_56|"},
    {0x40000000u, "NEGOTIATE_KEY_EXCH|"},
    {0x20000000u, "NEGOTIATE_128|"},
    {0x02000000u, "NEGOTIATE_VERSION|"},
    {0x00800000u, "NEGOTIATE_TARGET_INFO|"},
    {0x00400000u, "REQUEST_NON_NT_SESSION_KEY|"},
    {0x00100000u, "NEGOTIATE_IDENTIFY|"},
    {0x00080000u, "NEGOTIATE_EXTENDED_SESSIONSECURITY|"},
    {0x00020000u, "TARGET_TYPE_SERVER|"},
    {0x00010000u, "TARGET_TYPE_DOMAIN|"},
    {0x00008000u, "NEGOTIATE_ALWAYS_SIGN|"},
    {0x00002000u, "NEGOTIATE_OEM_WORKSTATION_SUPPLIED|"},
    {0x00001000u, "NEGOTIATE_OEM_DOMAIN_SUPPLIED|"},
    {0x00000800u, "NEGOTIATE_ANONYMOUS|"},
    {0x00000200u, "NEGOTIATE_NTLM|"},
    {0x00000080u, "NEGOTIATE_LM_KEY|"},
    {0x00000040u, "NEGOTIATE_DATAGRAM|"},
    {0x00000020u, "NEGOTIATE_SEAL|"},
    {0x00000010u, "NEGOTIATE_SIGN|"},
    {0x00000004u, "REQUEST_TARGET|"},
    {0x00000002u, "NEGOTIATE_OEM|"},
    {0x00000001u, "NEGOTIATE_UNICODE|"},
};

// Copies a finished message out whole, or refuses with 2766.
int copyOut(const NTLMByteArrayOutputStream& s, unsigned char* out, unsigned long outCapacity,
            unsigned long* outLen)
{
    if (outLen != nullptr)
        *outLen = 0;
    if (out == nullptr || outCapacity < s.length) {
        addError(KO_MSG_AUTH_TOKEN_TOO_LONG);
        return 1;
    }
    const std::uint32_t n = s.dumpBytes(out, s.length);
    if (outLen != nullptr)
        *outLen = n;
    return 0;
}

} // namespace

// Names come in table order, highest bit first, each with its own '|': flags 0x3 add
// NEGOTIATE_OEM|NEGOTIATE_UNICODE|. Bits without a row are passed over, and a failing concat stops
// the list part way.
int concatNegotiateFlags(std::uint32_t flags, KoStringW& out)
{
    for (const FlagName& f : kFlagNames)
        if ((flags & f.bit) != 0 && out.concat(f.name) != 0)
            return 1;
    return 0;
}

// ---- output stream

NTLMByteArrayOutputStream::~NTLMByteArrayOutputStream()
{
    freeBytes(buffer, capacity);
}

// Drops the old contents and starts empty. The minimum of 128 also serves ensureRoom, whose
// doubling would never end from a capacity of 0.
int NTLMByteArrayOutputStream::init(std::uint32_t size)
{
    freeBytes(buffer, capacity);
    capacity = 0;
    length = 0;
    if (size < 128)
        size = 128;
    buffer = static_cast<unsigned char*>(ramAlloc(size));
    if (buffer == nullptr)
        return 1;
    capacity = size;
    return 0;
}

// The write methods call this before they touch buffer. When it fails, the bytes written so far
// stay as they were.
int NTLMByteArrayOutputStream::ensureRoom(std::uint32_t n)
{
    if (buffer == nullptr && init(128) != 0)
        return 1;
    const std::uint64_t need = static_cast<std::uint64_t>(length) + n;
    if (need <= capacity)
        return 0;
    // Doubles until it fits: with capacity 128, length 120 and n 200 the need is 320, so it goes
    // through 256 to 512. A size beyond the 32-bit capacity is refused below.
    std::uint64_t grown = capacity;
    while (grown < need)
        grown *= 2;
    if (grown > 0xFFFFFFFFull) {
        ramAddMemoryError();
        return 1;
    }
    auto* p = static_cast<unsigned char*>(ramAlloc(grown));
    if (p == nullptr)
        return 1;
    std::memcpy(p, buffer, length);
    freeBytes(buffer, capacity);
    buffer = p;
    capacity = static_cast<std::uint32_t>(grown);
    return 0;
}

int NTLMByteArrayOutputStream::writeByte(unsigned char v)
{
    if (ensureRoom(1) != 0)
        return 1;
    buffer[length++] = v;
    return 0;
}

int NTLMByteArrayOutputStream::writeShort(std::uint16_t v)
{
    if (ensureRoom(2) != 0)
        return 1;
    buffer[length++] = static_cast<unsigned char>(v & 0xFF);
    buffer[length++] = static_cast<unsigned char>(v >> 8);
    return 0;
}

int NTLMByteArrayOutputStream::writeInt(std::uint32_t v)
{
    if (ensureRoom(4) != 0)
        return 1;
    for (int i = 0; i < 4; ++i)
        buffer[length++] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    return 0;
}

// An n of zero or less writes nothing and succeeds, so src is not looked at for an empty field.
int NTLMByteArrayOutputStream::writeBytes(const unsigned char* src, long n)
{
    if (n <= 0)
        return 0;
    if (ensureRoom(static_cast<std::uint32_t>(n)) != 0)
        return 1;
    std::memcpy(buffer + length, src, static_cast<size_t>(n));
    length += static_cast<std::uint32_t>(n);
    return 0;
}

int NTLMByteArrayOutputStream::writeChars(const KoWChar* src, long n)
{
    if (n <= 0)
        return 0;
    if (ensureRoom(static_cast<std::uint32_t>(2 * n)) != 0)
        return 1;
    putUnitsLE(buffer + length, src, static_cast<size_t>(n));
    length += static_cast<std::uint32_t>(2 * n);
    return 0;
}

// Reuses a buffer that is large enough, wiping its whole capacity so nothing of an earlier message
// remains. getBytes starts with this, so calling it again builds the message afresh.
int NTLMByteArrayOutputStream::reset(std::uint32_t size)
{
    if (buffer == nullptr || capacity < size)
        return init(size);
    explicit_bzero(buffer, capacity);
    length = 0;
    return 0;
}

std::uint32_t NTLMByteArrayOutputStream::dumpBytes(unsigned char* out, std::uint32_t outSize) const
{
    const std::uint32_t n = outSize < length ? outSize : length;
    if (n != 0)
        std::memcpy(out, buffer, n);
    return n;
}

// ---- input stream

NTLMByteArrayInputStream::~NTLMByteArrayInputStream()
{
    if (ownsData != 0)
        ramFreeC(data);
}

// Reads the caller's bytes in place, so they must stay valid for as long as the stream is read.
void NTLMByteArrayInputStream::borrow(const unsigned char* bytes, std::uint32_t n)
{
    if (ownsData != 0)
        ramFreeC(data);
    data = bytes;
    capacity = n;
    size = n;
    position = 0;
    ownsData = 0;
}

int NTLMByteArrayInputStream::readByte(unsigned char* v)
{
    if (position >= size) {
        addError(KO_MSG_NTLM_FIELD_OUTSIDE);
        return 1;
    }
    *v = data[position++];
    return 0;
}

// Reads low byte first. When the field is cut short, position moves to the end, so a following
// readByte, readShort or readInt fails as well.
int NTLMByteArrayInputStream::readShort(std::uint16_t* v)
{
    if (size - position < 2 || position > size) {
        position = size;
        addError(KO_MSG_NTLM_FIELD_OUTSIDE);
        return 1;
    }
    *v = static_cast<std::uint16_t>(data[position] | (data[position + 1] << 8));
    position += 2;
    return 0;
}

int NTLMByteArrayInputStream::readInt(std::uint32_t* v)
{
    if (position > size || size - position < 4) {
        position = size;
        addError(KO_MSG_NTLM_FIELD_OUTSIDE);
        return 1;
    }
    *v = static_cast<std::uint32_t>(data[position]) | (static_cast<std::uint32_t>(data[position + 1]) << 8) |
         (static_cast<std::uint32_t>(data[position + 2]) << 16) |
         (static_cast<std::uint32_t>(data[position + 3]) << 24);
    position += 4;
    return 0;
}

int NTLMByteArrayInputStream::readBytes(unsigned char* to, std::uint32_t n)
{
    if (position > size || size - position < n) {
        position = size;
        addError(KO_MSG_NTLM_FIELD_OUTSIDE);
        return 1;
    }
    if (n != 0)
        std::memcpy(to, data + position, n);
    position += n;
    return 0;
}

// Hands over a terminated copy that the caller frees. Zero units succeed with *to null, so a null
// name with length 0 means empty, not failed.
int NTLMByteArrayInputStream::readChars(std::uint32_t units, KoWChar** to)
{
    *to = nullptr;
    // Counted in 64 bits, since 2 * units could wrap in 32 and pass the check below.
    const std::uint64_t bytes = 2ull * units;
    if (position > size || size - position < bytes) {
        position = size;
        addError(KO_MSG_NTLM_FIELD_OUTSIDE);
        return 1;
    }
    if (units == 0)
        return 0;
    auto* p = static_cast<KoWChar*>(ramAlloc((static_cast<KoSize>(units) + 1) * sizeof(KoWChar)));
    if (p == nullptr)
        return 1;
    for (std::uint32_t i = 0; i < units; ++i)
        p[i] = static_cast<KoWChar>(data[position + 2 * i] | (data[position + 2 * i + 1] << 8));
    p[units] = 0;
    position += static_cast<std::uint32_t>(bytes);
    *to = p;
    return 0;
}

// Stops at the end instead of failing; a read that needs more bytes then reports the error.
void NTLMByteArrayInputStream::skip(std::uint32_t n)
{
    position = (position > size || size - position < n) ? size : position + n;
}

int NTLMByteArrayInputStream::setCurrentPosition(std::uint32_t p)
{
    // p == size is allowed, so an empty field may point just past the last byte.
    if (p > size) {
        addError(KO_MSG_NTLM_FIELD_OUTSIDE);
        return 1;
    }
    position = p;
    return 0;
}

// ---- NEGOTIATE

NTLMNegotiateMessage::~NTLMNegotiateMessage()
{
    freeUnits(domainName, domainNameLen);
    freeUnits(workstationName, workstationNameLen);
}

// Keeps upper-cased copies of both names; lengths are in units, or -3 for a terminated name. A
// null name is refused, an empty one is not.
int NTLMNegotiateMessage::initialize(const KoWChar* domain, short domainLen, const KoWChar* workstation,
                                     short workstationLen, int sendWorkstation)
{
    if (domain == nullptr) {
        addError(KO_MSG_NTLM_NO_DOMAIN);
        return 1;
    }
    if (workstation == nullptr) {
        addError(KO_MSG_NTLM_NO_WORKSTATION);
        return 1;
    }
    // Done while the old lengths still hold, because freeUnits wipes by them.
    freeUnits(domainName, domainNameLen);
    freeUnits(workstationName, workstationNameLen);
    const long dn = unitsOf(domain, domainLen);
    const long wn = unitsOf(workstation, workstationLen);
    domainName = upperCopy(domain, dn);
    if (domainName == nullptr)
        return 1;
    domainNameLen = static_cast<std::uint16_t>(dn);
    workstationName = upperCopy(workstation, wn);
    if (workstationName == nullptr)
        return 1;
    workstationNameLen = static_cast<std::uint16_t>(wn);
    negotiateFlags = NTLM_NEGOTIATE_FLAGS;
    // getBytes decides by this flag: without it the workstation name is kept but not sent.
    if (sendWorkstation == 0)
        negotiateFlags &= ~static_cast<std::uint32_t>(NTLM_NEGOTIATE_OEM_WORKSTATION_SUPPLIED);
    return 0;
}

// Writes a 40-byte header, then the domain and the workstation name. A domain of 3 units and a
// workstation of 2 give dLen 6 and wLen 4; the workstation starts at 46 and the message has 50
// bytes.
int NTLMNegotiateMessage::getBytes(unsigned char* out, unsigned long outCapacity, unsigned long* outLen)
{
    if (output.reset(32768) != 0)
        return 1;
    const bool sendWs = (negotiateFlags & NTLM_NEGOTIATE_OEM_WORKSTATION_SUPPLIED) != 0;
    const std::uint16_t dLen = static_cast<std::uint16_t>(2 * domainNameLen);
    const std::uint16_t wLen = sendWs ? static_cast<std::uint16_t>(2 * workstationNameLen) : 0;
    // The results are OR-ed and tested once after the last write. A failed write adds nothing, and
    // an incomplete message is not copied out.
    int rc = output.writeBytes(reinterpret_cast<const unsigned char*>(signature), 8);
    rc |= output.writeInt(messageType);
    rc |= output.writeInt(negotiateFlags);
    // NTLM has a length and a maximum length for each field; both get the same value.
    rc |= output.writeShort(dLen);
    rc |= output.writeShort(dLen);
    // The payload starts after 8 bytes of signature, 4 of type, 4 of flags, two 8-byte name fields
    // and 8 bytes of version.
    rc |= output.writeInt(40);
    rc |= output.writeShort(wLen);
    rc |= output.writeShort(wLen);
    rc |= output.writeInt(sendWs ? 40u + dLen : 40u);
    rc |= output.writeByte(versionMajor);
    rc |= output.writeByte(versionMinor);
    rc |= output.writeShort(versionBuild);
    rc |= output.writeBytes(kZero8, 3);
    rc |= output.writeByte(15);
    rc |= output.writeChars(domainName, domainNameLen);
    if (sendWs)
        rc |= output.writeChars(workstationName, workstationNameLen);
    if (rc != 0)
        return 1;
    return copyOut(output, out, outCapacity, outLen);
}

// ---- CHALLENGE

NTLMChallengeMessage::~NTLMChallengeMessage()
{
    clear();
}

// Lets one object parse several messages in turn. Each length is reset only after its block has
// been wiped by it.
void NTLMChallengeMessage::clear()
{
    freeUnits(targetName, targetNameLen);
    freeBytes(targetInfo, targetInfoLen);
    targetInfoLen = 0;
    freeUnits(nbComputerName, nbComputerNameLen);
    freeUnits(nbDomainName, nbDomainNameLen);
    freeUnits(dnsComputerName, dnsComputerNameLen);
    freeUnits(dnsDomainName, dnsDomainNameLen);
    freeUnits(dnsTreeName, dnsTreeNameLen);
    freeUnits(avTargetName, avTargetNameLen);
    freeBytes(channelBindings, channelBindingsLen);
    channelBindingsLen = 0;
    avFlags = 0;
    timeStampLow = timeStampHigh = 0;
    hasTimeStamp = 0;
    negotiateFlags = 0;
    messageType = 0;
}

// Reads the fixed header in wire order, then jumps to the two payload parts by their offsets.
// After a failure the fields read so far stay set, so use the message only after a 0 return.
int NTLMChallengeMessage::parse(const unsigned char* bytes, unsigned long n)
{
    clear();
    if (bytes == nullptr) {
        addError(KO_MSG_NTLM_FIELD_OUTSIDE);
        return 1;
    }
    // Lengths in the header are 16-bit; a longer buffer carries nothing more
    // that can be addressed than its first 4 GB.
    input.borrow(bytes, n > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n));
    std::uint16_t skip16 = 0;
    unsigned char reserved[3];
    unsigned char revision = 0;
    if (input.readBytes(signature, 8) != 0)
        return 1;
    if (std::memcmp(signature, "NTLMSSP", 7) != 0) {
        addError(KO_MSG_NTLM_NOT_CHALLENGE);
        return 1;
    }
    if (input.readInt(&messageType) != 0)
        return 1;
    if (messageType != 2) {
        addError(KO_MSG_NTLM_NOT_CHALLENGE);
        return 1;
    }
    std::uint16_t nameLen = 0;
    if (input.readShort(&nameLen) != 0 || input.readShort(&skip16) != 0 ||
        input.readInt(&targetNameOffset) != 0 || input.readInt(&negotiateFlags) != 0 ||
        input.readBytes(serverChallenge, 8) != 0)
        return 1;
    targetNameMaxLen = skip16;
    // Eight reserved bytes lie between the server challenge and the target information field.
    input.skip(8);
    std::uint16_t infoLen = 0;
    if (input.readShort(&infoLen) != 0 || input.readShort(&skip16) != 0 || input.readInt(&targetInfoOffset) != 0 ||
        input.readByte(&versionMajor) != 0 || input.readByte(&versionMinor) != 0 ||
        input.readShort(&versionBuild) != 0 || input.readBytes(reserved, 3) != 0 || input.readByte(&revision) != 0)
        return 1;
    if (revision != 15) {
        addError(KO_MSG_NTLM_NOT_CHALLENGE);
        return 1;
    }
    // nameLen counts bytes and a unit takes two: 12 gives 6 units, and an odd last byte is left
    // out.
    if (input.setCurrentPosition(targetNameOffset) != 0 || input.readChars(nameLen / 2u, &targetName) != 0)
        return 1;
    targetNameLen = static_cast<std::uint16_t>(nameLen / 2u);
    // Without this flag no pairs are read: targetInfo stays null, there is no time stamp, and
    // computeV2 works with an information length of 0.
    if ((negotiateFlags & NTLM_NEGOTIATE_TARGET_INFO) == 0)
        return 0;
    if (input.setCurrentPosition(targetInfoOffset) != 0)
        return 1;
    if (infoLen != 0) {
        if (input.size - input.position < infoLen) {
            addError(KO_MSG_NTLM_FIELD_OUTSIDE);
            return 1;
        }
        // Copied because computeV2 needs the information after parse has returned, when the
        // caller's bytes may be gone.
        targetInfo = static_cast<unsigned char*>(ramAlloc(infoLen));
        if (targetInfo == nullptr)
            return 1;
        std::memcpy(targetInfo, input.data + input.position, infoLen);
        targetInfoLen = infoLen;
    }
    return parseAvPairs();
}

// The pairs are read from the kept target information alone, so none can
// reach past it into the rest of the message.
int NTLMChallengeMessage::parseAvPairs()
{
    // Walks id, length and value up to the end marker, id 0. Information without that marker is an
    // error, and so is an empty one, since the first readShort finds nothing.
    NTLMByteArrayInputStream av;
    av.borrow(targetInfo, targetInfoLen);
    for (;;) {
        std::uint16_t id = 0;
        std::uint16_t len = 0;
        if (av.readShort(&id) != 0 || av.readShort(&len) != 0)
            return 1;
        if (len > av.size - av.position) {
            addError(KO_MSG_NTLM_FIELD_OUTSIDE);
            return 1;
        }
        KoWChar** name = nullptr;
        std::uint16_t* nameLen = nullptr;
        switch (id) {
        case 0:
            return 0;
        case 1: name = &nbComputerName; nameLen = &nbComputerNameLen; break;
        case 2: name = &nbDomainName; nameLen = &nbDomainNameLen; break;
        case 3: name = &dnsComputerName; nameLen = &dnsComputerNameLen; break;
        case 4: name = &dnsDomainName; nameLen = &dnsDomainNameLen; break;
        case 5: name = &dnsTreeName; nameLen = &dnsTreeNameLen; break;
        case 9: name = &avTargetName; nameLen = &avTargetNameLen; break;
        case 6:
            // Ids 6 and 7 have a fixed size; with another length the next id would be read from
            // the wrong place.
            if (len != 4) {
                addError(KO_MSG_NTLM_FIELD_OUTSIDE);
                return 1;
            }
            if (av.readInt(&avFlags) != 0)
                return 1;
            continue;
        case 7:
            if (len != 8) {
                addError(KO_MSG_NTLM_FIELD_OUTSIDE);
                return 1;
            }
            // Low half first, as in a Windows file time. drawExchangeValues prefers this stamp to
            // the local clock.
            if (av.readInt(&timeStampLow) != 0 || av.readInt(&timeStampHigh) != 0)
                return 1;
            hasTimeStamp = 1;
            continue;
        case 8:
            addError(KO_MSG_NTLM_SINGLE_HOST);
            return 1;
        case 10:
            freeBytes(channelBindings, channelBindingsLen);
            channelBindingsLen = 0;
            if (len != 0) {
                channelBindings = static_cast<unsigned char*>(ramAlloc(len));
                if (channelBindings == nullptr || av.readBytes(channelBindings, len) != 0)
                    return 1;
                channelBindingsLen = len;
            }
            continue;
        // An id above 10 fails the parse instead of being skipped, so a further kind of pair needs
        // its own case.
        default:
            *addError(KO_MSG_NTLM_UNKNOWN_ATTRIBUTE) << static_cast<unsigned>(id);
            return 1;
        }
        // A name given twice keeps the last one.
        freeUnits(*name, *nameLen);
        if (av.readChars(len / 2u, name) != 0)
            return 1;
        *nameLen = static_cast<std::uint16_t>(len / 2u);
        // Steps over the odd byte that readChars leaves, so the next id is found: length 5 is 2
        // units and 1 byte.
        av.skip(len % 2u);
    }
}

// ---- AUTHENTICATE

NTLMAuthenticateMessage::~NTLMAuthenticateMessage()
{
    delete user;
    delete password;
    freeUnits(domainName, domainNameLen);
    freeUnits(workstationName, workstationNameLen);
    freeBytes(lmResponse, lmResponseLen);
    freeBytes(ntResponse, ntResponseLen);
    explicit_bzero(messageKey, sizeof messageKey);
    explicit_bzero(sessionKey, sizeof sessionKey);
    explicit_bzero(keyExchangeKey, sizeof keyExchangeKey);
    explicit_bzero(exportedSessionKey, sizeof exportedSessionKey);
    explicit_bzero(&values, sizeof values);
}

// Prepares what does not depend on the server: cipher library, names, credentials and protocol
// version. It must succeed before computeNTLMResponse, which needs the mapper set here.
int NTLMAuthenticateMessage::initialize(KoMemoryBuffer* plainUser, KoMemoryBuffer* plainPassword,
                                        const KoWChar* domain, short domainLen, const KoWChar* workstation,
                                        short workstationLen, int sendWs, const unsigned char* cryptoLibName,
                                        int forceV2)
{
    if (cryptoLibName != nullptr)
        cipherApi.setCryptoLibName(reinterpret_cast<const char*>(cryptoLibName));
    if (cipherApi.initialize() != 0)
        return 1;
    mapper = cipherApi.getCipherCallMapper();
    if (mapper == nullptr)
        return 1;
    freeUnits(domainName, domainNameLen);
    freeUnits(workstationName, workstationNameLen);
    const long dn = unitsOf(domain, domainLen);
    const long wn = unitsOf(workstation, workstationLen);
    // Unlike in the NEGOTIATE message, these copies keep their case, and ntowfv2 hashes the domain
    // as given here.
    domainName = copyUnits(domain, static_cast<std::uint32_t>(dn));
    workstationName = copyUnits(workstation, static_cast<std::uint32_t>(wn));
    if (domainName == nullptr || workstationName == nullptr)
        return 1;
    domainNameLen = static_cast<std::uint16_t>(dn);
    workstationNameLen = static_cast<std::uint16_t>(wn);
    if (plainUser == nullptr || plainUser->text() == nullptr || plainUser->length() == 0) {
        addError(KO_MSG_NTLM_NO_USER);
        return 1;
    }
    if (plainPassword == nullptr || plainPassword->text() == nullptr || plainPassword->length() == 0) {
        addError(KO_MSG_NTLM_NO_PASSWORD);
        return 1;
    }
    // The names go into 16-bit byte counts.
    if (plainUser->length() > 32767 || plainPassword->length() > 32767) {
        addError(KO_MSG_NTLM_FIELD_OUTSIDE);
        return 1;
    }
    // User name and password are stored with this key, and ntowfv1, ntowfv2 and getBytes read them
    // back with it. A new key therefore has to go with new copies of both.
    if (randomBytes(messageKey, sizeof messageKey) != 0)
        return 1;
    delete user;
    delete password;
    user = new (std::nothrow) KoMemoryBuffer;
    password = new (std::nothrow) KoMemoryBuffer;
    if (user == nullptr || password == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    if (user->set(plainUser->text(), static_cast<long>(plainUser->length()), messageKey) != 0 ||
        password->set(plainPassword->text(), static_cast<long>(plainPassword->length()), messageKey) != 0)
        return 1;
    // A password of 14 characters with forceV2 0 gives version 1 and so computeV1; 15 characters,
    // or forceV2 set, give 0 and computeV2.
    version = (plainPassword->length() > 14 || forceV2 != 0) ? 0 : 1;
    sendWorkstation = sendWs;
    return 0;
}

// Refuses a challenge whose flags do not suit this client; the first condition that fails picks
// the error. Only the pointer is kept, so message must live until computeNTLMResponse has run.
int NTLMAuthenticateMessage::setChallengeMessage(const NTLMChallengeMessage* message)
{
    challenge = message;
    const std::uint32_t f = message->negotiateFlags;
    int error = 0;
    if ((f & NTLM_NEGOTIATE_KEY_EXCH) == 0)
        error = 2824;
    else if ((f & NTLM_NEGOTIATE_128) == 0)
        error = 2825;
    else if ((f & NTLM_REQUEST_NON_NT_SESSION_KEY) != 0)
        error = 2826;
    else if ((f & NTLM_NEGOTIATE_IDENTIFY) != 0)
        error = 2827;
    else if ((f & NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY) == 0)
        error = 2828;
    else if ((f & NTLM_NEGOTIATE_ANONYMOUS) != 0)
        error = 2829;
    else if ((f & NTLM_NEGOTIATE_LM_KEY) != 0)
        error = 2826;
    if (error != 0) {
        addError(static_cast<unsigned short>(error));
        return 1;
    }
    // The 56-bit flag is the only one taken over from the server; the others sent back are fixed.
    authenticateFlags = (f & NTLM_NEGOTIATE_56) | NTLM_AUTHENTICATE_FLAGS;
    return 0;
}

// Holds for the next computeNTLMResponse only: drawExchangeValues clears the mark when it uses the
// values, and later responses draw random ones again.
void NTLMAuthenticateMessage::injectExchangeValues(const NTLMExchangeValues& v)
{
    values = v;
    injected = 1;
}

// Fills values for one response. An injected time stamp counts only when haveTimeStamp is set and
// the server sent none.
int NTLMAuthenticateMessage::drawExchangeValues()
{
    if (injected != 0) {
        injected = 0;
    } else {
        if (randomBytes(values.clientChallenge, sizeof values.clientChallenge) != 0 ||
            randomBytes(values.exportedSessionKey, sizeof values.exportedSessionKey) != 0)
            return 1;
        values.haveTimeStamp = 0;
    }
    // The server's clock wins; else now, in 100 ns units since 1601.
    if (challenge != nullptr && challenge->hasTimeStamp != 0) {
        for (int i = 0; i < 4; ++i) {
            values.timeStamp[i] = static_cast<unsigned char>(challenge->timeStampLow >> (8 * i));
            values.timeStamp[4 + i] = static_cast<unsigned char>(challenge->timeStampHigh >> (8 * i));
        }
    } else if (values.haveTimeStamp == 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // At the Unix epoch itself this gives 11644473600 * 10000000 = 116444736000000000. The
        // shifts below store it low byte first.
        const std::uint64_t t = (static_cast<std::uint64_t>(now.tv_sec) + kFileTimeEpoch) * 10000000ull +
                                static_cast<std::uint64_t>(now.tv_nsec) / 100u;
        for (int i = 0; i < 8; ++i)
            values.timeStamp[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    std::memcpy(exportedSessionKey, values.exportedSessionKey, 16);
    return 0;
}

// MD4 over the password as little-endian UTF-16 without a terminator: the NT hash from which both
// protocol versions start.
int NTLMAuthenticateMessage::ntowfv1(unsigned char out[16])
{
    KoMemoryBuffer plain;
    if (password == nullptr || mapper == nullptr || plain.init(*password, messageKey) != 0)
        return 1;
    const size_t n = static_cast<size_t>(plain.length());
    auto* bytes = static_cast<unsigned char*>(ramAlloc(2 * n + 1));
    if (bytes == nullptr)
        return 1;
    putUnitsLE(bytes, plain.text(), n);
    const unsigned char* r = mapper->md4_evp(bytes, 2 * n, out);
    // The clear password is wiped before the result is looked at, so this also happens when MD4
    // fails.
    explicit_bzero(bytes, 2 * n + 1);
    ramFreeC(bytes);
    if (r == nullptr) {
        *addError(KO_MSG_CIPHER_BINDING) << "MD4";
        return 1;
    }
    return 0;
}

// HMAC-MD5, keyed with the result of ntowfv1, over the upper-cased user name and the domain. User
// "me" and domain "Dom" are hashed as "MEDom", 10 bytes.
int NTLMAuthenticateMessage::ntowfv2(unsigned char out[16])
{
    unsigned char v1[16];
    if (ntowfv1(v1) != 0)
        return 1;
    KoMemoryBuffer plain;
    if (user == nullptr || plain.init(*user, messageKey) != 0) {
        explicit_bzero(v1, sizeof v1);
        return 1;
    }
    const size_t un = static_cast<size_t>(plain.length());
    KoWChar* upper = upperCopy(plain.text(), static_cast<long>(un));
    const size_t total = un + domainNameLen;
    auto* bytes = static_cast<unsigned char*>(ramAlloc(2 * total + 1));
    // Failure is assumed until the MAC has its 16 bytes. The wiping below runs either way, also
    // when just one of the two allocations succeeded.
    int rc = 1;
    if (upper != nullptr && bytes != nullptr) {
        // The domain follows the user name as converted.
        putUnitsLE(bytes, upper, un);
        putUnitsLE(bytes + 2 * un, domainName, domainNameLen);
        unsigned int got = 0;
        if (mapper->hmac_evp("MD5", v1, 16, bytes, 2 * total, out, &got) != nullptr && got == 16)
            rc = 0;
        else
            *addError(KO_MSG_CIPHER_BINDING) << "HMAC-MD5";
    }
    if (upper != nullptr) {
        explicit_bzero(upper, (un + 1) * sizeof(KoWChar));
        ramFreeC(upper);
    }
    if (bytes != nullptr) {
        explicit_bzero(bytes, 2 * total + 1);
        ramFreeC(bytes);
    }
    explicit_bzero(v1, sizeof v1);
    return rc;
}

// Encrypts the same 8 bytes under three DES keys cut from the 16-byte key, which gives 24 bytes.
// Zeros fill the key up to 21 bytes, so the third part holds key bytes 14 and 15 and five zeros.
void NTLMAuthenticateMessage::desl(const unsigned char key[16], const unsigned char data[8], unsigned char out[24])
{
    unsigned char k21[21] = {};
    std::memcpy(k21, key, 16);
    for (int part = 0; part < 3; ++part) {
        const unsigned char* k7 = k21 + 7 * part;
        unsigned char k8[8];
        std::uint64_t bits = 0;
        // Spreads 56 key bits over 8 bytes, 7 in the upper bits of each, as DES expects. Seven
        // zero bits give 0x00 and with parity 0x01; seven ones give 0xFE, whose count is already
        // odd.
        for (int i = 0; i < 7; ++i)
            bits = (bits << 8) | k7[i];
        for (int i = 0; i < 8; ++i) {
            unsigned char b = static_cast<unsigned char>(((bits >> (49 - 7 * i)) & 0x7F) << 1);
            // Odd parity in bit 0.
            unsigned ones = 0;
            for (unsigned char t = b; t != 0; t = static_cast<unsigned char>(t >> 1))
                ones += t & 1u;
            if (ones % 2 == 0)
                b |= 1;
            k8[i] = b;
        }
        DESwCBCEncryptor des;
        des.SetKey(k8, CIPHER_ENCRYPT);
        // With a zero IV, a single CBC block equals plain DES on that block.
        des.SetIV(kZero8);
        unsigned char block[8];
        std::memcpy(block, data, 8);
        des.ProcessBlock(block, kZero8, CIPHER_ENCRYPT);
        std::memcpy(out + 8 * part, block, 8);
        explicit_bzero(k8, sizeof k8);
    }
    explicit_bzero(k21, sizeof k21);
}

// RC4 with fresh state on each call, so the key stream starts over and the same call also
// deciphers. keyLen must not be 0, since it is a divisor.
void NTLMAuthenticateMessage::rc4(const unsigned char* key, unsigned keyLen, const unsigned char* in,
                                  unsigned char* out, unsigned n)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLen]) & 0xFF;
        const unsigned char t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    unsigned i = 0;
    j = 0;
    for (unsigned k = 0; k < n; ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        const unsigned char t = s[i];
        s[i] = s[j];
        s[j] = t;
        out[k] = in[k] ^ s[(s[i] + s[j]) & 0xFF];
    }
    explicit_bzero(s, sizeof s);
}

// Version 1 with the extended session security that setChallengeMessage insists on. The NT
// response is desl over the first 8 bytes of MD5(server challenge, client challenge); the LM field
// carries the client challenge and 16 zero bytes instead of an LM hash.
int NTLMAuthenticateMessage::computeV1()
{
    if ((challenge->negotiateFlags & NTLM_NEGOTIATE_NTLM) == 0) {
        addError(KO_MSG_NTLM_LM_KEYS);
        return 1;
    }
    unsigned char v1[16];
    if (ntowfv1(v1) != 0)
        return 1;
    lmResponse = static_cast<unsigned char*>(ramAlloc(24));
    ntResponse = static_cast<unsigned char*>(ramAlloc(24));
    if (lmResponse == nullptr || ntResponse == nullptr) {
        explicit_bzero(v1, sizeof v1);
        return 1;
    }
    lmResponseLen = ntResponseLen = 24;
    std::memset(lmResponse, 0, 24);
    std::memcpy(lmResponse, values.clientChallenge, 8);
    unsigned char both[16];
    std::memcpy(both, challenge->serverChallenge, 8);
    std::memcpy(both + 8, values.clientChallenge, 8);
    unsigned char digest[16];
    int rc = 1;
    if (mapper->md5_evp(both, 16, digest) == nullptr) {
        *addError(KO_MSG_CIPHER_BINDING) << "MD5";
    } else {
        desl(v1, digest, ntResponse);
        unsigned char both2[16];
        std::memcpy(both2, challenge->serverChallenge, 8);
        std::memcpy(both2 + 8, lmResponse, 8);
        unsigned int got = 0;
        // The session key is MD4 over the NT hash. The next branch uses it as its HMAC key, so
        // this must come first.
        if (mapper->md4_evp(v1, 16, sessionKey) == nullptr)
            *addError(KO_MSG_CIPHER_BINDING) << "MD4";
        // With extended session security the key-exchange key mixes in both challenges.
        else if (mapper->hmac_evp("MD5", sessionKey, 16, both2, 16, keyExchangeKey, &got) == nullptr || got != 16)
            *addError(KO_MSG_CIPHER_BINDING) << "HMAC-MD5";
        else
            rc = 0;
    }
    explicit_bzero(v1, sizeof v1);
    explicit_bzero(digest, sizeof digest);
    return rc;
}

// In version 2 the NT response is a 16-byte proof followed by the blob it covers, and the LM
// response a 16-byte MAC followed by the client challenge. The MACs are keyed with the result of
// ntowfv2.
int NTLMAuthenticateMessage::computeV2()
{
    unsigned char v2[16];
    if (ntowfv2(v2) != 0)
        return 1;
    const std::uint32_t infoLen = challenge->targetInfo != nullptr ? challenge->targetInfoLen : 0;
    // Blob layout: two bytes of 1, 6 zeros, 8 time stamp, 8 client challenge, 4 zeros, the target
    // information, 4 zeros. With 100 bytes of information it has 132, and the NT response 148.
    const std::uint32_t tempLen = 32 + infoLen;
    // The response length travels in a 16-bit field: 65487 bytes of information still fit, one
    // more does not.
    if (48u + infoLen > 0xFFFFu) {
        explicit_bzero(v2, sizeof v2);
        addError(KO_MSG_NTLM_FIELD_OUTSIDE);
        return 1;
    }
    ntResponse = static_cast<unsigned char*>(ramAlloc(16 + tempLen));
    lmResponse = static_cast<unsigned char*>(ramAlloc(24));
    auto* input = static_cast<unsigned char*>(ramAlloc(8 + tempLen));
    int rc = 1;
    if (ntResponse != nullptr && lmResponse != nullptr && input != nullptr) {
        ntResponseLen = 16 + tempLen;
        lmResponseLen = 24;
        unsigned char* temp = ntResponse + 16;
        std::memset(temp, 0, tempLen);
        temp[0] = 1;
        temp[1] = 1;
        std::memcpy(temp + 8, values.timeStamp, 8);
        std::memcpy(temp + 16, values.clientChallenge, 8);
        if (infoLen != 0)
            std::memcpy(temp + 28, challenge->targetInfo, infoLen);
        std::memcpy(input, challenge->serverChallenge, 8);
        std::memcpy(input + 8, temp, tempLen);
        unsigned int got = 0;
        unsigned char lmInput[16];
        std::memcpy(lmInput, challenge->serverChallenge, 8);
        std::memcpy(lmInput + 8, values.clientChallenge, 8);
        // The order matters: the third MAC, the session key, is taken over the proof that the
        // first one has just written to ntResponse.
        if (mapper->hmac_evp("MD5", v2, 16, input, 8 + tempLen, ntResponse, &got) != nullptr && got == 16 &&
            mapper->hmac_evp("MD5", v2, 16, lmInput, 16, lmResponse, &got) != nullptr && got == 16 &&
            mapper->hmac_evp("MD5", v2, 16, ntResponse, 16, sessionKey, &got) != nullptr && got == 16) {
            std::memcpy(lmResponse + 16, values.clientChallenge, 8);
            // In version 2 both keys are the same, while computeV1 derives a separate one.
            std::memcpy(keyExchangeKey, sessionKey, 16);
            rc = 0;
        } else {
            *addError(KO_MSG_CIPHER_BINDING) << "HMAC-MD5";
        }
    }
    if (input != nullptr) {
        explicit_bzero(input, 8 + tempLen);
        ramFreeC(input);
    }
    explicit_bzero(v2, sizeof v2);
    return rc;
}

// Needs a successful initialize and setChallengeMessage before it. Old responses are freed first,
// so it can run again for a new challenge.
int NTLMAuthenticateMessage::computeNTLMResponse()
{
    if (challenge == nullptr || mapper == nullptr) {
        addError(KO_MSG_NTLM_FIELD_OUTSIDE);
        return 1;
    }
    freeBytes(lmResponse, lmResponseLen);
    freeBytes(ntResponse, ntResponseLen);
    lmResponseLen = ntResponseLen = 0;
    // Drawn before either version runs: both hash the client challenge, and version 2 the time
    // stamp as well.
    if (drawExchangeValues() != 0)
        return 1;
    if ((version == 1 ? computeV1() : computeV2()) != 0)
        return 1;
    // KEY_EXCH is always asked for: the key field carries the random
    // session key enciphered under the key-exchange key.
    rc4(keyExchangeKey, 16, exportedSessionKey, encryptedSessionKey, 16);
    return 0;
}

// Builds the AUTHENTICATE message from the stored responses and refuses while either of them is
// absent, so computeNTLMResponse has to come first.
int NTLMAuthenticateMessage::getBytes(unsigned char* out, unsigned long outCapacity, unsigned long* outLen)
{
    if (user == nullptr || lmResponse == nullptr || ntResponse == nullptr) {
        addError(KO_MSG_NTLM_NO_USER);
        return 1;
    }
    if (output.reset(32768) != 0)
        return 1;
    KoMemoryBuffer plainUser;
    if (plainUser.init(*user, messageKey) != 0)
        return 1;
    const std::uint32_t userBytes = static_cast<std::uint32_t>(2 * plainUser.length());
    const std::uint32_t domainBytes = 2u * domainNameLen;
    const std::uint32_t wsBytes = sendWorkstation != 0 ? 2u * workstationNameLen : 0u;
    // The offsets add up in the order in which the parts are written below, so both must change
    // together. With two 24-byte responses, domain DOM, user me and no workstation they are 96,
    // 120, 126, 130 and 130, and the message has 146 bytes.
    const std::uint32_t ntOffset = 72 + lmResponseLen;
    const std::uint32_t domainOffset = ntOffset + ntResponseLen;
    const std::uint32_t userOffset = domainOffset + domainBytes;
    const std::uint32_t wsOffset = userOffset + userBytes;
    const std::uint32_t keyOffset = wsOffset + wsBytes;
    // Length twice, then the offset: 8 bytes. Six of these with signature, type, flags and version
    // make the 72-byte header.
    auto field = [this](std::uint32_t len, std::uint32_t offset) {
        return output.writeShort(static_cast<std::uint16_t>(len)) | output.writeShort(static_cast<std::uint16_t>(len)) |
               output.writeInt(offset);
    };
    int rc = output.writeBytes(reinterpret_cast<const unsigned char*>(signature), 8);
    rc |= output.writeInt(messageType);
    rc |= field(lmResponseLen, 72);
    rc |= field(ntResponseLen, ntOffset);
    rc |= field(domainBytes, domainOffset);
    rc |= field(userBytes, userOffset);
    rc |= field(wsBytes, wsOffset);
    rc |= field(16, keyOffset);
    rc |= output.writeInt(authenticateFlags);
    rc |= output.writeByte(versionMajor);
    rc |= output.writeByte(versionMinor);
    rc |= output.writeShort(versionBuild);
    rc |= output.writeBytes(kZero8, 3);
    rc |= output.writeByte(15);
    rc |= output.writeBytes(lmResponse, lmResponseLen);
    rc |= output.writeBytes(ntResponse, ntResponseLen);
    rc |= output.writeChars(domainName, domainNameLen);
    rc |= output.writeChars(plainUser.text(), static_cast<long>(plainUser.length()));
    if (sendWorkstation != 0)
        rc |= output.writeChars(workstationName, workstationNameLen);
    rc |= output.writeBytes(encryptedSessionKey, 16);
    if (rc != 0)
        return 1;
    return copyOut(output, out, outCapacity, outLen);
}

// ---- the service

int KoNTLMDomain::initialize(KoMemoryBuffer* user, KoMemoryBuffer* password, const KoWChar* domain,
                             short domainLen, const KoWChar* workstation, short workstationLen, int sendWorkstation,
                             const unsigned char* cryptoLibName, int forceV2)
{
    // Runs first, so missing credentials or a cipher library that cannot be bound are reported
    // before the first message goes out.
    if (authenticate.initialize(user, password, domain, domainLen, workstation, workstationLen, sendWorkstation,
                                cryptoLibName, forceV2) != 0)
        return 1;
    return negotiate.initialize(domain, domainLen, workstation, workstationLen, sendWorkstation);
}

// Accepts any name and ignores it: no field of the messages built here is filled from it.
int KoNTLMDomain::setServicePrincipalName(const KoWChar*)
{
    return 0;
}

int KoNTLMDomain::setServicePrincipalName(const unsigned char*)
{
    return 0;
}

// One call per round: a null in gives the NEGOTIATE message; otherwise in is the server's
// CHALLENGE and the AUTHENTICATE message comes back. The last parameter is left untouched.
int KoNTLMDomain::getSecurityToken(const unsigned char* in, unsigned long inLen, unsigned char* out,
                                   unsigned long outCapacity, unsigned long* outLen, int*)
{
    if (in == nullptr)
        return negotiate.getBytes(out, outCapacity, outLen);
    if (outLen != nullptr)
        *outLen = 0;
    // Each step needs the one before it, and || stops at the first failure with *outLen still 0.
    if (challenge.parse(in, inLen) != 0 || authenticate.setChallengeMessage(&challenge) != 0 ||
        authenticate.computeNTLMResponse() != 0)
        return 1;
    return authenticate.getBytes(out, outCapacity, outLen);
}

// Adds nothing of its own and passes the call on to the base class.
int KoNTLMDomain::hiveFinalHandShake(const unsigned char* in, unsigned long inLen, unsigned char* out,
                                     unsigned long outCapacity, unsigned long* outLen)
{
    return KoSecurityServices::hiveFinalHandShake(in, inLen, out, outCapacity, outLen);
}
