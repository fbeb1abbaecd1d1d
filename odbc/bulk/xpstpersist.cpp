/*
 * Writes an XML document, and in mode 2 a separate schema file, into private temporary files and
 * moves them to their final names once complete. The calls run in a fixed order, tracked by state:
 * initialize, describeColumns, any number of appendRowData, then close or cancel. A call made in
 * the wrong state answers 2 and changes nothing, while a failure while describing, appending or
 * closing goes through reset, which discards the files and empties the writer. The base class
 * drives the sequence and does the file work; the pure virtual methods supply what each part says,
 * through startTag, endTag and setTagData.
 */
#include "odbc/bulk/xpstpersist.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "odbc/bulk/bulkmsgno.h"
#include "odbc/bulk/xmltext.h"
#include "odbc/bulk/xpsttemp.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

const char* tempDirectory()
{
    // An empty variable counts as unset. Otherwise an empty directory would make createTempFiles
    // build a name such as "/xps..." in the root directory. The result may belong to the
    // environment, so callers must not free or change it.
    const char* dir = std::getenv("KO_TMPDIR");
    if (dir == nullptr || *dir == 0)
        dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == 0)
        dir = "/tmp";
    return dir;
}

int openExclusive(const char* path)
{
    // O_EXCL makes an existing name fail with EEXIST, which createTempFiles takes as the sign to
    // draw another name. Mode 0600 keeps the unfinished document private to the owner; moveInto
    // widens it at publication.
    int fd;
    do {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The mode a newly created file gets: 0666 less the process's umask, read
// without changing it (umask() would race with other threads).
mode_t newFileMode()
{
    // 022 is the fallback when the status file cannot be opened or has no Umask line. The value is
    // octal, hence %o: 022 gives 0666 & ~022 = 0644, and 077 gives 0600.
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(f);
    }
    return static_cast<mode_t>(0666 & ~mask);
}

// Copies from into a new file to, for a move across file systems.
int copyFile(const char* from, const char* to)
{
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    // The kernel takes the umask off 0666 here, so a copied file ends with the same mode that
    // moveInto sets by chmod after a rename. If another file has appeared under this name, the
    // open fails and that file is left alone.
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    char chunk[65536];
    int error = 0;
    for (;;) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        // write may take fewer bytes than asked, so the loop goes on from done until the whole
        // chunk is out.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, chunk + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write of 0 bytes sets no errno. Reporting it as ENOSPC keeps error nonzero, so
                // a short copy is not taken for a complete one.
                error = w < 0 ? errno : ENOSPC;
                break;
            }
            done += w;
        }
        if (error != 0)
            break;
    }
    ::close(in);
    // Some file systems report a failed write only at close, so this result counts too, unless an
    // earlier error is already held. Any error then removes the partial copy.
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error != 0)
        unlink(to);
    return error;
}

// Moves a finished temporary file to its final name, replacing a file of
// that name; the result has the mode of a new file.  0, or 1 posted.
int moveInto(const char* from, const char* to)
{
    // A missing target is the normal case for a new document, so ENOENT is not an error.
    if (unlink(to) != 0 && errno != ENOENT) {
        bosMapError(static_cast<unsigned>(errno), to);
        return 1;
    }
    if (rename(from, to) == 0) {
        if (chmod(to, newFileMode()) != 0) {
            bosMapError(static_cast<unsigned>(errno), to);
            return 1;
        }
        return 0;
    }
    int error = errno;
    // rename cannot cross file systems, which happens when the temporary directory and the target
    // lie on different mounts. The copy then replaces the rename, and the source has to be removed
    // here because close() forgets the temporary names after success.
    if (error == EXDEV) {
        error = copyFile(from, to);
        if (error == 0) {
            unlink(from);
            return 0;
        }
    }
    bosMapError(static_cast<unsigned>(error), to);
    return 1;
}

}  // namespace

// Virtual calls made from here reach this class's own closeTempFiles and deleteTempFiles, not a
// subclass's overrides, since the subclass part is already destroyed.
XPstPersist::~XPstPersist() { reset(); }

void XPstPersist::releaseDescriptions()
{
    if (elementNames != nullptr) {
        for (std::uint64_t i = 0; i < columnCount; ++i)
            ramFreeC(elementNames[i]);
        ramFreeC(elementNames);
        elementNames = nullptr;
    }
    ramFreeC(descriptions);
    descriptions = nullptr;
}

