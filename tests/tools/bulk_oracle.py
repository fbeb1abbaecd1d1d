#!/usr/bin/python3
"""An independent check of the bulk export.

Through unixODBC (ctypes on libodbc, the driver's own exports looked up with
libltdl's lt_dlsym on the handle SQL_DRIVER_HLIB gives) every table of the
stand-in's database, plus two tables of awkward values made here, is exported
in each code page the export offers; the data files are read back with
Python's csv module, LOB references resolved through the LOB files, and
every value compared with what Python's sqlite3 reads from the stand-in's
database file.  Each description file goes through `xmllint --noout`; each
folder must hold the data file, its description and exactly the LOB files the
data file names.  Result sets are exported through statement attribute 1055
and checked the same way.  Runs: default thresholds, thresholds of 1 KiB and
of 0, and a tab / carriage-return pair of delimiters.

Usage: bulk_oracle.py <DSN> <database file> <work folder>
(UID demo / PWD demo-pw, as the smoke test's stand-in is started).
Exit status: 0 when everything matched, 1 on a mismatch, 2 when the run broke.
"""
import csv
import ctypes
import decimal
import os
import re
import sqlite3
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

DSN, DB, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
CREDENTIALS = "UID=demo;PWD=demo-pw"

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_NTS = -3
SQL_DRIVER_HDBC, SQL_DRIVER_HLIB = 3, 76
SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_ERROR = 0, 1, -1

# Code pages the export offers: IANA number, Python codec, byte-order mark,
# and the name the description's codepage attribute carries.
PAGES = {
    106: ("utf-8", b"\xef\xbb\xbf", "UTF-8"),
    1014: ("utf-16-le", b"\xff\xfe", "UTF-16LE"),
    1013: ("utf-16-be", b"\xfe\xff", "UTF-16BE"),
    4: ("latin-1", b"", "iso-8859-1"),
}
# Description code-page names to Python codecs, for LOB files.
CODECS = {"utf-8": "utf-8", "utf-16le": "utf-16-le", "utf-16be": "utf-16-be", "iso-8859-1": "latin-1",
          "utf-16": "utf-16-le"}

odbc = ctypes.CDLL("libodbc.so.2")
# libodbc has loaded libltdl already; this is the same instance.
ltdl = ctypes.CDLL("libltdl.so.7")
ltdl.lt_dlsym.restype = ctypes.c_void_p
ltdl.lt_dlsym.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
odbc.SQLAllocHandle.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
odbc.SQLSetEnvAttr.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
odbc.SQLDriverConnect.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_short,
                                  ctypes.c_void_p, ctypes.c_short, ctypes.c_void_p, ctypes.c_ushort]
odbc.SQLGetInfo.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_void_p, ctypes.c_short, ctypes.c_void_p]
odbc.SQLExecDirect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
odbc.SQLSetStmtAttrW.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
odbc.SQLSetStmtAttr.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
odbc.SQLGetDiagRec.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.c_short, ctypes.c_char_p,
                               ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_short,
                               ctypes.POINTER(ctypes.c_short)]
for f in (odbc.SQLAllocHandle, odbc.SQLSetEnvAttr, odbc.SQLDriverConnect, odbc.SQLGetInfo, odbc.SQLExecDirect,
          odbc.SQLSetStmtAttrW, odbc.SQLSetStmtAttr, odbc.SQLGetDiagRec):
    f.restype = ctypes.c_short
odbc.SQLFreeHandle.argtypes = [ctypes.c_short, ctypes.c_void_p]
odbc.SQLDisconnect.argtypes = [ctypes.c_void_p]

ExportFn = ctypes.CFUNCTYPE(ctypes.c_short, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                            ctypes.c_int, ctypes.c_int, ctypes.c_char_p)
DiagFn = ctypes.CFUNCTYPE(ctypes.c_short, ctypes.c_short, ctypes.c_void_p, ctypes.c_short, ctypes.c_char_p,
                          ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_short,
                          ctypes.POINTER(ctypes.c_short))

