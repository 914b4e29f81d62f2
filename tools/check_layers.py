#!/usr/bin/env python3
"""Checks the layering of the source tree against the library table of LAYOUT.md.

The table (section "Layout") names each library, its folder and the libraries it may include; a library may
include its own folder and, transitively, everything its listed libraries may include. Fails on:
  - an #include of one of our headers from a library that may not include it (a back-include),
  - a folder-qualified include of our own headers (include paths are per library),
  - a __has_include of one of our headers (a header that moved would silently switch code off),
  - two libraries holding headers of the same name (an unqualified include would be ambiguous),
  - a CMake dependency of a library that the table does not allow.
Usage: check_layers.py [--root DIR] [--layout FILE]
"""
import argparse
import os
import re
import sys

INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
HAS_INCLUDE_RE = re.compile(r'__has_include\s*\(\s*"([^"]+)"')
TABLE_ROW_RE = re.compile(r'^\|\s*`(tz_[a-z0-9_]+)`\s*\|\s*`([^`]+)/`\s*\|.*\|\s*([^|]*)\|\s*$')
MODULE_RE = re.compile(r'tz_module\(\s*(tz_[a-z0-9_]+)\s+DIR\s+\S+(?:\s+DEPS\s+([^)]*))?\)', re.S)
LINK_RE = re.compile(r'target_link_libraries\(\s*(tz_[a-z0-9_]+)\s+(?:PUBLIC|PRIVATE|INTERFACE)\s+([^)]*)\)', re.S)


def read_table(layout):
    libs = {}
    in_layout = False
    with open(layout, encoding='utf-8') as f:
        for line in f:
            if line.startswith('## '):
                in_layout = line.strip() == '## Layout'
                continue
            if not in_layout:
                continue
            m = TABLE_ROW_RE.match(line.rstrip('\n'))
            if m:
                deps = [d.strip(' `') for d in m.group(3).split(',')]
                libs[m.group(1)] = {'dir': m.group(2), 'deps': [d for d in deps if d.startswith('tz_')]}
    return libs


def closure(libs, name, seen=None):
    seen = set() if seen is None else seen
    for d in libs[name]['deps']:
        if d not in seen:
            seen.add(d)
            if d in libs:
                closure(libs, d, seen)
    return seen


def sources(root, folder, exts):
    path = os.path.join(root, folder)
    if not os.path.isdir(path):
        return []
    return sorted(os.path.join(path, f) for f in os.listdir(path)
                  if os.path.isfile(os.path.join(path, f)) and f.endswith(exts))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    ap.add_argument('--layout')
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    libs = read_table(args.layout or os.path.join(root, 'LAYOUT.md'))
    errors = []
    if not libs:
        print('no library table found in the Layout section of LAYOUT.md')
        return 1
    for name, lib in libs.items():
        for d in lib['deps']:
            if d not in libs:
                errors.append('%s: may include %s, which the table does not name' % (name, d))

    owner = {}
    for name, lib in libs.items():
        for h in sources(root, lib['dir'], ('.h',)):
            base = os.path.basename(h)
            if base in owner:
                errors.append('header %s stands in %s and in %s' % (base, libs[owner[base]]['dir'], lib['dir']))
            owner[base] = name

    for name, lib in libs.items():
        allowed = closure(libs, name) | {name}
        for src in sources(root, lib['dir'], ('.h', '.cpp', '.c')):
            rel = os.path.relpath(src, root)
            with open(src, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for m in HAS_INCLUDE_RE.finditer(text):
                line = text.count('\n', 0, m.start()) + 1
                errors.append('%s:%d: __has_include("%s"): include our headers unconditionally' % (rel, line, m.group(1)))
            for m in INCLUDE_RE.finditer(text):
                inc = m.group(1)
                line = text.count('\n', 0, m.start()) + 1
                if '/' in inc:
                    errors.append('%s:%d: "%s": include our headers by name, not by folder' % (rel, line, inc))
                    inc = os.path.basename(inc)
                target = owner.get(inc)
                if target and target not in allowed:
                    errors.append('%s:%d: back-include: %s (%s) may not include "%s" of %s (%s)'
                                  % (rel, line, name, lib['dir'], inc, target, libs[target]['dir']))

    # The libraries' own links must stay within the table as well.
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(('build', '.'))]
        if 'CMakeLists.txt' not in files:
            continue
        with open(os.path.join(dirpath, 'CMakeLists.txt'), encoding='utf-8') as f:
            text = f.read()
        links = [(m.group(1), m.group(2) or '') for m in MODULE_RE.finditer(text)]
        links += [(m.group(1), m.group(2)) for m in LINK_RE.finditer(text)]
        for name, deps in links:
            if name not in libs:
                continue
            allowed = closure(libs, name)
            for d in re.findall(r'\btz_[a-z0-9_]+\b', deps):
                if d in libs and d not in allowed:
                    errors.append('%s: %s links %s, which the table does not allow'
                                  % (os.path.relpath(os.path.join(dirpath, 'CMakeLists.txt'), root), name, d))

    for e in errors:
        print(e)
    if errors:
        print('%d layering error(s)' % len(errors))
        return 1
    print('layering ok: %d libraries' % len(libs))
    return 0


if __name__ == '__main__':
    sys.exit(main())
