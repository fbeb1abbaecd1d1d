// libFuzzer target for the connection-string parser: the first byte picks the
// settings, the rest is the connection string (UTF-16 units from byte pairs or
// single bytes, and the bytes as an 8-bit option string).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/koerror.h"
#include "platform/kovaluep.h"

namespace {

const unsigned char kKey[8] = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0};

// Nonzero for a key that starts with S or s; the length test comes first so that data[0] of an
// empty key is not read.
int everyKeyWithS(const KoSubStringW* key)
{
    return key->length != 0 && (key->data[0] == 'S' || key->data[0] == 's');
}

const KoWChar* w(const char16_t* s)
{
    // The cast holds only while KoWChar is a 16-bit unit like char16_t.
    return reinterpret_cast<const KoWChar*>(s);
}

void wide(const uint8_t* data, size_t size, uint8_t flags)
{
    // Bit 0x40: each byte is one unit, else byte pairs are units.
    std::vector<KoWChar> units((flags & 0x40) ? size : size / 2);
    // Pairs are low byte first: 41 00 gives 0x0041. Five bytes make two units, and the odd last
    // byte is dropped.
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = (flags & 0x40) ? data[i] : static_cast<KoWChar>(data[2 * i] | (data[2 * i + 1] << 8));
    KoSubStringW text(units.data(), units.size());
    KoValueParserW parser(&text, ';', (flags & 0x02) ? w(u"fuzz") : nullptr, flags & 0x01);
    if (flags & 0x04)
        parser.setQuotingChars(0, 0, 0);
    if (flags & 0x08)
        parser.setValidChars(w(u"_.()"));
    if (parser.initialize(kKey, (flags & 0x10) ? everyKeyWithS : nullptr) != 0)
        return;

    const KoSubStringW* out = nullptr;
    parser.getAttributeValue(w(u"DSN"), w(u"DRIVER"), out);
    int isProtected = 0;
    KoMemoryBuffer secret;
    parser.getAttributeValue(w(u"PWD"), w(u"PASSWORD"), &isProtected, secret);
    parser.getAttributeValue(w(u"UID"));
    // Ends only on null, so each call has to use up an attribute; a parser that kept returning one
    // would hang here.
    while (parser.getUnusedAttribute() != nullptr) {
    }
    KoStringW rebuilt;
    parser.buildString(&rebuilt, ';');
    KoStringWEx clear;
    if (parser.buildString(&clear, kKey, ';') == 0) {
        // The rebuilt string parses again.
        KoValueParserW again(&clear, ';', nullptr, 1);
        // Same quoting and valid characters as the first parser, set before initialize, so the
        // rebuilt text is read under the rules that produced it.
        if (flags & 0x04)
            again.setQuotingChars(0, 0, 0);
        if (flags & 0x08)
            again.setValidChars(w(u"_.()"));
        again.initialize(kKey, nullptr);
    }
    // The value holds both the separator and a quote character.
    parser.addAttribute(w(u"Extra"), w(u"a;'b"), w(u"EX"));
    parser.removeAttribute(static_cast<KoSize>(0));
    parser.resetUnused();
    parser.getUnusedCount();
}

void bytes(const uint8_t* data, size_t size, uint8_t flags)
{
    KoSubString text(data, size, (flags & 0x20) ? KO_CP_UTF8 : KO_CP_LOCALE);
    KoValueParser parser(&text, ';', nullptr, flags & 0x01);
    if (flags & 0x04)
        parser.setQuotingChars(0, 0, 0);
    if (parser.initialize() != 0)
        return;
    const KoSubString* out = nullptr;
    parser.getAttributeValue(reinterpret_cast<const unsigned char*>("Level"),
                             reinterpret_cast<const unsigned char*>("L"), out);
    while (parser.getUnusedAttribute() != nullptr) {
    }
    KoString rebuilt;
    parser.buildString(&rebuilt, ';');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there are no flags, and size - 1 would wrap round.
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    KoErrorList errors(nullptr, 1);
    // Installed before either parser runs and given up below while errors, a local, still exists.
    KoErrorKeeper::setErrorList(&errors);
    // Both parsers get the same bytes and flags: 0x05 clears the quoting characters and passes 1
    // as the last constructor argument in each.
    wide(data + 1, size - 1, flags);
    bytes(data + 1, size - 1, flags);
    KoErrorKeeper::giveUpErrorList();
    return 0;
}