failures = []
# Inline texts of several megabytes are fields of one record.
csv.field_size_limit(1 << 30)


def fail(what):
    failures.append(what)
    if len(failures) <= 40:
        print("MISMATCH", what)


class Connection:
    """One unixODBC connection with the driver's bulk exports."""

    def __init__(self, extra=""):
        self.env = ctypes.c_void_p()
        self.dbc = ctypes.c_void_p()
        assert odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env)) == 0
        assert odbc.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(3), 0) == 0
        assert odbc.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc)) == 0
        text = ("DSN=%s;%s%s" % (DSN, CREDENTIALS, extra)).encode()
        rc = odbc.SQLDriverConnect(self.dbc, None, text, SQL_NTS, None, 0, None, 0)
        if rc not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
            raise RuntimeError("connect failed: " + self.odbc_diagnostics(SQL_HANDLE_DBC, self.dbc))
        library = ctypes.c_void_p()
        self.driver_dbc = ctypes.c_void_p()
        assert odbc.SQLGetInfo(self.dbc, SQL_DRIVER_HLIB, ctypes.byref(library), 8, None) == 0
        assert odbc.SQLGetInfo(self.dbc, SQL_DRIVER_HDBC, ctypes.byref(self.driver_dbc), 8, None) == 0
        # unixODBC's SQL_DRIVER_HLIB is its libltdl handle of the driver.
        export = ltdl.lt_dlsym(library, b"ExportTableToFile")
        diag = ltdl.lt_dlsym(library, b"GetBulkDiagRec")
        if not export or not diag:
            raise RuntimeError("the driver does not export ExportTableToFile / GetBulkDiagRec")
        self.export_fn = ExportFn(export)
        self.diag_fn = DiagFn(diag)

    @staticmethod
    def odbc_diagnostics(kind, handle):
        out = []
        for i in range(1, 20):
            state = ctypes.create_string_buffer(6)
            text = ctypes.create_string_buffer(1024)
            native = ctypes.c_int()
            n = ctypes.c_short()
            if odbc.SQLGetDiagRec(kind, handle, i, state, ctypes.byref(native), text, 1024,
                                  ctypes.byref(n)) not in (0, 1):
                break
            out.append("%s %s" % (state.value.decode(), text.value.decode("utf-8", "replace")))
        return "; ".join(out)

    def bulk_diagnostics(self):
        out = []
        for i in range(1, 50):
            state = ctypes.create_string_buffer(6)
            text = ctypes.create_string_buffer(2048)
            n = ctypes.c_short()
            if self.diag_fn(SQL_HANDLE_DBC, self.driver_dbc, i, state, None, text, 2048, ctypes.byref(n)) != 0:
                break
            out.append("%s %s" % (state.value.decode(), text.value.decode("utf-8", "replace")))
        return out

    def export(self, table, path, page):
        return self.export_fn(self.driver_dbc, table.encode(), path.encode(), page, -1, -1, None)

    def export_result(self, sql, path, page):
        """A result set written through statement attributes 1056 and 1055."""
        stmt = ctypes.c_void_p()
        assert odbc.SQLAllocHandle(SQL_HANDLE_STMT, self.dbc, ctypes.byref(stmt)) == 0
        try:
            if odbc.SQLExecDirect(stmt, sql.encode(), SQL_NTS) not in (0, 1):
                return "execute: " + self.odbc_diagnostics(SQL_HANDLE_STMT, stmt)
            # Version 1, the code page, no log, tolerances without limit.
            options = (ctypes.c_int64 * 5)(1, page, 0, -1, -1)
            if odbc.SQLSetStmtAttr(stmt, 1056, ctypes.cast(options, ctypes.c_void_p), -140) != 0:
                return "1056: " + self.odbc_diagnostics(SQL_HANDLE_STMT, stmt)
            name = ctypes.create_string_buffer((path + "\0").encode("utf-16-le"))
            rc = odbc.SQLSetStmtAttrW(stmt, 1055, ctypes.cast(name, ctypes.c_void_p), SQL_NTS)
            if rc not in (0, 1):
                return "1055: %d %s" % (rc, self.odbc_diagnostics(SQL_HANDLE_STMT, stmt))
            return None
        finally:
            odbc.SQLFreeHandle(SQL_HANDLE_STMT, stmt)

    def close(self):
        odbc.SQLDisconnect(self.dbc)
        odbc.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
        odbc.SQLFreeHandle(SQL_HANDLE_ENV, self.env)


