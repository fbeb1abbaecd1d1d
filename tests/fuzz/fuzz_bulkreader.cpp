// libFuzzer target for the bulk data-file reader.  The first six bytes
// choose the code page, the delimiters, the column types, the buffer size,
// rows skipped first and which rows go to the discard file; the rest is the
// data file.  Every value is read to the end; a piece never exceeds the
// buffer, a value pointer is never null before the end, and the reader
// always finishes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "odbc/bulk/loadfile.h"
#include "core/koerror.h"

namespace {

// Turns each input into a table description and a data file in a temporary folder, then reads the
// data through BulkLoadFile. A broken rule ends in abort(), which libFuzzer reports as a crash.
// The folder and its LOB file are made once per process and kept in a static string, while the
// description and data files are written anew for each input. The inner block destroys the reader
// before the error list is given up.
const std::string& folder()
{
    static std::string dir;
    if (dir.empty()) {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/ko_fuzz_bulk_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        dir = pattern;
        // A LOB file that references may name.
        std::FILE* f = std::fopen((dir + "/l.bin").c_str(), "wb");
        if (f == nullptr)
            std::abort();
        for (int i = 0; i < 3000; ++i)
            std::fputc(i & 0xFF, f);
        std::fclose(f);
    }
    return dir;
}

void writeFile(const std::string& path, const void* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    // Empty data skips fwrite but still leaves an empty file, since opening with "wb" has already
    // cut the old content.
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Also keeps size - 6 below from wrapping round.
    if (size < 6)
        return 0;
    static const char* const pages[] = {"UTF-8", "iso-8859-1", "UTF-16LE", "UTF-16BE"};
    static const unsigned char fields[] = {',', ';', '\t', '|'};
    static const unsigned char records[] = {0, '|', ';', '\n'};
    static const char* const types[] = {"datatype=\"VARCHAR\" length=\"99\"", "datatype=\"VARBINARY\" length=\"99\"",
                                        "datatype=\"LONGVARCHAR\"", "datatype=\"INTEGER\""};
    const std::string& dir = folder();
    std::string xml = std::string("<table codepage=\"") + pages[data[0] % 4] + "\"><row>";
    // Two bits of data[3] choose each column's type, lowest first: 0xE4 gives types 0, 1, 2 and 3
    // in that order.
    for (int c = 0; c < 4; ++c)
        xml += std::string("<column ") + types[(data[3] >> (2 * c)) & 3] + ">c</column>";
    xml += "</row></table>";
    writeFile(dir + "/d.xml", xml.data(), xml.size());
    writeFile(dir + "/d.csv", data + 6, size - 6);
    // Removes the discard file of the previous input, so that one run cannot influence the next.
    unlink((dir + "/x.csv").c_str());

    KoErrorList errors(nullptr, 1);
    KoErrorKeeper::setErrorList(&errors);
    {
        BulkLoadFile reader;
        if (reader.init((dir + "/d.csv").c_str(), nullptr, nullptr, (dir + "/x.csv").c_str(), 1 + data[4] % 2,
                        nullptr) != 0)
            std::abort();
        reader.fieldDelimiter = fields[data[1] % 4];
        reader.recordDelimiter = records[data[2] % 4];
        const int discardEvery = 2 + data[5] % 4;
        // Skipping may fail, but only if it also posts an error.
        if ((data[5] & 0x80) != 0 && reader.skipRows(1 + data[4] % 3) != 0 && errors.getCount() == 0)
            std::abort();
        int row = 0;
        int more = 0;
        long calls = 0;
        for (;;) {
            // The limit grows with the input, so long data is allowed while a reader that stands
            // still is caught.
            if (++calls > 4 * static_cast<long>(size) + 1000)
                std::abort();  // no progress
            const unsigned char* value = nullptr;
            KoSize length = 0;
            int isNull = 0;
            std::int64_t page = 0;
            if (reader.readColumn(&value, &length, &more, &isNull, &page) != 0) {
                if (errors.getCount() == 0)
                    std::abort();
                break;
            }
            if (value == nullptr) {
                if (length != 0 || more != 0 || !reader.atEndOfData())
                    std::abort();
                break;
            }
            if (length > reader.bufferBytes || (isNull && length != 0))
                std::abort();
            // volatile keeps the compiler from dropping the loop, so every byte of the value is
            // really read and a sanitizer can notice a length that is too long.
            volatile unsigned char sink = 0;
            for (KoSize i = 0; i < length; ++i)
                sink = sink ^ value[i];
            if (more == 0 && reader.rowEnded()) {
                ++row;
                // discardEvery is 2 to 5, so there are always rows that are read without being
                // discarded.
                if (row % discardEvery == 0 &&
                    reader.writeCurrentRowToDiscard(&value, &length, &more, &isNull, &page) != 0)
                    break;
            } else if (more == 1 && row % discardEvery == 1 && reader.currentColumn() == 2) {
                // Discards a row while a value still has pieces to come, to test leaving it half
                // read.
                if (reader.writeCurrentRowToDiscard(&value, &length, &more, &isNull, &page) != 0)
                    break;
                // Counted here because the branch above, which counts finished rows, is not taken
                // for this one.
                ++row;
            }
        }
        reader.close();
    }
    // The keeper was given the address of a local list and must let go of it before the function
    // returns.
    KoErrorKeeper::giveUpErrorList();
    return 0;
}
