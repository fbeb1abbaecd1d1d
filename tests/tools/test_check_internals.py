#!/usr/bin/env python3
"""Cases of the internals-pages check, each on a small tree of its own."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_internals  # noqa: E402

SOURCES = {
    "lib/engine.h": """#pragma once
// A comment that mentions ghost(int) declares nothing.
class Engine {
public:
    int run(int x);
    virtual Engine* clone() const;
    static const char* name();
    ~Engine();
};
struct Plain;
struct Plain {
    int field = 0;
};
int freeFunction(const char* text,
                 int length);
""",
    "lib/engine.cpp": """#include "lib/engine.h"

namespace {
int helper(int x) { return x + 1; }
}

int Engine::run(int x)
{
    int y = helper(x);
    return other(y) + caller->called(y) + obj.member(y);
}

Engine*
Engine::clone() const { return nullptr; }

Engine::~Engine() {}

const char* Engine::name() { return "engine"; }
""",
    "odbc/stmt/stmthooks.h": """#pragma once
class StatementHooks {
public:
    virtual ~StatementHooks() = default;
    virtual int fetchRow(int* end);
    virtual int SQLFetch();
    virtual int bindFld(int column);
    virtual int unbindFlds();
};
""",
    "lib/driver.cpp": """#include "odbc/stmt/stmthooks.h"

class Driver {
public:
    int fetch(StatementHooks* hooks) { return hooks->fetchRow(nullptr); }
    int bind(StatementHooks* hooks, int column);
};

int Driver::bind(StatementHooks* hooks, int column)
{
    // Not hooks->bindFld(column): a comment is no call.
    if (hooks->unbindFlds() != 0)
        return 1;
    return hooks->SQLFetch();
}

int step(StatementHooks* hooks) { return hooks->fetchRow(nullptr); }
""",
    "odbc/conn/connhooks.h": """#pragma once
class ConnectionHooks {
public:
    virtual int connectLogon();
};
""",
    "lib/conn.h": """#pragma once
#include <atomic>
struct Handle {
    // The lock of the calls.
    Lock callLock;
    Lock listLock;
    // Statements write it: under callLock.
    int written = 0;
};
class Conn {
public:
    int open();
    // Statements write it: under the handle's listLock.
    List members;
    // Statements write it: atomic.
    std::atomic<int> calls{0};
    // Read only.
    int plain = 0;
    int unmarked = 0;
};
""",
    "odbc/stmt/step.cpp": """#include "lib/conn.h"

// The statement layer: what it writes of a connection, statements write.
int step(Conn* conn, Handle& handle, Engine* engine)
{
    conn->members.append(nullptr);
    conn->calls.fetch_add(1);
    handle.written = 1;
    // conn->unmarked = 2; a comment writes nothing.
    const int seen = conn->plain;
    engine->plain = seen;  // another class's member of the same name
    return conn->plain == seen ? 0 : 1;
}
""",
    "lib/user.cpp": """#include "lib/engine.h"

int use(Engine& e)
{
    const int v = e.run(1);
    return freeFunction("x", v) + Engine::name()[0];
}
""",
}

FLOWS_HEAD = "| step | function | file | what happens |\n|---|---|---|---|\n"
GOOD_FLOWS = FLOWS_HEAD + """| 1 | `SQLFetch` | unixODBC | the driver manager |
| 2 | `Engine::run` | `lib/engine.cpp` | runs |
| 3 | `Engine::run` | `lib/engine.h` | declared in the class |
| 4 | `helper` | `lib/engine.cpp` | a helper of the file |
| 5 | `Engine::clone`, `Engine::name()` | `lib/engine.cpp` | two in one cell |
| 6 | `freeFunction` | `lib/engine.h` | declared over two lines |
| 7 | `Engine` | `lib/engine.h` | the class itself |
| 8 | `Engine::~Engine` | `lib/engine.cpp` | the destructor |
"""
GOOD_FILES = """# files

