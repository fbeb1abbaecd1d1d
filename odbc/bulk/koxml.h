// A reader of small XML documents (the bulk description files) into a tree
// of elements with their attributes and text.  It knows elements,
// attributes with double-quoted values, text content, comments and one
// leading declaration whose encoding must be UTF-8; it decodes the five
// predefined entities and numeric character references.  It is not a
// general XML parser: no DTD, no CDATA, no processing instructions, no
// empty-element tags, no mixed content; nesting stops at 256 levels.
//
// Failures post 2705 (syntax: byte position and a short excerpt) or 2806
// (an encoding other than UTF-8), both with SQLSTATE HY000.
#pragma once

#include <cstdint>

#include "core/koobject.h"
#include "core/kotypes.h"

class KoXMLAttribute : public KoObject {
public:
    KoXMLAttribute() = default;
    ~KoXMLAttribute() override;
    KoXMLAttribute(const KoXMLAttribute&) = delete;
    KoXMLAttribute& operator=(const KoXMLAttribute&) = delete;

    KoWChar* prefix = nullptr;  // before ":" in the name, or null
    KoSize prefixLength = 0;
    KoWChar* name = nullptr;
    KoSize nameLength = 0;
    KoWChar* value = nullptr;  // without its quotes, references decoded
    KoSize valueLength = 0;
    KoSize position = 0;  // byte offset of the name in the document
};

class KoXMLNode : public KoObject {
public:
    KoXMLNode() = default;
    ~KoXMLNode() override;
    KoXMLNode(const KoXMLNode&) = delete;
    KoXMLNode& operator=(const KoXMLNode&) = delete;

    // Children and attributes in document order: the first form starts the
    // caller's iterator and returns the first; the next form returns the one
    // after the last returned; null at the end.
    KoXMLNode* getFirstChildNode(KoSize& iterator) const;
    KoXMLNode* getNextChildNode(KoSize& iterator) const;
    KoXMLAttribute* getFirstAttribute(KoSize& iterator) const;
    KoXMLAttribute* getNextAttribute(KoSize& iterator) const;

    KoSize childCount() const { return childrenCount; }
    KoSize attributeCount() const { return attributesCount; }

    KoXMLNode* parent = nullptr;  // not owned
    KoWChar* name = nullptr;      // UTF-16 texts, owned; lengths in units
    KoSize nameLength = 0;
    KoWChar* prefix = nullptr;
    KoSize prefixLength = 0;
    KoWChar* value = nullptr;  // text content; null with children or when empty
    KoSize valueLength = 0;
    KoSize position = 0;  // byte offset of the "<" (after a byte-order mark)

    KoXMLAttribute** attributes = nullptr;
    KoSize attributesCount = 0;
    KoXMLNode** children = nullptr;
    KoSize childrenCount = 0;
};

class KoXML : public KoObject {
public:
    KoXML() = default;
    ~KoXML() override;
    KoXML(const KoXML&) = delete;
    KoXML& operator=(const KoXML&) = delete;

    // Reads and parses a whole file; 0 with the root kept, 1 posted.
    int init(const KoWChar* fileName);
    // The name converted from the code page first (2000000000: the
    // converter's default).
    int init(const char* fileName, long codePage);
    // Parses a document in memory (a UTF-8 byte-order mark is skipped).
    int parse(const unsigned char* text, KoSize length);

    KoXMLNode* getRoot() const { return root; }

    KoXMLNode* root = nullptr;
};