# ---------------------------------------------------------------------------
# The awkward tables, written straight into the stand-in's database file.

AWKWARD_SCHEMA = """CREATE TABLE %s (
  id INTEGER PRIMARY KEY,
  label VARCHAR(40),
  fixed CHAR(6),
  wide NVARCHAR(50),
  note TEXT,
  small_bin VARBINARY(64),
  fixed_bin BINARY(8),
  data BLOB,
  r REAL,
  d DOUBLE,
  amount DECIMAL(12,3),
  day DATE,
  moment TIMESTAMP(3),
  flag BIT,
  big BIGINT,
  "größe" SMALLINT,
  "a<b & ""c"">" VARCHAR(10)
)"""


def awkward_rows():
    texts = ["", "plain", 'a"b', '"', '""', '"start', 'end"', "a,b", ",", "line1\nline2", "\r\n", "tail\n",
             "  blanks  ", "é ß ø ÿ", "日本語", "😀 emoji", "Иванов", "007", "0x41", "tab\there", "semi;colon",
             "pipe|bar", "cr\rmid",
             "x" * 40]
    fixed = ["", "ab", "ab   ", " a", 'q"q', "é,ß", "      ", "abcdef"]
    # Values are fetched in chunks of 32 KiB (16,383 UTF-16 units and the
    # terminator): characters and quotes on both sides of a chunk's end.
    edge = 16383
    notes = ["", "short", "ü" * 511, "a" * 512, "b" * 513, "ñ" * 600, "日" * 2000,
             'many "quotes", commas\nand lines ' * 200,
             "a" * (edge - 1) + "😀" + "b" * 10, "a" * (edge - 1) + '"' + "c" * 10, "q" * edge + '"',
             "é" * (edge + 1), "😀" * edge, '"' * (edge + 3), "z" * (3 * edge + 5)]
    blobs = [b"", b"\x00", b"\x00\x00", bytes(range(256)), bytes(32767), b"\xff" * 32768,
             bytes((i * 31) % 251 for i in range(40000)), b"\x01" * 1023, b"\x02" * 1024]
    smalls = [b"", b"\x00", b"\x0a", bytes(range(64)), b'"\x2c\x0a']
    fixed_bins = [b"\x0a\x00\x00\x00", b"\x00" * 8, b"\x01\x02\x03\x04\x05\x06\x07\x08", b"", b"\x00\x01"]
    reals = [0.5, -1.25, 0.0, 1e-05, 123456.7, 3.4e38, -2.5e-30, 882.02]
    doubles = [0.1, 1.0 / 3.0, -2.5e-300, 1e300, 123456789012345678.0, 0.0, -7.25, 23095.285714285714]
    amounts = [123.456, -0.001, 0, 999999999.999, -123456.5, 42]
    days = ["2024-02-29", "0001-01-01", "9999-12-31", "1970-01-01"]
    moments = ["2024-02-29 23:59:59.999", "2000-01-01 00:00:00", "1999-12-31 12:34:56.5", "2038-01-19 03:14:07.001"]
    bigs = [-9223372036854775808, 9223372036854775807, 0, -1]
    rows = [(1,) + (None,) * 16]
    n = max(len(texts), len(notes), len(blobs)) + 4
    for i in range(n):
        rows.append((i + 2, texts[i % len(texts)], fixed[i % len(fixed)], texts[(i * 7 + 3) % len(texts)],
                     notes[i % len(notes)], smalls[i % len(smalls)], fixed_bins[i % len(fixed_bins)],
                     blobs[i % len(blobs)], reals[i % len(reals)], doubles[i % len(doubles)],
                     amounts[i % len(amounts)], days[i % len(days)], moments[i % len(moments)], i % 2,
                     bigs[i % len(bigs)], i - 5, texts[(i * 3) % len(texts)][:10]))
    # Every column empty or NULL in turn.
    rows.append((n + 2, "", "", "", "", b"", b"", b"", None, None, None, None, None, 0, None, 0, ""))
    return rows


