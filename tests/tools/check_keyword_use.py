#!/usr/bin/env python3
"""Holds the keyword reference's "used" marks to the code.

docs/keywords.md gives every connection key a meaning; a meaning that starts
with "accepted, not used by this driver" (or "not read by this driver", for a
key the driver does not even look up) marks the key unused, any other marks
it used.  A key marked used must be read by the driver's own code
(core/, platform/, net/, odbc/, service/):

- a generic option (odbc/conn/connopts.h) by its id OPT_<name> outside the
  option table and the option reader (odbc/conn/connproc.cpp), or inside the
  reader's followOption() other than as a bare `case OPT_<name>:` label (the
  steps that follow an option at connect); a few options the reader turns
  into a field of the connection or a step of its own, named in THROUGH;
- a key of the service (service/cloudkeydefs.h) by its id CK_<name> outside
  the key table.

A reader on a side path does not make a key plainly used: a key read only
there must say so in its meaning, with the side path's phrase (SIDE_PATHS).
Every WORKAROUNDS bit (odbc/conn/workarounds.h) whose text is not marked
unused is read by its name KO_WA<word>_<name> outside the table.

usage: check_keyword_use.py [ROOT]      (ROOT: the source tree, default: ../..)
Prints one line per fault and exits 1 when there is any.
"""

import os
import re
import sys

PRODUCT = ("core", "platform", "net", "odbc", "service")
OPTION_TABLE = ("odbc/conn/connopts.h", "odbc/conn/connopts.cpp")
OPTION_READER = "odbc/conn/connproc.cpp"
CLOUD_TABLE = "service/cloudkeydefs.h"
UNUSED = "accepted, not used by this driver"
NOT_READ = "not read by this driver"

# Code that acts only on a side path of the connection: (file, the head that
# starts the region (a class or function, braces included), the phrase a
# meaning must carry when the key has no other reader).
SIDE_PATHS = (
    # The socket that seeds OpenSSL's random generator before the logon.
    ("odbc/conn/connect.cpp", "class ConnectionSocketOwner", "only with SeedBeforeConnect=1"),
    # The framework's bulk load (LoadTableFromFile), which the service does not offer.
    ("odbc/stmt/basebulk.cpp", "", "only for the framework's bulk load"),
    ("odbc/bulk/loadfile.cpp", "", "only for the framework's bulk load"),
)
WORKAROUND_TABLE = "odbc/conn/workarounds.h"

# Options the reader keeps in a field of the connection, or acts on by a step
# of its own: the field or step, found in the product code (the reader
# included, the option table not).
THROUGH = {
    "LOGONID": r"\bgetUserIDW\(",
    "USER": r"\bgetUserIDW\(",
    "PASSWORD": r"&password\b",
    "ProfileName": r"\bprofilePath\b",
    "ProfileDirectory": r"\bfindProfile\(",
    "THREADCAPABILITY": r"\bthreadingMode\b",
    "FailoverMode": r"\bconfiguredFailoverMode\b",
    "CryptoProtocolVersion": r"\bcpvFlags\b",
    "OpenSSLOptions": r"\bopenSslOptions\b",
    "TRANSLATIONSHAREDLIBRARY": r"\bloadTranslationDll\(",
    "TRANSLATIONOPTION": r"\btranslationOption\b",
    "Pooling": r'"Pooling"',
    "DRIVER": r"\bdriverDirectory\b",
    "TraceID": r"\bsetConnectOption\(KO_ATTR_TRACE_IDENTIFIER\b",
    "ExtendedOptions": r"\bid == OPT_ExtendedOptions\b",
}


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def product_files(root):
    for top in PRODUCT:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def function_body(text, head):
    """The text of the function whose definition starts with head, braces included."""
    at = text.find(head)
    if at < 0:
        return ""
    return block_at(text, at)


def block_at(text, at):
    """The braced block that follows position at, braces included."""
    start = text.find("{", at)
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[start:i + 1]
    return text[start:]


def generic_keys(root):
    text = read(os.path.join(root, "odbc/conn/connopts.h"))
    block = text[text.find("#define KO_CONN_OPTIONS"):]
    block = block[:block.find("\n\n")]
    return re.findall(r"X\((\w+),", block)


