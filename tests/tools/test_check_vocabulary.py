#!/usr/bin/env python3
"""Cases of the vocabulary check, each on a small tree of its own."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_vocabulary  # noqa: E402

# (a line of odbc/stmt/x.cpp, the kind of fault it holds or None)
CASES = [
    ("    if (codePage == KO_PAGE_UTF16LE) return 2;", None),
    ("    if (codePage == 1014) return 2;", "a bare code page `codePage == 1014`"),
    ("    c->wideCodePage = 106;", "a bare code page `wideCodePage = 106`"),
    ("    const bool big = targetCp != 1013;", "a bare code page `targetCp != 1013`"),
    ("    if (1019 == page) return 4;", "a bare code page `1019 == page`"),
    # Compared with any variable, a getter or in a range, whatever the name.
    ("    if (wide == 1014) return 2;", "a bare code page `wide == 1014`"),
    ("    return c->encoding() != 106L;", "a bare code page `encoding() != 106L`"),
    ("    return w >= 1013 && w <= 1015;", "a bare code page `w >= 1013`"),
    ("    if (1017 < units) grow();", "a bare code page `1017 < units`"),
    # The same numbers in the SQL types, the descriptor fields, the attributes.
    ("    if (sqlType == 106 || t == 106) return seconds;", None),
    ("    if (fieldIdentifier == 1013) return length;", None),
    ("    if (attr != 1014) return refuse;", None),
    ("    if (limit == 10140) return 0;", None),
    # Other vocabularies with the same numbers, and a number in a comment.
    ("    case 1014:  // SQLGetStmtAttr", None),
    ("    if (type == 106) return interval;", None),
    ("    x = 1; // codePage == 1014 once", None),
    ("    if (step.code != kStepDriverFetch) {", None),
    ("    if (step.code != 2) {", "a bare catalog step code `step.code != 2`"),
    ("    if (step.leave(1, &rc))", "a bare catalog step code `step.leave(1`"),
    ("    return s->pushResume(1) != 0;", "a bare catalog step code `pushResume(1)`"),
    ("    return s->pushResume(kept) != 0;", None),
    ("    if (prep_.sqlVerb != 11) return false;", "a bare statement verb `sqlVerb != 11`"),
    ("    if (verb == KO_VERB_SELECT) send();", None),
    ("    if (reloggingIn == 1) keep();", "a bare re-login kind `reloggingIn == 1`"),
    ("    if (t.retryableError(&n, 0) != 3) stop();", "a bare re-login kind `retryableError(&n, 0) != 3`"),
    ("    if (reloggingIn == CLOUD_RELOGIN_SAME_SESSION) keep();", None),
]


class VocabularyCheck(unittest.TestCase):
    def run_tree(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            return check_vocabulary.check(root)

    def test_each_shape_of_a_bare_number(self):
        for line, fault in CASES:
            with self.subTest(line=line):
                faults = self.run_tree({"odbc/stmt/x.cpp": "int f()\n{\n" + line + "\n}\n"})
                if fault is None:
                    self.assertEqual([], faults)
                else:
                    self.assertEqual(1, len(faults), faults)
                    self.assertIn("odbc/stmt/x.cpp:3: " + fault, faults[0])

    def test_the_defining_header_and_code_outside_the_driver_are_left_alone(self):
        files = {
            "core/cpconv.h": "constexpr bool isLe(long page) { return page == 1014; }\n",
            "tests/test_x.cpp": "int a() { return codePage == 1014; }\n",
            "odbc/catalog/catframe.h": "inline int f(S step) { return step.code >= 1; }\n",
        }
        self.assertEqual([], self.run_tree(files))
        files["service/y.cpp"] = "int a() { return page == 1014; }\n"
        faults = self.run_tree(files)
        self.assertEqual(1, len(faults), faults)
        self.assertIn("service/y.cpp:1: a bare code page", faults[0])
        self.assertIn("use its name from core/cpconv.h", faults[0])


if __name__ == "__main__":
    unittest.main()
