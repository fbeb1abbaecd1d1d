// libFuzzer target for the PEM chain splitter of in-memory trust stores and
// the unsupported-protocol text check: every entry is one marked block whose
// length is its text's, and the narrow and wide checks agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/koarray.h"
#include "net/kosslmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();  // stops at the first NUL like the callers' texts
    KoArray entries;
    entries.setOwnsElements(true);
    const int rc = KoISSLValidator::buildChainedCert(s, &entries);
    if (rc != 0 && rc != 1)
        std::abort();
    static const char begin[] = "-----BEGIN CERTIFICATE-----\n";
    static const char end[] = "\n-----END CERTIFICATE-----";
    for (KoSize i = 0; i < entries.getCount(); ++i) {
        auto* e = static_cast<ChainedCert*>(entries.getObjectAt(i));
        const size_t n = std::strlen(e->text);
        if (n != e->length || n < 54 || std::strncmp(e->text, begin, sizeof begin - 1) != 0 ||
            std::strcmp(e->text + n - (sizeof end - 1), end) != 0)
            std::abort();
    }
    std::u16string wide;
    for (const char* p = s; *p != 0; ++p)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
    KoSubStringW view(reinterpret_cast<const KoWChar*>(wide.data()), wide.size());
    if (isUnsupportedProtocolError(s) != isUnsupportedProtocolError(&view))
        std::abort();
    return 0;
}