def fits(row, codec):
    for v in row:
        if isinstance(v, str):
            try:
                v.encode(codec)
            except UnicodeEncodeError:
                return False
    return True


def create_awkward_tables():
    db = sqlite3.connect(DB, timeout=30)
    rows = awkward_rows()
    for name, chosen in (("oracle_awkward", rows), ("oracle_latin", [r for r in rows if fits(r, "latin-1")])):
        db.execute("DROP TABLE IF EXISTS " + name)
        db.execute(AWKWARD_SCHEMA % name)
        db.executemany("INSERT INTO %s VALUES (%s)" % (name, ",".join("?" * 17)), chosen)
    db.commit()
    db.close()


# ---------------------------------------------------------------------------
# Reading the exported files.

LOB_REF = re.compile(r'\{NX LOBFILE "([^"/]*)"\}\Z')
STAMP = re.compile(r"// \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\Z")


def records(text, fd=",", rd="\n"):
    """Records of the data file body through csv, each field with a flag
    telling whether it was quoted.  The csv module does not say so; the raw
    text of each record is kept and walked field by field, which checks the
    csv parse as well: a quoted field takes 2 + its length + its quotes."""
    # The csv module ends a record at a line feed or a carriage return; the
    # record delimiter is one of them, and the field delimiter is its own.
    pieces = text.split(rd)
    lines = [p + rd for p in pieces[:-1]]
    if pieces[-1]:
        lines.append(pieces[-1])  # a record without its delimiter: caught below
    consumed = []

    def feed():
        for line in lines:
            consumed.append(line)
            yield line

    reader = csv.reader(feed(), delimiter=fd, quotechar='"', doublequote=True, strict=True)
    out = []
    while True:
        try:
            row = next(reader)
        except StopIteration:
            break
        except csv.Error as e:
            fail("csv cannot read the record after %d records: %s" % (len(out), e))
            break
        raw = "".join(consumed)
        consumed.clear()
        if not raw.endswith(rd):
            fail("record without its record delimiter: %r" % raw[:80])
        raw = raw[:-1]
        pos = 0
        fields = []
        for k, value in enumerate(row):
            if raw.startswith('"', pos):
                span = 2 + len(value) + value.count('"')
                quoted = True
            else:
                span = len(value)
                quoted = False
            end = pos + span
            if (end < len(raw) and raw[end] != fd) or (k == len(row) - 1 and end != len(raw)):
                fail("field %d of record %r does not end where csv says" % (k + 1, raw[:80]))
            fields.append((value, quoted))
            pos = end + 1
        out.append(fields)
    return out


def substitute(text, codec):
    """The text as an 8-bit code page holds it: ICU writes its substitution
    character (SUB, 0x1A) for every code point the page lacks, and the
    export reports it with a warning."""
    if codec in ("utf-8", "utf-16-le", "utf-16-be"):
        return text
    out = []
    for ch in text:
        try:
            ch.encode(codec)
            out.append(ch)
        except UnicodeEncodeError:
            out.append("\x1a")
    return "".join(out)


NUMBER = re.compile(r"-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\Z")


