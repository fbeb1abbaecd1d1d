// Writes the keyword reference (Markdown) from the option tables: every
// keyword the driver reads, its alias, default, values, where it may stand,
// whether it is secret, and the WORKAROUNDS bits.  Fails when a keyword has
// no meaning line or a meaning line names no keyword.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "odbc/conn/baseconn.h"
#include "odbc/conn/connopts.h"
#include "odbc/conn/workarounds.h"
#include "service/cloudkeydefs.h"
#include "meanings.h"

namespace {

// Keeps the low byte of each unit, so it suits ASCII text only. Null gives the same empty string
// as empty text; a caller that must tell them apart has to test the pointer itself.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Asks the driver's own test for secret keys, so the reference follows the driver and not a second
// list. The key is built on the buffer of wide, which therefore has to outlive the call.
bool secretKey(const std::string& name)
{
    std::u16string wide(name.begin(), name.end());
    KoSubStringW key(reinterpret_cast<const KoWChar*>(wide.c_str()), wide.size());
    return koIsSecretConnectionKey(&key) != 0;
}

std::string number(std::int64_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, n);
    return text;
}

// What a switch read by its first character makes of words and other text.
const char* const kSwitchWords = "; true, yes, on and false, no, off (any case) as they say; any other text but 0 "
                                 "and 1 connects with a warning (01S00) naming the key, the value and the setting "
                                 "taken";

// The values an option takes, from its kind and flags.
std::string values(const KoConnOption& o)
{
    // The text is built in layers: the kind gives the base, the flags add range and fallback, and
    // a few keys named below replace the whole text. The replacements have to come after the
    // additions they discard. A new kind needs a case here, or its text starts out empty.
    std::string v;
    switch (o.kind) {
    case K_U64: v = "unsigned number"; break;
    case K_S64: v = "number"; break;
    case K_U32: v = "unsigned 32-bit number"; break;
    case K_U16: v = "unsigned 16-bit number"; break;
    case K_IS1: v = "1 turns it on, anything else off"; break;
    case K_STARTS1: v = "a value starting with 1 turns it on, anything else off" + std::string(kSwitchWords); break;
    case K_NOT0: v = "a value starting with 0 turns it off, anything else on" + std::string(kSwitchWords); break;
    case K_NOTEXACT0: v = "0 turns it off, anything else on"; break;
    case K_BOOL: v = "TRUE, YES, FALSE, NO or a number"; break;
    case K_TEXT: case K_TEXT8: v = "text"; break;
    case K_PATH8: case K_PATH: v = "path (refused when unsafe)"; break;
    case K_USED: v = "text (accepted)"; break;
    case K_SECRET: v = "text"; break;
    case K_KEYWORD: v = "word"; break;
    case K_LIST: v = "comma list"; break;
    case K_CHAR: v = "one character or a backslash escape"; break;
    case K_DIGIT: v = "digit"; break;
    }
    // Both bounds are printed when any of the three range flags is set; an upper bound alone is
    // printed only when none of them is. With low 1 and high 5 the text gains ", 1 to 5".
    if ((o.flags & (KO_OPT_RANGEFB | KO_OPT_RANGEMSG | KO_OPT_CLAMP)) != 0)
        v += ", " + number(o.low) + " to " + number(o.high);
    else if ((o.flags & KO_OPT_CLAMPHI) != 0)
        v += ", at most " + number(o.high);
    // Adds to the range just written. An unsigned 32-bit option with range 0 to 10 and fallback 5
    // reads "unsigned 32-bit number, 0 to 10 (a number outside the range counts as 5)".
    if ((o.flags & KO_OPT_RANGEFB) != 0)
        v += " (a number outside the range counts as " + number(o.fallback) + ")";
    // Independent of the range flags: an option may have one fallback for numbers out of range and
    // also use it for text that is no number.
    if ((o.flags & KO_OPT_BADFB) != 0)
        v += "; a value that is not a number counts as " + number(o.fallback) + " (with a warning naming the key)";
    // Below -1 is no time-out a user could mean: read as 0, with the warning.
    if (std::strcmp(o.longName, "LoginTimeout") == 0)
        v = "number; a value that is not a number, or one below -1, counts as 0 (with a warning naming the key)";
    // Appended and not assigned, so a range written above stays in the text.
    if (o.kind == K_DIGIT)
        v += "; other text than one digit (`1x`) counts as " + number(o.fallback) + " (with a warning naming the key)";
    // The generic range is wider than what the service connection takes.
    if (std::strcmp(o.longName, "EncryptionMethod") == 0)
        v = "0 or 1; any other number (2 to 8 among them) is refused: the connect fails naming the values allowed";
    // Replaces the plain kind text, which would not say that an address is accepted or how to
    // write it.
    if (std::strcmp(o.longName, "HostNameInCertificate") == 0)
        v = "a host name, or an IPv4 or IPv6 address as digits (`127.0.0.1`, `::1`; no brackets)";
    return v;
}

