#!/usr/bin/env python3
"""Holds the source folders to their stack.

The Layout table of docs/developers.md is the one statement of the stack: a row's level is
a number for a library of the stack (bottom = 1), "beside N" for a library
built on the stack up to level N that no folder of the stack includes (a
deliverable of its own), "top" for the folders that sit on everything (tests,
benchmarks) or "apart" for folders that include nothing of the project.  Every
`#include "..."` of the project's own sources must name a file of its own
folder or of a folder below it.  The numbered rows must also be, in order, the
stack list of cmake/KoLayers.cmake, and the beside rows its KO_BESIDE list
(each folder with the stack folder it is built on).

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
CMAKE_BESIDE = re.compile(r"set\(\s*KO_BESIDE\b([^)]*)\)", re.S)
BESIDE = re.compile(r"^beside (\d+)$")


def read_layout(root, faults):
    """[(folder, level)] in table order; level is an int, ('beside', int), 'top' or 'apart'."""
    path = os.path.join(root, "docs/developers.md")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        faults.append(f"docs/developers.md: cannot be read ({e.strerror})")
        return []
    section = re.search(r"^## Layout\s*$(.*?)(?=^## |\Z)", text, re.M | re.S)
    if section is None:
        faults.append("docs/developers.md: no Layout section")
        return []
    rows = []
    for line in section.group(1).splitlines():
        m = ROW.match(line)
        if m is None:
            continue
        level, folder = m.group(1), m.group(2).rstrip("/")
        beside = BESIDE.match(level)
        if level.isdigit():
            rows.append((folder, int(level)))
        elif beside:
            rows.append((folder, ("beside", int(beside.group(1)))))
        elif level in ("top", "apart"):
            rows.append((folder, level))
        else:
            faults.append(f"docs/developers.md: `{folder}/` has level '{level}' (a number, beside N, top or apart)")
    if not rows:
        faults.append("docs/developers.md: the Layout table lists no folder")
    return rows


def read_cmake_layers(root, faults):
    path = os.path.join(root, "cmake", "KoLayers.cmake")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        faults.append(f"cmake/KoLayers.cmake: cannot be read ({e.strerror})")
        return None
    text = re.sub(r"#[^\n]*", "", text)
    m = CMAKE_LAYERS.search(text)
    if m is None:
        faults.append("cmake/KoLayers.cmake: no set(KO_LAYERS ...)")
        return None
    layers = m.group(1).split()
    m = CMAKE_BESIDE.search(text)
    words = m.group(1).split() if m else []
    if len(words) % 2:
        faults.append("cmake/KoLayers.cmake: KO_BESIDE is not a list of folder and base pairs")
        words = words[:-1]
    return layers, list(zip(words[0::2], words[1::2]))


def check_table(rows, cmake, faults):
    numbered = [(folder, level) for folder, level in rows if isinstance(level, int)]
    seen_top = False
    last = 0
    for folder, level in rows:
        if level == "top":
            seen_top = True
        elif isinstance(level, int):
            if seen_top:
                faults.append(f"docs/developers.md: `{folder}/` (level {level}) is listed after a top folder")
            if level != last + 1:
                faults.append(f"docs/developers.md: `{folder}/` has level {level}, expected {last + 1}")
            last = level
    for folder, level in rows:
        if isinstance(level, tuple) and not 1 <= level[1] <= last:
            faults.append(f"docs/developers.md: `{folder}/` stands beside level {level[1]}, which the stack does not have")
    names = [folder for folder, _ in rows]
    for folder in sorted(set(names)):
        if names.count(folder) > 1:
            faults.append(f"docs/developers.md: `{folder}/` is listed {names.count(folder)} times")
    if cmake is not None:
        cmake_layers, cmake_beside = cmake
        table = [folder for folder, _ in numbered]
        if table != cmake_layers:
            faults.append("docs/developers.md and cmake/KoLayers.cmake disagree on the stack: "
                          f"table {' '.join(table) or '(none)'}; CMake {' '.join(cmake_layers) or '(none)'}")
        by_level = {level: folder for folder, level in numbered}
        table = [(folder, by_level.get(level[1], "?")) for folder, level in rows if isinstance(level, tuple)]
        if table != cmake_beside:
            def show(pairs):
                return ", ".join(f"{f} on {b}" for f, b in pairs) or "(none)"
            faults.append("docs/developers.md and cmake/KoLayers.cmake disagree on the folders beside the stack: "
                          f"table {show(table)}; CMake {show(cmake_beside)}")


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


def reach(level):
    """The highest stack level a folder may include from."""
    return level[1] if isinstance(level, tuple) else level


def check_includes(root, rows, faults):
    level = dict(rows)
    folders = list(level)
    for source in sources(root):
        mine = owner(source, folders)
        if mine is None:
            faults.append(f"{source}: its folder is not in the Layout table of docs/developers.md")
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
            elif isinstance(level[target], tuple):
                faults.append(f"{source}:{number}: {m.group(1)} reaches into `{target}/`, "
                              "which stands beside the stack")
            elif level[target] == "top" or level[target] > reach(level[mine]):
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