def fraction_digits(text):
    return len(text.split(".", 1)[1]) if "." in text else 0


def seconds_value(text):
    """A time or date-time text as (date part, whole seconds part, exact
    fraction), so that '...:21' and '...:21.000000' compare equal."""
    head, _, frac = text.partition(".")
    return head, decimal.Decimal("0." + (frac or "0"))


def base_name(path):
    """The data file's path without its extension: cut at the last dot
    after the last slash, unless that dot starts the file's name."""
    slash = path.rfind("/")
    dot = path.rfind(".")
    return path[:dot] if dot > slash + 1 else path


class Column:
    def __init__(self, element, declared):
        self.name = element.text
        self.type = element.get("datatype")
        self.length = element.get("length")
        self.precision = element.get("precision")
        self.scale = int(element.get("scale")) if element.get("scale") is not None else None
        self.source = element.get("sourcecodepage")
        self.external = element.get("externalfilecodepage")
        self.declared = (declared or "").upper()

    @property
    def character(self):
        return self.type in ("CHAR", "VARCHAR", "LONGVARCHAR", "UNICODE_CHAR", "UNICODE_VARCHAR",
                             "UNICODE_LONGVARCHAR")

    @property
    def binary(self):
        return self.type in ("BINARY", "VARBINARY", "LONGVARBINARY")

    @property
    def fixed(self):
        return self.type in ("CHAR", "UNICODE_CHAR", "BINARY")


def compare_plain(col, text, want, where):
    """A value outside the character and binary classes: the driver's own
    character text of it, unquoted."""
    t = col.type
    if t in ("INTEGER", "SMALLINT", "TINYINT", "BIGINT"):
        if not re.fullmatch(r"-?\d+", text) or int(text) != int(want):
            fail("%s: %r, database %r" % (where, text, want))
    elif t == "BIT":
        # SQLite keeps BIT and BOOLEAN as the integers 0 and 1.
        if text not in ("0", "1") or int(text) != (1 if want else 0):
            fail("%s: %r, database %r" % (where, text, want))
    elif t == "DECIMAL":
        # DECIMAL(p,s): the text carries exactly s fraction digits.  SQLite's
        # NUMERIC affinity holds the value as a REAL (or INTEGER); its
        # shortest repr rounded to s digits is the decimal that was stored.
        scale = col.scale or 0
        quantum = decimal.Decimal(1).scaleb(-scale)
        expected = decimal.Decimal(repr(want) if isinstance(want, float) else str(want)).quantize(quantum)
        if not NUMBER.match(text) or fraction_digits(text) != scale or decimal.Decimal(text) != expected:
            fail("%s: %r, database %r" % (where, text, want))
    elif t == "SINGLE_PRECISION" or t == "DOUBLE_PRECISION":
        # The keyword covers REAL (single precision) and FLOAT (double
        # precision, ODBC's SQL_FLOAT); the declared type tells them apart.
        # A single-precision value's text has 7 significant digits (FLT_DIG
        # + 1 rounds every float32 apart), a double's 15 (DBL_DIG): the value
        # as SQLite holds it, rounded so, is what the text must give.
        if col.declared.startswith("REAL"):
            single = struct.unpack("f", struct.pack("f", float(want)))[0]
            expected = float("%.7g" % single)
        else:
            expected = float("%.15g" % float(want))
        if not NUMBER.match(text) or float(text) != expected:
            fail("%s: %r, database %r" % (where, text, want))
    elif t == "DATE":
        if text != want:
            fail("%s: %r, database %r" % (where, text, want))
    elif t in ("DATETIME", "TIME"):
        # TIMESTAMP(s) / TIME(s): exactly s fraction digits; SQLite's text
        # may carry fewer (or none), so the fractions are compared as numbers.
        scale = col.scale or 0
        if fraction_digits(text) != scale or seconds_value(text) != seconds_value(str(want)):
            fail("%s: %r, database %r" % (where, text, want))
    else:
        if text != str(want):
            fail("%s (%s): %r, database %r" % (where, t, text, want))