void XPstPersist::reset()
{
    // Must come before columnCount is cleared, because the count tells how many element names to
    // free. The files are likewise closed before they are deleted. Calling reset again is harmless
    // to the files: the descriptors are then -1 and tempBase is empty.
    releaseDescriptions();
    columnCount = 0;
    closeTempFiles();
    deleteTempFiles();
    mode = 0;
    state = 0;
    targetName.unInitialize();
}

int XPstPersist::initialize(const KoWChar* target, int documentMode)
{
    if (target == nullptr) {
        addError(XPST_MSG_NULL_ARGUMENT);
        return 1;
    }
    if (state != 0) {
        addError(XPST_MSG_INITIALIZED_TWICE);
        return 2;
    }
    if (targetName.initialize(target) != 0)
        return 1;
    // Set before createTempFiles, which reads mode to decide whether a second file is needed.
    // state moves to 1 only after the files exist, so a failed call leaves it at 0.
    mode = documentMode;
    if (!createTempFiles())
        return 1;
    state = 1;
    return 0;
}

int XPstPersist::createTempFiles()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const char* dir = tempDirectory();
    const size_t dirLength = std::strlen(dir);
    const bool slash = dirLength > 0 && dir[dirLength - 1] == '/';
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[10];
        char suffix[11];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            addError(XPST_MSG_TEMP_DOCUMENT);
            reset();
            return 0;
        }
        // Each random byte picks one of the 62 characters: 200 % 62 = 14 gives "o".
        for (int i = 0; i < 10; ++i)
            suffix[i] = alphabet[random[i] % (sizeof alphabet - 1)];
        suffix[10] = 0;
        tempBase.length = 0;
        if (tempBase.concat(dir) != 0 || (!slash && tempBase.concat("/") != 0) || tempBase.concat("xps") != 0 ||
            tempBase.concat(suffix) != 0) {
            reset();
            return 0;
        }
        const KoSize baseLength = tempBase.length;
        if (tempBase.concat(".xml") != 0) {
            reset();
            return 0;
        }
        documentFile = openExclusive(tempBase.c_str());
        // errno is saved at once, since later calls may change it. The length is then cut back to
        // the bare base, so that ".xsd" can be added to the same name.
        const int documentError = errno;
        tempBase.length = baseLength;
        if (documentFile < 0) {
            if (documentError == EEXIST)
                continue;
            tempBase.length = 0;  // nothing of ours to delete
            bosMapError(static_cast<unsigned>(documentError), dir);
            addError(XPST_MSG_TEMP_DOCUMENT);
            reset();
            return 0;
        }
        // With the schema embedded, both descriptors are the same number, and schema and records
        // go to one file in the order they are written.
        if (mode != 2) {
            schemaFile = documentFile;
            tempBase.terminate();
            return 1;
        }
        if (tempBase.concat(".xsd") != 0) {
            reset();
            return 0;
        }
        schemaFile = openExclusive(tempBase.c_str());
        const int schemaError = errno;
        tempBase.length = baseLength;
        tempBase.terminate();
        if (schemaFile >= 0)
            return 1;
        if (schemaError == EEXIST) {
            // Another file holds that schema name: give up our document and draw again.
            closeTempFiles();
            if (tempBase.concat(".xml") == 0)
                unlink(tempBase.c_str());
            continue;
        }
        bosMapError(static_cast<unsigned>(schemaError), dir);
        addError(XPST_MSG_TEMP_SCHEMA);
        reset();
        return 0;
    }
    addError(XPST_MSG_TEMP_DOCUMENT);
    reset();
    return 0;
}

void XPstPersist::closeTempFiles()
{
    // In mode 1 the two descriptors are equal and must be closed once. A second close could hit a
    // descriptor that another thread has just been given.
    if (schemaFile >= 0 && schemaFile != documentFile)
        ::close(schemaFile);
    if (documentFile >= 0)
        ::close(documentFile);
    documentFile = schemaFile = -1;
}

void XPstPersist::deleteTempFiles()
{
    // An empty tempBase means that no files are owned. Clearing its length is how close() and
    // createTempFiles keep files from being deleted.
    if (tempBase.length == 0)
        return;
    const KoSize baseLength = tempBase.length;
    for (const char* extension : {".xml", ".xsd"}) {
        // Cuts off the previous extension, so the second name is base.xsd and not base.xml.xsd.
        tempBase.length = baseLength;
        if (tempBase.concat(extension) == 0)
            unlink(tempBase.c_str());
    }
    tempBase.length = 0;
}

