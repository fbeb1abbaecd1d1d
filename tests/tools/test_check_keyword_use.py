#!/usr/bin/env python3
"""Cases of the keyword-use check, each on a small tree of its own."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_keyword_use  # noqa: E402

OPTIONS = """#define KO_CONN_OPTIONS(X) \\
    X(Alpha, "A", nullptr, U64, 0, 0, 0, 0, 0) \\
    X(Beta, "B", nullptr, U64, 0, 0, 0, 0, 0) \\
    X(THREADCAPABILITY, "TCA", nullptr, KEYWORD, 0, 0, 0, 0, 0)

#define KO_ALTERNATE_KEYS(X) \\
    X(AlternateServers, "ASRV", "x")
"""

CLOUD = """#define KO_CLOUD_KEYS(X) \\
    X(Gamma, u"G", nullptr, 0) \\
    X(Delta, u"D", nullptr, 0)
"""

READER = """int keep(int id) { return id == OPT_Beta; }
int followOption(BaseConnection& c, unsigned id)
{
    switch (id) {
    case OPT_Alpha:
        return 0;
    default:
        return 0;
    }
}
"""


def reference(rows):
    lines = ["| keyword | alias | default | values | where | secret | meaning |", "|---|---|---|---|---|---|---|"]
    lines += [f"| `{key}` | - | - | number | string |  | {meaning} |" for key, meaning in rows]
    return "# keys\n\n" + "\n".join(lines) + "\n"


USED_ALL = [("Alpha", "a number"), ("Beta", "another"), ("THREADCAPABILITY", "threading mode"),
            ("Gamma", "a service key"), ("Delta", "another service key")]


class KeywordUseCheck(unittest.TestCase):
    def run_tree(self, rows, files):
        tree = {
            "odbc/conn/connopts.h": OPTIONS,
            "odbc/conn/connproc.cpp": READER,
            "service/cloudkeydefs.h": CLOUD,
            "docs/keywords.md": reference(rows),
        }
        tree.update(files)
        with tempfile.TemporaryDirectory() as root:
            for rel, text in tree.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            return check_keyword_use.check(root)

    def faulted(self, faults):
        return sorted(f.split(": ")[1].split(" ")[0] for f in faults)

    def test_every_key_read_passes(self):
        files = {"odbc/stmt/use.cpp": "int a = optionNumber(OPT_Alpha) + optionNumber(OPT_Beta);\n",
                 "odbc/conn/baseconn.cpp": "int mode() { return threadingMode; }\n",
                 "service/keys.cpp": "read(CK_Gamma); read(CK_Delta);\n"}
        self.assertEqual([], self.run_tree(USED_ALL, files))

    def test_only_the_reader_and_a_case_label_is_no_use(self):
        # Alpha is only a case label of followOption, Beta only read by the reader.
        files = {"odbc/conn/baseconn.cpp": "int mode() { return threadingMode; }\n",
                 "service/keys.cpp": "read(CK_Gamma); read(CK_Delta);\n"}
        self.assertEqual(["Alpha", "Beta"], self.faulted(self.run_tree(USED_ALL, files)))

    def test_a_use_inside_follow_option_counts(self):
        reader = READER.replace("case OPT_Alpha:\n        return 0;",
                                "case OPT_Alpha:\n        return c.options[OPT_Alpha].number != 0;")
        files = {"odbc/conn/connproc.cpp": reader, "odbc/x.cpp": "int b = OPT_Beta;\n",
                 "odbc/conn/baseconn.cpp": "int mode() { return threadingMode; }\n",
                 "service/keys.cpp": "read(CK_Gamma); read(CK_Delta);\n"}
        self.assertEqual([], self.run_tree(USED_ALL, files))

    def test_a_key_kept_in_a_field_needs_the_field_read(self):
        files = {"odbc/x.cpp": "int a = OPT_Alpha + OPT_Beta;\n", "service/keys.cpp": "read(CK_Gamma); read(CK_Delta);\n"}
        self.assertEqual(["THREADCAPABILITY"], self.faulted(self.run_tree(USED_ALL, files)))

    def test_marked_unused_keys_need_no_reader(self):
        rows = [("Alpha", "accepted, not used by this driver"), ("Beta", "accepted, not used by this driver: why"),
                ("THREADCAPABILITY", "accepted, not used by this driver"), ("Gamma", "a service key"),
                ("Delta", "accepted, not used by this driver")]
        files = {"service/keys.cpp": "read(CK_Gamma);\n"}
        self.assertEqual([], self.run_tree(rows, files))

    def test_an_unread_service_key_and_a_missing_row(self):
        rows = [r for r in USED_ALL if r[0] != "Beta"]
        files = {"odbc/x.cpp": "int a = OPT_Alpha + OPT_Beta;\n",
                 "odbc/conn/baseconn.cpp": "int mode() { return threadingMode; }\n",
                 "service/keys.cpp": "read(CK_Gamma);\n"}
        faults = self.run_tree(rows, files)
        self.assertEqual(["Beta", "Delta"], self.faulted(faults))
        self.assertTrue(any("Beta has no row" in f for f in faults), faults)


    # The seeding socket's settings, a side path of the connect.
    SOCKET = ("int before = 0;\nclass ConnectionSocketOwner : public KoSocketOwner {\npublic:\n"
              "    void fill() { s.a = c.optionNumber(OPT_Alpha); }\n};\nint after = 0;\n")
    OTHERS = {"odbc/x.cpp": "int b = OPT_Beta;\n", "odbc/conn/baseconn.cpp": "int mode() { return threadingMode; }\n",
              "service/keys.cpp": "read(CK_Gamma); read(CK_Delta);\n"}

    def test_a_key_read_only_on_a_side_path_must_say_which(self):
        files = dict(self.OTHERS, **{"odbc/conn/connect.cpp": self.SOCKET})
        faults = self.run_tree(USED_ALL, files)
        self.assertEqual(["Alpha"], self.faulted(faults))
        self.assertIn("only with SeedBeforeConnect=1", faults[0])
        rows = [("Alpha", "a number, only with SeedBeforeConnect=1")] + USED_ALL[1:]
        self.assertEqual([], self.run_tree(rows, files))

    def test_a_side_path_phrase_of_another_path_does_not_do(self):
        files = dict(self.OTHERS, **{"odbc/conn/connect.cpp": self.SOCKET})
        rows = [("Alpha", "a number, only for the framework's bulk load")] + USED_ALL[1:]
        self.assertEqual(["Alpha"], self.faulted(self.run_tree(rows, files)))

    def test_a_reader_beside_the_side_path_makes_the_key_plainly_used(self):
        files = dict(self.OTHERS, **{"odbc/conn/connect.cpp": self.SOCKET + "int use() { return OPT_Alpha; }\n"})
        self.assertEqual([], self.run_tree(USED_ALL, files))

    def test_a_key_read_only_by_the_framework_bulk_load(self):
        files = dict(self.OTHERS, **{"odbc/stmt/basebulk.cpp": "int n = optionNumber(OPT_Alpha);\n"})
        self.assertEqual(["Alpha"], self.faulted(self.run_tree(USED_ALL, files)))
        rows = [("Alpha", "rows per batch, only for the framework's bulk load")] + USED_ALL[1:]
        self.assertEqual([], self.run_tree(rows, files))

    def test_a_workaround_bit_described_as_acting_is_read(self):
        table = ('#define KO_WORKAROUND_BITS(X) \\\n'
                 '    X(1, FIRST, 0x1, "does \\"this\\"") \\\n'
                 '    X(2, SECOND, 0x2, "does that") \\\n'
                 '    X(2, THIRD, 0x4, "accepted, not used by this driver (it would)")\n')
        files = dict(self.OTHERS, **{"odbc/conn/workarounds.h": table, "odbc/y.cpp": "int a = OPT_Alpha;\n",
                                      "odbc/z.cpp": "bool on = (w & KO_WA1_FIRST) != 0;\n"})
        faults = self.run_tree(USED_ALL, files)
        self.assertEqual(1, len(faults), faults)
        self.assertIn("KO_WA2_SECOND is described as acting", faults[0])


if __name__ == "__main__":
    unittest.main()
