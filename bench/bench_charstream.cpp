// Streams mixed-script UTF-8 through the streaming character converter into
// every target code page the driver has a converter for (each identifier of
// the code-page table that opens, one line per distinct ICU converter), one
// application buffer per call as SQLGetData does, and converts the same data
// with one call of ICU's ucnv_convert into the same converter; prints both
// throughputs (MB per second of the thread's processor time, so other load on
// the machine does not count) and their ratio.  Before timing, each target's
// streamed bytes are compared with ICU's whole: a difference is reported and
// makes the exit status 1.
//
// Usage: bench_charstream [megabytes] [application buffer bytes] [name part]
//   megabytes        input size (default 20)
//   buffer bytes     the application buffer (default 65536)
//   name part        only targets whose ICU name contains it (case ignored);
//                    "=name" only the target of that ICU name
// SUBMODE sets the substitution mode (default 2).
#include <unicode/ucnv.h>

#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/charstream.h"
#include "core/cpconv.h"
#include "core/koerror.h"
#include "core/memsrc.h"
#include "core/ucnvconv.h"

namespace {

// Mixed-script text: mostly ASCII words, with Latin-1, Greek, CJK and emoji.
std::string makeText(size_t bytes)
{
    static const char* const pieces[] = {
        "The quick brown fox jumps over the lazy dog. ",
        "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65 \xC3\xA0 la fa\xC3\xA7on. ",
        "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xCE\xBA\xCE\xB1\xCE\xB9 \xCE\xA3\xCF\x80\xCE\xAC\xCF\x81\xCF\x84\xCE\xB7. ",
        "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAE\xE5\xA4\xA9\xE6\xB0\x97\xE3\x81\xAF\xE6\x99\xB4\xE3\x82\x8C\xE3\x80\x82",
        "Order 12345 shipped \xF0\x9F\x98\x80\xF0\x9F\x9A\x80 on time. ",
        "SELECT name, price FROM products WHERE id = 42; ",
    };
    std::string s;
    s.reserve(bytes + 64);
    unsigned x = 12345;
    while (s.size() < bytes) {
        x = x * 1103515245u + 12345u;
        unsigned r = (x >> 16) % 10;
        s += pieces[r < 5 ? (r < 3 ? 0 : 5) : r - 4];
    }
    // End on a whole character.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80)
        s.pop_back();
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0)
        s.pop_back();
    return s;
}

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Result {
    double seconds;
    size_t outBytes;
    bool ok;
};

void dropWarnings()
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    if (list != nullptr && list->getCount() > 1000) {
        list->deleteContents();
        list->errorCount = list->warningCount = 0;
    }
}

// Streams the text into target; kept (when not null) receives every byte.
Result streaming(KoMultiMemorySource* source, long targetCp, size_t appBuffer, std::string* kept)
{
    KoICUHandleCache cache;
    cache.setSubstitutionMode(std::getenv("SUBMODE") ? std::atoi(std::getenv("SUBMODE")) : 2);
    KoCharConverter conv;
    conv.setHandleCache(&cache);
    std::vector<unsigned char> buf(appBuffer);
    KoMemorySink* sink = new KoMemorySink(buf.data(), buf.size());
    sink->keep = 1;
    source->reset();
    const double t0 = cpuNow();
    if (conv.reset(source, sink, KO_PAGE_UTF8, targetCp, 1) != 0) {
        delete sink;
        return {0, 0, false};
    }
    conv.sourceBorrowed = 1;
    size_t out = 0;
    bool ok = true;
    for (;;) {
        if (conv.convert() != 0) {
            ok = false;
            break;
        }
        out += sink->written;
        if (kept != nullptr)
            kept->append(reinterpret_cast<const char*>(buf.data()), sink->written);
        if (!sink->truncated)
            break;
        sink->aim(buf.data(), buf.size());
        conv.resetSink();
        dropWarnings();
    }
    const double t1 = cpuNow();
    dropWarnings();
    delete sink;
    return {t1 - t0, out, ok};
}

Result oneShot(const std::string& text, const char* target, std::string* kept)
{
    std::vector<char> out(text.size() * 4 + 64);
    UErrorCode err = U_ZERO_ERROR;
    const double t0 = cpuNow();
    int32_t n = ucnv_convert(target, "UTF-8", out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &err);
    const double t1 = cpuNow();
    if (U_FAILURE(err))
        return {0, 0, false};
    if (kept != nullptr)
        kept->assign(out.data(), static_cast<size_t>(n));
    return {t1 - t0, static_cast<size_t>(n), true};
}