int XPstPersist::cancel()
{
    reset();
    return 0;
}

// Ignores its argument and writes to documentFile. The length leaves out the array's terminating
// zero; like the other part writers it answers nonzero for success.
int XPstPersist::startXml(int) { return setTagData(documentFile, kDeclaration, sizeof kDeclaration - 1); }

int XPstPersist::endXml(int) { return 1; }

int XPstPersist::describeColumns(const XML_PERSIST_COL_DESC* columns, std::uint64_t count)
{
    if (state != 1) {
        addError(XPST_MSG_NOT_FRESH);
        return 2;
    }
    const KoSize bytes = static_cast<KoSize>(count) * sizeof(XML_PERSIST_COL_DESC);
    descriptions = static_cast<XML_PERSIST_COL_DESC*>(ramAlloc(bytes));
    elementNames = static_cast<char**>(ramAlloc(static_cast<KoSize>(count) * sizeof(char*)));
    if (descriptions == nullptr || elementNames == nullptr) {
        ramFreeC(elementNames);
        elementNames = nullptr;
        addError(XPST_MSG_NO_MEMORY);
        reset();
        return 1;
    }
    // The copy is shallow: each name still points at the caller's string, which must stay valid
    // while the writer may use it in an error message.
    std::memcpy(descriptions, columns, bytes);
    static const KoWChar unnamed[1] = {0};
    for (std::uint64_t i = 0; i < count; ++i)
        if (descriptions[i].name == nullptr)
            descriptions[i].name = unnamed;  // messages name the column
    // Zeroed before columnCount is set, so that a failure midway through the loop below lets
    // releaseDescriptions walk the whole array and find null in the entries not yet filled.
    std::memset(elementNames, 0, static_cast<KoSize>(count) * sizeof(char*));
    columnCount = count;
    for (std::uint64_t i = 0; i < count; ++i) {
        KoString name;
        if (xmlAppendElementName(&name, descriptions[i].name) != 0 ||
            (elementNames[i] = static_cast<char*>(ramAlloc(name.length + 1))) == nullptr) {
            addError(XPST_MSG_NO_MEMORY);
            reset();
            return 1;
        }
        std::memcpy(elementNames[i], name.data, name.length);
        elementNames[i][name.length] = 0;
    }
    auto fail = [&](unsigned short message, const KoWChar* column) {
        KoError* record = addError(message);
        if (column != nullptr)
            *record << column;
        reset();
        return 1;
    };
    // The order fixes the layout. In mode 1 everything goes to one file, so the schema lands
    // between the declaration and the records; in mode 2 it goes to its own file.
    if (!startXml(documentFile))
        return fail(XPST_MSG_DECLARATION, nullptr);
    if (!startSchema(schemaFile))
        return fail(XPST_MSG_SCHEMA_START, nullptr);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!addSchemaColumn(schemaFile, i)) {
            static const KoWChar empty[1] = {0};
            return fail(XPST_MSG_COLUMN_SCHEMA, descriptions[i].name != nullptr ? descriptions[i].name : empty);
        }
    }
    if (!endSchema(schemaFile))
        return fail(XPST_MSG_SCHEMA_END, nullptr);
    if (!startTable(documentFile))
        return fail(XPST_MSG_DATA_START, nullptr);
    state = 2;
    return 0;
}

