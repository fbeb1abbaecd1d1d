// The two optional text checks of a statement: the column-size probe before
// an execution and the rewrite of long numeric literals in a select list.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

// One select-list item of the last rewritten SELECT.
struct KoNumericAlias {
    KoWChar* itemText = nullptr;   // owned, ram functions; terminated
    KoWChar* aliasText = nullptr;  // the application's alias, owned; null without AS
    // A replaced literal: its digits, digits after the point, length in
    // units and the item's 0-based position; -1 for an item left alone.
    std::int32_t digits = -1;
    std::int32_t scale = -1;
    std::int64_t literalLength = -1;
    std::int32_t position = -1;
    std::int32_t hadAs = 0;
    KoNumericAlias* next = nullptr;
};

// Frees a whole list (null is fine).
void koFreeNumericAliases(KoNumericAlias* list);

// The alias stem of a replaced item; its position in decimal follows.
extern const char KO_NUMERIC_ALIAS_STEM[];
// The literal that stands in for a long one.
extern const char KO_NUMERIC_PLACEHOLDER[];

class BaseStatement;

// The working text of SQLPrepareW and SQLExecDirectW when the connection
// asks for the numeric-precision rewrite; freed with the holder.
struct KoRewrittenText {
    KoRewrittenText() = default;
    KoRewrittenText(const KoRewrittenText&) = delete;
    KoRewrittenText& operator=(const KoRewrittenText&) = delete;
    ~KoRewrittenText();

    // Rewrites text (*units long) when the statement's connection asks for
    // it: text then holds the result and *units its length; null when the
    // application's text stands.  0, or 1 with the error posted.
    int run(BaseStatement* statement, const KoWChar* source, std::int64_t* units);

    KoWChar* text = nullptr;
};
