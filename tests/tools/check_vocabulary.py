#!/usr/bin/env python3
"""Holds the driver's numbered vocabularies to their names.

A number with a meaning is named once in a header (docs/internals/
glossary.md lists where); the driver's own code (core/, platform/, net/,
odbc/, service/, trace/, bench/) compares and assigns the name, never the
number.  Each rule below is a shape of code that holds such a number: a
code page (106, 1013 to 1019) beside a name that speaks of a page, a catalog
step code, a statement verb, a re-login kind.  A page number compared
with any variable counts, whatever its name, but for a name that speaks of
an SQL type, a descriptor field or an attribute (106 is SQL_INTERVAL_SECOND,
1013 SQL_DESC_OCTET_LENGTH).  Comments do not count; the
header that defines the names is left out of its rule.

usage: check_vocabulary.py [ROOT]      (ROOT: the source tree, default: ../..)
Prints one line per fault and exits 1 when there is any.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_internals import strip_comments  # noqa: E402

PRODUCT = ("core", "platform", "net", "odbc", "service", "trace", "bench")
PAGE_NUMBER = r"(?:106|101[3-9])[uUlL]{0,3}"
PAGE_NAME = r"\w*(?:[Pp]age|Cp|cp)\w*"
# A variable (or a getter's call) compared, not one of the other vocabularies
# that use the same numbers.
OTHER_VOCABULARY = r"(?:t|\w*(?:[Tt]ype|[Ff]ield|[Aa]ttr)\w*)"
COMPARED = r"\b(?!" + OTHER_VOCABULARY + r"\b)[A-Za-z_]\w*(?:\(\))?"
COMPARISON = r"(?:==|!=|<=|>=|<|>)"
# (what, where it is named, the shape that holds the bare number)
RULES = (
    ("code page", "core/cpconv.h",
     re.compile(r"\b" + PAGE_NAME + r"\s*=\s*" + PAGE_NUMBER + r"\b"
                r"|" + COMPARED + r"\s*" + COMPARISON + r"\s*" + PAGE_NUMBER + r"\b"
                r"|\b" + PAGE_NUMBER + r"\s*" + COMPARISON + r"\s*" + COMPARED)),
    ("catalog step code", "odbc/catalog/catframe.h",
     re.compile(r"\bstep\.code\s*(?:==|!=|>=|<=|=)\s*\d+|\bstep\.leave\(\s*\d+|\bpushResume\(\s*\d+\s*\)")),
    ("statement verb", "odbc/diag/baseerr.h",
     re.compile(r"\b(?:sqlVerb|verb)\s*(?:==|!=)\s*\d+")),
    ("re-login kind", "service/cloudhttp.h",
     re.compile(r"\breloggingIn\s*(?:==|!=|=)\s*\d+|\bretryableError\([^()]*\)\s*(?:==|!=)\s*\d+")),
)


def product_files(root):
    for top in PRODUCT:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(names):
                if name.endswith((".c", ".cc", ".cpp", ".h", ".hpp")):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def check(root):
    faults = []
    for rel, path in product_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip_comments(f.read())
        for number, line in enumerate(text.splitlines(), 1):
            for what, home, shape in RULES:
                if rel == home:
                    continue
                m = shape.search(line)
                if m is not None:
                    faults.append(f"{rel}:{number}: a bare {what} `{m.group(0).strip()}`: use its name from {home}")
    return faults


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
