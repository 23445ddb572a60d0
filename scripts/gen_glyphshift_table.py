#!/usr/bin/env python3
"""Writes plugins/glyphshift_table.h, the transliteration plug-in's table.

For every code point that GB2312 lacks (the committed encodings/gb2312_tables.cpp
says what it holds, ASCII included; the encoder also writes U+2015 and U+30FB,
see gb2312_written_also in encodings/gb2312_tables.h), the table gives a stand-in made only of
characters GB2312 holds, found in this order:

1. the hand-kept file plugins/glyphshift_manual.txt;
2. the compatibility decomposition (NFKD) from Python's unicodedata: each
   base character with its combining marks becomes the held character that
   keeps most of those marks (ế -> ê, ờ -> ò, パ stays パ), else the base
   alone (ơ -> o); a base that is not held is looked up in the table itself
   (ǿ -> ø -> o, ﾥ -> ・ -> ·); circled forms get parentheses (ⓐ -> (a));
3. the character's name: "LATIN SMALL LETTER D WITH STROKE" -> d (also
   Greek and Cyrillic), two-letter ligature and digraph letters -> their
   letters (æ -> ae, ʦ -> ts), "LATIN LETTER SMALL CAPITAL R" -> R.

A decomposition that leaves only spaces is no stand-in, unless the character
is a space itself (the spacing diacritics ˘ ˙ give nothing). A stand-in longer
than ICV_TRANSLIT_CAPACITY code points is left out.

The output depends on the Unicode version of Python's unicodedata, which the
header records; --check fails on a machine with another version.

Usage: gen_glyphshift_table.py [--output FILE] [--check] [--list]
  --check  write nothing; exit 1 if FILE is not what the script would write.
  --list   print every entry as "U+XXXX<TAB>class<TAB>stand-in" to stdout.
The build does not run this script: its output is committed.
"""

import argparse
import collections
import itertools
import os
import re
import sys
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GB2312_TABLES = os.path.join(ROOT, "encodings", "gb2312_tables.cpp")
ENGINE_HEADER = os.path.join(ROOT, "generic_iconv", "generic_iconv.h")
MANUAL = os.path.join(ROOT, "plugins", "glyphshift_manual.txt")
OUTPUT = os.path.join(ROOT, "plugins", "glyphshift_table.h")
GB2312_MAPPED = 7450
# Written as the cells A1AA and A1A4, which read as U+2014 and U+00B7: never
# non-identical, but no stand-in is made of them.
WRITTEN_ALSO = {0x2015, 0x30FB}
MAX_CODE_POINT = 0x10FFFF

CLASS_ORDER = ["marks removed", "canonical equivalent", "compatibility form", "named base letter",
               "hand-kept", "hand-kept, dropped"]


class TableError(Exception):
    pass


def read_gb2312_held():
    """The code points GB2312 holds, as the committed reverse table lists them."""
    try:
        with open(GB2312_TABLES, encoding="ascii") as f:
            text = f.read()
    except OSError as err:
        raise TableError(str(err))
    start = text.find("unicode_gb2312_tab[")
    if start < 0:
        raise TableError(f"{GB2312_TABLES} has no unicode_gb2312_tab")
    pairs = re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", text[start:])
    held = {int(u, 16) for u, _ in pairs}
    if len(pairs) != GB2312_MAPPED or len(held) != GB2312_MAPPED:
        raise TableError(f"{GB2312_TABLES}: {len(pairs)} reverse entries instead of {GB2312_MAPPED}")
    return held | set(range(0x80))


def read_capacity():
    with open(ENGINE_HEADER, encoding="ascii") as f:
        m = re.search(r"#define ICV_TRANSLIT_CAPACITY (\d+)", f.read())
    if not m:
        raise TableError(f"{ENGINE_HEADER} defines no ICV_TRANSLIT_CAPACITY")
    return int(m.group(1))


def parse_quoted(text, where):
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        raise TableError(f"{where}: the stand-in must be in double quotes")
    out, body, i = [], text[1:-1], 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body) or body[i + 1] not in '"\\':
                raise TableError(f"{where}: only \\\" and \\\\ are escapes")
            out.append(body[i + 1])
            i += 2
        elif c == '"':
            raise TableError(f"{where}: a quote inside the stand-in needs a backslash")
        else:
            out.append(c)
            i += 1
    return "".join(out)


ENTRY = re.compile(r'^U\+([0-9A-F]{4,6})(?:\.\.U\+([0-9A-F]{4,6}))?\s+("(?:[^"\\]|\\.)*")\s*(?:#.*)?$')


