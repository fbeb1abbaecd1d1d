/*
 * Turns the bytes of a small UTF-8 document into a tree of nodes whose texts are UTF-16 copies.
 * KoXML::init reads a file into memory and passes it to parse, which lets a Reader work through
 * the bytes and keeps the root it returns. In Reader, document takes the byte-order mark,
 * declaration and leading comments, then element calls itself for child elements and attribute for
 * the pairs in a start tag. A failure is posted where it is found and travels up as 1 or null,
 * each level deleting the node it was building. The tree never points into the input, so the bytes
 * can be freed after parsing.
 */
#include "odbc/bulk/koxml.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/komsgno.h"
#include "odbc/bulk/bulkmsgno.h"
#include "odbc/bulk/xmltext.h"
#include "odbc/bulk/xpstdefs.h"
#include "core/cpconv.h"
#include "core/kostring.h"
#include "core/ramgbvar.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "platform/boslfile.h"

namespace {

// The root is depth 1, so 256 nested elements are read and the 257th is refused. This bounds the
// recursion of element() and, with it, that of the node destructor.
const int kMaxDepth = 256;

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes from 0x80 up pass without a look at the sequence they form; copyName finds bad UTF-8 when
// it converts the name. The colon is no name byte, which is what lets qualifiedName stop at it.
bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }

bool isNameByte(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Makes room for one more pointer before an append. No capacity is stored, it follows from count,
// so callers must add one item at a time: with 4 in use a block of 8 is made, with 5 to 7 nothing
// happens. Returns 1, with the old array intact, when memory runs out.
template <typename T>
int grow(T*** items, KoSize count)
{
    // Doubles at powers of two, so appending stays linear.
    if (count != 0 && (count & (count - 1)) != 0)
        return 0;
    const KoSize capacity = count == 0 ? 4 : count * 2;
    // With one item in use the doubled capacity would be 2, less than the four slots of the first
    // block, so that block stays.
    if (count != 0 && capacity < 4)
        return 0;
    T** larger = static_cast<T**>(ramAlloc(capacity * sizeof(T*)));
    if (larger == nullptr)
        return 1;
    if (count > 0)
        std::memcpy(larger, *items, count * sizeof(T*));
    ramFreeC(*items);
    *items = larger;
    return 0;
}

// The document being read: the text, the position, and the first failure.
class Reader {
public:
    Reader(const unsigned char* text, KoSize length) : text_(text), end_(length) {}

    int document(KoXMLNode** root);

private:
    bool at(const char* literal) const
    {
        // The remaining length is compared first, so memcmp does not read past the end. The
        // subtraction relies on pos_ staying at or below end_.
        const KoSize n = std::strlen(literal);
        return n <= end_ - pos_ && std::memcmp(text_ + pos_, literal, n) == 0;
    }
    void skipSpace()
    {
        while (pos_ < end_ && isSpace(text_[pos_]))
            ++pos_;
    }
    // 2705 with the position and up to 16 bytes from it; always 1.
    int fail(KoSize where);
    int skipComment();
    int skipMisc();
    int declaration();
    // A name at the position: start and length; 0 or 1 posted.
    int name(KoSize* start, KoSize* length);
    // A qualified name split into prefix (maybe empty) and local name.
    int qualifiedName(KoSize* prefixStart, KoSize* prefixLength, KoSize* start, KoSize* length);
    // bytes[0..length) with references decoded, as a new UTF-16 text.
    int decode(KoSize start, KoSize length, KoWChar** out, KoSize* units);
    int copyName(KoSize start, KoSize length, KoWChar** out, KoSize* units);
    int attribute(KoXMLNode* node);
    KoXMLNode* element(KoXMLNode* parent, int depth);

    const unsigned char* text_;
    KoSize end_;
    KoSize pos_ = 0;
};

int Reader::fail(KoSize where)
{
    char excerpt[17];
    KoSize n = 0;
    for (; n < 16 && where + n < end_; ++n) {
        const unsigned char c = text_[where + n];
        // Bytes outside printable ASCII become '?', so the excerpt stays plain even when the
        // position falls inside a UTF-8 sequence.
        excerpt[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    excerpt[n] = 0;
    *addOdbcError(ODBC_HY000, KO_MSG_PARSE_ERROR_CONTEXT) << static_cast<unsigned long long>(where) << excerpt;
    return 1;
}

int Reader::skipComment()
{
    const KoSize start = pos_;
    pos_ += 4;  // "<!--"
    // The scan stops at the first double hyphen, which must belong to the closing mark. A double
    // hyphen inside the comment is therefore refused, as is a comment still open at the end; both
    // report the comment's start.
    while (pos_ < end_ && !at("--"))
        ++pos_;
    if (!at("-->"))
        return fail(start);
    pos_ += 3;
    return 0;
}

// Blanks and comments between elements.
int Reader::skipMisc()
{
    for (;;) {
        skipSpace();
        if (!at("<!--"))
            return 0;
        if (skipComment() != 0)
            return 1;
    }
}

// Passes over the leading declaration, if there is one, and posts 2806 when it names an encoding
// other than UTF-8. Other entries only have to be well formed; a declaration without an encoding
// is accepted.
int Reader::declaration()
{
    // The blank after the first five bytes is required, so a processing instruction whose name
    // merely begins with xml is not taken for a declaration; document() then refuses it.
    if (!at("<?xml") || pos_ + 5 >= end_ || !isSpace(text_[pos_ + 5]))
        return 0;  // none: the root starts here
    const KoSize start = pos_;
    pos_ += 5;
    while (pos_ < end_ && !at("?>")) {
        skipSpace();
        KoSize nameStart = 0, nameLength = 0;
        // skipSpace may just have reached the closing mark; without this second test name() would
        // fail on the question mark.
        if (at("?>"))
            break;
        if (name(&nameStart, &nameLength) != 0)
            return 1;
        skipSpace();
        if (!at("="))
            return fail(pos_);
        ++pos_;
        skipSpace();
        // Both kinds of quote are read here, unlike in attribute().
        if (pos_ >= end_ || (text_[pos_] != '"' && text_[pos_] != '\''))
            return fail(pos_);
        const unsigned char quote = text_[pos_++];
        const KoSize valueStart = pos_;
        while (pos_ < end_ && text_[pos_] != quote)
            ++pos_;
        if (pos_ >= end_)
            return fail(valueStart - 1);
        const KoSize valueLength = pos_ - valueStart;
        ++pos_;
        // The case of the encoding name does not matter. Lengths are tested before the bytes
        // because the values have no terminator.
        if (nameLength == 8 && strncasecmp(reinterpret_cast<const char*>(text_ + nameStart), "encoding", 8) == 0 &&
            !(valueLength == 5 && strncasecmp(reinterpret_cast<const char*>(text_ + valueStart), "utf-8", 5) == 0)) {
            char declared[17];
            KoSize n = 0;
            for (; n < 16 && n < valueLength; ++n) {
                const unsigned char c = text_[valueStart + n];
                declared[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
            }
            declared[n] = 0;
            *addOdbcError(ODBC_HY000, XPST_MSG_NOT_UTF8) << declared;
            return 1;
        }
    }
    if (!at("?>"))
        return fail(start);
    pos_ += 2;
    return 0;
}

// Takes the longest run of name bytes at the position. On success the length is at least 1; on
// failure neither output is written.
int Reader::name(KoSize* start, KoSize* length)
{
    if (pos_ >= end_ || !isNameStart(text_[pos_]))
        return fail(pos_);
    *start = pos_;
    while (pos_ < end_ && isNameByte(text_[pos_]))
        ++pos_;
    *length = pos_ - *start;
    return 0;
}

// Reads one name and, at a colon, makes that name the prefix and reads a second one. "x:row" gives
// prefix x and local name row; "row" gives prefix length 0. A second colon is not consumed, so the
// caller meets it and fails.
int Reader::qualifiedName(KoSize* prefixStart, KoSize* prefixLength, KoSize* start, KoSize* length)
{
    if (name(start, length) != 0)
        return 1;
    *prefixStart = *start;
    *prefixLength = 0;
    if (pos_ < end_ && text_[pos_] == ':') {
        ++pos_;
        *prefixLength = *length;
        if (name(start, length) != 0)
            return 1;
    }
    return 0;
}

// Converts raw bytes into a new zero-terminated UTF-16 text that the caller owns; references are
// not decoded here. The outputs are written only on success.
int Reader::copyName(KoSize start, KoSize length, KoWChar** out, KoSize* units)
{
    // One unit per byte is enough: UTF-8 sequences of one to three bytes give one unit, those of
    // four bytes give two. The extra unit is for the terminator.
    KoWChar* wide = static_cast<KoWChar*>(ramAlloc((length + 1) * sizeof(KoWChar)));
    if (wide == nullptr)
        return fail(start);
    long produced = 0;
    if (nyUTF8ToUTF16(reinterpret_cast<unsigned short*>(wide), static_cast<long>(length + 1), text_ + start,
                      static_cast<long>(length), &produced, 0) != KO_CONVERT_OK) {
        ramFreeC(wide);
        return fail(start);  // not UTF-8
    }
    wide[produced] = 0;
    *out = wide;
    *units = static_cast<KoSize>(produced);
    return 0;
}

// Text with an ampersand is first rebuilt in UTF-8, plain runs copied and references replaced,
// then converted in one piece. Replaced characters are not scanned again, so "&amp;lt;" yields the
// four characters "&lt;".
int Reader::decode(KoSize start, KoSize length, KoWChar** out, KoSize* units)
{
    const unsigned char* p = text_ + start;
    if (std::memchr(p, '&', length) == nullptr)
        return copyName(start, length, out, units);
    KoString bytes;
    // The result cannot outgrow the source: the shortest accepted reference has four bytes, and
    // one character needs at most four in UTF-8.
    if (bytes.ensure(length + 1) != 0)
        return fail(start);
    for (KoSize i = 0; i < length;) {
        if (p[i] != '&') {
            KoSize run = i;
            while (run < length && p[run] != '&')
                ++run;
            if (bytes.concat(p + i, run - i) != 0)
                return fail(start + i);
            i = run;
            continue;
        }
        const unsigned char* semi = static_cast<const unsigned char*>(std::memchr(p + i, ';', length - i));
        // The semicolon has to come within 12 bytes, so a bare ampersand in a long text is
        // reported at its own position.
        if (semi == nullptr || semi - (p + i) > 12)
            return fail(start + i);
        const KoSize n = static_cast<KoSize>(semi - (p + i)) + 1;  // "&...;"
        const char* ref = reinterpret_cast<const char*>(p + i);
        unsigned long c = 0;
        if (n == 5 && std::memcmp(ref, "&amp;", 5) == 0) {
            c = '&';
        } else if (n == 4 && std::memcmp(ref, "&lt;", 4) == 0) {
            c = '<';
        } else if (n == 4 && std::memcmp(ref, "&gt;", 4) == 0) {
            c = '>';
        } else if (n == 6 && std::memcmp(ref, "&quot;", 6) == 0) {
            c = '"';
        } else if (n == 6 && std::memcmp(ref, "&apos;", 6) == 0) {
            c = '\'';
        } else if (n >= 4 && ref[1] == '#') {
            // Only a small x marks hexadecimal. k starts at the first digit and n - 1 is the
            // semicolon: "&#x41;" has n = 6, reads positions 3 and 4 and gives 4 * 16 + 1 = 65,
            // the same as "&#65;".
            const bool hex = ref[2] == 'x';
            KoSize k = hex ? 3 : 2;
            if (k >= n - 1)
                return fail(start + i);
            for (; k < n - 1; ++k) {
                const char d = ref[k];
                int v;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                else
                    return fail(start + i);
                c = c * (hex ? 16 : 10) + static_cast<unsigned long>(v);
                // Tested after each digit, so c cannot overflow however long the number is.
                if (c > 0x10FFFF)
                    return fail(start + i);
            }
            // Characters XML cannot hold are refused.
            if (c == 0 || (c < 0x20 && c != 9 && c != 10 && c != 13) || (c >= 0xD800 && c <= 0xDFFF) ||
                c == 0xFFFE || c == 0xFFFF)
                return fail(start + i);
        } else {
            return fail(start + i);
        }
        if (xmlAppendUtf8(&bytes, c) != 0)
            return fail(start + i);
        i += n;
    }
    KoWChar* wide = static_cast<KoWChar*>(ramAlloc((bytes.length + 1) * sizeof(KoWChar)));
    if (wide == nullptr)
        return fail(start);
    long produced = 0;
    if (nyUTF8ToUTF16(reinterpret_cast<unsigned short*>(wide), static_cast<long>(bytes.length + 1), bytes.data,
                      static_cast<long>(bytes.length), &produced, 0) != KO_CONVERT_OK) {
        ramFreeC(wide);
        return fail(start);
    }
    wide[produced] = 0;
    *out = wide;
    *units = static_cast<KoSize>(produced);
    return 0;
}

// Reads one name and quoted value and adds them to the node. Blanks may stand around the equals
// sign, but the value may not hold a raw "<". A name given twice makes two entries; refusing that
// is left to the user of the tree.
int Reader::attribute(KoXMLNode* node)
{
    const KoSize at0 = pos_;
    KoSize prefixStart, prefixLength, start, length;
    if (qualifiedName(&prefixStart, &prefixLength, &start, &length) != 0)
        return 1;
    skipSpace();
    if (!at("="))
        return fail(pos_);
    ++pos_;
    skipSpace();
    if (pos_ >= end_ || text_[pos_] != '"')
        return fail(pos_);  // single quotes are not read
    const KoSize valueStart = ++pos_;
    while (pos_ < end_ && text_[pos_] != '"' && text_[pos_] != '<')
        ++pos_;
    if (pos_ >= end_ || text_[pos_] != '"')
        return fail(valueStart - 1);
    const KoSize valueLength = pos_ - valueStart;
    ++pos_;
    KoXMLAttribute* a = new (std::nothrow) KoXMLAttribute();
    if (a == nullptr) {
        ramAddMemoryError();
        return fail(at0);
    }
    if (grow(&node->attributes, node->attributesCount) != 0) {
        delete a;
        return fail(at0);
    }
    // The attribute joins the node before its texts are copied. A failure from here on returns
    // without deleting it, because element() deletes the node and the node's destructor frees the
    // attribute with whatever it has so far.
    node->attributes[node->attributesCount++] = a;
    a->position = at0;
    if (prefixLength > 0 && copyName(prefixStart, prefixLength, &a->prefix, &a->prefixLength) != 0)
        return 1;
    if (copyName(start, length, &a->name, &a->nameLength) != 0)
        return 1;
    return decode(valueStart, valueLength, &a->value, &a->valueLength);
}

// Reads one element from its "<" through its end tag. Returns the node, or null with the error
// posted and the partial subtree deleted. Content is either text straight after the start tag or
// child elements with blanks and comments around them.
KoXMLNode* Reader::element(KoXMLNode* parent, int depth)
{
    const KoSize open = pos_;
    if (depth > kMaxDepth || !at("<")) {
        fail(open);
        return nullptr;
    }
    ++pos_;
    KoSize prefixStart, prefixLength, start, length;
    if (qualifiedName(&prefixStart, &prefixLength, &start, &length) != 0)
        return nullptr;
    KoXMLNode* node = new (std::nothrow) KoXMLNode();
    if (node == nullptr) {
        ramAddMemoryError();
        fail(open);
        return nullptr;
    }
    // Ends the element after an error. A position of -1 means that a called method has already
    // posted the error, so that it is not posted twice.
    auto failed = [&](KoSize where) -> KoXMLNode* {
        if (where != static_cast<KoSize>(-1))
            fail(where);
        delete node;
        return nullptr;
    };
    node->parent = parent;
    node->position = open;
    if ((prefixLength > 0 && copyName(prefixStart, prefixLength, &node->prefix, &node->prefixLength) != 0) ||
        copyName(start, length, &node->name, &node->nameLength) != 0)
        return failed(static_cast<KoSize>(-1));
    // Attributes up to ">".
    for (;;) {
        const KoSize before = pos_;
        skipSpace();
        if (at(">"))
            break;
        // pos_ == before means that no blank was skipped: an attribute has to be separated from
        // the tag name or from the closing quote before it.
        if (pos_ == before || pos_ >= end_)
            return failed(pos_);  // "/>" and anything else
        if (attribute(node) != 0)
            return failed(static_cast<KoSize>(-1));
    }
    ++pos_;
    // Text content, or element content.
    const KoSize contentStart = pos_;
    while (pos_ < end_ && text_[pos_] != '<')
        ++pos_;
    KoSize textStart = contentStart, textEnd = pos_;
    // Trimming works on the raw bytes, before references are decoded, so a blank written as
    // "&#32;" stays.
    while (textStart < textEnd && isSpace(text_[textStart]))
        ++textStart;
    while (textEnd > textStart && isSpace(text_[textEnd - 1]))
        --textEnd;
    const bool hasText = textEnd > textStart;
    if (hasText) {
        // One enclosing pair of quotes is dropped after the trimming, which lets a text keep
        // blanks at its ends. Two quotes alone give an empty text, which becomes a null value at
        // the end tag.
        if (textEnd - textStart >= 2 && text_[textStart] == '"' && text_[textEnd - 1] == '"') {
            ++textStart;
            --textEnd;
        }
        if (decode(textStart, textEnd - textStart, &node->value, &node->valueLength) != 0)
            return failed(static_cast<KoSize>(-1));
    }
    for (;;) {
        // After text the position is already at the next "<", and even a comment there is refused
        // as mixed content.
        if (!hasText && skipMisc() != 0)
            return failed(static_cast<KoSize>(-1));
        if (pos_ >= end_)
            return failed(open);  // the text ends inside the element
        if (at("</")) {
            const KoSize closing = pos_;
            pos_ += 2;
            KoSize cPrefixStart, cPrefixLength, cStart, cLength;
            if (qualifiedName(&cPrefixStart, &cPrefixLength, &cStart, &cLength) != 0)
                return failed(static_cast<KoSize>(-1));
            skipSpace();
            // The start tag's name, with its prefix or (as the writer of the
            // description files does) without it.
            const bool sameName = cLength == length && std::memcmp(text_ + cStart, text_ + start, length) == 0 &&
                                  (cPrefixLength == 0 ||
                                   (cPrefixLength == prefixLength &&
                                    std::memcmp(text_ + cPrefixStart, text_ + prefixStart, prefixLength) == 0));
            if (!sameName || !at(">"))
                return failed(closing);
            ++pos_;
            if (node->value != nullptr && node->valueLength == 0) {
                ramFreeC(node->value);
                node->value = nullptr;
            }
            return node;
        }
        if (hasText)
            return failed(pos_);  // text and an element: mixed content
        if (at("<!") || at("<?"))
            return failed(pos_);
        KoXMLNode* child = element(node, depth + 1);
        if (child == nullptr)
            return failed(static_cast<KoSize>(-1));
        // The child belongs to no array yet, so it has to be deleted here when the array cannot
        // grow.
        if (grow(&node->children, node->childrenCount) != 0) {
            delete child;
            return failed(pos_);
        }
        node->children[node->childrenCount++] = child;
    }
}

int Reader::document(KoXMLNode** root)
{
    *root = nullptr;
    // The mark is cut off by moving text_, so positions in messages and nodes count from the byte
    // after it.
    if (end_ > 2 && text_[0] == 0xEF && text_[1] == 0xBB && text_[2] == 0xBF) {
        text_ += 3;
        end_ -= 3;
    }
    skipSpace();
    if (!at("<"))
        return fail(pos_);
    if (declaration() != 0 || skipMisc() != 0)
        return 1;
    if (at("<!") || at("<?"))
        return fail(pos_);
    KoXMLNode* node = element(nullptr, 1);
    if (node == nullptr)
        return 1;
    *root = node;
    return 0;
}

}  // namespace

KoXMLAttribute::~KoXMLAttribute()
{
    ramFreeC(prefix);
    ramFreeC(name);
    ramFreeC(value);
}

// Frees the whole subtree by recursion through the children; parent is only a back pointer and is
// left alone.
KoXMLNode::~KoXMLNode()
{
    for (KoSize i = attributesCount; i > 0; --i)
        delete attributes[i - 1];
    for (KoSize i = childrenCount; i > 0; --i)
        delete children[i - 1];
    ramFreeC(attributes);
    ramFreeC(children);
    ramFreeC(prefix);
    ramFreeC(name);
    ramFreeC(value);
}

KoXMLNode* KoXMLNode::getFirstChildNode(KoSize& iterator) const
{
    iterator = 0;
    return getNextChildNode(iterator);
}

// The iterator is the index of the next child and lives with the caller, so several walks over one
// node can run at once. At the end it no longer moves and further calls return null.
KoXMLNode* KoXMLNode::getNextChildNode(KoSize& iterator) const
{
    return iterator < childrenCount ? children[iterator++] : nullptr;
}

KoXMLAttribute* KoXMLNode::getFirstAttribute(KoSize& iterator) const
{
    iterator = 0;
    return getNextAttribute(iterator);
}

KoXMLAttribute* KoXMLNode::getNextAttribute(KoSize& iterator) const
{
    return iterator < attributesCount ? attributes[iterator++] : nullptr;
}

KoXML::~KoXML() { delete root; }

// Drops the tree held before, so nodes taken from an earlier getRoot() are gone after this call
// even when the new text fails.
int KoXML::parse(const unsigned char* text, KoSize length)
{
    delete root;
    root = nullptr;
    Reader reader(text, length);
    return reader.document(&root);
}

int KoXML::init(const KoWChar* fileName)
{
    char buffer[1024];
    char* allocation = nullptr;
    const char* path = nullptr;
    if (fileName == nullptr) {
        addError(KO_MSG_NULL_FILE_NAME);
        return 1;
    }
    if (convertToUTF8(fileName, -1, &path, nullptr, buffer, sizeof buffer, &allocation) != 0)
        return 1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        bosMapError(static_cast<unsigned>(errno), path);
        ramFreeC(allocation);
        return 1;
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    // The allocation below has one byte more than the file, so an empty file still asks for a
    // block; parse then refuses it at position 0.
    unsigned char* text = nullptr;
    int rc = 1;
    if (size < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        bosMapError(static_cast<unsigned>(errno), path);
    } else if ((text = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(size) + 1))) != nullptr) {
        KoSize done = 0;
        rc = 0;
        // read may return fewer bytes than asked, so the loop goes on until the size found by
        // lseek is reached; a call interrupted by a signal is repeated. Bytes appended to the file
        // meanwhile are not read.
        while (done < static_cast<KoSize>(size)) {
            const ssize_t n = read(fd, text + done, static_cast<size_t>(static_cast<KoSize>(size) - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0)
                    bosMapError(static_cast<unsigned>(errno), path);
                else
                    *addError(KO_MSG_OS_ERROR) << 0;  // the file shrank while read
                rc = 1;
                break;
            }
            done += static_cast<KoSize>(n);
        }
        if (rc == 0)
            rc = parse(text, done);
    }
    close(fd);
    ramFreeC(text);
    // path may point into allocation, so it is released only after the last message that names the
    // file.
    ramFreeC(allocation);
    return rc;
}

// Converts the name to UTF-16 and goes on with the other overload, which gets a terminated copy.
int KoXML::init(const char* fileName, long codePage)
{
    if (fileName == nullptr) {
        addError(KO_MSG_NULL_FILE_NAME);
        return 1;
    }
    KoStringW name;
    if (name.initialize(reinterpret_cast<const unsigned char*>(fileName), std::strlen(fileName), codePage) != 0)
        return 1;
    KoWChar* terminated = ramAllocStrW(name.data, static_cast<long>(name.length));
    if (terminated == nullptr)
        return 1;
    const int rc = init(terminated);
    ramFreeC(terminated);
    return rc;
}
