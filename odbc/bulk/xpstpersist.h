// The document writer of the XML persistence: the temporary files a
// document (and in mode 2 its schema) is written to, the order of the
// document's parts, tags and element content in UTF-8, and publishing the
// finished files under their final names.  What the parts say is left to a
// subclass (XPstOrvanePersist).
//
// Temporary files are made exclusively, mode 0600, in KO_TMPDIR, else
// TMPDIR, else /tmp, named "xps" and a random part with ".xml" and ".xsd";
// the writer deletes them on every failure, on cancel and when destroyed.
#pragma once

#include <cstdint>

#include "odbc/bulk/xpstdefs.h"
#include "core/koobject.h"
#include "core/kostring.h"
#include "platform/kotmpfile.h"

// One attribute of a start tag; the value is escaped when written.
struct XPstNamedValue {
    const char* name;
    const char* value;
};

class XPstPersist : public KoObject {
public:
    XPstPersist() = default;
    ~XPstPersist() override;
    XPstPersist(const XPstPersist&) = delete;
    XPstPersist& operator=(const XPstPersist&) = delete;

    // These four answer 0 done, 1 failed, 2 wrong state.
    // A null name: 1022; a second call: 1000; then the temporary files.
    virtual int initialize(const KoWChar* target, int documentMode);
    // Copies the descriptions, writes the declaration, schema and the start
    // of the data.  Not freshly created: 1001.
    virtual int describeColumns(const XML_PERSIST_COL_DESC* columns, std::uint64_t count);
    // Writes rows records from the values in the streams, read from their start.
    virtual int appendRowData(KoTmpFile* data, KoTmpFile* offsets, KoTmpFile* lengths, std::uint64_t dataSize,
                              std::uint64_t offsetsSize, std::uint64_t lengthsSize, std::uint32_t rows);
    // Ends the document and publishes it (and the schema) under the target name.
    virtual int close();
    // Discards everything; 0.
    virtual int cancel();

    // The rest answer 1 done, 0 failed.
    virtual int createTempFiles();
    virtual void closeTempFiles();
    virtual void deleteTempFiles();
    virtual int startXml(int file);
    virtual int endXml(int file);

    virtual int startSchema(int file) = 0;
    virtual int endSchema(int file) = 0;
    virtual int addSchemaColumn(int file, std::uint64_t column) = 0;
    virtual int startTable(int file) = 0;
    virtual int endTable(int file) = 0;
    virtual int startRow(int file) = 0;
    virtual int endRow(int file) = 0;
    // length -1 is NULL.
    virtual int addColumn(int file, std::uint64_t column, const unsigned char* bytes, std::int64_t length) = 0;

    // Back to empty: descriptions released, temporary files closed and deleted.
    void reset();
    // indent blanks, "<", name, attributes, "/" when empty, ">", a line feed
    // when newLine; one write.  0 with 1018 when it fails.
    int startTag(int file, const char* name, int indent, const XPstNamedValue* attributes, int count, int newLine,
                 int empty);
    // 0 with 1019 when it fails.
    int endTag(int file, const char* name, int indent, int newLine);
    // The same with a UTF-16 name (terminated), written as UTF-8; 0 when the
    // name cannot be converted (2737 or the memory error posted).
    int startTag(int file, const KoWChar* name, int indent, const XPstNamedValue* attributes, int count, int newLine,
                 int empty);
    int endTag(int file, const KoWChar* name, int indent, int newLine);
    // The bytes as they are (length 0: a terminated text).  0 with 1020.
    int setTagData(int file, const void* bytes, std::uint64_t length);

    // The element name of a column (valid XML name, UTF-8, terminated).
    const char* elementName(std::uint64_t column) const { return elementNames[column]; }
    const XML_PERSIST_COL_DESC& description(std::uint64_t column) const { return descriptions[column]; }

    KoStringW targetName;
    std::int32_t mode = 0;
    KoString tempBase;  // directory and name of the temporary files, no extension
    int documentFile = -1;
    int schemaFile = -1;
    std::int64_t state = 0;  // 0 empty, 1 created, 2 described
    XML_PERSIST_COL_DESC* descriptions = nullptr;
    char** elementNames = nullptr;
    std::uint64_t columnCount = 0;

protected:
    // The target's base name: after the last "/", up to the first "." (at
    // most 128 characters), as UTF-8 into out.
    int targetBaseName(KoString* out);

private:
    int publish();
    void releaseDescriptions();
};