| file | holds |
|---|---|
| `lib/engine.h` | `Engine` |
| `lib/` | the folder |
| `lib/*.cpp` | sources |
"""
GOOD_UNREACHED = """| unit | files | lines | reached by |
|---|---|---|---|
| engine | `lib/engine.cpp`, `lib/engine.h` | 30 | tests only |
"""
# The unit's header is included by lib/user.cpp (listed), by the tests and
# benchmarks (outside the driver) and by its own source.
UNUSED_SOURCES = {
    "side/unit.h": "#pragma once\nint unitCall();\n",
    "side/unit.cpp": '#include "side/unit.h"\nint unitCall() { return 1; }\n',
    "side/near.cpp": '#include "unit.h"\n',
    "tests/test_unit.cpp": '#include "side/unit.h"\n',
    "bench/bench_unit.cpp": '#include "side/unit.h"\n',
    "pack/a.h": "#pragma once\n",
    "pack/deep/b.cpp": '#include "pack/a.h"\n',
}
INCLUDERS_HEAD = "| unit | files | lines | included by |\n|---|---|---|---|\n"
OTHER_PAGES = {"ownership.md": "# ownership\n", "connect-retries.md": "# retries\n", "locks.md": "# locks\n",
               "failover.md": "# failover\n"}
DEVELOPERS = "# developers\n\nSee `lib/engine.cpp`.\n"


class InternalsCheck(unittest.TestCase):
    def run_tree(self, flows=GOOD_FLOWS, files=GOOD_FILES, unreached=GOOD_UNREACHED, extra=None, drop=(),
                 developers=DEVELOPERS, sources=None):
        with tempfile.TemporaryDirectory() as root:
            self.write_tree(root, flows, files, unreached, extra, drop, developers, sources)
            return check_internals.check(root)

    def write_tree(self, root, flows=GOOD_FLOWS, files=GOOD_FILES, unreached=GOOD_UNREACHED, extra=None, drop=(),
                   developers=DEVELOPERS, sources=None):
        tree = dict(SOURCES)
        tree.update(UNUSED_SOURCES)
        tree.update(sources or {})
        if developers is not None:
            tree["docs/developers.md"] = developers
        pages = {"flows.md": flows, "files.md": files, "unreached.md": unreached}
        pages.update(OTHER_PAGES)
        pages.update(extra or {})
        for page, text in pages.items():
            if page not in drop:
                tree["docs/internals/" + page] = text
        for path, text in tree.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)

    def assertFault(self, faults, *parts):
        self.assertTrue(any(all(p in f for p in parts) for f in faults),
                        f"no fault with {parts} in {faults}")

    def test_true_pages_pass(self):
        self.assertEqual([], self.run_tree())

    def test_broken_rows_fail_with_the_page_row_and_what_is_missing(self):
        cases = [
            ("| 9 | `Engine::stop` | `lib/engine.cpp` | gone |",
             ["flows.md:11", "row '9'", "Engine::stop", "lib/engine.cpp"]),
            ("| 9 | `Engine::run` | `lib/missing.cpp` | moved |", ["flows.md:11", "lib/missing.cpp does not exist"]),
            # Called in the file, declared elsewhere: no claim of this file.
            ("| 9 | `freeFunction` | `lib/user.cpp` | only a call |", ["row '9'", "freeFunction", "lib/user.cpp"]),
            ("| 9 | `other` | `lib/engine.cpp` | a call, not a definition |", ["`other` is not declared"]),
            ("| 9 | `called` | `lib/engine.cpp` | a member call |", ["`called` is not declared"]),
            ("| 9 | `member` | `lib/engine.cpp` | a call through a dot |", ["`member` is not declared"]),
            ("| 9 | `ghost` | `lib/engine.h` | named in a comment only |", ["`ghost` is not declared"]),
            # The method exists, on another class: the owner counts.
            ("| 9 | `Plain::run` | `lib/engine.h` | wrong class |", ["`run` is not declared in class `Plain`"]),
            ("| 9 | `Other::run` | `lib/engine.cpp` | unknown class |", ["`Other::run` is not defined (nor is a class `Other` declared)"]),
            ("| 9 | `Engine::name` | `lib/user.cpp` | only called qualified |", ["Engine::name", "lib/user.cpp"]),
            ("| 9 | `Engine::run` | lib/engine.cpp | no backticks |", ["names no file in backticks"]),
            ("| 9 | run | `lib/engine.cpp` | no backticks |", ["names no function in backticks"]),
            ("| 9 | `Engine::clone`, `Engine::gone` | `lib/engine.cpp` | one of two |", ["Engine::gone"]),
            ("| 9 | `Engine::run` | `lib/engine.cpp` |", ["3 cells, the header has 4"]),
        ]
        for row, parts in cases:
            with self.subTest(row=row):
                self.assertFault(self.run_tree(flows=GOOD_FLOWS + row + "\n"), *parts)

    def test_a_row_without_a_function_claim_still_needs_its_file(self):
        cases = [
            ("| 9 | - | `lib/engine.cpp` | no claim |", None),
            ("| 9 | - | `lib/` | a folder |", None),
            ("| 9 | - | `lib/gone.cpp` | no claim |", "file lib/gone.cpp does not exist"),
            ("| 9 | - | `gone/` | a folder |", "folder gone/ does not exist"),
            # A folder is no file to hold a claim.
            ("| 9 | `Engine::run` | `lib/` | a folder |", "file lib/ does not exist"),
        ]
        for row, fault in cases:
            with self.subTest(row=row):
                faults = self.run_tree(flows=GOOD_FLOWS + row + "\n")
                if fault is None:
                    self.assertEqual([], faults)
                else:
                    self.assertFault(faults, "row '9'", fault)

    def test_a_table_without_both_columns_is_not_read_as_claims(self):
        page = "| step | function | what |\n|---|---|---|\n| 1 | `nowhere` | no file column |\n"
        self.assertEqual([], self.run_tree(extra={"ownership.md": page}))

    def test_paths_of_the_file_map_and_the_unreached_table_must_exist(self):
        cases = [
            ("files.md", GOOD_FILES + "| `lib/gone.h` | nothing |\n", "lib/gone.h does not exist"),
            ("files.md", GOOD_FILES + "| `old/` | a folder |\n", "folder old/ does not exist"),
            ("files.md", GOOD_FILES + "| `lib/*.py` | scripts |\n", "no file matches lib/*.py"),
            ("unreached.md", GOOD_UNREACHED + "| x | `lib/x.cpp` | 1 | nothing |\n", "lib/x.cpp does not exist"),
        ]
        for page, text, fault in cases:
            with self.subTest(page=page, fault=fault):
                faults = self.run_tree(**{page[:-3]: text})
                self.assertFault(faults, "docs/internals/" + page, fault)

    def test_an_unreached_unit_is_included_only_where_its_row_says(self):
        cases = [
            ("| unit | `side/unit.cpp`, `side/unit.h` | 2 | `side/near.cpp` (a neighbour) |", None),
            # The same-folder include is found too.
            ("| unit | `side/unit.cpp`, `side/unit.h` | 2 | - |",
             "side/unit.h is included by side/near.cpp, which the row does not list"),
            # Without its own source listed, the unit's source counts as an includer.
            ("| unit | `side/unit.h` | 1 | `side/near.cpp` |", "side/unit.h is included by side/unit.cpp"),
            # A folder stands for every source in it.
            ("| pack | `pack/` | 2 | - |", None),
            ("| pack | `pack/a.h` | 1 | - |", "pack/a.h is included by pack/deep/b.cpp"),
            ("| unit | `side/unit.cpp` |", "2 cells, the header has 4"),
        ]
        for row, fault in cases:
            with self.subTest(row=row):
                faults = self.run_tree(unreached=GOOD_UNREACHED + "\n" + INCLUDERS_HEAD + row + "\n")
                if fault is None:
                    self.assertEqual([], faults)
                else:
                    self.assertFault(faults, "docs/internals/unreached.md", "row '", fault)

    def test_a_path_on_another_page_is_held_to_exist_only_when_it_reads_as_a_file(self):
        cases = [
            # A test label and a loose phrase are no paths.
            ("Run `ctest -L odbc/dm`; see `some/other/thing` and `odbc/dm`.\n", None),
            ("The engine lives in `lib/engine.cpp` and `lib/`.\n", None),
            ("It moved to `lib/gone.cpp`.\n", "lib/gone.cpp does not exist"),
            ("See `old/`.\n", "folder old/ does not exist"),
        ]
        for text, fault in cases:
            with self.subTest(text=text):
                faults = self.run_tree(extra={"ownership.md": text})
                if fault is None:
                    self.assertEqual([], faults)
                else:
                    self.assertFault(faults, "docs/internals/ownership.md:1", fault)

    def test_names_in_the_prose_exist_in_the_code(self):
        cases = [
            ("`Engine::run` calls `helper()` and `freeFunction`.\n", None),
            # A field, a name only a string literal holds, plain words.
            ("`Plain::field`, `Engine`, the `engine` prefix `Ko` and `unixODBC`.\n", None),
            ("Then `announceSize` runs.\n", "`announceSize` is named but the code has no such name"),
            ("Then `gone()` runs.\n", "`gone` is named but the code has no such name"),
            ("`Engine::stop` ends it.\n", "`Engine::stop` is named"),
            # The member exists, on another class.
            ("`Plain::run` runs.\n", "`Plain::run` is named"),
            # A name only a comment holds is not in the code.
            ("`ghost()` haunts.\n", "`ghost` is named"),
        ]
        for text, fault in cases:
            with self.subTest(text=text):
                faults = self.run_tree(extra={"ownership.md": text})
                if fault is None:
                    self.assertEqual([], faults)
                else:
                    self.assertFault(faults, "docs/internals/ownership.md:1", fault)

    def test_the_developers_page_is_held_to_the_same_rules(self):
        cases = [
            ("The engine: `Engine::run` in `lib/engine.cpp`.\n", None),
            ("It moved to `lib/gone.cpp`.\n", "docs/developers.md:1: lib/gone.cpp does not exist"),
            ("Then `announceSize` runs.\n", "docs/developers.md:1: `announceSize` is named"),
            (FLOWS_HEAD + "| 1 | `Engine::stop` | `lib/engine.cpp` | gone |\n", "docs/developers.md:3: row '1'"),
        ]
        for text, fault in cases:
            with self.subTest(text=text):
                faults = self.run_tree(developers=text)
                if fault is None:
                    self.assertEqual([], faults)
                else:
                    self.assertFault(faults, fault)
        self.assertFault(self.run_tree(developers=None), "docs/developers.md: missing")

    def test_the_word_hook_names_only_what_the_hook_headers_declare(self):
        cases = [
            ("The `fetchRow` hook, the hook `connectLogon`, `hooks->SQLFetch()`.\n", None),
            ("The `StatementHooks::fetchRow` hook and the `fetchRow(&end)` hook.\n", None),
            # Not next to the word, or no name: no claim.
            ("A hook or `Engine::run` runs; the `odbc/stmt/stmthooks.h` hooks.\n", None),
            ("The `helper` hook runs.\n", "`helper` is called a hook"),
            ("It calls hook `Engine::run`.\n", "`Engine::run` is called a hook"),
            ("Then `hooks->run()`.\n", "`run` is called a hook"),
            # The name exists, on a class of no hook header.
            ("The `Engine::fetchRow` hook.\n", "`Engine::fetchRow` is called a hook"),
            ("| hook | function | file |\n|---|---|---|\n| fetch | `StatementHooks::fetchRow` | `odbc/stmt/stmthooks.h` |\n",
             None),
            ("| hook | function | file |\n|---|---|---|\n| run | `Engine::run` | `lib/engine.cpp` |\n",
             "row 'run': `Engine::run` is in a hook table"),
            # The hook column names the hooks: the function column is what they run.
            ("| hook | function | file |\n|---|---|---|\n| `StatementHooks::fetchRow` | `Engine::run` | `lib/engine.cpp` |\n",
             None),
            ("| hook | function | file |\n|---|---|---|\n| `Engine::clone` | `Engine::run` | `lib/engine.cpp` |\n",
             "`Engine::clone` is in a hook table"),
        ]
        for text, fault in cases:
            for page in ("ownership.md", "developers"):
                with self.subTest(text=text, page=page):
                    if page == "developers":
                        faults = self.run_tree(developers=text)
                    else:
                        faults = self.run_tree(extra={page: text})
                    if fault is None:
                        self.assertEqual([], faults)
                    else:
                        self.assertFault(faults, fault)

    def test_a_function_said_to_call_a_hook_calls_it(self):
        # The line each text starts on, after the good table and a blank line.
        AT = GOOD_FLOWS.count("\n") + 2
        cases = [
            (FLOWS_HEAD + "| 1 | `Driver::bind` | `lib/driver.cpp` | calls the `SQLFetch` hook |\n", None),
            # Defined inside its class; a plain function; two hooks at once.
            (FLOWS_HEAD + "| 1 | `Driver::fetch` | `lib/driver.cpp` | calls the `fetchRow` hook |\n", None),
            (FLOWS_HEAD + "| 1 | `step` | `lib/driver.cpp` | calls the `fetchRow()` hook |\n", None),
            (FLOWS_HEAD + "| 1 | `Driver::bind` | `lib/driver.cpp` | calls the `unbindFlds` and `SQLFetch` hooks |\n",
             None),
            # A name that only a longer one holds, or only a comment.
            (FLOWS_HEAD + "| 1 | `Driver::bind` | `lib/driver.cpp` | calls the `bindFld` hook |\n",
             f"flows.md:{AT + 2}: row '1': Driver::bind is said to call the `bindFld` hook but its body does not call"),
            (FLOWS_HEAD + "| 1 | `Driver::bind` | `lib/driver.cpp` | calls the `SQLFetch` and `fetchRow` hooks |\n",
             "does not call `fetchRow`"),
            # Another function of the file calls it; this one does not.
            (FLOWS_HEAD + "| 1 | `Driver::bind` | `lib/driver.cpp` | calls the `fetchRow` hook |\n",
             "Driver::bind is said to call the `fetchRow` hook"),
            ("`Driver::bind` (`lib/driver.cpp`) calls the `SQLFetch` hook.\n", None),
            # The caller is the last one named before the sentence, lines before.
            ("`Driver::fetch` then\n`Driver::bind`, which\ncalls the `fetchRow` hook.\n",
             f"flows.md:{AT + 2}: `Driver::bind` is said to call the `fetchRow` hook but its body does not call"),
            ("`Driver::fetch` runs.\n\nThen `step`\ncalls the `fetchRow` hook.\n",
             f"flows.md:{AT + 3}: a hook is said to be called but no `Class::member` before it names the caller"),
            ("`Driver::gone` calls the `fetchRow` hook.\n", "`Driver::gone` is said to call the `fetchRow` hook but the tree defines no such function"),
        ]
        for text, fault in cases:
            with self.subTest(text=text):
                # The table keeps a checked row so that the page is not empty of claims.
                faults = self.run_tree(flows=GOOD_FLOWS + "\n" + text)
                if fault is None:
                    self.assertEqual([], faults)
                else:
                    self.assertFault(faults, fault)

    def test_connection_state_written_by_statements_is_held_to_the_code(self):
        head = "| member | file | written by | lock |\n|---|---|---|---|\n"
        rows = {
            "written": "| `Handle::written` | `lib/conn.h` | a step | `Handle::callLock` |\n",
            "members": "| `Conn::members` | `lib/conn.h` | a step | `Handle::listLock` |\n",
            "calls": "| `Conn::calls` | `lib/conn.h` | a step | atomic |\n",
        }
        good = head + "".join(rows.values())
        self.assertEqual([], self.run_tree(extra={"ownership.md": good}))
        # A member the statement layer does not write may have a row (a
        # method of the connection writes it for the statement).
        self.assertEqual([], self.run_tree(extra={"ownership.md": good + rows["written"].replace("written", "unmarked")
                                                  .replace("Handle::unmarked", "Conn::unmarked")}))
        step = SOURCES["odbc/stmt/step.cpp"]
        cases = [
            # A member the statement layer writes, without its row.
            (head + rows["written"] + rows["calls"], None,
             "`Conn::members` is written by the statement layer (odbc/stmt/step.cpp:6)"),
            (head + rows["members"] + rows["calls"], None, "`Handle::written` is written by the statement layer"),
            # A new write of a member, by a statement: the row is due.
            (good, {"odbc/stmt/step.cpp": step.replace("    handle.written = 1;\n",
                                                       "    handle.written = 1;\n    ++conn->plain;\n")},
             "`Conn::plain` is written by the statement layer (odbc/stmt/step.cpp:9)"),
            (good, {"odbc/catalog/rows.cpp": '#include "lib/conn.h"\nvoid rows(const Conn& c, Conn* d) { d->plain = c.plain; }\n'},
             "`Conn::plain` is written by the statement layer (odbc/catalog/rows.cpp:2)"),
            # A row whose member is none.
            (good + "| `Conn::gone` | `lib/conn.h` | a step | atomic |\n", None, "`gone` is no member declared in class"),
            # The lock is no member.
            (head + rows["written"].replace("Handle::callLock", "Handle::noLock") + rows["members"] + rows["calls"], None,
             "the lock `Handle::noLock` is no member"),
            # Atomic said of a plain member, and a lock cell that names nothing.
            (good.replace("| `Conn::calls` | `lib/conn.h` | a step | atomic |",
                          "| `Conn::calls` | `lib/conn.h` | a step | the lock |"), None, "names one `Class::lock`"),
            (head + rows["written"].replace("`Handle::callLock`", "atomic") + rows["members"] + rows["calls"], None,
             "is no std::atomic"),
            (good + "| `Conn::plain` | `lib/missing.h` | a step | atomic |\n", None, "lib/missing.h does not exist"),
        ]
        for text, sources, fault in cases:
            with self.subTest(fault=fault):
                self.assertFault(self.run_tree(extra={"ownership.md": text}, sources=sources), fault)

    def test_every_lock_has_a_row_and_every_row_a_lock(self):
        sources = {
            "core/locks.h": """#pragma once
