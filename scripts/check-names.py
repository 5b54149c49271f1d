#!/usr/bin/env python3
"""CI: no two names of the repository differ only in case.

Paths: no two tracked paths are the same but for case (they would be one file
on Windows and macOS), every folder name is lower case, and no two file names
(the name with its extension, in any folder) differ only in case. A folder and
a file named after the same subject differ in case on purpose: folders are
lower case, sources are named after their class (service/channels/Channels.h,
tests/mainform and MainForm.cpp).

C++ names: in the tracked .cpp and .h files, outside comments and string
literals, no two names differ only in case beyond their first letter, which
tells a type or free function from a variable or method (Status and status).
Names written in capitals (macros, outside constants) and the names of the
libraries the code calls (OUTSIDE_NAMES) are not compared with ours.

Prints each pair and exits 1 when there is one.
"""
import collections
import os
import re
import subprocess
import sys

# Names that come from outside (the C library and POSIX, Qt, zlib): a name of
# ours may differ from them only in case (SocketPair wraps socketpair).
OUTSIDE_NAMES = {"socketpair", "timespec", "timeSpec", "uInt", "uint", "umask"}

TOKEN = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|\b[A-Za-z_][A-Za-z0-9_]*\b',
    re.S,
)


def tracked_files():
    out = subprocess.run(["git", "ls-files", "-z"], check=True, capture_output=True).stdout
    return [path for path in out.decode("utf-8").split("\0") if path]


def path_problems(paths):
    problems = []
    by_lower = collections.defaultdict(set)
    names = collections.defaultdict(set)
    folders = set()
    for path in paths:
        by_lower[path.lower()].add(path)
        names[os.path.basename(path).lower()].add(os.path.basename(path))
        folders.update(os.path.dirname(path).split("/") if os.path.dirname(path) else [])
    for group in by_lower.values():
        if len(group) > 1:
            problems.append("paths that differ only in case: " + ", ".join(sorted(group)))
    for group in names.values():
        if len(group) > 1:
            problems.append("file names that differ only in case: " + ", ".join(sorted(group)))
    for folder in sorted(folders):
        if folder != folder.lower():
            problems.append("a folder name that is not lower case: " + folder)
    return problems


def code_names(paths):
    """Every name used in the C++ sources, with the files it appears in."""
    where = collections.defaultdict(set)
    for path in paths:
        if not path.endswith((".cpp", ".h")):
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        for match in TOKEN.finditer(text):
            token = match.group(0)
            if token[0] in "/\"'" or token.startswith('R"'):
                continue
            where[token].add(path)
    return where


def name_problems(paths):
    where = code_names(paths)
    groups = collections.defaultdict(set)
    for name in where:
        if name.upper() == name or name in OUTSIDE_NAMES:
            continue
        groups[(name[0].lower() + name[1:]).lower()].add(name)
    problems = []
    for names in groups.values():
        # Names that differ only in their first letter are the same name as a
        # type and as a variable.
        if len({name[0].lower() + name[1:] for name in names}) < 2:
            continue
        listed = "; ".join("%s (%s)" % (name, ", ".join(sorted(where[name])[:3])) for name in sorted(names))
        problems.append("C++ names that differ only in case: " + listed)
    return problems


def main():
    os.chdir(subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True, capture_output=True,
                            text=True).stdout.strip())
    paths = tracked_files()
    problems = path_problems(paths) + name_problems(paths)
    for problem in problems:
        print("name check: " + problem, file=sys.stderr)
    if problems:
        return 1
    print("name check: no two names differ only in case")
    return 0


if __name__ == "__main__":
    sys.exit(main())