class Export:
    """One export's files in a folder of their own."""

    def __init__(self, folder, data_name, page, sql, declared, thresholds, delimiters=(",", "\n")):
        self.folder = folder
        self.path = os.path.join(folder, data_name)
        self.page = page
        self.sql = sql
        self.declared = declared
        self.char_threshold, self.bin_threshold = thresholds
        self.fd, self.rd = delimiters
        self.substituted = False  # a value met a code page that lacks some of its characters

    def check(self, expected_rows, expected_names):
        """Compares the files with the database rows; returns the number of
        values compared."""
        codec, mark, page_name = PAGES[self.page]
        base = base_name(self.path)
        desc_path = base + ".xml"
        lint = subprocess.run(["xmllint", "--noout", desc_path], capture_output=True, text=True)
        if lint.returncode != 0:
            fail("xmllint %s: %s" % (desc_path, lint.stderr.strip()))
            return 0
        with open(desc_path, "rb") as f:
            desc_bytes = f.read()
        if not desc_bytes.startswith(b"\xef\xbb\xbf"):
            fail("%s: no byte-order mark" % desc_path)
        table = ET.fromstring(desc_bytes[3:])
        if table.tag != "table" or table.get("codepage") != page_name:
            fail("%s: table element %s codepage %r" % (desc_path, table.tag, table.get("codepage")))
        columns = [Column(e, self.declared.get(e.text)) for e in table.find("row")]
        if [c.name for c in columns] != expected_names:
            fail("%s: columns %r, database %r" % (desc_path, [c.name for c in columns], expected_names))
            return 0
        with open(self.path, "rb") as f:
            raw = f.read()
        if not raw.startswith(mark) or (not mark and raw[:2] in (b"\xff\xfe", b"\xfe\xff")):
            fail("%s: byte-order mark %r" % (self.path, raw[:3]))
            return 0
        text = raw[len(mark):].decode(codec)
        stamp, _, rest = text.partition("\n")
        query, _, body = rest.partition("\n")
        if not STAMP.match(stamp):
            fail("%s: time-stamp line %r" % (self.path, stamp))
        if query != "// " + self.sql:
            fail("%s: query line %r" % (self.path, query))
        got = records(body, self.fd, self.rd)
        if len(got) != len(expected_rows):
            fail("%s: %d records, database %d rows" % (self.path, len(got), len(expected_rows)))
            return 0
        lobs_seen = []
        compared = 0
        for r, (fields, want_row) in enumerate(zip(got, expected_rows)):
            if len(fields) != len(columns):
                fail("%s record %d: %d fields for %d columns" % (self.path, r + 1, len(fields), len(columns)))
                continue
            for col, (value, quoted), want in zip(columns, fields, want_row):
                where = "%s row %d column %s" % (os.path.basename(self.path), r + 1, col.name)
                compared += 1
                if want is None:
                    # NULL: an empty unquoted field.
                    if value != "" or quoted:
                        fail("%s: %r for NULL" % (where, value))
                    continue
                if value == "" and not quoted:
                    fail("%s: empty field for %r" % (where, want))
                    continue
                lob = LOB_REF.match(value) if (col.character or col.binary) and not quoted else None
                content = None
                if lob:
                    name = lob.group(1)
                    lobs_seen.append(name)
                    lob_path = os.path.join(self.folder, name)
                    if not os.path.isfile(lob_path) or os.path.islink(lob_path):
                        fail("%s: LOB file %s missing" % (where, name))
                        continue
                    with open(lob_path, "rb") as f:
                        content = f.read()
                if col.binary:
                    want = bytes(want)
                    # BINARY(n) values lose their trailing zero bytes.
                    if col.fixed:
                        want = want.rstrip(b"\x00")
                    if content is None:
                        if quoted or not re.fullmatch(r"0x([0-9A-F]{2})*", value):
                            fail("%s: binary field %r" % (where, value[:60]))
                            continue
                        content = bytes.fromhex(value[2:])
                    if content != want:
                        fail("%s: %d bytes %r, database %d bytes %r" % (where, len(content), content[:20],
                                                                        len(want), want[:20]))
                    self.check_placement(where, lob is not None, len(want), self.bin_threshold, col)
                elif col.character:
                    want = str(want)
                    # CHAR(n) values lose their trailing blanks.
                    if col.fixed:
                        want = want.rstrip(" ")
                    if content is not None:
                        # A LOB file's code page: the column's external code
                        # page, else its source code page, else the file's.
                        lob_page = (col.external or col.source or page_name).lower()
                        lob_codec = CODECS.get(lob_page)
                        if lob_codec is None:
                            fail("%s: LOB code page %r unknown here" % (where, lob_page))
                            continue
                        value = content.decode(lob_codec)
                        want_here = substitute(want, lob_codec)
                    else:
                        if not quoted:
                            fail("%s: character value %r not quoted" % (where, value[:60]))
                        want_here = substitute(want, codec)
                    if want_here != want:
                        self.substituted = True
                    if value != want_here:
                        fail("%s: %r, database %r" % (where, value[:60], want_here[:60]))
                    self.check_placement(where, lob is not None, len(want.encode("utf-16-le")),
                                         self.char_threshold, col)
                else:
                    if quoted:
                        fail("%s: plain value %r quoted" % (where, value))
                    compare_plain(col, value, want, where)
        # LOB files: numbered from 1 in the order written, all in this
        # folder, and nothing else beside the data and description files.
        suffix = os.path.basename(base)
        expected_lobs = ["%s_%06d.lob" % (suffix, i + 1) for i in range(len(lobs_seen))]
        if lobs_seen != expected_lobs:
            fail("%s: LOB names %r, expected %r" % (self.path, lobs_seen[:5], expected_lobs[:5]))
        present = sorted(os.listdir(self.folder))
        wanted = sorted([os.path.basename(self.path), os.path.basename(desc_path)] + lobs_seen)
        if present != wanted:
            fail("%s: files not written by this export %r, missing %r" % (
                self.folder, sorted(set(present) - set(wanted))[:8], sorted(set(wanted) - set(present))[:8]))
        return compared

    def check_placement(self, where, in_lob, length, threshold, col):
        """A value goes to a LOB file when its class's threshold is not
        negative and not above the value's length in bytes as fetched
        (binary bytes, character data as UTF-16)."""
        # Trailing blanks or zero bytes are cut after the decision, so the
        # length before trimming is not known here for fixed columns.
        if col.fixed:
            return
        expected = threshold >= 0 and threshold <= length
        if in_lob != expected:
            fail("%s: %s, %d bytes with threshold %d" % (where, "in a LOB file" if in_lob else "inline", length,
                                                         threshold))