// Whether bytes of target read back (ucnv_convert into UTF-8) to text.
bool decodesTo(const std::string& bytes, const char* target, const std::string& text)
{
    std::vector<char> out(bytes.size() * 4 + 64);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_convert("UTF-8", target, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                   static_cast<int32_t>(bytes.size()), &err);
    return U_SUCCESS(err) && text.compare(0, std::string::npos, out.data(), static_cast<size_t>(n)) == 0;
}

struct Target {
    std::string name;  // ICU's name of the converter
    long id;           // the first identifier of the table that opens it
};

// Every converter the code-page table reaches, once each.
std::vector<Target> targets(const char* namePart)
{
    std::vector<Target> all;
    std::set<std::string> seen;
    for (unsigned long i = 0; i < IANAtoICUTableCount; ++i) {
        const long id = static_cast<long>(IANAtoICUTable[i].id);
        std::string name;
        if (id == KO_PAGE_UTF16BE || id == KO_PAGE_UTF16LE || id == KO_PAGE_UTF16) {
            // Written by the converter itself, without an ICU converter.
            name = id == KO_PAGE_UTF16BE ? "UTF-16BE" : "UTF-16LE";
        } else {
            UErrorCode err = U_ZERO_ERROR;
            UConverter* c = ucnvOpenForId(id, &err);
            if (c == nullptr)
                continue;
            name = ucnv_getName(c, &err);
            ucnv_close(c);
            if (U_FAILURE(err))
                continue;
        }
        if (namePart != nullptr && namePart[0] == '=' ? strcasecmp(name.c_str(), namePart + 1) != 0
                                                      : namePart != nullptr && strcasestr(name.c_str(), namePart) == nullptr)
            continue;
        if (seen.insert(name).second)
            all.push_back({name, id});
    }
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
    const size_t appBuffer = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 65536;
    const char* namePart = argc > 3 ? argv[3] : nullptr;
    KoErrorList list(nullptr, 1);
    KoErrorKeeper::setErrorList(&list);

    const std::string text = makeText(megabytes * 1000000);
    KoMultiMemorySource source;
    source.init();
    if (source.append(text.data(), static_cast<unsigned long>(text.size())) != 0) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    const double mb = static_cast<double>(text.size()) / 1e6;
    const std::vector<Target> all = targets(namePart);
    std::printf("input: %.1f MB of mixed-script UTF-8, application buffer %zu bytes, source chunks %lu bytes, "
                "%zu targets\n",
                mb, appBuffer, source.chunkSize, all.size());
    int status = 0;
    double worst = 1e30;
    std::string worstName;
    for (const Target& t : all) {
        // The same bytes first, untimed.
        std::string streamed, whole;
        const Result check = streaming(&source, t.id, appBuffer, &streamed);
        const Result icu = oneShot(text, t.name.c_str(), &whole);
        if (!check.ok || !icu.ok) {
            std::printf("%-28s skipped: %s fails\n", t.name.c_str(), check.ok ? "ucnv_convert" : "the converter");
            continue;
        }
        if (streamed != whole) {
            size_t at = 0;
            while (at < streamed.size() && at < whole.size() && streamed[at] == whole[at])
                ++at;
            std::printf("%-28s OUTPUT DIFFERS at byte %zu (%zu bytes streamed, %zu from ucnv_convert; "
                        "the streamed bytes %s)\n",
                        t.name.c_str(), at, streamed.size(), whole.size(),
                        decodesTo(streamed, t.name.c_str(), text) ? "read back to the input" : "do not read back");
            status = 1;
            continue;
        }
        // Best of three runs each, to keep one-off stalls out of the figures.
        Result s{1e30, 0, true}, o{1e30, 0, true};
        for (int run = 0; run < 3; ++run) {
            const Result a = streaming(&source, t.id, appBuffer, nullptr);
            const Result b = oneShot(text, t.name.c_str(), nullptr);
            if (a.seconds < s.seconds)
                s = a;
            if (b.seconds < o.seconds)
                o = b;
        }
        const double streamRate = mb / s.seconds;
        const double oneRate = mb / o.seconds;
        const double ratio = streamRate / oneRate;
        std::printf("%-28s %6ld  streaming %8.1f MB/s   one-shot %8.1f MB/s   %10zu bytes   ratio %.2f\n",
                    t.name.c_str(), t.id, streamRate, oneRate, s.outBytes, ratio);
        std::fflush(stdout);
        if (ratio < worst) {
            worst = ratio;
            worstName = t.name;
        }
    }
    if (!worstName.empty())
        std::printf("lowest ratio %.2f (%s)\n", worst, worstName.c_str());
    KoErrorKeeper::giveUpErrorList();
    return status;
}
