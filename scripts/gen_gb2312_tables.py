#!/usr/bin/env python3
"""Writes encodings/gb2312_tables.cpp, the GB2312 mapping tables.

The forward table has one cell per two-byte code A1A1..F7FE (87 rows of 94
columns); a cell holds the code point that GB 18030 assigns to the same two
bytes, taken from Python's 'gb18030' codec, or 0xFFFFFFFF. Only the 7445
characters of GB 2312-80 and the five codes D7FA..D7FE (U+E810..U+E814) are
mapped: GB 18030 also fills many cells that GB 2312 leaves empty (A2A1..A2AA,
A6E0..A6F5, A8BB..A8C0, rows AA..AF, ...), and those stay empty here, so which
cells are mapped comes from MAPPED_COLUMNS below and not from the codec.

The reverse table lists every mapped cell as {code point, code}, sorted by code
point, with bit 7 of both code bytes set (0xB0A1).

Python's codec and glibc's GB18030 converter disagree on eleven cells
(A6D9..A6DF, A6EC, A6ED, A6F3, A8BC: the 2005 and 2022 editions of GB 18030
moved them between the Private Use Area and their standard code points). All
eleven are empty cells here, so the difference never reaches the table;
check_forward() still fails if a mapped cell decodes to a Private Use code
point other than D7FA..D7FE, which is how such a cell would show.

Usage: gen_gb2312_tables.py [--output FILE] [--check]
  --check  write nothing; exit 1 if FILE is not what the script would write.
The build does not run this script: its output is committed.
"""

import argparse
import os
import sys

FIRST_BYTE = 0xA1
ROWS = 87
COLS = 94
CELLS = ROWS * COLS
UNMAPPED = 0xFFFFFFFF
EXPECTED_MAPPED = 7450

# Row byte -> inclusive ranges of mapped column bytes, for the rows that are
# not full. Rows A1, A3 and B0..F7 are full; AA..AF are empty.
FULL = [(0xA1, 0xFE)]
MAPPED_COLUMNS = {
    0xA1: FULL,
    0xA2: [(0xB1, 0xE2), (0xE5, 0xEE), (0xF1, 0xFC)],
    0xA3: FULL,
    0xA4: [(0xA1, 0xF3)],
    0xA5: [(0xA1, 0xF6)],
    0xA6: [(0xA1, 0xB8), (0xC1, 0xD8)],
    0xA7: [(0xA1, 0xC1), (0xD1, 0xF1)],
    0xA8: [(0xA1, 0xBA), (0xC5, 0xE9)],
    0xA9: [(0xA4, 0xEF)],
    **{row: [] for row in range(0xAA, 0xB0)},
    **{row: FULL for row in range(0xB0, 0xF8)},
}

# GB 2312 leaves D7FA..D7FE empty; GB 18030 puts U+E810..U+E814 there.
PUA_CELLS = {0xD7FA + i: 0xE810 + i for i in range(5)}

SAMPLES = {
    0xA1A1: 0x3000,
    0xA1A4: 0x00B7,  # MIDDLE DOT; GB 2312 tables often say U+30FB
    0xA1AA: 0x2014,  # EM DASH; GB 2312 tables often say U+2015
    0xA3A4: 0xFFE5,
    0xB0A1: 0x554A,
    0xD7F9: 0x5EA7,
    0xD7FA: 0xE810,
    0xF7FE: 0x9F44,
}


class TableError(Exception):
    pass


def is_mapped(row_byte, col_byte):
    return any(lo <= col_byte <= hi for lo, hi in MAPPED_COLUMNS[row_byte])


def decode_cell(code):
    """The single code point GB 18030 gives for a two-byte code."""
    raw = bytes([code >> 8, code & 0xFF])
    try:
        text = raw.decode("gb18030")
    except UnicodeDecodeError as err:
        raise TableError(f"codec has no character for {code:04X}: {err}")
    if len(text) != 1:
        raise TableError(f"codec gives {len(text)} characters for {code:04X}")
    return ord(text)


def build_forward():
    if sorted(MAPPED_COLUMNS) != list(range(FIRST_BYTE, FIRST_BYTE + ROWS)):
        raise TableError("the row table does not cover rows A1..F7 exactly")
    table = []
    for r in range(ROWS):
        row_byte = FIRST_BYTE + r
        for c in range(COLS):
            col_byte = FIRST_BYTE + c
            if is_mapped(row_byte, col_byte):
                table.append(decode_cell((row_byte << 8) | col_byte))
            else:
                table.append(UNMAPPED)
    return table