def cloud_keys(root):
    text = read(os.path.join(root, CLOUD_TABLE))
    return re.findall(r"^\s*X\((\w+),", text, re.M)


def meanings(root):
    """Key -> meaning, from the tables of docs/keywords.md."""
    out = {}
    for line in read(os.path.join(root, "docs/keywords.md")).splitlines():
        m = re.match(r"^\| `(\w+)` \|.*\| ([^|]*) \|$", line)
        if m:
            out[m.group(1)] = m.group(2).strip()
    return out


def split_side_paths(files):
    """The files without their side-path regions, and phrase -> the text of its regions."""
    main = dict(files)
    side = {}
    for rel, head, phrase in SIDE_PATHS:
        text = main.get(rel)
        if text is None:
            continue
        if head:
            at = text.find(head)
            if at < 0:
                continue
            end = text.find("{", at) + len(block_at(text, at))
            region = text[at:end]
            main[rel] = text[:at] + text[end:]
        else:
            region = text
            main[rel] = ""
        side[phrase] = side.get(phrase, "") + "\n" + region
    return main, side


def workaround_bits(root):
    """(name as KO_WA<word>_<name>, its text) of every workaround bit."""
    path = os.path.join(root, WORKAROUND_TABLE)
    if not os.path.exists(path):
        return []
    return [("KO_WA%s_%s" % (word, name), what)
            for word, name, what in re.findall(r'X\(([12]), (\w+), \w+, "((?:[^"\\]|\\.)*)"\)', read(path))]


def check(root):
    faults = []
    files = {rel: read(path) for rel, path in product_files(root)}
    files, side = split_side_paths(files)
    elsewhere = "\n".join(t for rel, t in files.items() if rel not in OPTION_TABLE and rel != OPTION_READER)
    outside_table = "\n".join(t for rel, t in files.items() if rel not in OPTION_TABLE)
    follow = function_body(files.get(OPTION_READER, ""), "int followOption(")
    cloud_code = "\n".join(t for rel, t in files.items() if rel != CLOUD_TABLE)
    told = meanings(root)

    def marked_used(key):
        meaning = told.get(key)
        if meaning is None:
            faults.append(f"docs/keywords.md: {key} has no row")
            return False
        return not meaning.startswith(UNUSED) and not meaning.startswith(NOT_READ)

    def side_fault(key, pattern):
        """A fault when the key is read only on side paths whose phrase its meaning lacks."""
        phrases = [p for p, text in side.items() if re.search(pattern, text)]
        if not phrases:
            return False
        if not any(p in told.get(key, "") for p in phrases):
            faults.append(f"docs/keywords.md: {key} is read only on a side path: its meaning must say "
                          f"\"{phrases[0]}\" (or mark it \"{UNUSED}\")")
        return True

    read_elsewhere = set(re.findall(r"\bOPT_(\w+)", elsewhere))
    for key in generic_keys(root):
        if not marked_used(key):
            continue
        if key in read_elsewhere:
            continue
        ident = r"\bOPT_" + key + r"\b"
        # In the steps after an option: a use, unless only a case label.
        uses = len(re.findall(ident, follow))
        labels = len(re.findall(r"case\s+OPT_" + key + r"\s*:", follow))
        if uses > labels:
            continue
        if key in THROUGH and re.search(THROUGH[key], outside_table):
            continue
        if side_fault(key, r"\bOPT_" + key + r"\b"):
            continue
        faults.append(f"docs/keywords.md: {key} is described as used, but no product code reads it "
                      f"(mark it \"{UNUSED}\" or read it)")
    cloud_read = set(re.findall(r"\bCK_(\w+)", cloud_code))
    for key in cloud_keys(root):
        if marked_used(key) and key not in cloud_read and not side_fault(key, r"\bCK_" + key + r"\b"):
            faults.append(f"docs/keywords.md: {key} is described as used, but no product code reads it "
                          f"(mark it \"{UNUSED}\" or read it)")
    bits_code = "\n".join(t for rel, t in files.items() if rel != WORKAROUND_TABLE)
    for name, what in workaround_bits(root):
        if not what.startswith(UNUSED) and not re.search(r"\b" + name + r"\b", bits_code):
            faults.append(f"{WORKAROUND_TABLE}: {name} is described as acting, but no product code reads it "
                          f"(mark it \"{UNUSED}\" or read it)")
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