// The first matching rule wins. ExtendedOptions and BulkLoadOptions are settled before the secret
// flag is looked at, and a secret key gets its shorter list before the remaining names are
// compared.
std::string where(const std::string& name, bool secret)
{
    if (name == "ExtendedOptions")
        return "odbc.ini, odbcinst.ini";
    // Read only by a driver that declares bulk-load options; this one declares none.
    if (name == "BulkLoadOptions")
        return "nowhere";
    if (secret)
        return "string, odbc.ini";
    if (name == "ENABLEPACKETLOGGING")
        return "string, odbc.ini (also [ODBC]), odbcinst.ini";
    if (name == "IANAAppCodePage")
        return "string, the user's .odbc.ini (the data source's section, then [ODBC]) and .odbcinst.ini ([ODBC]), "
               "as they stood when the driver was loaded";
    return "string, odbc.ini, odbcinst.ini";
}

// Keeps three cases apart in a table cell: null prints as "-" for no value, an empty string as
// "(empty)", and other text as code in backticks.
std::string cell(const char* text)
{
    if (text == nullptr)
        return "-";
    return *text == 0 ? "(empty)" : "`" + std::string(text) + "`";
}

// Gives upper-case digits without a prefix; the caller writes the 0x. 255 becomes FF.
std::string hex(std::uint64_t n)
{
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIX64, n);
    return text;
}

struct Row {
    std::string name, alias, deflt, values, where, secret;
};

// The keys by task, each group with an example that runs as written against
// the stand-in of the README (scripts/standin.sh start).
void printGroups(FILE* out)
{
    std::fprintf(out, "## Keys by task\n\n");
    for (const KoKeywordGroup& g : kKeywordGroups) {
        std::fprintf(out, "### %s\n\n%s\n\n", g.title, g.text);
        std::string keys;
        // A null entry ends the group's list, so keys placed after one would not be printed.
        for (const char* k : g.keys) {
            if (k == nullptr)
                break;
            // The separator goes before each key but the first, which leaves no comma at the end.
            keys += keys.empty() ? "" : ", ";
            keys += "`" + std::string(k) + "`";
        }
        std::fprintf(out, "Keys: %s.\n\n```sh\n%s\n```\n\n", keys.c_str(), g.example);
    }
}

} // namespace