int XPstPersist::appendRowData(KoTmpFile* data, KoTmpFile* offsets, KoTmpFile* lengths, std::uint64_t dataSize,
                               std::uint64_t offsetsSize, std::uint64_t lengthsSize, std::uint32_t rows)
{
    if (state != 2) {
        addError(XPST_MSG_NOT_DESCRIBED);
        return 2;
    }
    if (rows == 0)
        return 0;
    XPstTempData values;
    auto fail = [&](unsigned short message, std::uint64_t column) {
        KoError* record = addError(message);
        // The name is read before reset, which frees the descriptions. Callers pass ~0ULL when no
        // column is to blame; it is never below columnCount, so no name is added.
        if (column < columnCount && descriptions[column].name != nullptr)
            *record << descriptions[column].name;
        reset();
        return 1;
    };
    if (!values.initialize(data, offsets, lengths, dataSize, offsetsSize, lengthsSize))
        return fail(XPST_MSG_VALUE_READ, ~0ULL);
    for (std::uint32_t row = 0; row < rows; ++row) {
        if (!startRow(documentFile))
            return fail(XPST_MSG_RECORD_START, ~0ULL);
        // Values come from the streams in sequence, row by row and column by column, so each one
        // must be fetched exactly once. With 3 columns and 2 rows, the fourth fetch is the first
        // column of the second row.
        for (std::uint64_t c = 0; c < columnCount; ++c) {
            unsigned char* bytes = nullptr;
            std::int64_t length = -1;
            if (!values.getNextColumnData(&bytes, &length))
                return fail(XPST_MSG_VALUE_READ, ~0ULL);
            const int written = addColumn(documentFile, c, bytes, length);
            // The value belongs to this loop and is freed whether or not it was written, so
            // addColumn must not keep the pointer.
            ramFreeC(bytes);
            if (!written)
                return fail(XPST_MSG_COLUMN_VALUE, c);
        }
        if (!endRow(documentFile))
            return fail(XPST_MSG_RECORD_END, ~0ULL);
    }
    return 0;
}

int XPstPersist::close()
{
    if (state != 2) {
        addError(XPST_MSG_NOT_DESCRIBED);
        return 2;
    }
    if (!endTable(documentFile)) {
        addError(XPST_MSG_DOCUMENT_END);
        reset();
        return 1;
    }
    // The files are closed before they are moved. If publish fails, tempBase keeps its length and
    // reset deletes what remains under the temporary names; after either result the state is back
    // to 0.
    closeTempFiles();
    const int rc = publish();
    if (rc == 0)
        tempBase.length = 0;  // published: nothing left to delete
    reset();
    return rc;
}

int XPstPersist::publish()
{
    char buffer[1536];
    char* allocation = nullptr;
    const char* target = nullptr;
    if (convertToUTF8(targetName.data, static_cast<long>(targetName.length), &target, nullptr, buffer,
                      sizeof buffer, &allocation) != 0) {
        addError(XPST_MSG_RENAME_DOCUMENT);
        return 1;
    }
    KoString from;
    KoString schemaName;
    int rc = 0;
    if (from.concat(tempBase.data, tempBase.length) != 0 || from.concat(".xml") != 0 ||
        moveInto(from.c_str(), target) != 0) {
        addError(XPST_MSG_RENAME_DOCUMENT);
        rc = 1;
    } else if (mode == 2) {
        // The schema: the target's directory, its base name, "xsd".
        const char* slash = std::strrchr(target, '/');
        KoString base;
        from.length = 0;
        if ((slash != nullptr &&
             schemaName.concat(reinterpret_cast<const unsigned char*>(target),
                               static_cast<KoSize>(slash - target + 1)) != 0) ||
            targetBaseName(&base) != 0 || schemaName.concat(base.data, base.length) != 0 ||
            schemaName.concat(".xsd") != 0 || from.concat(tempBase.data, tempBase.length) != 0 ||
            from.concat(".xsd") != 0 || moveInto(from.c_str(), schemaName.c_str()) != 0) {
            addError(XPST_MSG_RENAME_SCHEMA);
            rc = 1;
        }
    }
    // target may point into this allocation, so it is freed only after the last use.
    ramFreeC(allocation);
    return rc;
}

int XPstPersist::targetBaseName(KoString* out)
{
    // In "/data/out/sales.2024.xml" the last slash is at 9, so start is 10, and end stops at the
    // first dot, 15, giving "sales". When nothing lies between them, as in ".xml", the answer is 0
    // and out is left as it was.
    const KoWChar* name = targetName.data;
    KoSize start = 0;
    for (KoSize i = 0; i < targetName.length; ++i)
        if (name[i] == '/')
            start = i + 1;
    KoSize end = start;
    while (end < targetName.length && name[end] != '.' && end - start < 128)
        ++end;
    if (end == start)
        return 0;
    // 128 UTF-16 units need at most 3 bytes each in UTF-8, 384 in all, so the text fits this
    // buffer.
    char buffer[512];
    char* allocation = nullptr;
    const char* text = nullptr;
    long length = 0;
    if (convertToUTF8(name + start, static_cast<long>(end - start), &text, &length, buffer, sizeof buffer,
                      &allocation) != 0)
        return 1;
    const int rc = out->concat(reinterpret_cast<const unsigned char*>(text), static_cast<KoSize>(length));
    ramFreeC(allocation);
    return rc;
}

