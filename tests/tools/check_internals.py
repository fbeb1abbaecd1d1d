#!/usr/bin/env python3
"""Holds the pages of docs/internals/ to the code they describe.

The pages are those of docs/internals/ and docs/developers.md.  Every table
of a page whose header has a `function` column and a `file` column is a
claim: the function (or class) named in each row is declared or
defined in the file the row names.  A cell may name several, each in
backticks; `Class::method` is checked as its definition in the file or its
declaration inside the class's body there.  A file cell that says only
`unixODBC` is a step outside the driver and is not checked; a function cell
that says only `-` makes no claim, but its file must exist.
Every path in backticks on files.md and unreached.md must exist (a `*`
matches as in a shell pattern, a trailing `/` names a folder); on the other
pages, so must every path with a file extension or a trailing `/`.  The prose
is held to the code too: a name in backticks that reads as code (`f()`,
`Class::member`, or a camel-case name such as `runSets`) must be a word of
the tree's code (string literals count: keys are named there), and
`Class::member` a member of the class.  A table with
a `files` and an `included by` column lists code no path reaches: outside
tests and benchmarks, only the files its row lists may include the unit's
headers.  The word "hook" is kept for the seams' virtuals: a name in
backticks right before "hook(s)" or right after "hook(s)", a name after
`hooks->`, and in a table with a `hook` and a `function` column the names
of the hook column (the function column's when the hook column only labels
its rows) must be declared in odbc/stmt/stmthooks.h or
odbc/conn/connhooks.h.  A sentence
that says a function "calls the `X` hook" is held to that function's body:
in a table with a `function` and a `file` column, the row's function in
its file; in the prose, the last `Class::member` named before it in the
same paragraph, wherever the tree defines it.  The body must call `X`.
A table with a `hook`, a `function`, a `file` and a `service` column maps a
seam (check_seam_tables): each row's hook default calls the operation the
row names, whose name is the hook's with "odbc" (a table whose first column
is `ODBC function`) or "base" for a leading "SQL" (or the hook's own, where
the operation's class inherits the hook and replaces it, or the row names
the hook's own default); every hook whose default runs an operation of the
framework's class has a row; no hook shares its name with an operation of
that class; and the service cell names exactly the service's classes
(`service/`) that replace the hook (`-`: none).  A table with `function`,
`file` and `service` but no `hook` column lists a class's virtuals: every
virtual of the class has a row, and the service cell is held the same way.

A table with a `member`, a `file` and a `lock` column lists connection
state that statements write: each `Class::member` is declared in the class
in the file, and the comment right above its declaration says "Statements
write it" and names the row's lock (the lock's member name, itself a
member of its class in that file) or says "atomic" (the member is a
std::atomic).  The other way round, every member of those files whose
comment says "Statements write it" has a row.

usage: check_internals.py [ROOT]      (ROOT: the source tree, default: ../..)
Prints one line per fault and exits 1 when there is any.
"""

import functools
import glob
import os
import re
import sys

PAGES = ("flows.md", "ownership.md", "locks.md", "files.md", "connect-retries.md", "unreached.md", "failover.md")
# Pages outside docs/internals/ held to the same rules.
OTHER_DOCS = ("docs/developers.md",)
HOOK_HEADERS = ("odbc/stmt/stmthooks.h", "odbc/conn/connhooks.h")
# A name in backticks next to the word, or called through `hooks->`.
HOOK_BEFORE = re.compile(r"`([^`]+)`\s+hooks?\b")
HOOK_AFTER = re.compile(r"\bhooks?\s+`([^`]+)`")
HOOK_CALL = re.compile(r"\bhooks->(\w+)")
# "calls the `a` hook", "calls the `a` and `b` hooks".
CALLS_HOOK = re.compile(r"\bcalls\s+the\s+((?:`[^`]+`(?:,|\s+and|\s+or)?\s+)+)hooks?\b")
QUALIFIED = re.compile(r"`((?:[A-Za-z_]\w*::)+~?[A-Za-z_]\w*)(?:\(\))?`")
PATH_PAGES = ("files.md", "unreached.md")
EXTERNAL = "unixODBC"
NO_CLAIM = "-"
TICKED = re.compile(r"`([^`]+)`")
PATH = re.compile(r"^[A-Za-z0-9_.\-]+(?:/[A-Za-z0-9_.\-*]+)*/?$")
# On the pages other than PATH_PAGES a token is taken for a path only with an
# extension or a trailing slash: `odbc/dm` there is a test label.
FILE_LIKE = re.compile(r"(?:\.[A-Za-z0-9]+|/)$")
CAMEL = re.compile(r"[a-z0-9][A-Z]")
NAME = re.compile(r"^(?:[A-Za-z_]\w*::)*~?[A-Za-z_]\w*$")
SEPARATOR = re.compile(r"^\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$")
# Words that come before a call, never before a declared name.
NOT_TYPES = {"return", "else", "new", "delete", "case", "throw", "goto", "sizeof", "typeid", "decltype",
             "co_return", "co_await", "co_yield", "do", "and", "or", "not"}


# What is derived from a text (comments dropped, class bodies, declarations)
# is kept by the text itself: a source read again unchanged, or read by
# another part of the check, costs a look-up; an edited or mutated source is
# another key and is derived anew.  The functions kept this way depend on
# their arguments only and their answers are never changed by a caller.
_KEPT = {}


def by_content(function):
    table = _KEPT.setdefault(function.__qualname__, {})

    @functools.wraps(function)
    def kept(*args):
        try:
            return table[args]
        except KeyError:
            value = table[args] = function(*args)
            return value
    return kept


def cells(line):
    body = line.strip()
    if body.startswith("|"):
        body = body[1:]
    if body.endswith("|"):
        body = body[:-1]
    # A `|` inside backticks belongs to the cell.
    parts, current, ticked = [], [], False
    for ch in body:
        if ch == "`":
            ticked = not ticked
        if ch == "|" and not ticked:
            parts.append("".join(current).strip())
            current = []
        else:
            current.append(ch)
    parts.append("".join(current).strip())
    return parts


def tables(text):
    """(header cells, [(line number, cells)]) of every table in a Markdown text."""
    lines = text.splitlines()
    found = []
    i = 0
    while i + 1 < len(lines):
        if lines[i].lstrip().startswith("|") and SEPARATOR.match(lines[i + 1].strip()):
            header = [c.lower() for c in cells(lines[i])]
            rows = []
            j = i + 2
            while j < len(lines) and lines[j].lstrip().startswith("|"):
                rows.append((j + 1, cells(lines[j])))
                j += 1
            found.append((header, rows))
            i = j
        else:
            i += 1
    return found


# A string or character literal (to its closing quote, escapes skipped, or
# to the end), a line comment, a block comment (to its end or the text's).
COMMENT_OR_LITERAL = re.compile(r'"(?:[^"\\]|\\.)*(?:"|\\?\Z)|\'(?:[^\'\\]|\\.)*(?:\'|\\?\Z)|//[^\n]*|/\*.*?(?:\*/|\Z)',
                                re.S)


def comment_or_literal(m):
    text = m.group(0)
    if text[0] in "\"'":
        return text
    # Keep the line count: a declaration after a comment stays on its line.
    return "" if text[1] == "/" else "\n" * text.count("\n")


@by_content
def strip_comments(source):
    """The C++ text without comments (string literals kept, comment markers
    inside them respected)."""
    return COMMENT_OR_LITERAL.sub(comment_or_literal, source)


QUALIFIER_AT_END = re.compile(r"([A-Za-z_]\w*(?:<[^<>;()]*>)?)::$")


def qualifier_start(source, k):
    """Where the qualification (`Outer::Class::`) that ends at k starts: k
    when none does."""
    while source.endswith("::", 0, k) or source.endswith("::\n", 0, k):
        q = QUALIFIER_AT_END.search(source, 0, k)
        if q is None:
            break
        k = q.start()
    return k


def blanks_before(source, k, blanks=None):
    """Where the blanks (spaces and tabs, or with None every white space)
    that end at k start: source[:k].rstrip(blanks) ends there."""
    if blanks is None:
        while k > 0 and source[k - 1].isspace():
            k -= 1
    else:
        while k > 0 and source[k - 1] in blanks:
            k -= 1
    return k