def read_manual(held):
    entries = {}
    try:
        with open(MANUAL, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as err:
        raise TableError(str(err))
    for number, line in enumerate(lines, 1):
        where = f"{MANUAL}:{number}"
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        m = ENTRY.match(stripped)
        if not m:
            raise TableError(f"{where}: not an entry: {line!r}")
        first = int(m.group(1), 16)
        last = int(m.group(2), 16) if m.group(2) else first
        to = parse_quoted(m.group(3), where)
        if last < first or last > MAX_CODE_POINT:
            raise TableError(f"{where}: bad range")
        for c in to:
            if ord(c) not in held:
                raise TableError(f"{where}: GB2312 lacks U+{ord(c):04X} of the stand-in")
        for cp in range(first, last + 1):
            if first == last:
                if cp in held:
                    raise TableError(f"{where}: GB2312 holds U+{cp:04X}")
                if unicodedata.category(chr(cp)) == "Cn":
                    raise TableError(f"{where}: U+{cp:04X} is not assigned")
            elif cp in held or unicodedata.category(chr(cp)) == "Cn":
                continue
            if cp in entries:
                raise TableError(f"{where}: U+{cp:04X} has two entries")
            entries[cp] = to
    return entries


NAMED_WITH = re.compile(r"^(LATIN|GREEK|CYRILLIC) (SMALL|CAPITAL) LETTER ([A-Z]+) WITH ")
NAMED_PAIR = re.compile(r"^LATIN (SMALL|CAPITAL) (?:LETTER|LIGATURE) ([A-Z]{2})(?: DIGRAPH(?: WITH .*)?)?$")
NAMED_SMALL_CAPITAL = re.compile(r"^LATIN LETTER SMALL CAPITAL ([A-Z])$")


class Builder:
    def __init__(self, held, manual, capacity):
        self.held = held
        self.manual = manual
        self.capacity = capacity
        self.memo = {}
        self.busy = set()

    def is_held(self, c):
        return ord(c) in self.held

    def stand_in(self, cp):
        """(stand-in, class) for a code point GB2312 lacks, or None."""
        if cp in self.memo:
            return self.memo[cp]
        if cp in self.busy:
            raise TableError(f"U+{cp:04X}: its stand-in depends on itself")
        self.busy.add(cp)
        result = self._derive(cp)
        self.busy.discard(cp)
        if result is not None and len(result[0]) > self.capacity:
            result = None
        self.memo[cp] = result
        return result

    def resolve(self, c):
        """A held form of one character: itself, or its stand-in."""
        if self.is_held(c):
            return c
        found = self.stand_in(ord(c))
        return found[0] if found is not None else None

    def _derive(self, cp):
        if cp in self.manual:
            return self.manual[cp], "hand-kept" if self.manual[cp] else "hand-kept, dropped"
        ch = chr(cp)
        decomposition = unicodedata.decomposition(ch)
        if decomposition:
            text = self._from_decomposition(ch, decomposition)
            if text is not None:
                if decomposition.startswith("<"):
                    kind = "compatibility form"
                elif len(decomposition.split()) == 1:
                    kind = "canonical equivalent"
                else:
                    kind = "marks removed"
                return text, kind
            return None
        text = self._from_name(unicodedata.name(ch, ""))
        return (text, "named base letter") if text is not None else None

    def _best_cluster(self, base, marks):
        """The held character of base with as many of its marks as possible,
        earlier marks first; else the held form of the base alone."""
        for size in range(len(marks), 0, -1):
            for subset in itertools.combinations(marks, size):
                composed = unicodedata.normalize("NFC", base + "".join(subset))
                if len(composed) == 1 and self.is_held(composed):
                    return composed
        return self.resolve(base)

    def _from_decomposition(self, ch, decomposition):
        clusters = []
        for c in unicodedata.normalize("NFKD", ch):
            if unicodedata.combining(c) or unicodedata.category(c) in ("Mn", "Me"):
                if clusters:
                    clusters[-1][1].append(c)
                continue  # a mark without a base carries nothing
            clusters.append((c, []))
        parts = []
        for base, marks in clusters:
            held = self._best_cluster(base, marks)
            if held is None:
                return None
            parts.append(held)
        text = "".join(parts)
        if not text:
            return None
        if text.strip(" ") == "" and unicodedata.category(ch) != "Zs":
            return None
        if decomposition.startswith("<circle>"):
            text = "(" + text + ")"
        return text

    def _from_name(self, name):
        m = NAMED_WITH.match(name)
        if m:
            script, case, letter = m.groups()
            try:
                base = unicodedata.lookup(f"{script} {case} LETTER {letter}")
            except KeyError:
                return None
            return self.resolve(base)
        m = NAMED_PAIR.match(name)
        if m:
            case, letters = m.groups()
            return letters.lower() if case == "SMALL" else letters
        m = NAMED_SMALL_CAPITAL.match(name)
        if m:
            return m.group(1)
        return None


def build():
    held = read_gb2312_held()
    manual = read_manual(held)
    capacity = read_capacity()
    builder = Builder(held, manual, capacity)
    table = {}
    for cp in range(MAX_CODE_POINT + 1):
        if cp in held or cp in WRITTEN_ALSO or 0xD800 <= cp <= 0xDFFF:
            continue
        if unicodedata.category(chr(cp)) in ("Cn", "Co", "Cs"):
            continue
        found = builder.stand_in(cp)
        if found is not None:
            table[cp] = found
    for cp, (text, _) in table.items():
        if cp in held or any(ord(c) not in held for c in text) or len(text) > capacity:
            raise TableError(f"U+{cp:04X}: the stand-in breaks the table's rules")
    missing = set(manual) - set(table)
    if missing:
        raise TableError(f"hand-kept entries left out: {sorted(missing)}")
    return table


def shown(text):
    if text == "":
        return "(dropped)"
    out = []
    for c in text:
        if 0x20 < ord(c) < 0x7F and c not in "\\*/":
            out.append(c)
        else:
            out.append(f"<U+{ord(c):04X}>")
    return '"' + "".join(out) + '"'


def render(table):
    pool = []
    offsets = {}
    for cp in sorted(table):
        text = table[cp][0]
        if text not in offsets:
            offsets[text] = len(pool)
            pool.extend(ord(c) for c in text)
    if len(pool) > 0xFFFF:
        raise TableError(f"the pool of {len(pool)} code points needs more than 16-bit offsets")
    counts = collections.Counter(kind for _, kind in table.values())
    longest = max(len(text) for text, _ in table.values())
    out = [
        "/*",
        " * GENERATED by scripts/gen_glyphshift_table.py from Python's unicodedata",
        f" * (Unicode {unicodedata.unidata_version}) and plugins/glyphshift_manual.txt.",
        " * Do not edit: change the hand-kept file or the script and run it again.",
        " *",
        f" * {len(table)} code points that GB2312 lacks, each with a stand-in that",
        " * GB2312 holds:",
    ]
    for kind in CLASS_ORDER:
        out.append(f" *   {counts[kind]:6d}  {kind}")
    out += [
        f" * The longest stand-in has {longest} code points.",
        " *",
        " * GLYPH_SHIFT_TAB: sorted by code point; the stand-in is GLYPH_SHIFT_POOL",
        " * [first, first + len).",
        " */",
        "#ifndef GLYPHSHIFT_TABLE_H",
        "#define GLYPHSHIFT_TABLE_H",
        "",
        '#include "plugins/glyphshift_entry.h"',
        "",
        "inline constexpr uint32_t GLYPH_SHIFT_POOL[] = {",
    ]
    per_line = 8
    for i in range(0, len(pool), per_line):
        out.append("    " + " ".join(f"0x{v:04X}," for v in pool[i:i + per_line]))
    out.append("};")
    out.append("")
    out.append("inline constexpr glyph_shift GLYPH_SHIFT_TAB[] = {")
    for cp in sorted(table):
        text = table[cp][0]
        name = unicodedata.name(chr(cp), f"U+{cp:04X}").lower()
        out.append(f"    {{0x{cp:04X}, {offsets[text]}, {len(text)}}}, // {name}: {shown(text)}")
    out.append("};")
    out.append("")
    out.append("#endif")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=OUTPUT)
    parser.add_argument("--check", action="store_true",
                        help="compare with the output file instead of writing it")
    parser.add_argument("--list", action="store_true", help="print the entries")
    args = parser.parse_args()
    try:
        table = build()
        text = render(table)
    except TableError as err:
        sys.exit(f"gen_glyphshift_table.py: {err}")
    if args.list:
        for cp in sorted(table):
            print(f"U+{cp:04X}\t{table[cp][1]}\t{table[cp][0]}")
        return
    if args.check:
        try:
            with open(args.output, encoding="ascii") as f:
                current = f.read()
        except OSError as err:
            sys.exit(f"gen_glyphshift_table.py: {err}")
        recorded = re.search(r"\(Unicode ([0-9.]+)\)", current)
        if recorded and recorded.group(1) != unicodedata.unidata_version:
            sys.exit(f"gen_glyphshift_table.py: {args.output} was made from Unicode {recorded.group(1)}, "
                     f"this Python has {unicodedata.unidata_version}")
        if current != text:
            sys.exit(f"gen_glyphshift_table.py: {args.output} is out of date")
        return
    with open(args.output, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