int XPstPersist::startTag(int file, const char* name, int indent, const XPstNamedValue* attributes, int count,
                          int newLine, int empty)
{
    // The tag is built in memory first, so a failure while building writes nothing to the file.
    // Once rc is nonzero the remaining steps are skipped. Names go in unescaped and must already
    // be valid XML; attribute values are escaped but must not be null.
    KoString tag;
    int rc = 0;
    for (int i = 0; i < indent && rc == 0; ++i)
        rc = tag.concat(static_cast<unsigned char>(' '));
    rc = rc != 0 ? rc : tag.concat("<");
    rc = rc != 0 ? rc : tag.concat(name);
    for (int i = 0; i < count && rc == 0; ++i) {
        const unsigned char* value = reinterpret_cast<const unsigned char*>(attributes[i].value);
        rc = tag.concat(" ");
        rc = rc != 0 ? rc : tag.concat(attributes[i].name);
        rc = rc != 0 ? rc : tag.concat("=\"");
        rc = rc != 0 ? rc : xmlAppendEscaped(&tag, value, std::strlen(attributes[i].value));
        rc = rc != 0 ? rc : tag.concat("\"");
    }
    if (rc == 0 && empty)
        rc = tag.concat("/");
    rc = rc != 0 ? rc : tag.concat(">");
    if (rc == 0 && newLine)
        rc = tag.concat("\n");
    if (rc != 0 || bosFileWrite(file, -1, tag.data, static_cast<unsigned long>(tag.length)) != 0) {
        addError(XPST_MSG_START_TAG);
        return 0;
    }
    return 1;
}

int XPstPersist::endTag(int file, const char* name, int indent, int newLine)
{
    KoString tag;
    int rc = 0;
    for (int i = 0; i < indent && rc == 0; ++i)
        rc = tag.concat(static_cast<unsigned char>(' '));
    rc = rc != 0 ? rc : tag.concat("</");
    rc = rc != 0 ? rc : tag.concat(name);
    rc = rc != 0 ? rc : tag.concat(">");
    if (rc == 0 && newLine)
        rc = tag.concat("\n");
    if (rc != 0 || bosFileWrite(file, -1, tag.data, static_cast<unsigned long>(tag.length)) != 0) {
        addError(XPST_MSG_END_TAG);
        return 0;
    }
    return 1;
}

namespace {

// A UTF-16 tag name as UTF-8: in buffer, or in *allocation when longer.
const char* utf8Name(const KoWChar* name, char* buffer, long size, char** allocation)
{
    const char* out = nullptr;
    *allocation = nullptr;
    // The length -1 stands for a terminated name. The result may point into buffer or *allocation,
    // so the caller must keep both until the tag is written.
    return convertToUTF8(name, -1, &out, nullptr, buffer, size, allocation) != 0 ? nullptr : out;
}

} // namespace

int XPstPersist::startTag(int file, const KoWChar* name, int indent, const XPstNamedValue* attributes, int count,
                          int newLine, int empty)
{
    char buffer[1536];
    char* allocation = nullptr;
    const char* text = utf8Name(name, buffer, sizeof buffer, &allocation);
    const int rc = text != nullptr ? startTag(file, text, indent, attributes, count, newLine, empty) : 0;
    ramFreeC(allocation);
    return rc;
}

int XPstPersist::endTag(int file, const KoWChar* name, int indent, int newLine)
{
    char buffer[1536];
    char* allocation = nullptr;
    const char* text = utf8Name(name, buffer, sizeof buffer, &allocation);
    const int rc = text != nullptr ? endTag(file, text, indent, newLine) : 0;
    ramFreeC(allocation);
    return rc;
}

int XPstPersist::setTagData(int file, const void* bytes, std::uint64_t length)
{
    // Length 0 means "measure the text", so a caller with empty data that is not terminated must
    // not pass its pointer here. A null pointer with length 0 writes nothing and succeeds.
    if (length == 0 && bytes != nullptr)
        length = std::strlen(static_cast<const char*>(bytes));
    if (length > 0 && bosFileWrite(file, -1, bytes, static_cast<unsigned long>(length)) != 0) {
        addError(XPST_MSG_CONTENT);
        return 0;
    }
    return 1;
}