def word_before(source, k):
    """The run of word characters that ends at k, None when none does."""
    i = k
    while i > 0 and (source[i - 1].isalnum() or source[i - 1] == "_"):
        i -= 1
    return source[i:k] if i < k else None


def declares_function(source, name):
    """Whether name( appears as a declaration or definition: after a type,
    `*`, `&` or `>`, possibly qualified (`Class::name`), never after `.`,
    `->`, `=`, an operator or a keyword such as return."""
    for m in re.finditer(r"(?<![\w.])" + re.escape(name) + r"\s*\(", source):
        start = m.start()
        # Skip the qualification: Outer::Class::name, ~ of a destructor.
        k = start
        if k > 0 and source[k - 1] == "~":
            k -= 1
        k = qualifier_start(source, k)
        # A name qualified at a line's start is a definition (a constructor
        # or a return type on the line above).
        qualified = k != start
        j = blanks_before(source, k, " \t")
        if j == 0 or source[j - 1] == "\n":
            if qualified:
                return True
            i = blanks_before(source, j)
            if i > 0 and (source[i - 1].isalnum() or source[i - 1] in "_*&>"):
                word = word_before(source, i)
                if word is None or word not in NOT_TYPES:
                    return True
            continue
        last = source[j - 1]
        if last in "*&":
            # `a->b & name(` or `x * name(` are rare; `T* name(` is the rule.
            if source.endswith("&&", 0, j):
                continue
            return True
        if last == ">":
            if source.endswith("->", 0, j):
                continue
            return True
        if last.isalnum() or last == "_":
            if word_before(source, j) not in NOT_TYPES:
                return True
    return False


def declares_type(source, name):
    pattern = (r"\b(?:class|struct|union|enum(?:\s+class)?)\s+(?:\w+\s+)?" + re.escape(name) + r"\b(?!\s*;)"
               r"|\busing\s+" + re.escape(name) + r"\s*=|\btypedef\b[^;]*\b" + re.escape(name) + r"\s*;"
               r"|#\s*define\s+" + re.escape(name) + r"\b")
    return re.search(pattern, source) is not None


@by_content
def class_bodies(source, owner):
    """The bodies of class or struct owner defined in source."""
    bodies = []
    for m in re.finditer(r"\b(?:class|struct|union)\s+(?:\w+\s+)?" + re.escape(owner) + r"\b[^;{]*\{", source):
        depth, i = 1, m.end()
        while i < len(source) and depth > 0:
            depth += {"{": 1, "}": -1}.get(source[i], 0)
            i += 1
        bodies.append(source[m.end():i])
    return bodies


@by_content
def qualified_definitions(source, owner, member):
    """The matches of Owner::member( that define it (not merely call it)."""
    found = []
    for m in re.finditer(r"(?<![\w.>])" + re.escape(owner) + r"\s*::\s*~?" + re.escape(member) + r"\s*\(", source):
        j = blanks_before(source, m.start(), " \t")
        last = source[j - 1] if j > 0 else "\n"
        if (last == "\n" or (last in "*&" and not source.endswith("&&", 0, j))
                or (last == ">" and not source.endswith("->", 0, j))
                or ((last.isalnum() or last == "_") and word_before(source, j) not in NOT_TYPES)):
            found.append(m)
    return found


def defines_qualified(source, owner, member):
    """Whether Owner::member( is defined here (not merely called)."""
    return bool(qualified_definitions(source, owner, member))


@by_content
def check_name(source, name):
    """None when the file holds name, else what is missing.  Class::member
    must be defined as such, or declared inside the class's body."""
    parts = name.split("::")
    member = parts[-1]
    if len(parts) == 1:
        if declares_function(source, member) or declares_type(source, member):
            return None
        return f"`{member}` is not declared or defined"
    owner = parts[-2]
    if defines_qualified(source, owner, member):
        return None
    bodies = class_bodies(source, owner)
    if not bodies:
        return f"`{owner}::{member}` is not defined (nor is a class `{owner}` declared)"
    if any(declares_function(body, member) or declares_type(body, member) for body in bodies):
        return None
    return f"`{member}` is not declared in class `{owner}` nor defined as `{owner}::{member}`"


def read(path, cache):
    if path not in cache:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                cache[path] = strip_comments(f.read())
        except OSError:
            cache[path] = None
    return cache[path]


def row_label(row):
    first = row[0] if row else ""
    return first if first else "(empty)"


def check_function_table(root, page, header, rows, cache, faults):
    fi = header.index("function")
    ci = header.index("file")
    checked = 0
    for number, row in rows:
        where = f"{page}:{number}: row '{row_label(row)}'"
        if len(row) != len(header):
            faults.append(f"{where}: {len(row)} cells, the header has {len(header)}")
            continue
        file_cell, function_cell = row[ci], row[fi]
        if file_cell == EXTERNAL:
            continue
        # "-": the row names a file that holds no function worth naming.
        no_claim = function_cell == NO_CLAIM
        files = TICKED.findall(file_cell)
        if not files:
            faults.append(f"{where}: the file cell names no file in backticks")
            continue
        names = [] if no_claim else [n.strip() for n in TICKED.findall(function_cell)]
        if not names and not no_claim:
            faults.append(f"{where}: the function cell names no function in backticks")
            continue
        sources = []
        for f in files:
            path = os.path.join(root, f)
            if f.endswith("/") and no_claim:
                if not os.path.isdir(path):
                    faults.append(f"{where}: folder {f} does not exist")
                sources.append((f, ""))
                continue
            if not os.path.isfile(path):
                faults.append(f"{where}: file {f} does not exist")
                continue
            sources.append((f, read(path, cache)))
        if len(sources) != len(files):
            continue
        for name in names:
            name = name[:-2] if name.endswith("()") else name
            if NAME.match(name) is None:
                faults.append(f"{where}: `{name}` is not a function or class name")
                continue
            missing = [check_name(text or "", name) for _, text in sources]
            if all(m is not None for m in missing):
                shown = " or ".join(f for f, _ in sources)
                faults.append(f"{where}: {name}: {missing[0]} in {shown}")
            checked += 1
        if no_claim:
            checked += 1
    return checked


def check_paths(root, page, text, faults, every=True):
    for number, line in enumerate(text.splitlines(), 1):
        for token in TICKED.findall(line):
            token = token.strip()
            if "/" not in token or PATH.match(token) is None:
                continue
            if not every and FILE_LIKE.search(token) is None:
                continue
            path = os.path.join(root, token)
            if "*" in token:
                if not glob.glob(path):
                    faults.append(f"{page}:{number}: no file matches {token}")
            elif token.endswith("/"):
                if not os.path.isdir(path):
                    faults.append(f"{page}:{number}: folder {token} does not exist")
            elif not os.path.exists(path):
                faults.append(f"{page}:{number}: {token} does not exist")


SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
# Code outside the driver's libraries: what includes a unit from here does
# not reach it at run time.
OUTSIDE = {".git", "build", "out", "tests", "bench"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def include_map(root):
    """{source: set of project files it includes}, for the driver's own code."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        if os.path.relpath(dirpath, root) == ".":
            dirnames[:] = [d for d in dirnames if d not in OUTSIDE and not d.startswith(".")]
        for name in filenames:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            source = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
            try:
                with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
            targets = set()
            for included in INCLUDE.findall(text):
                # The including file's folder first, then the top of the tree.
                for base in (os.path.dirname(source), ""):
                    candidate = os.path.normpath(os.path.join(base, included)).replace(os.sep, "/")
                    if os.path.isfile(os.path.join(root, candidate)):
                        targets.add(candidate)
                        break
            found[source] = targets
    return found


def unit_files(root, tokens):
    """The files a unit's cell names, folders expanded to their sources."""
    files = set()
    for token in tokens:
        if token.endswith("/"):
            for dirpath, _, filenames in os.walk(os.path.join(root, token)):
                for name in filenames:
                    if name.endswith(SOURCE_SUFFIXES):
                        files.add(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
        elif "*" not in token:
            files.add(token)
    return files


def check_includers(root, page, header, rows, includes, faults):
    """A unit said to be unreached is included, outside its own files, only
    by the files its row lists: a new includer may mean it is reached now."""
    fi = header.index("files")
    ii = header.index("included by")
    for number, row in rows:
        if len(row) != len(header):
            faults.append(f"{page}:{number}: row '{row_label(row)}': "
                          f"{len(row)} cells, the header has {len(header)}")
            continue
        own = unit_files(root, [t.strip() for t in TICKED.findall(row[fi])])
        listed = {t.strip() for t in TICKED.findall(row[ii])}
        headers = sorted(f for f in own if f.endswith((".h", ".hpp")))
        for source in sorted(includes):
            if source in own or source in listed:
                continue
            for h in headers:
                if h in includes[source]:
                    faults.append(f"{page}:{number}: row '{row_label(row)}': {h} is included by "
                                  f"{source}, which the row does not list: is the unit reached now?")


def code_index(root, cache=None):
    """The words of the tree's code (comments dropped, string literals kept)
    and, per word, the sources holding it."""
    cache = {} if cache is None else cache
    where = {}
    for dirpath, dirnames, filenames in os.walk(root):
        if os.path.relpath(dirpath, root) == ".":
            dirnames[:] = [d for d in dirnames if d not in (".git", "build", "out") and not d.startswith(".")]
        for name in filenames:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            text = read(path, cache)
            if text is None:
                continue
            for word in words_of(text):
                where.setdefault(word, []).append(path)
    return where


def code_claim(token):
    """The name a prose token claims exists, or None when it reads as a word."""
    name = token.strip()
    called = name.endswith("()")
    if called:
        name = name[:-2]
    if NAME.match(name) is None:
        return None
    if called or "::" in name or CAMEL.search(name):
        return name
    return None


def member_of(source, owner, member):
    """Whether owner's body in source names member (a method or a field)."""
    return any(re.search(r"(?<![\w.>])" + re.escape(member) + r"\b", body) for body in class_bodies(source, owner))


def check_prose(page, text, index, cache, faults):
    """Every name in backticks that reads as code exists in the tree: a plain
    name as a word of the code, Class::member in the class."""
    for number, line in enumerate(text.splitlines(), 1):
        for token in TICKED.findall(line):
            name = code_claim(token)
            if name is None or name == EXTERNAL:
                continue
            parts = name.split("::")
            member = parts[-1].lstrip("~")
            holders = index.get(member, [])
            if len(parts) == 1:
                found = bool(holders)
            else:
                owners = set(index.get(parts[-2], []))
                found = any(check_name(read(path, cache) or "", name) is None
                            or member_of(read(path, cache) or "", parts[-2], member)
                            for path in holders if path in owners)
            if not found:
                faults.append(f"{page}:{number}: `{name}` is named but the code has no such name")


def hook_name(token):
    """The name a token next to the word "hook" stands for, or None when it
    is no name (a path, a phrase): arguments of a call are dropped."""
    name = re.sub(r"\(.*\)$", "", token.strip())
    return name if NAME.match(name) else None


def is_hook(root, name, cache):
    sources = [read(os.path.join(root, h), cache) for h in HOOK_HEADERS]
    return any(text is not None and check_name(text, name) is None for text in sources)


def check_hooks(root, page, text, cache, faults):
    """The word "hook" names only what the hook headers declare."""
    headers = " and ".join(HOOK_HEADERS)
    for number, line in enumerate(text.splitlines(), 1):
        names = [hook_name(t) for t in HOOK_BEFORE.findall(line) + HOOK_AFTER.findall(line)]
        names += HOOK_CALL.findall(line)
        for name in names:
            if name is not None and not is_hook(root, name, cache):
                faults.append(f"{page}:{number}: `{name}` is called a hook but {headers} declare no such name")
    for header, rows in tables(text):
        if "hook" not in header or "function" not in header:
            continue
        # The hook column names the hooks in backticks (the function column
        # is then what they run), or labels them: the function column does.
        hi = header.index("hook")
        fi = hi if any(TICKED.search(row[hi]) for _, row in rows if len(row) > hi) else header.index("function")
        for number, row in rows:
            for token in TICKED.findall(row[fi]) if len(row) > fi else []:
                name = hook_name(token)
                if name is not None and not is_hook(root, name, cache):
                    faults.append(f"{page}:{number}: row '{row_label(row)}': `{name}` is in a hook table but "
                                  f"{headers} declare no such name")


def body_after(source, start):
    """The text between the braces of the definition whose name ends at
    start, or None when what follows the parameter list is no body."""
    span = body_span(source, start)
    return None if span is None else source[span[0]:span[1]]


def body_span(source, start):
    """(first, end) offsets of the body of the definition whose name ends at
    start, or None when what follows the parameter list is no body."""
    i = source.find("(", start)
    if i < 0:
        return None
    depth = 0
    while i < len(source):
        depth += {"(": 1, ")": -1}.get(source[i], 0)
        i += 1
        if depth == 0:
            break
    m = re.compile(r"[^;{}]*\{").match(source, i)
    if m is None:
        return None
    j, depth = m.end(), 1
    while j < len(source) and depth > 0:
        depth += {"{": 1, "}": -1}.get(source[j], 0)
        j += 1
    return (m.end(), j)


@by_content
def function_bodies(source, name):
    """The bodies source gives the function name (`Class::member` defined
    qualified or inside the class's body, or a plain name)."""
    parts = name.split("::")
    member = re.escape(parts[-1])
    found = []
    if len(parts) > 1:
        for m in qualified_definitions(source, parts[-2], parts[-1]):
            body = body_after(source, m.end() - 1)
            if body is not None:
                found.append(body)
        texts = class_bodies(source, parts[-2])
    else:
        texts = [source]
    for text in texts:
        for m in re.finditer(r"(?<![\w.:~>])" + member + r"\s*\(", text):
            if declares_function(text[:m.end()], parts[-1]):
                body = body_after(text, m.end() - 1)
                if body is not None:
                    found.append(body)
    return found


def calls_in(bodies, hook):
    return any(re.search(r"(?<![\w:])" + re.escape(hook) + r"\s*\(", body) for body in bodies)


def called_hooks(text):
    """The names a text says are called as hooks."""
    names = []
    for m in CALLS_HOOK.finditer(text):
        names += [n for n in (hook_name(t) for t in TICKED.findall(m.group(1))) if n is not None]
    return names


def check_hook_calls(root, page, text, index, cache, faults):
    """A function said to call a hook calls it."""
    for header, rows in tables(text):
        if "function" not in header or "file" not in header:
            continue
        fi, ci = header.index("function"), header.index("file")
        for number, row in rows:
            if len(row) != len(header) or row[ci] == EXTERNAL:
                continue
            said = called_hooks(" ".join(c for k, c in enumerate(row) if k not in (fi, ci)))
            if not said:
                continue
            names = [n.strip()[:-2] if n.strip().endswith("()") else n.strip() for n in TICKED.findall(row[fi])]
            bodies = []
            for f in TICKED.findall(row[ci]):
                source = read(os.path.join(root, f), cache) or ""
                for name in names:
                    if NAME.match(name):
                        bodies += function_bodies(source, name)
            for hook in said:
                if not calls_in(bodies, hook):
                    faults.append(f"{page}:{number}: row '{row_label(row)}': {', '.join(names)} is said to "
                                  f"call the `{hook}` hook but its body does not call `{hook}`")
    # The prose, a paragraph at a time (table rows are not prose).
    lines = text.splitlines()
    paragraph, first = [], 1
    for number, line in enumerate(lines + [""], 1):
        if line.strip() and not line.lstrip().startswith("|"):
            if not paragraph:
                first = number
            paragraph.append(line)
            continue
        joined = "\n".join(paragraph)
        paragraph = []
        for m in CALLS_HOOK.finditer(joined):
            at = first + joined.count("\n", 0, m.start())
            owners = QUALIFIED.findall(joined[:m.start()])
            if not owners:
                faults.append(f"{page}:{at}: a hook is said to be called but no `Class::member` before it "
                              "names the caller")
                continue
            caller = owners[-1]
            bodies = []
            for path in index.get(caller.split("::")[-1].lstrip("~"), []):
                bodies += function_bodies(read(path, cache) or "", caller)
            for hook in called_hooks(m.group(0)):
                if not bodies:
                    faults.append(f"{page}:{at}: `{caller}` is said to call the `{hook}` hook but the tree "
                                  "defines no such function")
                elif not calls_in(bodies, hook):
                    faults.append(f"{page}:{at}: `{caller}` is said to call the `{hook}` hook but its body "
                                  f"does not call `{hook}`")


DECLARED = re.compile(r"(?<![\w.>:])(~?[A-Za-z_]\w*)\s*(?:\{[^{}]*\}|=[^;]*|\[[^\]]*\])?\s*;")


def raw_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().split("\n")
    except OSError:
        return None


@by_content
def class_spans(stripped):
    """(class name, first line, last line) of every class or struct body."""
    spans = []
    for m in re.finditer(r"\b(?:class|struct|union)\s+(?:\w+\s+)?([A-Za-z_]\w*)\b[^;{()]*\{", stripped):
        depth, i = 1, m.end()
        while i < len(stripped) and depth > 0:
            depth += {"{": 1, "}": -1}.get(stripped[i], 0)
            i += 1
        spans.append((m.group(1), stripped.count("\n", 0, m.start()), stripped.count("\n", 0, i)))
    return spans


def owner_at(spans, line):
    """The innermost class whose body holds line (0-based), or None."""
    inside = [s for s in spans if s[1] <= line <= s[2]]
    return min(inside, key=lambda s: s[2] - s[1])[0] if inside else None


@by_content
def declarations_in(stripped):
    """member_declarations of the classes of stripped."""
    return member_declarations(stripped, class_spans(stripped))


def member_declarations(stripped, spans):
    """{(class, member): line} of the data members declared in class bodies."""
    found = {}
    for number, text in enumerate(stripped.split("\n")):
        if "(" in text and "{" not in text:
            continue
        m = DECLARED.search(text)
        if m is None or text.strip().startswith(("return", "using", "typedef", "friend", "enum")):
            continue
        owner = owner_at(spans, number)
        if owner is not None:
            found.setdefault((owner, m.group(1)), number)
    return found


# The statement layer's code: what it writes of a connection, statements write.
STATEMENT_FOLDERS = ("odbc/stmt", "odbc/catalog")
W = r"[ \t]*"
# An assignment, an increment, or a call that changes the member (an atomic's
# store, a list's append).
WRITTEN_AFTER = re.compile(
    W + r"(?:=(?!=)|\+=|-=|\|=|&=|\^=|<<=|>>=|\+\+|--)|" + W + r"(?:\.|->)" + W +
    r"(?:store|exchange|fetch_\w+|compare_exchange_\w+|append|unlink|prepend|insert\w*|remove\w*|add\w*|clear|"
    r"set\w*|reset|push\w*|pop\w*)" + W + r"\(")


def source_files(root, folders, cache=None):
    """The sources below folders, in order; with cache, walked once a check."""
    key = "\0files of " + "|".join(folders)
    if cache is not None and key in cache:
        return cache[key]
    found = []
    for folder in folders:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    found.append(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
    found = tuple(found)
    if cache is not None:
        cache[key] = found
    return found


def statement_writes(root, classes, extra_files, cache):
    """{(class, member): "file:line"} of the members of classes (declared in
    their files) that the statement layer writes through a pointer or
    reference of the class's type (a variable, a parameter or a member such
    as the statement's connection)."""
    members = {}
    for f, names in classes.items():
        stripped = read(os.path.join(root, f), cache) or ""
        for (owner, member), _ in declarations_in(stripped).items():
            if owner in names:
                members.setdefault(member, set()).add(owner)
    files = statement_code_files(root, cache)
    typed = {}
    names = sorted({n for ns in classes.values() for n in ns})
    if not names:
        return {}
    declared_as = re.compile(r"\b(?:const\s+)?(" + "|".join(map(re.escape, names)) +
                             r")\s*(?:\*\s*(?:const\s+)?|&\s*)([A-Za-z_]\w*)")
    # A member held by value (the handle's failover marks) is reached as
    # `stub->failover.` : typed as its class too.
    held_as = re.compile(r"^[ \t]*(" + "|".join(map(re.escape, names)) + r")\s+([A-Za-z_]\w*)\s*[;{=]", re.M)
    for f in files + sorted(extra_files):
        for cls, var in typed_names(read(os.path.join(root, f), cache) or "", declared_as, held_as):
            typed.setdefault(var, set()).add(cls)
    # What getConnection() answers is the statement's connection.
    typed.setdefault("getConnection", set()).add("BaseConnection")
    found = {}
    # The sets as keys: a source scanned with the same ones is not scanned again.
    members_key = tuple(sorted((m, tuple(sorted(o))) for m, o in members.items()))
    typed_key = tuple(sorted((v, tuple(sorted(c))) for v, c in typed.items()))
    for f in files:
        source = read(os.path.join(root, f), cache) or ""
        for owner, member, line in written_members(source, members_key, typed_key):
            found.setdefault((owner, member), f"{f}:{line}")
    # A method of the class called by the statement layer writes for it: the
    # members its body writes are written at the call.
    own = {}
    for member, owners in members.items():
        for owner in owners:
            own.setdefault(owner, set()).add(member)
    folders = sorted({os.path.dirname(f) for f in classes})
    owners_key = tuple(sorted(own))
    for f in files:
        source = read(os.path.join(root, f), cache) or ""
        for owner, method, line in method_calls(source, owners_key, typed_key):
            for member in method_writes(root, folders, owner, method, own[owner], cache):
                found.setdefault((owner, member), f"{f}:{line}, through `{owner}::{method}`")
    return found


# The member after `->` or `.`; the receiver is the name right before.
ACCESS = re.compile(r"(?:->|\.)" + W + r"([A-Za-z_]\w*)\b(?!" + W + r"\()")
RECEIVER_AT_END = re.compile(r"([A-Za-z_]\w*)" + W + r"(?:\(" + W + r"\))?" + W + r"$")
CALL = re.compile(r"(?:->|\.)" + W + r"([A-Za-z_]\w*)" + W + r"\(")


@by_content
def typed_names(source, declared_as, held_as):
    """(class, name) of each variable, parameter or member source declares of
    one of the classes, and of each local alias of the statement's
    connection (auto* c = getConnection())."""
    found = declared_as.findall(source) + held_as.findall(source)
    for var in re.findall(r"\bauto\s*[*&]?\s*(?:const\s+)?([A-Za-z_]\w*)\s*=\s*(?:[A-Za-z_]\w*\s*->\s*)?"
                          r"getConnection\s*\(\s*\)", source):
        found.append(("BaseConnection", var))
    return tuple(found)


@by_content
def written_members(source, members_key, typed_key):
    """(class, member, line) of each write in source of a member (members_key:
    (member, its classes)) through a receiver of a class (typed_key: (name,
    its classes))."""
    members, typed = dict(members_key), dict(typed_key)
    found = []
    for m in ACCESS.finditer(source):
        owners = members.get(m.group(1))
        if owners is None:
            continue
        named = RECEIVER_AT_END.search(source, max(0, m.start() - 80), m.start())
        receiver = set(typed.get(named.group(1), ())) & set(owners) if named else set()
        if not receiver:
            continue
        before = source[max(0, named.start() - 8):named.start()]
        if WRITTEN_AFTER.match(source, m.end()) is None and re.search(r"(?:\+\+|--)" + W + "$", before) is None:
            continue
        for owner in receiver:
            found.append((owner, m.group(1), source.count("\n", 0, m.start()) + 1))
    return tuple(found)


@by_content
def method_calls(source, owners_key, typed_key):
    """(class, method, line) of each call in source of a method through a
    receiver of one of the classes owners_key names (typed_key as above)."""
    typed, owners = dict(typed_key), set(owners_key)
    found = []
    for m in CALL.finditer(source):
        named = RECEIVER_AT_END.search(source, max(0, m.start() - 80), m.start())
        for owner in sorted(set(typed.get(named.group(1), ())) & owners) if named else []:
            found.append((owner, m.group(1), source.count("\n", 0, m.start()) + 1))
    return tuple(found)


def method_writes(root, folders, owner, method, members, cache):
    """The members of owner that the body of owner::method writes (an
    assignment, an increment, a changing call), found in the sources of
    folders; the method's own locals are not its class's members."""
    key = f"\0writes of {owner}::{method}"
    if key in cache:
        return cache[key]
    bodies = []
    for f in source_files(root, folders, cache):
        source = read(os.path.join(root, f), cache) or ""
        if method in words_of(source):
            bodies += function_bodies(source, f"{owner}::{method}")
    written = writes_in(tuple(bodies), tuple(sorted(members)))
    cache[key] = written
    return written


@by_content
def writes_in(bodies, members):
    """The members that bodies write (see method_writes)."""
    written = set()
    if members and bodies:
        use = re.compile(r"(?<![\w.:>])(?:this" + W + r"->" + W + r")?(" + "|".join(map(re.escape, sorted(members))) +
                         r")\b(?!" + W + r"\()")
        for body in bodies:
            for m in use.finditer(body):
                before = body[body.rfind("\n", 0, m.start()) + 1:m.start()]
                declared = re.search(r"(?<![\w.>:])([A-Za-z_][\w:<>]*)[ \t*&]+$", before)
                if declared is not None and declared.group(1) not in NOT_TYPES:
                    continue  # a local of the same name
                if (WRITTEN_AFTER.match(body, m.end()) is not None or
                        re.search(r"(?:\+\+|--)" + W + "$", before) is not None):
                    written.add(m.group(1))
    return frozenset(written)


@by_content
def words_of(source):
    """The identifiers of a text."""
    return frozenset(re.findall(r"[A-Za-z_]\w*", source))


def check_guard_table(root, page, header, rows, cache, faults):
    """Connection state written by statements: each row names a member of
    its class and the lock it is written under (or atomic), and every member
    of the rows' classes that the statement layer writes has a row."""
    mi, fi, li = header.index("member"), header.index("file"), header.index("lock")
    listed = {}
    for number, row in rows:
        where = f"{page}:{number}: row '{row_label(row)}'"
        if len(row) != len(header):
            faults.append(f"{where}: {len(row)} cells, the header has {len(header)}")
            continue
        names, files = TICKED.findall(row[mi]), TICKED.findall(row[fi])
        if len(names) != 1 or "::" not in names[0] or len(files) != 1:
            faults.append(f"{where}: the row names one `Class::member` in one file")
            continue
        owner, member = names[0].split("::")[-2:]
        path = os.path.join(root, files[0])
        if not os.path.isfile(path):
            faults.append(f"{where}: file {files[0]} does not exist")
            continue
        stripped = read(path, cache) or ""
        declared = declarations_in(stripped)
        listed.setdefault(files[0], {}).setdefault(owner, set()).add(member)
        line = declared.get((owner, member))
        if line is None:
            faults.append(f"{where}: `{member}` is no member declared in class `{owner}` in {files[0]}")
            continue
        locks = TICKED.findall(row[li])
        if row[li].strip() == "atomic":
            if "std::atomic" not in stripped.split("\n")[line]:
                faults.append(f"{where}: the lock cell says atomic but `{owner}::{member}` is no std::atomic")
        elif len(locks) == 1 and "::" in locks[0]:
            lock_owner, guard = locks[0].split("::")[-2:]
            # A lock of the member's file, or any lock the locks page lists
            # (the environment's guards a handle's list of connections).
            if (lock_owner, guard) not in declared and \
                    not any(name == locks[0] for name, _ in lock_declarations(root, cache)):
                faults.append(f"{where}: the lock `{locks[0]}` is no member declared in {files[0]} "
                              "nor a lock of the product")
        else:
            faults.append(f"{where}: the lock cell names one `Class::lock` or says atomic")
    # Every class of the files the table lists: a class whose rows are all
    # gone is still held.
    classes = {}
    for f in listed:
        classes[f] = {name for name, _, _ in class_spans(read(os.path.join(root, f), cache) or "")}
    for (owner, member), at in sorted(statement_writes(root, classes, listed.keys(), cache).items()):
        if not any(member in owners.get(owner, set()) for owners in listed.values()):
            faults.append(f"{page}: `{owner}::{member}` is written by the statement layer ({at}) "
                          "but the table has no row for it")


# ---- the locks ----

# Where the product's code is: each lock declared there has a row.
LOCK_FOLDERS = ("core", "platform", "net", "odbc", "service", "trace", "ossl1x", "httpshim")
# The primitive lock types; the code's own lock types are found from them
# (lock_types): a type alias or typedef of a lock type, a class that derives
# from one, and a class template that holds a member of its type parameter
# (a wrapper such as KoRanked<L>) given a lock type.
PRIMITIVE_LOCK_TYPES = (r"KoCriticalSection|KoQuickLock|KoSemaphore|pthread_mutex_t|pthread_rwlock_t|"
                        r"pthread_spinlock_t|sem_t|(?:std::)?(?:counting|binary)_semaphore\b(?:\s*<[^<>;]*>)?|"
                        r"(?:std::)?(?:recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex")
# The standard templates that take a lock without holding one: the guards.
STANDARD_GUARDS = ("lock_guard", "unique_lock", "scoped_lock", "shared_lock")
ALIAS = re.compile(r"\busing\s+([A-Za-z_]\w*)\s*=\s*([^;]+);|\btypedef\s+([^;]+?)\s+([A-Za-z_]\w*)\s*;")
DERIVED = re.compile(r"\b(?:class|struct)\s+([A-Za-z_]\w*)\s*(?:final\s*)?:\s*([^{;]+)\{")
WRAPPER = re.compile(r"\btemplate\s*<\s*(?:class|typename)\s+([A-Za-z_]\w*)\s*>\s*(?:class|struct)\s+"
                     r"([A-Za-z_]\w*)\b[^;{]*\{")


@by_content
def type_facts(source):
    """What lock_types reads of a source: the wrapper templates it defines,
    its aliases (name, aliased) and its derived classes (name, bases)."""
    wrappers = []
    for m in WRAPPER.finditer(source):
        j, depth = m.end(), 1
        while j < len(source) and depth > 0:
            depth += {"{": 1, "}": -1}.get(source[j], 0)
            j += 1
        body = source[m.end():j]
        if re.search(r"^[ \t]*" + re.escape(m.group(1)) + r"\s+[A-Za-z_]\w*\s*;", body, re.M):
            wrappers.append(m.group(2))
    aliases = tuple((m.group(1), m.group(2)) if m.group(1) else (m.group(4), m.group(3)) for m in ALIAS.finditer(source))
    derived = tuple((m.group(1), tuple(m.group(2).split(","))) for m in DERIVED.finditer(source))
    return tuple(wrappers), aliases, derived


def lock_types(root, cache):
    """The regular expression of every lock type of the product's code."""
    key = "\0lock types"
    if key in cache:
        return cache[key]
    facts = [type_facts(read(os.path.join(root, f), cache) or "") for f in source_files(root, LOCK_FOLDERS, cache)]
    wrappers = {w for found, _, _ in facts for w in found}
    aliases = [a for _, found, _ in facts for a in found]
    derived = [d for _, _, found in facts for d in found]
    names = set()

    def pattern():
        alternatives = [PRIMITIVE_LOCK_TYPES] + sorted(map(re.escape, names))
        # A standard container or owner of locks (std::array<std::mutex, 4>,
        # std::unique_ptr<KoQuickLock>) holds them: a lock as well.
        alternatives.append(r"std::(?!(?:" + "|".join(STANDARD_GUARDS) + r")\b)[A-Za-z_]\w*\s*<[^;{}()]*?\b(?:" +
                            "|".join([PRIMITIVE_LOCK_TYPES] + sorted(map(re.escape, names))) + r")\b[^;{}()]*>")
        if wrappers:
            alternatives.append(r"(?:" + "|".join(sorted(map(re.escape, wrappers))) + r")\s*<[^<>;]*\b(?:" +
                                "|".join([PRIMITIVE_LOCK_TYPES] + sorted(map(re.escape, names))) + r")\b[^<>;]*>")
        return "|".join(alternatives)

    while True:
        whole = re.compile(r"^\s*(?:const\s+)?(?:" + pattern() + r")\s*$")
        base = re.compile(r"^\s*(?:public|protected|private)?\s*(?:virtual\s+)?(?:" + pattern() + r")\s*$")
        grown = set(names)
        for name, aliased in aliases:
            if whole.match(aliased):
                grown.add(name)
        for name, bases in derived:
            if any(base.match(b) for b in bases):
                grown.add(name)
        if grown == names:
            break
        names = grown
    found = cache[key] = pattern()
    return found


def lock_declaration_pattern(root, cache):
    key = "\0lock declaration pattern"
    if key not in cache:
        cache[key] = re.compile(r"^[ \t]*(?:(?:static|mutable|inline|thread_local)\s+)*(?:" + lock_types(root, cache) +
                                r")\s+([A-Za-z_]\w*)\s*(?:\[[^\];]*\]\s*)*(?:\{[^;{}]*\}|\([^;()]*\)|=[^;]*)?\s*"
                                r"(?:__attribute__\s*\(\(.*\)\))?\s*;", re.M)
    return cache[key]


def lock_declarations(root, cache):
    """{(name, file): line} of every lock object the product declares (a
    member as `Class::member`, a global or static by its name, an array
    of locks by its name), of any lock type (lock_types); externs and
    pointers are no declarations of a lock."""
    key = "\0lock declarations"
    if key in cache:
        return cache[key]
    declaration = lock_declaration_pattern(root, cache)
    found = cache[key] = {}
    for f in source_files(root, LOCK_FOLDERS, cache):
        for name, line in locks_in(read(os.path.join(root, f), cache) or "", declaration):
            found.setdefault((name, f), line)
    return found


@by_content
def locks_in(source, declaration):
    """(name, line) of each lock declaration matches in source."""
    found = []
    spans = None
    for m in declaration.finditer(source):
        if spans is None:
            spans = class_spans(source)
        line = source.count("\n", 0, m.start(1))
        owner = owner_at(spans, line)
        found.append((f"{owner}::{m.group(1)}" if owner else m.group(1), line + 1))
    return tuple(found)


def check_lock_table(root, page, header, rows, cache, faults, listed):
    """A table with a `lock`, a `file` and a `guards` column lists the
    product's locks: each row's lock is declared in its file."""
    li, fi = header.index("lock"), header.index("file")
    declared = lock_declarations(root, cache)
    for number, row in rows:
        where = f"{page}:{number}: row '{row_label(row)}'"
        if len(row) != len(header):
            faults.append(f"{where}: {len(row)} cells, the header has {len(header)}")
            continue
        names, files = TICKED.findall(row[li]), TICKED.findall(row[fi])
        if len(names) != 1 or len(files) != 1:
            faults.append(f"{where}: the row names one lock in one file")
            continue
        key = (names[0].strip(), files[0].strip())
        if key in listed:
            faults.append(f"{where}: `{key[0]}` of {key[1]} has a row already")
        listed.add(key)
        if key not in declared:
            faults.append(f"{where}: `{key[0]}` is no lock declared in {key[1]}")


def check_every_lock_listed(root, cache, faults, listed):
    for (name, f), line in sorted(lock_declarations(root, cache).items()):
        if (name, f) not in listed:
            faults.append(f"docs/internals/locks.md: `{name}` ({f}:{line}) is a lock without a row")


# The handles' and the service's classes: their locks are taken through the
# guards and brackets of their own classes, never as fields from outside.
PRIVATE_LOCK_FOLDERS = ("odbc", "service")
ACCESS_LABEL = re.compile(r"\b(public|protected|private)\s*:(?!:)")


def member_access(source, owner, line):
    """"public", "protected" or "private": the access of the member of
    class owner declared on line (0-based) of source."""
    offset = 0
    for _ in range(line):
        offset = source.index("\n", offset) + 1
    for m in re.finditer(r"\b(class|struct|union)\s+(?:\w+\s+)?" + re.escape(owner) + r"\b[^;{()]*\{", source):
        if m.end() > offset:
            break
        access = "private" if m.group(1) == "class" else "public"
        depth, i = 1, m.end()
        while i < offset and depth > 0:
            depth += {"{": 1, "}": -1}.get(source[i], 0)
            i += 1
        if depth == 0:
            continue  # the body ended before the line
        for label in ACCESS_LABEL.finditer(source, m.end(), offset):
            access = label.group(1)
        return access
    return "private"


def check_locks_private(root, cache, faults):
    for (name, f), line in sorted(lock_declarations(root, cache).items()):
        if "::" not in name or not f.startswith(tuple(p + "/" for p in PRIVATE_LOCK_FOLDERS)) \
                or not f.endswith((".h", ".hpp")):
            continue
        owner = name.split("::")[-2]
        source = read(os.path.join(root, f), cache) or ""
        access = member_access(source, owner, line - 1)
        if access != "private":
            faults.append(f"{f}:{line}: `{name}` is a {access} lock: make it private and take it through a "
                          "guard or bracket of its class")


# ---- the seams: hooks, the operations they run, the service classes ----

SEAM_SERVICE_FOLDER = "service"
# Where the seams' classes are declared: the framework and the service.
SEAM_HEADER_FOLDERS = ("odbc", "service")
VIRTUAL = re.compile(r"\bvirtual\s+[^;{}()]*?\b(\w+)\s*\(")
OVERRIDE = re.compile(r"\b(\w+)\s*\((?:[^()]|\([^()]*\))*\)\s*(?:const\s*)?(?:noexcept\s*)?override\b")
CLASS_HEAD = re.compile(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?(?::([^;{]*))?\{")


def seam_classes(root, cache):
    """{class: (bases, [bodies], [header paths])} of the headers the seams
    live in (the driver's own code, tests left out)."""
    found = {}
    for folder in SEAM_HEADER_FOLDERS:
        for dirpath, _, filenames in os.walk(os.path.join(root, folder)):
            for name in sorted(filenames):
                if not name.endswith((".h", ".hpp")):
                    continue
                path = os.path.join(dirpath, name)
                source = read(path, cache) or ""
                for m in CLASS_HEAD.finditer(source):
                    bases = [b.split()[-1] for b in (m.group(2) or "").split(",") if b.strip()]
                    bases = [re.sub(r"<.*$", "", b) for b in bases]
                    body = class_bodies(source[m.start():], m.group(1))
                    entry = found.setdefault(m.group(1), (set(), [], []))
                    entry[0].update(bases)
                    entry[1].extend(body[:1])
                    entry[2].append(os.path.relpath(path, root).replace(os.sep, "/"))
    return found


def derives(classes, name, base):
    seen, todo = set(), [name]
    while todo:
        current = todo.pop()
        if current == base:
            return True
        if current in seen or current not in classes:
            continue
        seen.add(current)
        todo.extend(classes[current][0])
    return False


def declared_members(classes, name, cache=None):
    """The member functions the class's body declares or defines."""
    key = "\0members of " + name
    if cache is not None and key in cache:
        return cache[key]
    names = set()
    for body in classes.get(name, ((), [], []))[1]:
        for m in re.finditer(r"(?<![\w.>:~])(\w+)\s*\(", body):
            # The line up to the name is enough to tell a declaration.
            line = body[body.rfind("\n", 0, m.start()) + 1:m.end()]
            if declares_function(line, m.group(1)):
                names.add(m.group(1))
    if cache is not None:
        cache[key] = names
    return names


def virtuals_of(classes, name):
    return {m for body in classes.get(name, ((), [], []))[1] for m in VIRTUAL.findall(body)} - {name}


def overrides_of(classes, name):
    return {m for body in classes.get(name, ((), [], []))[1] for m in OVERRIDE.findall(body)}


def service_classes(classes, owners):
    """The service's classes that derive from any of owners."""
    return sorted(c for c, (_, _, paths) in classes.items()
                  if any(p.startswith(SEAM_SERVICE_FOLDER + "/") for p in paths)
                  and any(derives(classes, c, o) and c != o for o in owners))


def hook_defaults(root, classes, hook_class, cache):
    """{member: [bodies]} of the hook class's defaults: in its header's body
    and in the source beside its header."""
    key = "\0defaults of " + hook_class
    if key in cache:
        return cache[key]
    found = cache[key] = {}
    hooks = virtuals_of(classes, hook_class)
    for body in classes.get(hook_class, ((), [], []))[1]:
        for m in re.finditer(r"(?<![\w.>:~])(\w+)\s*\(", body):
            if m.group(1) in hooks:
                inline = body_after(body, m.end() - 1)
                if inline is not None:
                    found.setdefault(m.group(1), []).append(inline)
    for header in classes.get(hook_class, ((), [], []))[2]:
        source = read(os.path.join(root, re.sub(r"\.h(pp)?$", ".cpp", header)), cache)
        for m in re.finditer(r"(?<![\w.>])" + re.escape(hook_class) + r"::(\w+)\s*\(", source or ""):
            if m.group(1) in hooks:
                defined = body_after(source, m.end() - 1)
                if defined is not None:
                    found.setdefault(m.group(1), []).append(defined)
    return found


def split_name(cell):
    names = [n.strip() for n in TICKED.findall(cell)]
    names = [n[:-2] if n.endswith("()") else n for n in names]
    if len(names) != 1 or "::" not in names[0] or NAME.match(names[0]) is None:
        return None
    owner, member = names[0].split("::")[-2:]
    return owner, member


def operation_name(hook, prefix):
    """The framework's name of a hook's operation: the prefix, then the hook's
    name without a leading "SQL", its first letter raised."""
    rest = hook[3:] if hook.startswith("SQL") else hook
    return prefix + rest[:1].upper() + rest[1:]


def check_service_cell(page, where, row, si, classes, owners, member, faults, cache):
    said = sorted(n.strip() for n in TICKED.findall(row[si]))
    if not said and row[si].strip() != NO_CLAIM:
        faults.append(f"{where}: the service cell names no class in backticks (or `-` for none)")
        return
    doing = [c for c in service_classes(classes, owners)
             if member in declared_members(classes, c, cache)]
    if said != doing:
        shown = ", ".join(doing) if doing else "none"
        faults.append(f"{where}: the service cell says {', '.join(said) if said else 'none'} but the "
                      f"service classes that replace `{member}` are: {shown}")


def check_seam_tables(root, page, text, cache, faults, classes=None):
    """A table with a `hook`, a `function`, a `file` and a `service` column
    is a seam: each row's hook default runs the operation the row names (or,
    named alike, the operation's class inherits the hook and replaces it),
    under the name the layer gives it; its service cell names the service's
    classes that replace the hook; and every hook whose default runs an
    operation of the framework has a row.  A table with `function`, `file`
    and `service` and no `hook` column lists a class's virtuals: each is
    virtual, every virtual of the class has a row, and the service cell
    names the classes that replace it."""
    if classes is None:
        if "\0seam classes" not in cache:
            cache["\0seam classes"] = seam_classes(root, cache)
        classes = cache["\0seam classes"]
    listed = {}
    for header, rows in tables(text):
        if not all(c in header for c in ("function", "file", "service")):
            continue
        fi, si = header.index("function"), header.index("service")
        hi = header.index("hook") if "hook" in header else None
        prefix = "odbc" if header[0] == "odbc function" else "base"
        for number, row in rows:
            if len(row) != len(header):
                continue  # counted by the function table's check
            where = f"{page}:{number}: row '{row_label(row)}'"
            function = split_name(row[fi])
            if function is None:
                faults.append(f"{where}: the function cell names no one `Class::member`")
                continue
            owner, op = function
            if hi is None:
                listed.setdefault(("virtuals", owner), set()).add(op)
                if op not in virtuals_of(classes, owner):
                    faults.append(f"{where}: `{owner}::{op}` is not a virtual of `{owner}`")
                check_service_cell(page, where, row, si, classes, [owner], op, faults, cache)
                continue
            hook = split_name(row[hi])
            if hook is None:
                faults.append(f"{where}: the hook cell names no one `Class::member`")
                continue
            hook_class, member = hook
            listed.setdefault(("hooks", hook_class), {}).setdefault(owner, set()).add(member)
            if member not in virtuals_of(classes, hook_class):
                faults.append(f"{where}: `{hook_class}::{member}` is not a virtual of `{hook_class}`")
                continue
            if owner == hook_class:
                # The hook's default is its own work.
                if op != member:
                    faults.append(f"{where}: a hook's own default is `{hook_class}::{member}`, "
                                  f"not `{owner}::{op}`")
            elif derives(classes, owner, hook_class):
                # Inheritance: the class replaces the hook under its own name.
                if op != member or member not in overrides_of(classes, owner):
                    faults.append(f"{where}: `{owner}` inherits `{hook_class}`, so its operation is its own "
                                  f"`{owner}::{member}`, replacing the hook")
            else:
                # One name per layer: the operation has the layer's own name.
                expected = operation_name(member, prefix)
                if op != expected:
                    faults.append(f"{where}: the operation of `{hook_class}::{member}` is named "
                                  f"`{owner}::{expected}` here, not `{owner}::{op}`")
                bodies = hook_defaults(root, classes, hook_class, cache).get(member, [])
                if not calls_in(bodies, op):
                    faults.append(f"{where}: the default of `{hook_class}::{member}` does not call `{op}`")
            check_service_cell(page, where, row, si, classes, [hook_class, owner], member, faults, cache)
    # Completeness over the page's tables, and no name shared across layers.
    for (kind, owner_or_hook), entry in listed.items():
        if kind == "virtuals":
            for missing in sorted(virtuals_of(classes, owner_or_hook) - entry):
                faults.append(f"{page}: `{owner_or_hook}::{missing}` is virtual but has no row")
            continue
        hook_class = owner_or_hook
        defaults = hook_defaults(root, classes, hook_class, cache)
        for owner, members in entry.items():
            if owner == hook_class:
                # The page lists every hook: those the rest leave are here.
                others = set().union(*(m for o, m in entry.items() if o != owner))
                due = virtuals_of(classes, hook_class) - others
            elif derives(classes, owner, hook_class):
                due = virtuals_of(classes, hook_class) & overrides_of(classes, owner)
            else:
                operations = declared_members(classes, owner, cache)
                due = {m for m, bodies in defaults.items()
                       if any(re.search(r"->\s*" + re.escape(o) + r"\s*\(", b)
                              for b in bodies for o in operations)}
                shared = sorted(virtuals_of(classes, hook_class) & operations)
                for name in shared:
                    faults.append(f"{page}: `{name}` names both a hook of `{hook_class}` and an operation "
                                  f"of `{owner}`: each layer has a name of its own")
            for missing in sorted(due - members):
                what = "is a hook" if owner == hook_class else f"runs an operation of `{owner}`"
                faults.append(f"{page}: `{hook_class}::{missing}` {what} but has no row")


# ---- the failover's steps ----

FAILOVER_MOVES_FILE = "odbc/stmt/failover/failoverstep.cpp"
FAILOVER_MOVE = re.compile(r"\{\s*S::(\w+)\s*,\s*E::(\w+)\s*,\s*S::(\w+)\s*\}")


def failover_moves(root, cache):
    """{(from, event, to)} of the table of moves in the code."""
    source = read(os.path.join(root, FAILOVER_MOVES_FILE), cache) or ""
    m = re.search(r"\bkMoves\s*\[\s*\]\s*=\s*\{(.*?)\n\};", source, re.S)
    return set(FAILOVER_MOVE.findall(m.group(1))) if m else set()


def check_failover_table(root, page, header, rows, cache, faults):
    """A table with a `from`, an `event` and a `to` column is the table of a
    statement's failover moves: the same rows as the code's."""
    fi, ei, ti = header.index("from"), header.index("event"), header.index("to")
    on_page = {}
    for number, row in rows:
        names = [TICKED.findall(row[i]) if i < len(row) else [] for i in (fi, ei, ti)]
        if len(row) != len(header) or any(len(n) != 1 for n in names):
            faults.append(f"{page}:{number}: row '{row_label(row)}': one `step`, one `event`, one `step`")
            continue
        key = tuple(n[0] for n in names)
        if key in on_page:
            faults.append(f"{page}:{number}: the move {' '.join(key)} has a row already")
        on_page[key] = number
    in_code = failover_moves(root, cache)
    if not in_code:
        faults.append(f"{page}: no table of moves found in {FAILOVER_MOVES_FILE}")
    for key in sorted(set(on_page) - in_code):
        faults.append(f"{page}:{on_page[key]}: the move {key[0]} -({key[1]})-> {key[2]} is not in the table "
                      f"of {FAILOVER_MOVES_FILE}")
    for key in sorted(in_code - set(on_page)):
        faults.append(f"{page}: the move {key[0]} -({key[1]})-> {key[2]} of {FAILOVER_MOVES_FILE} has no row")


# The step of a statement's failover: one member, changed only by the one
# function that holds each move to the table.
STEP_MEMBER = "failoverStep_"
STEP_WRITER = "KoFailoverState::moveStep"
STEP_FOLDERS = ("odbc", "service")
STEP_USE = re.compile(r"(?<![\w])" + STEP_MEMBER + r"\b")
STEP_DECLARED = re.compile(r"(?<![\w.>:])([A-Za-z_][\w:]*)" + W + r"$")


def writer_spans(source):
    """(first, end) of each body of STEP_WRITER in source: defined qualified,
    or inside its class's body."""
    owner, member = STEP_WRITER.split("::")
    spans = [body_span(source, m.end() - 1) for m in qualified_definitions(source, owner, member)]
    classes = None
    for m in re.finditer(r"(?<![\w.:~>])" + re.escape(member) + r"\s*\(", source):
        if not declares_function(source[source.rfind("\n", 0, m.start()) + 1:m.end()], member):
            continue
        classes = classes if classes is not None else class_spans(source)
        if owner_at(classes, source.count("\n", 0, m.start())) == owner:
            spans.append(body_span(source, m.end() - 1))
    return [s for s in spans if s is not None]


def check_step_writes(root, cache, faults):
    """A write of the failover step outside STEP_WRITER (an assignment, an
    increment, its address taken) fails: the moves are the table's."""
    for f in source_files(root, STEP_FOLDERS, cache):
        source = read(os.path.join(root, f), cache) or ""
        if STEP_MEMBER not in source:
            continue
        spans = None
        for m in STEP_USE.finditer(source):
            before = source[source.rfind("\n", 0, m.start()) + 1:m.start()]
            declared = STEP_DECLARED.search(before)
            if declared is not None and declared.group(1) not in NOT_TYPES and re.match(W + r"[;{=]", source[m.end():]):
                continue  # the declaration and its first value
            written = (WRITTEN_AFTER.match(source, m.end()) is not None and
                       re.match(W + r"(?:\.|->)", source[m.end():]) is None)
            taken = re.search(r"(?<!&)&" + W + r"(?:[A-Za-z_]\w*" + W + r"(?:\.|->)" + W + r")?$", before)
            counted = re.search(r"(?:\+\+|--)" + W + r"(?:[A-Za-z_]\w*" + W + r"(?:\.|->)" + W + r")?$", before)
            if not (written or taken or counted):
                continue
            spans = spans if spans is not None else writer_spans(source)
            if any(a <= m.start() < b for a, b in spans):
                continue
            faults.append(f"{f}:{source.count(chr(10), 0, m.start()) + 1}: `{STEP_MEMBER}` is written outside "
                          f"`{STEP_WRITER}`: the step moves only through the table")


# ---- the order of the handle locks: the page's list and the code's ranks ----

RANK_FILE = "core/kolock.h"
RANKED = re.compile(r"^[ \t]*\w+\s+([A-Za-z_]\w*)\s*\{\s*KoLockRank::(\w+)\s*,", re.M)


def lock_ranks(root, cache):
    """{`Class::member`: rank value} of the handle locks declared with a rank."""
    enum = re.search(r"enum class KoLockRank[^{]*\{([^}]*)\}", read(os.path.join(root, RANK_FILE), cache) or "")
    ranks = {m.group(1): int(m.group(2)) for m in re.finditer(r"^\s*(\w+)\s*=\s*(\d+)", enum.group(1) if enum else "",
                                                             re.M)}
    found = {}
    for f in source_files(root, ("odbc",), cache):
        source = read(os.path.join(root, f), cache) or ""
        spans = None
        for m in RANKED.finditer(source):
            if m.group(2) not in ranks:
                continue
            spans = spans or class_spans(source)
            owner = owner_at(spans, source.count("\n", 0, m.start(1)))
            if owner:
                found[f"{owner}::{m.group(1)}"] = ranks[m.group(2)]
    return found


def check_lock_order(root, page, text, cache, faults):
    """The numbered list under "The order" gives each handle lock its place;
    the ranks the code declares must keep that order."""
    section = re.search(r"^## The order\n(.*?)(?=^## )", text, re.S | re.M)
    if section is None:
        return
    place = {}
    for m in re.finditer(r"^(\d+)\.\s(.*?)(?=^\d+\.\s|\Z)", section.group(1), re.S | re.M):
        for name in QUALIFIED.findall(m.group(2)):
            place.setdefault(name, int(m.group(1)))
    ranks = lock_ranks(root, cache)
    placed = sorted((place[n], ranks[n], n) for n in ranks if n in place)
    for a in placed:
        for b in placed:
            if a[0] < b[0] and a[1] >= b[1]:
                faults.append(f"{page}: `{b[2]}` comes after `{a[2]}` in the order, but the code ranks it "
                              f"{b[1]}, not above {a[1]}")


# ---- where statement code runs ----

# Service files that hold statement code: those that define members of a
# class deriving from the statement layer's classes.
STATEMENT_BASES = ("BaseStatementHooks", "BaseStatement")


def statement_code_files(root, cache):
    files = list(source_files(root, STATEMENT_FOLDERS, cache))
    classes = set(STATEMENT_BASES)
    headers = list(source_files(root, ("service",), cache))
    grown = True
    while grown:
        grown = False
        for f in headers:
            for m in CLASS_HEAD.finditer(read(os.path.join(root, f), cache) or ""):
                bases = {b.split()[-1] for b in (m.group(2) or "").split(",") if b.strip()}
                if bases & classes and m.group(1) not in classes:
                    classes.add(m.group(1))
                    grown = True
    for f in headers:
        if not f.endswith((".cpp", ".cc")):
            continue
        source = read(os.path.join(root, f), cache) or ""
        if any(re.search(r"\b" + re.escape(c) + r"::\w+\s*\(", source) for c in classes - set(STATEMENT_BASES)):
            files.append(f)
    return files


def check(root):
    faults = []
    cache = {}
    folder = os.path.join(root, "docs", "internals")
    pages = sorted(p for p in os.listdir(folder) if p.endswith(".md")) if os.path.isdir(folder) else []
    for page in PAGES:
        if page not in pages:
            faults.append(f"docs/internals/{page}: missing")
    checked = 0
    includes = None
    locks = set()
    index = code_index(root, cache)
    documents = [("docs/internals/" + page, os.path.join(folder, page), page in PATH_PAGES) for page in pages]
    for doc in OTHER_DOCS:
        if os.path.isfile(os.path.join(root, doc)):
            documents.append((doc, os.path.join(root, doc), False))
        else:
            faults.append(f"{doc}: missing")
    for page, path, every in documents:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for header, rows in tables(text):
            if "function" in header and "file" in header:
                checked += check_function_table(root, page, header, rows, cache, faults)
            if "member" in header and "file" in header and "lock" in header:
                check_guard_table(root, page, header, rows, cache, faults)
            elif "lock" in header and "file" in header and "guards" in header:
                check_lock_table(root, page, header, rows, cache, faults, locks)
            if "from" in header and "event" in header and "to" in header:
                check_failover_table(root, page, header, rows, cache, faults)
            if "files" in header and "included by" in header:
                if includes is None:
                    includes = include_map(root)
                check_includers(root, page, header, rows, includes, faults)
        check_paths(root, page, text, faults, every=every)
        check_prose(page, text, index, cache, faults)
        check_hooks(root, page, text, cache, faults)
        check_hook_calls(root, page, text, index, cache, faults)
        check_seam_tables(root, page, text, cache, faults)
    if "failover.md" in pages:
        check_step_writes(root, cache, faults)
    if "locks.md" in pages:
        with open(os.path.join(folder, "locks.md"), encoding="utf-8") as f:
            check_lock_order(root, "docs/internals/locks.md", f.read(), cache, faults)
        check_every_lock_listed(root, cache, faults, locks)
        check_locks_private(root, cache, faults)
    if pages and checked == 0:
        faults.append("docs/internals: no table with a function and a file column, nothing was checked")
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
