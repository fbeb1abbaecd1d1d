// Streams 100 MB of mixed-script UTF-8 to UTF-16LE and to windows-1252 (with
// substitution) through the streaming character converter, one application
// buffer per call as SQLGetData does, and converts the same data with one
// call of ICU's ucnv_convert; prints both throughputs (MB per second of the
// thread's processor time, so other load on the machine does not count) and
// their ratio.
//
// Usage: bench_charstream [megabytes] [application buffer bytes]
#include <unicode/ucnv.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/charstream.h"
#include "core/koerror.h"
#include "core/memsrc.h"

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
};

Result streaming(KoMultiMemorySource* source, long targetCp, size_t appBuffer)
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
    if (conv.reset(source, sink, 106, targetCp, 1) != 0) {
        std::fprintf(stderr, "reset failed\n");
        std::exit(1);
    }
    conv.sourceBorrowed = 1;
    size_t out = 0;
    for (;;) {
        if (conv.convert() != 0) {
            std::fprintf(stderr, "convert failed\n");
            std::exit(1);
        }
        out += sink->written;
        if (!sink->truncated)
            break;
        sink->aim(buf.data(), buf.size());
        conv.resetSink();
        KoErrorList* list = KoErrorKeeper::getCurrentList();
        if (list != nullptr && list->getCount() > 1000) {
            list->deleteContents();
            list->errorCount = list->warningCount = 0;
        }
    }
    const double t1 = cpuNow();
    delete sink;
    return {t1 - t0, out};
}

Result oneShot(const std::string& text, const char* target)
{
    std::vector<char> out(text.size() * 2 + 16);
    UErrorCode err = U_ZERO_ERROR;
    const double t0 = cpuNow();
    int32_t n = ucnv_convert(target, "UTF-8", out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &err);
    const double t1 = cpuNow();
    if (U_FAILURE(err)) {
        std::fprintf(stderr, "ucnv_convert: %s\n", u_errorName(err));
        std::exit(1);
    }
    return {t1 - t0, static_cast<size_t>(n)};
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const size_t appBuffer = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 65536;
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
    std::printf("input: %.1f MB of mixed-script UTF-8, application buffer %zu bytes, source chunks %lu bytes\n", mb,
                appBuffer, source.chunkSize);

    struct Target {
        const char* name;
        long id;
    };
    const Target targets[] = {{"UTF-16LE", 1014}, {"windows-1252", 2252}};
    int status = 0;
    for (const Target& t : targets) {
        // Best of three runs each, to keep one-off stalls out of the figures.
        Result s{1e30, 0}, o{1e30, 0};
        for (int run = 0; run < 3; ++run) {
            Result a = streaming(&source, t.id, appBuffer);
            Result b = oneShot(text, t.name);
            if (a.seconds < s.seconds)
                s = a;
            if (b.seconds < o.seconds)
                o = b;
        }
        const double streamRate = mb / s.seconds;
        const double oneRate = mb / o.seconds;
        std::printf("%-13s streaming %8.1f MB/s (%zu bytes out)   one-shot ucnv_convert %8.1f MB/s (%zu bytes out)   "
                    "ratio %.2f\n",
                    t.name, streamRate, s.outBytes, oneRate, o.outBytes, streamRate / oneRate);
        if (s.outBytes != o.outBytes) {
            std::printf("  output lengths differ\n");
            status = 1;
        }
    }
    KoErrorKeeper::giveUpErrorList();
    return status;
}
