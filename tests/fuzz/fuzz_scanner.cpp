// libFuzzer target for the tokenizer: the first byte picks the switches, the
// rest is the text (UTF-16 units from byte pairs, and the bytes as 8-bit text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/koerror.h"
#include "platform/koscanne.h"

namespace {

// Works for both scanner widths; positions and lengths count the scanner's own units, not bytes.
template <class Scanner, class Token>
void checkToken(const Scanner& sc, const Token& t)
{
    // Testing the position first keeps the subtraction from wrapping: with 10 units, position 8
    // and length 3, 3 > 2 aborts.
    if (t.position > sc.textLength || t.length > sc.textLength - t.position)
        std::abort();
    // The end token is exempt because it need not point into the text.
    if (t.kind != KO_TOKEN_END && t.data != sc.text + t.position)
        std::abort();
    if (sc.scanPosition > sc.textLength)
        std::abort();
}

template <class Scanner, class Token, class Unit>
void configure(Scanner& sc, uint8_t flags, Unit custom)
{
    sc.matchParens = flags & 0x01;
    sc.matchBraces = (flags >> 1) & 0x01;
    sc.commentTokens = (flags >> 2) & 0x01;
    sc.skipComments = (flags >> 3) & 0x01;
    sc.decimalNumbers = (flags >> 4) & 0x01;
    sc.braceValueMode = (flags >> 5) & 0x01;
    // The closing character is the one after the opening one, so '<' pairs with '='. The cast
    // wraps the highest unit to 0.
    if (flags & 0x40) {
        sc.customOpen = custom;
        sc.customClose = static_cast<Unit>(custom + 1);
    }
    if (flags & 0x80)
        sc.quoteChars[1] = 0;
}

// Reads tokens until the end token, checking each and requiring progress, so a scanner that stands
// still aborts instead of hanging.
template <class Scanner, class Token, class Unit>
void exercise(Scanner& sc, uint8_t flags, uint8_t mode)
{
    // The progress test starts with the second pass, so the first read may leave the scan position
    // at 0.
    KoSize previous = 0;
    for (int i = 0;; ++i) {
        Token t;
        int kind;
        if (mode & 0x01) {
            kind = sc.getDelimitedToken(t, static_cast<Unit>(';'));
            checkToken(sc, t);
            if (kind == KO_TOKEN_END)
                break;
            // A value at the delimiter is not consumed: the next token is.
            Token d;
            kind = sc.getToken(d, KO_SEARCH_ORDINARY);
            checkToken(sc, d);
        } else {
            // Only even modes get here, yet mode % 3 still reaches all three search types: 0 gives
            // 0, 4 gives 1 and 2 gives 2.
            kind = sc.getToken(t, static_cast<SearchType>(mode % 3));
            checkToken(sc, t);
            if (kind != KO_TOKEN_END && (mode & 0x02) && i % 4 == 0) {
                // Whether the phrase matches does not matter; the token is checked again because
                // the comparison may have changed it or the scanner.
                static const Unit phrase[] = {'O', 'R', 'D', 'E', 'R', ' ', 'B', 'Y', 0};
                sc.isEqualCi(t, phrase);
                checkToken(sc, t);
            }
        }
        if (kind == KO_TOKEN_END)
            break;
        // Every read either moves on or ends.
        if (sc.scanPosition <= previous && i > 0)
            std::abort();
        previous = sc.scanPosition;
    }
    (void)flags;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t mode = data[1];
    data += 2;
    size -= 2;

    KoErrorList errors(nullptr, 1);
    KoErrorKeeper::setErrorList(&errors);

    // An odd last byte is dropped: 5 bytes make 2 units, each with its low byte first.
    std::vector<KoWChar> wide(size / 2);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<KoWChar>(data[2 * i] | (data[2 * i + 1] << 8));
    {
        KoScannerW sc(wide.data(), wide.size());
        // The custom opening character is the text's own first unit, so it occurs at least once;
        // empty text has no wide[0] and falls back to '<'.
        configure<KoScannerW, KoTokenW, unsigned short>(sc, flags, wide.empty() ? '<' : wide[0]);
        exercise<KoScannerW, KoTokenW, unsigned short>(sc, flags, mode);
    }
    {
        KoScannerW sc(wide.data(), wide.size());
        configure<KoScannerW, KoTokenW, unsigned short>(sc, flags, '<');
        KoArray list;
        sc.parseList(&list, ',');
    }
    {
        koCPType cp = (mode & 0x04) ? KO_CP_UTF8 : KO_CP_LOCALE;
        KoScanner sc(data, size, cp);
        configure<KoScanner, KoToken, unsigned char>(sc, flags, size == 0 ? '<' : data[0]);
        exercise<KoScanner, KoToken, unsigned char>(sc, flags, mode);
        // The token run left the scanner at the end, so it is rewound or the list parser would
        // have nothing to read.
        sc.scanPosition = 0;
        KoArray list;
        sc.parseListKoString(&list, ',');
    }
    KoErrorKeeper::giveUpErrorList();
    return 0;
}