def cell_code(index):
    return ((FIRST_BYTE + index // COLS) << 8) | (FIRST_BYTE + index % COLS)


def cell_value(table, code):
    return table[((code >> 8) - FIRST_BYTE) * COLS + (code & 0xFF) - FIRST_BYTE]


def check_forward(table):
    if len(table) != CELLS:
        raise TableError(f"{len(table)} cells instead of {CELLS}")
    mapped = {cell_code(i): v for i, v in enumerate(table) if v != UNMAPPED}
    if len(mapped) != EXPECTED_MAPPED:
        raise TableError(f"{len(mapped)} mapped cells instead of {EXPECTED_MAPPED}")
    if len(set(mapped.values())) != len(mapped):
        raise TableError("two mapped cells hold the same code point")
    for code, value in mapped.items():
        if not 0x00A4 <= value <= 0xFFE5:
            raise TableError(f"{code:04X} holds U+{value:04X}, outside U+00A4..U+FFE5")
        in_pua = 0xE000 <= value <= 0xF8FF
        if in_pua and PUA_CELLS.get(code) != value:
            raise TableError(f"{code:04X} holds private-use U+{value:04X}")
    for code, value in {**PUA_CELLS, **SAMPLES}.items():
        got = cell_value(table, code)
        if got != value:
            raise TableError(f"{code:04X} holds {got:#x} instead of U+{value:04X}")


def build_reverse(table):
    entries = [(v, cell_code(i) | 0x8080) for i, v in enumerate(table) if v != UNMAPPED]
    entries.sort()
    if len(entries) != EXPECTED_MAPPED:
        raise TableError(f"{len(entries)} reverse entries instead of {EXPECTED_MAPPED}")
    return entries


def render(table, entries):
    out = [
        "/*",
        " * GENERATED by scripts/gen_gb2312_tables.py from Python's gb18030 codec.",
        " * Do not edit: change the script and run it again.",
        " *",
        " * gb2312_unicode_tab: 87 rows (row byte A1..F7) of 94 cells (column byte",
        " * A1..FE); 0xFFFFFFFF marks a cell without a character.",
        " * gb2312_unicode16_tab: the same cells in 16 bits (every mapped cell is",
        " * in the BMP and none is U+0000); 0 marks a cell without a character.",
        " * unicode_gb2312_tab: {code point, GB2312 code}, sorted by code point.",
        " */",
        '#include "encodings/gb2312_tables.h"',
        "",
        'extern "C" const uint32_t gb2312_unicode_tab[GB2312_CELLS] = {',
    ]
    per_line = 8
    for r in range(ROWS):
        out.append(f"    /* row {FIRST_BYTE + r:02X} */")
        row = table[r * COLS:(r + 1) * COLS]
        for i in range(0, COLS, per_line):
            out.append("    " + " ".join(f"0x{v:04X}," for v in row[i:i + per_line]))
    out.append("};")
    out.append("")
    out.append('extern "C" const uint16_t gb2312_unicode16_tab[GB2312_CELLS] = {')
    per_line = 12
    for r in range(ROWS):
        out.append(f"    /* row {FIRST_BYTE + r:02X} */")
        row = [0 if v == UNMAPPED else v for v in table[r * COLS:(r + 1) * COLS]]
        for i in range(0, COLS, per_line):
            out.append("    " + " ".join(f"0x{v:04X}," for v in row[i:i + per_line]))
    out.append("};")
    out.append("")
    out.append('extern "C" const unicode_gb2312_entry unicode_gb2312_tab[GB2312_MAPPED] = {')
    per_line = 5
    for i in range(0, len(entries), per_line):
        chunk = entries[i:i + per_line]
        out.append("    " + " ".join(f"{{0x{u:04X}, 0x{g:04X}}}," for u, g in chunk))
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(root, "encodings", "gb2312_tables.cpp"))
    parser.add_argument("--check", action="store_true",
                        help="compare with the output file instead of writing it")
    args = parser.parse_args()
    try:
        table = build_forward()
        check_forward(table)
        text = render(table, build_reverse(table))
    except TableError as err:
        sys.exit(f"gen_gb2312_tables.py: {err}")
    if args.check:
        try:
            with open(args.output, encoding="ascii") as f:
                current = f.read()
        except OSError as err:
            sys.exit(f"gen_gb2312_tables.py: {err}")
        if current != text:
            sys.exit(f"gen_gb2312_tables.py: {args.output} is out of date")
        return
    with open(args.output, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
