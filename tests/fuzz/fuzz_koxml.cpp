// libFuzzer target for the small XML reader: any bytes either give a tree
// whose texts, counts, parents and depth hold together, or a failure with
// a record and no tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "odbc/bulk/koxml.h"
#include "core/koerror.h"

namespace {

// Walks the tree recursively from the root, which enters at depth 1 with a null parent, so a 257th
// level aborts. The size is that of the whole input and bounds the positions.
void checkNode(const KoXMLNode* node, const KoXMLNode* parent, int depth, size_t size)
{
    // The null test comes first because the later ones read through node; a successful parse
    // without a root aborts here too.
    if (node == nullptr || node->parent != parent || depth > 256 || node->name == nullptr ||
        node->nameLength == 0 || node->position >= size)
        std::abort();
    // A missing prefix must be a null pointer with length 0; an empty but non-null prefix aborts.
    if ((node->prefix == nullptr) != (node->prefixLength == 0) || node->name[node->nameLength] != 0)
        std::abort();
    if (node->value != nullptr && (node->childCount() > 0 || node->value[node->valueLength] != 0))
        std::abort();
    // One cursor serves both loops, so getFirstChildNode must start it afresh after the attribute
    // walk.
    KoSize it = 0;
    KoSize seen = 0;
    for (KoXMLAttribute* a = node->getFirstAttribute(it); a != nullptr; a = node->getNextAttribute(it), ++seen)
        if (a->name == nullptr || a->value == nullptr || a->value[a->valueLength] != 0 || a->position >= size)
            std::abort();
    if (seen != node->attributeCount())
        std::abort();
    seen = 0;
    for (KoXMLNode* c = node->getFirstChildNode(it); c != nullptr; c = node->getNextChildNode(it), ++seen) {
        if (c->position <= node->position)
            std::abort();
        checkNode(c, node, depth + 1, size);
    }
    if (seen != node->childCount())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KoErrorList errors(nullptr, 1);
    KoErrorKeeper::setErrorList(&errors);
    {
        // The inner block destroys xml while the error list is still installed.
        KoXML xml;
        const int rc = xml.parse(data, size);
        if (rc == 0)
            checkNode(xml.getRoot(), nullptr, 1, size);
        else if (xml.getRoot() != nullptr || errors.getCount() == 0)
            std::abort();
    }
    KoErrorKeeper::giveUpErrorList();
    return 0;
}