// Writes the tables first and compares afterwards. Each printed row notes its keyword in named and
// the meaning line it took in used; at the end the groups are checked against named and the
// meaning lines against used. A mismatch found on the way sets the exit status but does not stop
// the output, so one run reports them all.
int main(int argc, char** argv)
{
    // Without an argument the reference goes to standard output; complaints go to standard error
    // and do not mix with it.
    FILE* out = argc > 1 ? std::fopen(argv[1], "w") : stdout;
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // Two meaning lines for one name stop the run here, because the lookup below takes the first
    // match and the second line would go unnoticed.
    std::set<std::string> described;
    for (const KoKeywordMeaning& m : kKeywordMeanings)
        if (!described.insert(m.name).second) {
            std::fprintf(stderr, "keyref: %s has two meaning lines\n", m.name);
            return 1;
        }
    std::set<std::string> used;
    // Set to 1 by any later complaint and returned at the end.
    int status = 0;
    // Finds the meaning line by exact, case-sensitive name and marks it as used. A keyword without
    // one is reported and gets an empty cell, so its row is still printed and the remaining
    // keywords are still checked.
    auto meaning = [&](const std::string& name) -> const char* {
        for (const KoKeywordMeaning& m : kKeywordMeanings)
            if (name == m.name) {
                used.insert(name);
                return m.meaning;
            }
        std::fprintf(stderr, "keyref: %s has no meaning line\n", name.c_str());
        status = 1;
        return "";
    };
    std::set<std::string> named;
    // Prints one table row of seven cells, the same seven that each keyword table's heading has.
    // The tables below go through it, so a keyword printed some other way would be missing from
    // named and fail the group check.
    auto row = [&](const std::string& name, const std::string& alias, const std::string& deflt,
                   const std::string& vals, bool secret) {
        named.insert(name);
        std::fprintf(out, "| `%s` | %s | %s | %s | %s | %s | %s |\n", name.c_str(), alias.c_str(), deflt.c_str(),
                     vals.c_str(), where(name, secret).c_str(), secret ? "yes" : "", meaning(name));
    };

    // This text is itself the format string, as are the headings further down, so a percent sign
    // added to it has to be doubled.
    std::fprintf(out,
                 "# Connection keywords\n\n"
                 "Generated from the driver's option tables (`tests/tools/keyref/`); a test fails when this\n"
                 "file and the tables differ.  Rebuild it with `cmake --build <build> --target keyword_reference`\n"
                 "in a build with the tests (`KO_BUILD_TESTS=ON`, the default of `scripts/build.sh`; the main\n"
                 "command's builds have no such target).\n\n"
                 "A keyword is read from the connection string (long name or alias), then the profile file named by\n"
                 "`ProfileName`, then the data source's section of `odbc.ini`, then the driver's section of\n"
                 "`odbcinst.ini`, then the default. Names ignore case; aliases are accepted in the connection\n"
                 "string only. Secret values are read from the connection string and `odbc.ini` only and are\n"
                 "never written to a trace, log or message.\n\n"
                 "The tables' columns: *default* is the value when the key is given nowhere (- none); *values*\n"
                 "what the driver accepts and how it reads other text; *where* the places it is read from\n"
                 "(*string*: the connection string); *secret* whether the value is kept enciphered and masked.\n"
                 "A key marked \"accepted, not used by this driver\" is read without error and changes nothing;\n"
                 "a test (`tests/tools/check_keyword_use.py`) holds every other key to code that reads it. A key\n"
                 "whose only reader is a side path says on which: \"only with SeedBeforeConnect=1\" (the socket\n"
                 "that seeds OpenSSL before the logon; the service's own traffic runs over libcurl and does not\n"
                 "read it) or \"only for the framework's bulk load\" (which the service connection does not offer).\n\n"
                 "A number is read whole: text after its digits (`4x`, `106abc`, `4 4`) makes it no number, and a\n"
                 "minus sign before a key that takes none puts it out of range. The record (the error, or the\n"
                 "warning of a key whose other text counts as its fallback) names the key as the connection\n"
                 "string writes it (its case, or the alias), the value as written and the numbers the key takes,\n"
                 "with its message number as native code.\n\n");
    // The groups come first in the document, before any row has filled named; that is why their
    // keys are checked only at the end of main.
    printGroups(out);
    std::fprintf(out,
                 "## Generic options, in reading order\n\n"
                 "| keyword | alias | default | values | where | secret | meaning |\n"
                 "|---|---|---|---|---|---|---|\n");
    // The table's own order is kept, since the heading promises the reading order.
    for (const KoConnOption& o : koConnOptions)
        row(o.longName, cell(o.alias), cell(o.defaultText), values(o), secretKey(o.longName));

    std::fprintf(out, "\n## Alternate servers\n\n"
                      "| keyword | alias | default | values | where | secret | meaning |\n"
                      "|---|---|---|---|---|---|---|\n");
// Makes one row call for each key in the KO_ALTERNATE_KEYS list, with the key's name turned into a
// string. AlternateServers and LoadBalancing get value texts of their own; a key added to the list
// is described as "number" unless it gets a branch here. The macro brings its own semicolon, so
// its use below has none.
#define KO_ALTERNATE_ROW(name, alias, fallback) \
    row(#name, cell(alias), std::strcmp(#name, "AlternateServers") == 0 ? "-" : cell(fallback), \
        std::strcmp(#name, "AlternateServers") == 0 ? "list in parentheses" \
        : std::strcmp(#name, "LoadBalancing") == 0 \
            ? "a value starting with 0 or empty turns it off, anything else on" + std::string(kSwitchWords) \
            : "number", \
        false);
    KO_ALTERNATE_KEYS(KO_ALTERNATE_ROW)
#undef KO_ALTERNATE_ROW

    std::fprintf(out, "\n## The application code page\n\n"
                      "Read by a scanner of its own while the options are read.\n\n"
                      "| keyword | alias | default | values | where | secret | meaning |\n"
                      "|---|---|---|---|---|---|---|\n");
    // These cells are written by hand and not drawn from a table, so a change to the key's alias,
    // code pages or error rules has to be repeated here. The alias carries its own backticks
    // because it does not pass through cell.
    row("IANAAppCodePage", "`IACP`", "-",
        "the IANA number of a code page the driver knows: 4 ISO-8859-1, 106 UTF-8, 2252 windows-1252, 17 Shift_JIS "
        "and the other numbers of its code-page table; a number that names no code page (`-1` included), or text that "
        "is no number (`4x`, `106abc` and `4 4` included), fails the connect with a record naming the key and the value "
        "as written, in the string and the user's files alike (an empty value is no value); blanks or tabs around the "
        "key and `=` in an INI file are allowed",
        false);

    std::fprintf(out, "\n## Keys of the Tessaline service\n\n"
                      "Read after the generic options. Keys that are also generic options are listed above.\n\n"
                      "| keyword | alias | default | values | where | secret | meaning |\n"
                      "|---|---|---|---|---|---|---|\n");
    // Keys flagged as generic already have a row from the first table and would be printed twice.
    for (const KoCloudKey& k : kCloudKeys) {
        if ((k.flags & KO_CLOUD_KEY_GENERIC) != 0)
            continue;
        const std::string name = narrow(k.name);
        const std::string alias = narrow(k.alias), deflt = narrow(k.defaultText);
        // Either source is enough: the flag in the service's table or the driver's test on the
        // name.
        const bool secret = (k.flags & KO_CLOUD_KEY_SECRET) != 0 || secretKey(name);
        // Text that is no number is refused, and the record names the key's own range.
        const char* values = (k.flags & KO_CLOUD_KEY_NUMBER) == 0 ? "text"
                             : name == "MaxVarcharSize"
                                 ? "number (text that is no number fails the connect, naming 1 to 9223372036854775807)"
                                 : "number";
        // The pointers are tested again because narrow has turned null into empty text, and cell
        // would then print "(empty)" for a key that has no alias or default.
        row(name, cell(k.alias != nullptr ? alias.c_str() : nullptr), cell(k.defaultText != nullptr ? deflt.c_str() : nullptr),
            values, secret);
    }

    std::fprintf(out, "\n## Workaround bits\n\n"
                      "`WORKAROUNDS` (`WA`) and `WORKAROUNDS2` (`WA2`) are sums of these bits, in decimal. Only the\n"
                      "bits of the table act; a test (`tests/tools/check_keyword_use.py`) holds each to code that\n"
                      "reads it.\n\n"
                      "| option | bit | name | what it does |\n|---|---|---|---|\n");
    // The marker that sorts the bits. It is compared with the start of each bit's description, so
    // the wording here and in the bit table has to agree letter for letter, or an unused bit lands
    // among the working ones.
    const char* const unused = "accepted, not used by this driver";
    std::string idle;
// A bit that acts becomes a table row; one whose description starts with the marker is collected
// in idle, with the marker cut off and the rest kept. A working bit of value 16 shows as "0x10
// (16)", an unused one as "0x10" with its name. Collecting is needed because the sentence about
// unused bits can only follow the finished table.
#define KO_WORKAROUND_ROW(word, name, value, what) \
    if (std::strncmp(what, unused, std::strlen(unused)) != 0) \
        std::fprintf(out, "| %s | 0x%" PRIX64 " (%" PRIu64 ") | `%s` | %s |\n", word == 1 ? "`WORKAROUNDS`" : "`WORKAROUNDS2`", \
                     static_cast<std::uint64_t>(value), static_cast<std::uint64_t>(value), #name, what); \
    else \
        idle += std::string(idle.empty() ? "" : "; ") + (word == 1 ? "`WORKAROUNDS` " : "`WORKAROUNDS2` ") + \
                "0x" + hex(value) + " (`" #name "`)" + (what + std::strlen(unused));
    KO_WORKAROUND_BITS(KO_WORKAROUND_ROW)
#undef KO_WORKAROUND_ROW
    if (!idle.empty())
        std::fprintf(out, "\nAccepted, not used by this driver (they change nothing): %s.\n", idle.c_str());

    // Runs after the last row call, when named is complete. Null entries are skipped here, whereas
    // printGroups stops at the first one.
    for (const KoKeywordGroup& g : kKeywordGroups)
        for (const char* k : g.keys)
            if (k != nullptr && named.count(k) == 0) {
                std::fprintf(stderr, "keyref: the group \"%s\" names %s, which is no keyword\n", g.title, k);
                status = 1;
            }
    // The reverse of the check in meaning: a line left over here describes a keyword that got no
    // row, for instance one renamed or removed from the option tables.
    for (const KoKeywordMeaning& m : kKeywordMeanings)
        if (used.count(m.name) == 0) {
            std::fprintf(stderr, "keyref: the meaning line of %s names no keyword\n", m.name);
            status = 1;
        }
    if (out != stdout)
        std::fclose(out);
    // May be 1 although the whole reference was written, so a caller has to look at the exit
    // status and not at whether the output exists.
    return status;
}
