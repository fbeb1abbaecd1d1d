#!/usr/bin/env python3
"""Cases of the include check, each on a small tree of its own."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

README = """# demo

## Layout

| level | folder | contents |
|---|---|---|
{rows}

## Next section

| level | folder | contents |
|---|---|---|
| 1 | `ignored/` | a table of another section |
"""

ROWS = [("1", "core"), ("2", "platform"), ("3", "odbc/diag"), ("beside 2", "trace"), ("top", "tests"),
        ("top", "tests/fuzz"), ("top", "bench"), ("apart", "httpshim")]
LAYERS = "core platform odbc/diag"
BESIDE = "trace platform"

BASE_FILES = {
    "core/a.h": "#pragma once\n",
    "core/a.cpp": '#include "core/a.h"\n#include <vector>\n',
    "platform/b.h": '#pragma once\n#include "core/a.h"\n',
    "platform/b.cpp": '#include "platform/b.h"\n#include "b.h"\n',
    "odbc/diag/d.cpp": '#include "platform/b.h"\n#include "core/a.h"\n',
    "trace/t.h": '#pragma once\n#include "platform/b.h"\n#include "core/a.h"\n',
    "tests/t.cpp": '#include "odbc/diag/d.cpp"\n#include "httpshim/h.h"\n#include "util.h"\n#include "trace/t.h"\n',
    "tests/util.h": "#pragma once\n",
    "tests/fuzz/f.cpp": '#include "platform/b.h"\n',
    "bench/x.cpp": '#include "core/a.h"\n#include "wire.h"\n',
    "httpshim/h.h": "#pragma once\n",
    "httpshim/h.c": '#include "h.h"\n',
    "messages/readme.txt": '#include "platform/b.h"\n',
}


def readme(rows):
    return README.format(rows="\n".join(f"| {lv} | `{folder}/` | things |" for lv, folder in rows))


class IncludeCheck(unittest.TestCase):
    def run_tree(self, files=None, rows=None, layers=LAYERS, readme_text=None, beside=BESIDE):
        tree = dict(BASE_FILES)
        tree.update(files or {})
        with tempfile.TemporaryDirectory() as root:
            tree["docs/developers.md"] = readme_text if readme_text is not None else readme(ROWS if rows is None else rows)
            if layers is not None:
                tree["cmake/KoLayers.cmake"] = (f"# the stack\nset(KO_LAYERS\n  {layers})\nset(OTHER x)\n"
                                                f"set(KO_BESIDE\n  {beside})\n")
            for path, text in tree.items():
                if text is None:
                    continue
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                rc = check_includes.main(["check_includes.py", root])
        return rc, out.getvalue()

    def test_clean_tree_passes(self):
        rc, out = self.run_tree()
        self.assertEqual(0, rc, out)
        self.assertIn("core < platform < odbc/diag", out)

    def test_faults_are_named_by_file_and_line(self):
        cases = [
            ("core including the platform", {"core/a.cpp": '#include <vector>\n#include "platform/b.h"\n'},
             "core/a.cpp:2: platform/b.h points up the stack"),
            ("two levels up", {"core/a.h": '#pragma once\n\n\n#include "odbc/diag/d.cpp"\n'},
             "core/a.h:4: odbc/diag/d.cpp points up the stack"),
            ("a layer including the tests", {"platform/b.cpp": '#include "tests/util.h"\n'},
             "platform/b.cpp:1: tests/util.h points up the stack"),
            ("a relative path up", {"core/a.cpp": '#include "../platform/b.h"\n'},
             "core/a.cpp:1: ../platform/b.h points up the stack"),
            ("a missing file in a higher folder", {"core/a.cpp": '#include "odbc/diag/none.h"\n'},
             "core/a.cpp:1: odbc/diag/none.h points up the stack"),
            ("spaces after the hash", {"core/a.cpp": '  #  include "platform/b.h"\n'},
             "core/a.cpp:1: platform/b.h points up the stack"),
            ("a layer including a folder apart", {"platform/b.cpp": '#include "httpshim/h.h"\n'},
             "platform/b.cpp:1: httpshim/h.h crosses into or out of `httpshim/`"),
            ("a folder apart including a layer", {"httpshim/h.c": '#include "core/a.h"\n'},
             "httpshim/h.c:1: core/a.h crosses into or out of `httpshim/`"),
            ("the stack including a folder beside it", {"odbc/diag/d.cpp": '#include "trace/t.h"\n'},
             "odbc/diag/d.cpp:1: trace/t.h reaches into `trace/`, which stands beside the stack"),
            ("a folder beside the stack above its base", {"trace/t.h": '#pragma once\n#include "odbc/diag/d.cpp"\n'},
             "trace/t.h:2: odbc/diag/d.cpp points up the stack"),
        ]
        for name, files, fault in cases:
            with self.subTest(name):
                rc, out = self.run_tree(files)
                self.assertEqual(1, rc, out)
                self.assertIn(fault, out)
                self.assertIn("1 fault(s)", out)

    def test_includes_that_stay_down_or_are_not_code_pass(self):
        cases = [
            ("a commented-out include", {"core/a.cpp": '// #include "platform/b.h"\n'}),
            ("a system include", {"core/a.cpp": "#include <platform/b.h>\n"}),
            ("the tests reach everything", {"tests/t.cpp": '#include "odbc/diag/d.cpp"\n#include "bench/x.cpp"\n'}),
            ("a name local to its folder", {"core/b.h": "#pragma once\n", "core/a.cpp": '#include "b.h"\n'}),
        ]
        for name, files in cases:
            with self.subTest(name):
                rc, out = self.run_tree(files)
                self.assertEqual(0, rc, out)

    def test_table_and_stack_list_must_agree(self):
        swapped = [("1", "platform"), ("2", "core")] + ROWS[2:]
        cases = [
            ("order differs", dict(rows=swapped), "disagree on the stack"),
            ("a layer missing from CMake", dict(layers="core platform"), "disagree on the stack"),
            ("a layer missing from the table", dict(layers="core platform net odbc/diag"),
             "disagree on the stack"),
            ("no stack list", dict(layers=None), "cmake/KoLayers.cmake: cannot be read"),
            ("a gap in the levels", dict(rows=[("1", "core"), ("3", "platform")] + ROWS[2:]),
             "`platform/` has level 3, expected 2"),
            ("a layer above the top", dict(rows=ROWS[:2] + [("top", "tests"), ("3", "odbc/diag"), ROWS[3]] + ROWS[5:]),
             "`odbc/diag/` (level 3) is listed after a top folder"),
            ("an unknown level", dict(rows=ROWS[:7] + [("side", "httpshim")]),
             "`httpshim/` has level 'side'"),
            ("a folder beside the stack missing from CMake", dict(beside=""),
             "disagree on the folders beside the stack: table trace on platform; CMake (none)"),
            ("a folder beside the stack on another base", dict(beside="trace core"),
             "disagree on the folders beside the stack"),
            ("beside a level the stack does not have", dict(rows=ROWS[:3] + [("beside 7", "trace")] + ROWS[4:]),
             "`trace/` stands beside level 7, which the stack does not have"),
            ("a folder listed twice", dict(rows=ROWS + [("apart", "bench")]), "`bench/` is listed 2 times"),
        ]
        for name, args, fault in cases:
            with self.subTest(name):
                rc, out = self.run_tree(**args)
                self.assertEqual(1, rc, out)
                self.assertIn(fault, out)

    def test_every_source_folder_must_be_listed(self):
        rc, out = self.run_tree({"bulk/load.cpp": '#include "core/a.h"\n'})
        self.assertEqual(1, rc, out)
        self.assertIn("bulk/load.cpp: its folder is not in the Layout table of docs/developers.md", out)

    def test_a_readme_without_the_table_fails(self):
        cases = [
            ("an empty table", dict(rows=[]), "the Layout table lists no folder"),
            ("no Layout section", dict(readme_text="# demo\n\n## Other\n\n| 1 | `core/` | x |\n"),
             "docs/developers.md: no Layout section"),
        ]
        for name, args, fault in cases:
            with self.subTest(name):
                rc, out = self.run_tree(**args)
                self.assertEqual(1, rc, out)
                self.assertIn(fault, out)


if __name__ == "__main__":
    unittest.main()
