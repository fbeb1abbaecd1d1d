#!/usr/bin/env python3
"""Holds the source folders to their stack.

The README's Layout table is the one statement of the stack: a row's level is
a number for a library of the stack (bottom = 1), "top" for the folders that
sit on everything (tests, benchmarks) or "apart" for folders that include
nothing of the project.  Every `#include "..."` of the project's own sources
must name a file of its own folder or of a folder below it.  The numbered rows
must also be, in order, the stack list of cmake/KoLayers.cmake.

usage: check_includes.py [ROOT]      (ROOT: the source tree, default: ../..)
Prints one line per fault and exits 1 when there is any.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIP_DIRS = {".git", "build", "out"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ROW = re.compile(r"^\|\s*([^|]*?)\s*\|\s*`([^`]+)`\s*\|")
CMAKE_LAYERS = re.compile(r"set\(\s*KO_LAYERS\b([^)]*)\)", re.S)


def read_layout(root, faults):
    """[(folder, level)] in table order; level is an int, 'top' or 'apart'."""
    path = os.path.join(root, "README.md")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        faults.append(f"README.md: cannot be read ({e.strerror})")
        return []
    section = re.search(r"^## Layout\s*$(.*?)(?=^## |\Z)", text, re.M | re.S)
    if section is None:
        faults.append("README.md: no Layout section")
        return []
    rows = []
    for line in section.group(1).splitlines():
        m = ROW.match(line)
        if m is None:
            continue
        level, folder = m.group(1), m.group(2).rstrip("/")
        if level.isdigit():
            rows.append((folder, int(level)))
        elif level in ("top", "apart"):
            rows.append((folder, level))
        else:
            faults.append(f"README.md: `{folder}/` has level '{level}' (a number, top or apart)")
    if not rows:
        faults.append("README.md: the Layout table lists no folder")
    return rows


def read_cmake_layers(root, faults):
    path = os.path.join(root, "cmake", "KoLayers.cmake")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        faults.append(f"cmake/KoLayers.cmake: cannot be read ({e.strerror})")
        return None
    m = CMAKE_LAYERS.search(re.sub(r"#[^\n]*", "", text))
    if m is None:
        faults.append("cmake/KoLayers.cmake: no set(KO_LAYERS ...)")
        return None
    return m.group(1).split()


def check_table(rows, cmake_layers, faults):
    numbered = [(folder, level) for folder, level in rows if isinstance(level, int)]
    seen_top = False
    last = 0
    for folder, level in rows:
        if level == "top":
            seen_top = True
        elif isinstance(level, int):
            if seen_top:
                faults.append(f"README.md: `{folder}/` (level {level}) is listed after a top folder")
            if level != last + 1:
                faults.append(f"README.md: `{folder}/` has level {level}, expected {last + 1}")
            last = level
    names = [folder for folder, _ in rows]
    for folder in sorted(set(names)):
        if names.count(folder) > 1:
            faults.append(f"README.md: `{folder}/` is listed {names.count(folder)} times")
    if cmake_layers is not None:
        table = [folder for folder, _ in numbered]
        if table != cmake_layers:
            faults.append("README.md and cmake/KoLayers.cmake disagree on the stack: "
                          f"table {' '.join(table) or '(none)'}; CMake {' '.join(cmake_layers) or '(none)'}")


def owner(path, folders):
    """The listed folder that holds a path (the longest that is a prefix), or None."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("."))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def include_target(root, source, name, folders):
    """The listed folder an include reaches: the including file's directory is
    searched first, then the source root; a path that names a listed folder
    counts even when the file is missing."""
    here = os.path.dirname(source)
    for base in (here, ""):
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return owner(candidate, folders)
    return owner(os.path.normpath(name).replace(os.sep, "/"), folders)


def check_includes(root, rows, faults):
    level = dict(rows)
    folders = list(level)
    for source in sources(root):
        mine = owner(source, folders)
        if mine is None:
            faults.append(f"{source}: its folder is not in the README's Layout table")
            continue
        try:
            with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError as e:
            faults.append(f"{source}: cannot be read ({e.strerror})")
            continue
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if m is None:
                continue
            target = include_target(root, source, m.group(1), folders)
            if target is None or target == mine:
                continue
            if level[mine] == "top":
                continue
            if level[mine] == "apart" or level[target] == "apart":
                apart = mine if level[mine] == "apart" else target
                faults.append(f"{source}:{number}: {m.group(1)} crosses into or out of "
                              f"`{apart}/`, which stands apart")
            elif level[target] == "top" or level[target] > level[mine]:
                faults.append(f"{source}:{number}: {m.group(1)} points up the stack "
                              f"(`{target}/` is above `{mine}/`)")


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    faults = []
    rows = read_layout(root, faults)
    check_table(rows, read_cmake_layers(root, faults), faults)
    if rows:
        check_includes(root, rows, faults)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s)")
        return 1
    print(f"{len(rows)} folders, stack {' < '.join(f for f, lv in rows if isinstance(lv, int))}: no include points up")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