# ---------------------------------------------------------------------------
# The runs.

def database_tables(db):
    return [r[0] for r in db.execute(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name")]


def declared_types(db, table):
    return {r[1]: r[2] for r in db.execute("SELECT * FROM pragma_table_info(?)", (table,))}


def main():
    create_awkward_tables()
    db = sqlite3.connect(DB, timeout=30)
    tables = database_tables(db)
    os.makedirs(WORK, exist_ok=True)
    totals = {"exports": 0, "rows": 0, "values": 0}
    serial = [0]

    def run_one(conn, label, page, thresholds, sql, declared, do_export, want_info=None, delimiters=(",", "\n")):
        serial[0] += 1
        # Folders with a dot in their names, data files with one extension,
        # two dots or none: the description and LOB names follow the base name.
        folder = os.path.join(WORK, "%03d_%s_%d.d" % (serial[0], label, page))
        os.makedirs(folder)
        name = ("%s.csv", "%s.v1.txt", "%s")[serial[0] % 3] % label
        export = Export(folder, name, page, sql, declared, thresholds, delimiters)
        cur = db.execute(sql)
        names = [d[0] for d in cur.description]
        rows = cur.fetchall()
        result = do_export(export.path)
        if result is not None:
            fail("%s in %s: export failed: %s" % (label, PAGES[page][2], result))
            return
        totals["exports"] += 1
        totals["rows"] += len(rows)
        totals["values"] += export.check(rows, names)
        if want_info is not None:
            want_info(export.substituted)

    def by_table(conn, thresholds, table_names, pages, delimiters=(",", "\n")):
        for table in table_names:
            declared = declared_types(db, table)
            for page in pages:
                outcome = {}

                def do_export(path, table=table, page=page, outcome=outcome):
                    rc = conn.export(table, path, page)
                    outcome["rc"] = rc
                    outcome["diag"] = conn.bulk_diagnostics()
                    if rc not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
                        return "return %d, %s" % (rc, outcome["diag"])
                    return None

                def want_info(substituted, table=table, page=page, outcome=outcome):
                    # Text written in a code page that cannot hold it (inline
                    # or in a LOB file) is substituted with a warning;
                    # everything else exports without a diagnostic.
                    want = SQL_SUCCESS_WITH_INFO if substituted else SQL_SUCCESS
                    if outcome["rc"] != want:
                        fail("%s in %s: return %d, expected %d %s" % (table, PAGES[page][2], outcome["rc"], want,
                                                                      outcome["diag"][:2]))

                run_one(conn, table, page, thresholds, "SELECT * FROM " + table, declared, do_export, want_info,
                        delimiters)

    all_pages = [106, 1014, 1013, 4]
    # Default thresholds: binary values from 32 KiB in LOB files, text inline.
    conn = Connection()
    by_table(conn, (-1, 32 * 1024), tables, all_pages)

    # A result set through statement attributes 1056 and 1055.
    for table, sql in (("oracle_awkward", "SELECT id, note, wide, data, amount, moment FROM oracle_awkward "
                                          "WHERE id > 1 ORDER BY id DESC"),
                       ("oracle_latin", "SELECT * FROM oracle_latin ORDER BY id"),
                       ("products", "SELECT id, code, title, price, weight, rating, checksum FROM products "
                                    "WHERE id <= 50")):
        for page in all_pages:
            if table == "oracle_awkward" and page == 4:
                continue
            run_one(conn, "result_" + table, page, (-1, 32 * 1024), sql, declared_types(db, table),
                    lambda path, sql=sql, page=page: conn.export_result(sql, path, page))
    conn.close()

    # Text from 1 KiB and binary from 1 KiB in LOB files.
    conn = Connection(";BCT=1;BBT=1")
    by_table(conn, (1024, 1024), ["oracle_awkward", "oracle_latin"], all_pages)
    by_table(conn, (1024, 1024), ["documents"], [106, 1013])  # megabytes of text to LOB files
    conn.close()
    # Every non-NULL value of the character and binary classes in a LOB file.
    conn = Connection(";BCT=0;BBT=0")
    by_table(conn, (0, 0), ["oracle_awkward", "oracle_latin", "products"], all_pages)
    conn.close()
    # A tab between fields and a carriage return after each record.
    conn = Connection(";BLFD=\\t;BLRD=\\r")
    by_table(conn, (-1, 32 * 1024), ["oracle_awkward", "oracle_latin", "products"], all_pages, ("\t", "\r"))
    conn.close()

    print("bulk export oracle: %d exports of %d tables, %d rows, %d values compared, %d mismatches"
          % (totals["exports"], len(tables), totals["rows"], totals["values"], len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception:  # a broken run is a failure, never a pass
        import traceback
        traceback.print_exc()
        sys.exit(2)