class Pool {
    // KoCriticalSection inComment; a comment declares nothing.
    KoCriticalSection lock_{1};
    KoCriticalSection* borrowed = nullptr;
    KoCriticalSection& shared();
};
extern KoCriticalSection Shared;
""",
            "core/locks.cpp": """#include "core/locks.h"
KoCriticalSection Shared __attribute__((init_priority(200)));
namespace {
std::mutex gZone;
struct Keep {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};
}
""",
        }
        head = "| lock | file | guards | held, it may take | never while it is held |\n|---|---|---|---|---|\n"
        rows = {
            "pool": "| `Pool::lock_` | `core/locks.h` | the pool | nothing | - |\n",
            "shared": "| `Shared` | `core/locks.cpp` | the shared | nothing | - |\n",
            "zone": "| `gZone` | `core/locks.cpp` | the zone | nothing | - |\n",
            "keep": "| `Keep::lock` | `core/locks.cpp` | the keep | nothing | - |\n",
        }
        good = head + "".join(rows.values())
        self.assertEqual([], self.run_tree(extra={"locks.md": good}, sources=sources))
        cases = [
            # A lock without a row.
            (good.replace(rows["zone"], ""), None, "`gZone` (core/locks.cpp:4) is a lock without a row"),
            (good, {"core/more.cpp": "static std::recursive_mutex gMore;\n"},
             "`gMore` (core/more.cpp:1) is a lock without a row"),
            (good, {"core/locks.h": sources["core/locks.h"].replace("    KoCriticalSection* borrowed = nullptr;\n",
                                                                    "    mutable KoQuickLock quick;\n")},
             "`Pool::quick` (core/locks.h:5) is a lock without a row"),
            # A row for a lock that is gone, or named in its extern's file.
            (good + "| `Pool::gone` | `core/locks.h` | - | - | - |\n", None,
             "`Pool::gone` is no lock declared in core/locks.h"),
            (good.replace(rows["shared"], rows["shared"].replace("locks.cpp", "locks.h")), None,
             "`Shared` is no lock declared in core/locks.h"),
            (good, {"core/locks.cpp": sources["core/locks.cpp"].replace("std::mutex gZone;\n", "")},
             "`gZone` is no lock declared in core/locks.cpp"),
            # One row per lock.
            (good + rows["zone"], None, "`gZone` of core/locks.cpp has a row already"),
        ]
        for text, changed, fault in cases:
            with self.subTest(fault=fault):
                tree = dict(sources)
                tree.update(changed or {})
                self.assertFault(self.run_tree(extra={"locks.md": text}, sources=tree), fault)

    def test_a_missing_page_and_pages_without_claims_fail(self):
        self.assertFault(self.run_tree(drop=("connect-retries.md",)), "connect-retries.md: missing")
        flows = "| step | what |\n|---|---|\n| 1 | nothing to check |\n"
        self.assertFault(self.run_tree(flows=flows), "nothing was checked")

    def test_a_source_edited_between_two_checks_is_read_again(self):
        # What the check derives from a source is kept by the source's text,
        # not its path or times: checked again in the same process after an
        # edit on disk (the file's times kept), the tree shows the edit, and
        # once the edit is undone it passes again.
        guards = ("| member | file | written by | lock |\n|---|---|---|---|\n"
                  "| `Handle::written` | `lib/conn.h` | a step | `Handle::callLock` |\n"
                  "| `Conn::members` | `lib/conn.h` | a step | `Handle::listLock` |\n"
                  "| `Conn::calls` | `lib/conn.h` | a step | atomic |\n")
        locks = ("| lock | file | guards | held, it may take | never while it is held |\n|---|---|---|---|---|\n"
                 "| `Pool::lock_` | `core/locks.h` | the pool | nothing | - |\n")
        pool = "#pragma once\nclass Pool {\n    KoCriticalSection lock_{1};\n    int spare_{0};\n};\n"
        edits = [
            ("lib/engine.cpp", "int Engine::run(int x)", "int Engine::ran(int x)",
             "flows.md:4: row '2': Engine::run"),
            ("lib/engine.h", "    int run(int x);", "    int ran(int x);",
             "flows.md:5: row '3': Engine::run"),
            ("core/locks.h", "    int spare_{0};", "    KoQuickLock spare_;",
             "`Pool::spare_` (core/locks.h:4) is a lock without a row"),
            ("odbc/stmt/step.cpp", "const int seen = conn->plain;", "const int seen = ++conn->plain;",
             "`Conn::plain` is written by the statement layer (odbc/stmt/step.cpp:10)"),
            ("odbc/stmt/stmthooks.h", "virtual int fetchRow(int* end);", "virtual int fetchRaw(int* end);",
             "`fetchRow` is called a hook"),
        ]
        with tempfile.TemporaryDirectory() as root:
            self.write_tree(root, flows=GOOD_FLOWS + "\nThe `fetchRow` hook.\n",
                            extra={"ownership.md": guards, "locks.md": locks}, sources={"core/locks.h": pool})
            self.assertEqual([], check_internals.check(root))
            for path, old, new, fault in edits:
                with self.subTest(edit=path):
                    full = os.path.join(root, path)
                    with open(full, encoding="utf-8") as f:
                        text = f.read()
                    self.assertIn(old, text)
                    times = os.stat(full)
                    for state in (text.replace(old, new, 1), text):
                        with open(full, "w", encoding="utf-8") as f:
                            f.write(state)
                        os.utime(full, ns=(times.st_atime_ns, times.st_mtime_ns))
                        faults = check_internals.check(root)
                        if state == text:
                            self.assertEqual([], faults)
                        else:
                            self.assertFault(faults, fault)


# The project's own seam pages and code: each mutation, applied to a copy of
# the page or of a source in memory, must fail the check; the pages as they
# are must pass.
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class SeamPages(unittest.TestCase):
    def page(self, name):
        with open(os.path.join(ROOT, "docs", "internals", name), encoding="utf-8") as f:
            return f.read()

    base = {}

    def seam_faults(self, name, text, sources=None):
        # The files as read (and what is derived from them) are kept across
        # cases; a mutated source drops what was derived.
        if not SeamPages.base:
            check_internals.check_seam_tables(ROOT, name, self.page(name), SeamPages.base, [])
        cache = dict(SeamPages.base)
        if sources:
            cache = {k: v for k, v in cache.items() if not k.startswith("\0")}
        for path, (old, new) in (sources or {}).items():
            full = os.path.join(ROOT, path)
            code = check_internals.read(full, cache)
            self.assertIn(old, code, f"{path} no longer holds the text the mutation changes")
            cache[full] = code.replace(old, new, 1)
        faults = []
        check_internals.check_seam_tables(ROOT, name, text, cache, faults)
        return faults

    def row(self, text, start):
        rows = [line for line in text.splitlines() if line.startswith(start)]
        self.assertEqual(1, len(rows), start)
        return rows[0]

    def test_the_pages_hold(self):
        for name in ("seam.md", "connection-seam.md"):
            with self.subTest(page=name):
                self.assertEqual([], self.seam_faults(name, self.page(name)))

    def test_every_mutation_of_the_statement_seam_fails(self):
        page = self.page("seam.md")
        fetch = self.row(page, "| `SQLFetch` |")
        hooks_cpp = "odbc/stmt/stmthooks.cpp"
        default = "SQLRETURN BaseStatementHooks::SQLFetch() { return framework_->odbcFetch(); }"
        cases = [
            ("a row naming the wrong operation",
             page.replace(fetch, fetch.replace("`BaseStatement::odbcFetch`", "`BaseStatement::odbcFetchScroll`")),
             None, "does not call `odbcFetchScroll`"),
            ("a deleted row", page.replace(fetch + "\n", ""), None,
             "`BaseStatementHooks::SQLFetch` runs an operation of `BaseStatement` but has no row"),
            ("a hook default rewired to another operation", page,
             {hooks_cpp: (default, default.replace("odbcFetch()", "odbcFetchScroll(SQL_FETCH_NEXT, 0)"))},
             "the default of `BaseStatementHooks::SQLFetch` does not call `odbcFetch`"),
            ("an operation that takes its hook's name",
             page.replace(fetch, fetch.replace("`BaseStatement::odbcFetch`", "`BaseStatement::SQLFetch`")),
             {"odbc/stmt/basestmt.h": ("odbcFetch(", "SQLFetch("), hooks_cpp: (default, default.replace("odbcFetch", "SQLFetch"))},
             "`SQLFetch` names both a hook of `BaseStatementHooks` and an operation of `BaseStatement`"),
            ("a service class left out",
             page.replace(self.row(page, "| the IRD |"), self.row(page, "| the IRD |").replace("`CloudStatement` |", "- |")),
             None, "the service classes that replace `allocIRD` are: CloudStatement"),
            ("a service class that replaces nothing",
             page.replace(fetch, fetch[:fetch.rstrip().rstrip("|").rstrip().rfind("|")] + "| `CloudStatement` |"),
             None, "the service classes that replace `SQLFetch` are: none"),
        ]
        for what, text, sources, fault in cases:
            with self.subTest(mutation=what):
                faults = self.seam_faults("seam.md", text, sources)
                self.assertTrue(any(fault in f for f in faults), f"no fault with {fault!r} in {faults}")

    def test_every_mutation_of_the_connection_seam_fails(self):
        page = self.page("connection-seam.md")
        connect = self.row(page, "| `SQLConnectW` |")
        end_tran = self.row(page, "| `SQLEndTran`'s work |")
        kill = self.row(page, "| the connection cut off |")
        cases = [
            ("a deleted virtual", page.replace(connect + "\n", ""),
             "`BaseConnection::SQLConnectW` is virtual but has no row"),
            ("a deleted hook that the framework does", page.replace(end_tran + "\n", ""),
             "`BaseConnectionHooks::endTran` runs an operation of `BaseConnection` but has no row"),
            ("a deleted hook with its own default", page.replace(kill + "\n", ""),
             "`BaseConnectionHooks::killConn` is a hook but has no row"),
            ("a virtual that is not one",
             page.replace(connect, connect.replace("BaseConnection::SQLConnectW", "BaseConnection::finishConnect")),
             "`BaseConnection::finishConnect` is not a virtual of `BaseConnection`"),
            ("a hook's operation under another name",
             page.replace(end_tran, end_tran.replace("`BaseConnection::endTran`", "`BaseConnection::SQLTransact`")),
             "its operation is its own `BaseConnection::endTran`"),
            ("the service class left out", page.replace(end_tran, end_tran.replace("`CloudConnection` |", "- |")),
             "the service classes that replace `endTran` are: CloudConnection"),
        ]
        for what, text, fault in cases:
            with self.subTest(mutation=what):
                faults = self.seam_faults("connection-seam.md", text)
                self.assertTrue(any(fault in f for f in faults), f"no fault with {fault!r} in {faults}")


class LockPages(unittest.TestCase):
    """The project's locks page and its table of connection state written by
    statements, held to the code: each mutation fails the check."""

    def page(self, name):
        with open(os.path.join(ROOT, "docs", "internals", name), encoding="utf-8") as f:
            return f.read()

    def faults(self, name, text, sources=None):
        cache = {}
        for path, (old, new) in (sources or {}).items():
            full = os.path.join(ROOT, path)
            code = check_internals.read(full, cache)
            self.assertIn(old, code, f"{path} no longer holds the text the mutation changes")
            cache[full] = code.replace(old, new, 1)
        faults, listed = [], set()
        for header, rows in check_internals.tables(text):
            if "member" in header and "file" in header and "lock" in header:
                check_internals.check_guard_table(ROOT, name, header, rows, cache, faults)
            elif "lock" in header and "file" in header and "guards" in header:
                check_internals.check_lock_table(ROOT, name, header, rows, cache, faults, listed)
        if name == "locks.md":
            check_internals.check_lock_order(ROOT, name, text, cache, faults)
            check_internals.check_every_lock_listed(ROOT, cache, faults, listed)
        return faults

    def test_the_pages_hold(self):
        for name in ("locks.md", "ownership.md"):
            with self.subTest(page=name):
                self.assertEqual([], self.faults(name, self.page(name)))

    def test_every_mutation_of_the_locks_fails(self):
        page = self.page("locks.md")
        history = '    KoHandleLock historyLock{KoLockRank::History, "BaseStubConnection::historyLock", 1};\n'
        cases = [
            ("a new lock without a row", page,
             {"odbc/conn/baseconn.h": (history, history + "    KoCriticalSection spareLock;\n")},
             "`BaseStubConnection::spareLock` (odbc/conn/baseconn.h:"),
            ("a new process-wide lock without a row", page,
             {"service/cloudlogin.cpp": ("std::mutex gLocalZoneLock;\n", "std::mutex gLocalZoneLock;\nstd::mutex gZoneNames;\n")},
             "`gZoneNames` (service/cloudlogin.cpp:"),
            ("a row for a lock that is gone", page,
             {"odbc/stmt/basestmt.h": ('    KoHandleQuickLock exitLock{KoLockRank::Exit, "BaseStatement::exitLock"};\n', "")},
             "`BaseStatement::exitLock` is no lock declared in odbc/stmt/basestmt.h"),
            ("a row for a lock that never was",
             page + "| `BaseStatement::cancelLock` | `odbc/stmt/basestmt.h` | the cancel | nothing | - | never | no |\n", None,
             "`BaseStatement::cancelLock` is no lock declared in odbc/stmt/basestmt.h"),
            ("a deleted row", "\n".join(l for l in page.splitlines() if not l.startswith("| `CurlLibraryLock` |")),
             None, "`CurlLibraryLock` (net/kocurllib.cpp:"),
            ("a standard array of mutexes without a row", page,
             {"odbc/conn/baseconn.h": (history, history + "    std::array<std::mutex, 4> spareLocks;\n")},
             "`BaseStubConnection::spareLocks` (odbc/conn/baseconn.h:"),
            ("a standard owner of a lock without a row", page,
             {"odbc/stmt/basestmt.h": ("class BaseStatement", "struct SpareOwner {\n    std::unique_ptr<KoQuickLock> spare;\n};\nclass BaseStatement")},
             "`SpareOwner::spare` (odbc/stmt/basestmt.h:"),
            ("a semaphore without a row", page,
             {"odbc/conn/baseconn.h": (history, history + "    sem_t spareSignal;\n")},
             "`BaseStubConnection::spareSignal` (odbc/conn/baseconn.h:"),
            ("a lock array without a row", page,
             {"odbc/conn/baseconn.h": (history, history + "    KoCriticalSection spareLocks[4];\n")},
             "`BaseStubConnection::spareLocks` (odbc/conn/baseconn.h:"),
            ("a lock behind a type alias, without a row", page,
             {"core/kolock.h": ("using KoHandleHold = ", "using KoSpareSection = KoCriticalSection;\nusing KoHandleHold = "),
              "odbc/conn/baseconn.h": (history, history + "    KoSpareSection spareLock;\n")},
             "`BaseStubConnection::spareLock` (odbc/conn/baseconn.h:"),
            ("a ranked lock behind an alias of the wrapper, without a row", page,
             {"odbc/stmt/basestmt.h": ("class BaseStatement", "using SpareRanked = KoRanked<KoQuickLock>;\nclass BaseStatement"),
              "odbc/conn/baseconn.h": (history, history + "    SpareRanked spareLock{KoLockRank::Exit, \"spare\"};\n")},
             "`BaseStubConnection::spareLock` (odbc/conn/baseconn.h:"),
            ("an inversion written into the code: the history lock ranked before the statements' locks", page,
             {"odbc/conn/baseconn.h": (history, history.replace("KoLockRank::History", "KoLockRank::Failover"))},
             "`BaseStubConnection::historyLock` comes after"),
        ]
        for what, text, sources, fault in cases:
            with self.subTest(mutation=what):
                faults = self.faults("locks.md", text, sources)
                self.assertTrue(any(fault in f for f in faults), f"no fault with {fault!r} in {faults}")

    def test_every_mutation_of_the_connection_state_fails(self):
        page = self.page("ownership.md")
        anchor = "    KoSessionState session_;\n"
        write = "autocommitSwitched_ = true;"
        cases = [
            ("a new member a statement writes, without a row", page,
             {"odbc/conn/baseconn.h": (anchor, anchor + "    int spareCount = 0;\n"),
              "odbc/stmt/stmtexec.cpp": (write, write + " ++connection->spareCount;")},
             "`BaseConnection::spareCount` is written by the statement layer (odbc/stmt/stmtexec.cpp:"),
            ("a member a statement starts to write, without a row", page,
             {"odbc/stmt/stmtexec.cpp": (write, write + " connection->dtcDepth = 0;")},
             "`BaseConnection::dtcDepth` is written by the statement layer"),
            ("a handle's member a statement starts to write", page,
             {"odbc/stmt/stmtexec.cpp": (write, write + " connection->stub->ansiApplication = 0;")},
             "`BaseStubConnection::ansiApplication` is written by the statement layer"),
            ("a failover mark of the handle a statement starts to write", page,
             {"odbc/stmt/stmtexec.cpp": (write, write + " connection->stub->failover.nextServerIndex = 0;")},
             "`KoFailoverMarks::nextServerIndex` is written by the statement layer"),
            ("a deleted row", "\n".join(l for l in page.splitlines() if not l.startswith("| `BaseConnection::statements` |")),
             None, "`BaseConnection::statements` is written by the statement layer"),
            ("a write from the service's statement code", page,
             {"service/cloudexec.cpp": ("int CloudStatement::calcNumResultCols()\n{",
                                        "int CloudStatement::calcNumResultCols()\n{\n    connection->dtcDepth = 0;")},
             "`BaseConnection::dtcDepth` is written by the statement layer (service/cloudexec.cpp:"),
            ("a write through the statement's getConnection()", page,
             {"odbc/stmt/stmtexec.cpp": (write, write + " getConnection()->dtcDepth = 0;")},
             "`BaseConnection::dtcDepth` is written by the statement layer (odbc/stmt/stmtexec.cpp:"),
            ("a member written through a connection method a statement calls", page,
             {"odbc/conn/baseconn.h": (anchor, anchor + "    void spareTouch() { dtcDepth = 0; }\n"),
              "odbc/stmt/stmtexec.cpp": (write, write + " connection->spareTouch();")},
             "`BaseConnection::dtcDepth` is written by the statement layer (odbc/stmt/stmtexec.cpp:"),
            ("a handle's member written through its method defined apart", page,
             {"odbc/conn/baseconn.cpp": ("    connections.append(connection);\n",
                                         "    connections.append(connection);\n    ansiApplication = 0;\n")},
             "`BaseStubConnection::ansiApplication` is written by the statement layer (odbc/stmt/failover/connfailover.cpp:"),
            ("a write through a local alias of the connection", page,
             {"odbc/stmt/stmtexec.cpp": (write, write + " auto* alias = getConnection(); alias->dtcDepth = 0;")},
             "`BaseConnection::dtcDepth` is written by the statement layer (odbc/stmt/stmtexec.cpp:"),
        ]
        for what, text, sources, fault in cases:
            with self.subTest(mutation=what):
                faults = self.faults("ownership.md", text, sources)
                self.assertTrue(any(fault in f for f in faults), f"no fault with {fault!r} in {faults}")


class FailoverStepWrites(unittest.TestCase):
    """The failover step is written only by the move that holds it to the
    table: each direct write fails the check."""

    def faults(self, sources):
        cache = {}
        for path, (old, new) in sources.items():
            full = os.path.join(ROOT, path)
            code = check_internals.read(full, cache)
            self.assertIn(old, code, f"{path} no longer holds the text the mutation changes")
            cache[full] = code.replace(old, new, 1)
        faults = []
        check_internals.check_step_writes(ROOT, cache, faults)
        return faults

    def test_the_code_holds(self):
        self.assertEqual([], self.faults({}))

    def test_every_direct_write_fails(self):
        state = "odbc/stmt/failover/failoverstep.h"
        failed = "moveStep(KoFailoverEvent::FailoverFails, KoFailoverStep::FailedErrorDue);"
        mismatch = "failover_.failoverMismatch = 3;"
        cases = [
            ("an assignment in a method of the state", {state: (failed, "failoverStep_ = KoFailoverStep::FailedErrorDue;")},
             f"{state}:"),
            ("an assignment through the statement's state",
             {"odbc/stmt/failover/stmtfailover.cpp": (mismatch, mismatch + " failover_.failoverStep_ = KoFailoverStep::None;")},
             "odbc/stmt/failover/stmtfailover.cpp:"),
            ("its address taken", {state: (failed, "*(&failoverStep_) = KoFailoverStep::FailedErrorDue;")}, f"{state}:"),
            ("a write in a second body of the same name elsewhere",
             {"odbc/stmt/failover/failoverstep.cpp": ("const KoFailoverMove* koFailoverMoves(KoSize* count)\n{",
                                                      "void moveStep(KoFailoverState& s) { s.failoverStep_ = KoFailoverStep::None; }\n"
                                                      "const KoFailoverMove* koFailoverMoves(KoSize* count)\n{")},
             "odbc/stmt/failover/failoverstep.cpp:"),
        ]
        for what, sources, where in cases:
            with self.subTest(mutation=what):
                faults = self.faults(sources)
                self.assertTrue(any(f.startswith(where) and "written outside `KoFailoverState::moveStep`" in f
                                    for f in faults), f"no fault at {where!r} in {faults}")


class FailoverPage(unittest.TestCase):
    """The failover page's table of a statement's failover moves, held to
    the code's table: each mutation fails the check."""

    def faults(self, text, code=None):
        cache = {}
        if code is not None:
            full = os.path.join(ROOT, check_internals.FAILOVER_MOVES_FILE)
            source = check_internals.read(full, cache)
            self.assertIn(code[0], source, "the table no longer holds the text the mutation changes")
            cache[full] = source.replace(code[0], code[1], 1)
        faults = []
        for header, rows in check_internals.tables(text):
            if "from" in header and "event" in header and "to" in header:
                check_internals.check_failover_table(ROOT, "failover.md", header, rows, cache, faults)
        return faults

    def test_the_page_holds(self):
        with open(os.path.join(ROOT, "docs", "internals", "failover.md"), encoding="utf-8") as f:
            self.assertEqual([], self.faults(f.read()))

    def test_every_mutation_of_the_moves_fails(self):
        with open(os.path.join(ROOT, "docs", "internals", "failover.md"), encoding="utf-8") as f:
            page = f.read()
        first = "    {S::None, E::FailoverBegins, S::Rebuilding},\n"
        row = "| `None` | `FailoverBegins` | `Rebuilding` |"
        cases = [
            ("a move added to the code without a row", page, (first, first + "    {S::GivenUp, E::CallArrives, S::Rebuilt},\n"),
             "GivenUp -(CallArrives)-> Rebuilt of odbc/stmt/failover/failoverstep.cpp has no row"),
            ("a row the code does not hold", page + "| `GivenUp` | `CallArrives` | `Rebuilt` |\n", None,
             "GivenUp -(CallArrives)-> Rebuilt is not in the table"),
            ("a deleted row", page.replace(row + "\n", ""), None, "None -(FailoverBegins)-> Rebuilding of"),
            ("a move gone from the code", page, (first, ""), "None -(FailoverBegins)-> Rebuilding is not in the table"),
        ]
        for what, text, code, fault in cases:
            with self.subTest(mutation=what):
                faults = self.faults(text, code)
                self.assertTrue(any(fault in f for f in faults), f"no fault with {fault!r} in {faults}")


if __name__ == "__main__":
    unittest.main()
