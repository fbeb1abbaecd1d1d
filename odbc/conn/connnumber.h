// The record of a key's value that is no number the key takes, one for
// every reader of numbered keys: the generic options, the alternate-server
// keys and the service's own keys.
#pragma once

#include "core/kostring.h"
#include "core/kotypes.h"

class KoValueParserW;

// The key of the string's entry named name or alias as the string writes it
// (its own case, or the alias); null when the string has neither.
const KoSubStringW* koWrittenKey(KoValueParserW* parser, const KoWChar* name, const KoWChar* alias);

// Posts the record of value, the text of a key that did not convert (the
// caller drops the conversion's own record first): an error, 1271 when the
// text is no whole number and 6214 when it is one out of range, or with
// replaced the warning that names the number used in its place (6212,
// 6213).  It names the key as the user wrote it (written, else keyName),
// the value and range, the numbers the key takes, and carries its message
// number as its native code.
void koPostNumberRecord(const KoWChar* value, const KoSubStringW* written, const char* keyName, const char* range,
                        bool replaced, long long used = 0);
void koPostNumberRecord(const KoWChar* value, const KoSubStringW* written, const KoWChar* keyName, const char* range,
                        bool replaced, long long used = 0);
