#!/usr/bin/env python3
"""Prints the test sources that must be compiled on their own, not batched into a unity file.

A batch puts several files into one translation unit. A name a file defines at namespace scope (a helper function,
a fixture type, a constant) then meets the same name from another file of its program: a clash is a compile error
at best; at worst an overload of another file is the better match and a test silently calls it. So every file that
defines a name some other file of its folder (or a test header that file includes) also defines is kept alone.
The scan is textual and errs towards keeping files alone.

A library of the program (one source folder) is batched the same way, with more kept alone: a file whose
using-directive, macro or included moc output would reach the files after it in its batch.

usage: unity_alone.py <tests folder>                        (prints paths relative to it, one per line)
       unity_alone.py --module <source root> <library folder>  (prints the library's files to keep alone)
"""
import os
import re
import sys

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "TEST", "TEST_F", "TEST_P", "TYPED_TEST",
            "INSTANTIATE_TEST_SUITE_P", "INSTANTIATE_TEST_CASE_P", "Q_DECLARE_METATYPE", "QT_BEGIN_NAMESPACE",
            "QT_END_NAMESPACE", "namespace", "operator", "Q_OBJECT", "GTEST_SKIP",
            "TYPED_TEST_SUITE", "REGISTER_TYPED_TEST_SUITE_P", "TYPED_TEST_SUITE_P", "TYPED_TEST_P"}
TYPE_RE = re.compile(r"^(?:template\s*<.*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)\b(?!\s*;)")
ALIAS_RE = re.compile(r"^(?:template\s*<.*>\s*)?using\s+(\w+)\s*=")
FUNC_RE = re.compile(r"^(?:template\s*<.*>\s*)?(?:(?:static|inline|constexpr|extern)\s+)*[\w:<>,\*&\s]*?[\w>\*&]\s+[\*&]*(\w+)\s*\(")
VAR_RE = re.compile(r"^(?:(?:static|inline|constexpr|const|thread_local)\s+)*[\w:<>,\*&\s]*?[\w>\*&]\s+[\*&]*(\w+)\s*(?:\[[^\]]*\]\s*)*(?:=|\{)")
DEFINE_RE = re.compile(r"^#\s*define\s+(\w+)")
INCLUDE_RE = re.compile(r'^#\s*include\s+"([^"]+)"')


def names_in(path):
    """Names defined at namespace scope (written at column 0) in one file."""
    names = set()
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return names
    for line in text.splitlines():
        if not line or line[0] in " \t/}{*#)" and not line.startswith("#"):
            continue
        m = DEFINE_RE.match(line)
        if m:
            names.add(m.group(1))
            continue
        if line.startswith("#"):
            continue
        for rx in (TYPE_RE, ALIAS_RE, FUNC_RE, VAR_RE):
            m = rx.match(line)
            if m:
                name = m.group(1)
                if name not in KEYWORDS and not name.startswith("TEST"):
                    names.add(name)
                break
    return names


def included_headers(path, resolve, seen=None):
    """The headers a file includes, directly or through each other: resolve maps a file and an include's text to the
    headers it names (none when it is not one of ours)."""
    if seen is None:
        seen = set()
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return seen
    for line in text.splitlines():
        m = INCLUDE_RE.match(line)
        if not m:
            continue
        for h in resolve(path, m.group(1)):
            if h not in seen:
                seen.add(h)
                included_headers(h, resolve, seen)
    return seen


def test_header(tests_root):
    """An include resolved beside the file, then from the tests folder; only headers below the tests folder."""
    def resolve(path, name):
        for base in (os.path.dirname(path), tests_root):
            candidate = os.path.normpath(os.path.join(base, name))
            if candidate.startswith(tests_root + os.sep) and os.path.isfile(candidate):
                return [candidate]
        return []
    return resolve


USING_RE = re.compile(r"^using\s+namespace\b")
MOC_RE = re.compile(r'^#\s*include\s+"(?:moc_[^"]*\.cpp|[^"]*\.moc)"')
SKIP_DIRS = {"tests", "bench", "fuzz", "build", "resources", ".git", ".ci"}


def product_headers(root):
    """Every header of the program by its file name (a name two folders share maps to both)."""
    by_name = {}
    for d, dirs, files in os.walk(root):
        dirs[:] = [x for x in dirs if x not in SKIP_DIRS and not x.startswith("build")]
        for f in files:
            if f.endswith(".h"):
                by_name.setdefault(f, []).append(os.path.join(d, f))
    return by_name


def product_header(by_name):
    """An include resolved beside the file, else by its file name (the libraries' include paths hold one folder
    each)."""
    def resolve(path, name):
        own = os.path.normpath(os.path.join(os.path.dirname(path), name))
        return [own] if os.path.isfile(own) else by_name.get(os.path.basename(name), [])
    return resolve


def leaks(path):
    """A directive that would reach the files after this one in a batch."""
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return True
    for line in text.splitlines():
        if USING_RE.match(line) or DEFINE_RE.match(line) or MOC_RE.match(line):
            return True
    return False


def split_alone(sources, headers, leaking=lambda s: False):
    """The sources to keep alone: each that leaks, or that shares a name with a file batched before it. A name of a
    header both include is one entity, not a clash."""
    own = {s: names_in(s) for s in sources}
    header_cache = {}

    def names_of_headers(hs):
        out = set()
        for h in hs:
            if h not in header_cache:
                header_cache[h] = names_in(h)
            out |= header_cache[h]
        return out

    every = {s: own[s] | names_of_headers(headers[s]) for s in sources}
    alone, batched = [], []
    for s in sources:
        clash = leaking(s) or any((every[s] & every[t]) - names_of_headers(headers[s] & headers[t]) for t in batched)
        (alone if clash else batched).append(s)
    return alone


def module_main(root, folder):
    root = os.path.abspath(root)
    d = os.path.join(root, folder)
    by_name = product_headers(root)
    sources = sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".cpp") and f != "main.cpp")
    resolve = product_header(by_name)
    headers = {s: included_headers(s, resolve) for s in sources}
    print("\n".join(os.path.relpath(s, root) for s in split_alone(sources, headers, leaks)))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--module":
        module_main(sys.argv[2], sys.argv[3])
        return
    tests_root = os.path.abspath(sys.argv[1])
    alone = []
    for folder in sorted(os.listdir(tests_root)):
        d = os.path.join(tests_root, folder)
        if not os.path.isdir(d):
            continue
        sources = sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".cpp"))
        headers = {s: included_headers(s, test_header(tests_root)) for s in sources}
        alone += [os.path.relpath(s, tests_root) for s in split_alone(sources, headers)]
    print("\n".join(alone))


if __name__ == "__main__":
    main()
