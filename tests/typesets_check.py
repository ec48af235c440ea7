#!/usr/bin/env python3
"""Fails when library/typesets.vel disagrees with the type list
(runtime/typelist.h): a named typeset of a family must hold exactly the
types whose row carries the family's bit, and every datatype with a word
of its own gets its value there.

Usage: typesets_check.py <repository directory>
"""
import os
import re
import sys

# The families that the language names as typesets.
FAMILY_TYPESETS = {
    "FAM_BLOCK": "any-block!",
    "FAM_PATH": "any-path!",
    "FAM_LIST": "any-list!",
    "FAM_STRING": "any-string!",
    "FAM_SERIES": "series!",
    "FAM_ALL_WORD": "all-word!",
    "FAM_WORD_FORM": "any-word!",
    "FAM_OBJECT": "any-object!",
    "FAM_FUNCTION": "any-function!",
    "FAM_NUMBER": "number!",
}
# Types without a word value of their own in typesets.vel: internal ones,
# series! (a typeset there), and event!, which the GUI module sets.
NO_WORD = {"symbol!", "context!", "series!", "event!"}


def type_rows(path):
    """[(name, {family bits})] from the datatype list."""
    text = open(path, encoding="utf-8").read()
    rows = []
    for m in re.finditer(r'X\(\s*\d+\s*,\s*\w+\s*,\s*"([^"]+)"\s*,\s*\d+\s*,\s*([^,)]*)', text):
        rows.append((m.group(1), set(re.findall(r"FAM_\w+", m.group(2)))))
    return rows


def typesets(path):
    """({typeset name: set of type names}, {words given a datatype value})."""
    defs, words = {}, set()
    for line in open(path, encoding="utf-8"):
        line = line.split(";", 1)[0]
        m = re.match(r"\s*([\w!?-]+):\s*#\(([\w!?-]+)\)\s*$", line)
        if m and m.group(1) == m.group(2) and m.group(1).endswith("!"):
            words.add(m.group(1))
            continue
        m = re.match(r"\s*([\w!?-]+):\s*make typeset! \[(.*)\]\s*$", line)
        if m:
            defs[m.group(1)] = re.findall(r"#\(([\w!?-]+)\)|([\w!?-]+)", m.group(2))
    expanded = {}

    def expand(name, seen=()):
        if name in expanded:
            return expanded[name]
        out = set()
        for lit, word in defs[name]:
            item = lit or word
            if word and word in defs and word not in seen:
                out |= expand(word, seen + (name,))
            else:
                out.add(item)
        expanded[name] = out
        return out

    for name in defs:
        expand(name)
    return expanded, words


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    rows = type_rows(os.path.join(root, "runtime", "typelist.h"))
    sets, words = typesets(os.path.join(root, "library", "typesets.vel"))
    if len(rows) < 50 or len(sets) < 10:
        print("typesets: the type list or typesets.vel could not be read")
        return 2
    fail = 0
    for fam, typeset in FAMILY_TYPESETS.items():
        want = {name for name, fams in rows if fam in fams}
        have = sets.get(typeset)
        if have is None:
            print(f"typesets: {typeset} is not defined in library/typesets.vel")
            fail = 1
            continue
        for name in sorted(want - have):
            print(f"typesets: {name} has {fam} in runtime/typelist.h but is not in {typeset}")
            fail = 1
        for name in sorted(have - want):
            print(f"typesets: {name} is in {typeset} but lacks {fam} in runtime/typelist.h")
            fail = 1
    names = {name for name, _ in rows}
    for name in sorted(names - words - NO_WORD):
        print(f"typesets: {name} gets no value in library/typesets.vel")
        fail = 1
    for name in sorted(words - names):
        print(f"typesets: {name} is given a value in library/typesets.vel but is no datatype")
        fail = 1
    if not fail:
        print(f"typesets: {len(FAMILY_TYPESETS)} families and {len(rows)} datatypes agree with typesets.vel")
    return fail


if __name__ == "__main__":
    sys.exit(main())
