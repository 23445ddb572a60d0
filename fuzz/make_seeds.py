#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The targets read their control values with FuzzedDataProvider: integers
from the end of the input, byte strings from the front. A seed is built
here in that layout, so that each one starts the fuzzer from a meaningful
conversion plan. Run it again after changing a seed list below; the file
names are the seeds' own names.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Bit i of the 16-bit flag selector stands for FLAG_CHOICES[i] in split_harness.h.
FLAG_BITS = {
    "STR_IGNORE_NUL": 0, "STR_REPLACE_INVALID": 1, "ILLEGAL_DISCARD": 2,
    "ILLEGAL_REPLACE_HEX": 3, "ILLEGAL_HEX_TO_BYTE": 4, "NON_ID_DISCARD": 5,
    "NON_ID_REPLACE_HEX": 6, "NON_ID_HEX_TO_BYTE": 7, "NON_ID_TRANSLITERATE": 8,
    "UNKNOWN_0x10": 9, "TOP_BIT": 10,
}


class Provider:
    """Builds bytes that FuzzedDataProvider hands back in the same order."""

    def __init__(self):
        self.front = b""
        self.back = []  # in the order the integers are consumed

    def integer(self, value, nbytes):
        self.back += [(value >> (8 * (nbytes - 1 - i))) & 0xFF for i in range(nbytes)]

    def signed32(self, value):
        self.integer((value + 2**31) & 0xFFFFFFFF, 4)  # ConsumeIntegral<int> adds INT_MIN

    def bytes(self, data):
        self.front += data

    def data(self):
        return self.front + bytes(reversed(self.back))


def put_pieces_and_rooms(p, chunks, rooms):
    """Input piece sizes, then output rooms, each list after its length."""
    p.integer(len(chunks) - 1, 1)
    for c in chunks:
        p.integer(c, 1)
    p.integer(len(rooms) - 1, 1)
    for r in rooms:
        p.integer(r, 1)


def split_seed(text, flags=(), chunks=(64,), rooms=(255,)):
    """A conversion plan: behaviour bits, input piece sizes, output rooms
    (room values of 200 and above mean 4096 bytes)."""
    p = Provider()
    bits = 0
    for f in flags:
        bits |= 1 << FLAG_BITS[f]
    p.integer(bits, 2)
    put_pieces_and_rooms(p, chunks, rooms)
    return p.front + text + bytes(reversed(p.back))


def ucs4le(text):
    return b"".join(struct.pack("<I", c) for c in text)


HEX = ("ILLEGAL_REPLACE_HEX",)
RESTORE = ("ILLEGAL_HEX_TO_BYTE", "NON_ID_HEX_TO_BYTE")

with open(os.path.join(HERE, "..", "samples", "sample.hz"), "rb") as f:
    SAMPLE = f.read()

HZ_SEEDS = {
    "sample": split_seed(SAMPLE, chunks=(7, 13), rooms=(16, 255)),
    "typical": split_seed(b"~{0!~}A", rooms=(4,)),
    "every-kind-of-text": split_seed(b"Hi ~~ ~{VPND~}, ~{0!~\n0\"~}\nend~{~}.~{W~", chunks=(1, 3)),
    "high-bit-stop": split_seed(b"A\x80B"),
    "high-bit-discard": split_seed(b"A\x80B", ("ILLEGAL_DISCARD",)),
    "high-bit-replace": split_seed(b"A\x80B", ("STR_REPLACE_INVALID",)),
    "high-bit-hex": split_seed(b"A\x80B", HEX, rooms=(24, 30)),
    "rejected-escapes-hex": split_seed(b"~{~}~x~{~~~{~{ ~}~}~\n", HEX, chunks=(2, 1)),
    "shift-then-invalid-hex": split_seed(b"~{~}\x80~{0!~}~{\x7f", HEX, chunks=(2,)),
    "unmapped-cell-hex": split_seed(b"~{*!~}", HEX),
    "many-shifts-then-bad-escape": split_seed(b"~{~}" * 12 + b"~x", HEX, rooms=(255,)),
    "gb-mode-bad-bytes": split_seed(b"~{0 0\x7f\x210\x800!x!~}", ("STR_REPLACE_INVALID",), chunks=(3,)),
    "incomplete-at-end": split_seed(b"A~{0", chunks=(2, 1)),
    "lone-tilde": split_seed(b"A~", ("ILLEGAL_DISCARD",)),
    "nul": split_seed(b"A\x00B~{0!", ("STR_IGNORE_NUL",)),
    "escapes": split_seed(b"aIL--41 IIL--4a IL~{~}--42 NI--43 IL--4G xIL~{~}--44 IL-", RESTORE,
                          chunks=(5, 2, 9), rooms=(20, 23)),
    "escape-split-by-shift": split_seed(b"IL~{~}--41IL~", ("ILLEGAL_HEX_TO_BYTE",), chunks=(3,), rooms=(3, 20)),
    "escapes-and-hex": split_seed(b"IL--8\x80IL--41\x80~{IL~}", RESTORE + HEX, chunks=(4,), rooms=(25,)),
    "small-rooms": split_seed(b"~{0!0\"~}AB~~", chunks=(40,), rooms=(3, 4, 5)),
    "empty-calls": split_seed(b"~{0!~}", chunks=(0, 2), rooms=(0, 8)),
    "line-continuations": split_seed(b"A~\nB~{0!~}~\n~{0\"~}~\n", chunks=(1, 2, 9)),
    "continuation-then-bad-escape-hex": split_seed(b"~\n~{~}~\n~xA~\n", HEX, chunks=(2, 1)),
    "stray-tildes-hex": split_seed(b"a~{~}~}b a~\n~xb ab~cd ~{~{0!~~0\"~} ~/dir", HEX, chunks=(2, 1, 3), rooms=(7, 30)),
}

# Text with runs long enough for every step of the specialised loop: the
# four-character steps of mixed text, and the wide steps that take over
# once a run of one kind has lasted sixteen characters.
HANZI = [0x554A, 0x963F, 0x4E2D, 0x6587]  # ~{0!0"VPND~}
LONG_RUNS = ([ord(c) for c in "Plain ASCII, long enough for sixteen at a time: "] + HANZI * 6 +
             [ord(c) for c in "~~ and back "] + [0x41, 0x554A, 0x42, 0x963F, 0x7E, 0x4E2D, 0x0A, 0x6587] * 3)

UCS4_SEEDS = {
    "long-runs": split_seed(ucs4le(LONG_RUNS)),
    "long-runs-not-in-gb2312": split_seed(ucs4le(LONG_RUNS[:60] + [0x20AC] + LONG_RUNS[60:]),
                                          ("NON_ID_REPLACE_HEX",), chunks=(40, 7), rooms=(31, 255)),
    "ascii-and-gb": split_seed(ucs4le([0x41, 0x554A, 0x963F, 0x7E, 0x0A, 0x42]), chunks=(5, 3), rooms=(4, 6)),
    "not-in-gb2312": split_seed(ucs4le([0x41, 0x20AC, 0x10000, 0x42])),
    "not-in-gb2312-discard": split_seed(ucs4le([0x20AC, 0x554A]), ("NON_ID_DISCARD",)),
    "not-in-gb2312-hex": split_seed(ucs4le([0x554A, 0x20AC, 0x41]), ("NON_ID_REPLACE_HEX",), rooms=(24, 30)),
    "not-in-gb2312-translit": split_seed(ucs4le([0x20AC]), ("NON_ID_TRANSLITERATE",)),
    "translit-several": split_seed(ucs4le([0xA9, 0x200B, 0xBC, 0x554A, 0x20AC, 0x1F600, 0xC9]),
                                   ("NON_ID_TRANSLITERATE",), chunks=(4, 9), rooms=(3, 5, 12)),
    "illegal-values": split_seed(ucs4le([0x41, 0xD800, 0xFFFE, 0xFFFF, 0x80000000, 0x42]), ("STR_REPLACE_INVALID",)),
    "illegal-stop": split_seed(ucs4le([0x41, 0xDFFF, 0x42])),
    "illegal-hex": split_seed(ucs4le([0x554A, 0xD800]), HEX, rooms=(26,)),
    "byte-order-marks": split_seed(ucs4le([0xFEFF, 0x41, 0xFEFF, 0xFEFF, 0xD800]), chunks=(4, 8)),
    "partial-unit": split_seed(ucs4le([0x554A]) + b"\x41\x00", chunks=(3,)),
    "nul": split_seed(ucs4le([0x41, 0, 0x554A, 0])),
    "escapes": split_seed(ucs4le([ord(c) for c in "aIL--41NI--7e"]) + ucs4le([0x554A]), RESTORE, chunks=(6,), rooms=(20,)),
    "gb-run-at-reset": split_seed(ucs4le([0x554A, 0x554A]), rooms=(1, 2, 4)),
}

# The UTF-8 target: the first byte of the text chooses the direction, odd
# for HZ to UTF-8, even for UTF-8 to HZ.
def hz_to_utf8(text):
    return b"\x01" + text


def utf8_to_hz(text):
    return b"\x00" + text


UTF8_SEEDS = {
    "decode-sample": split_seed(hz_to_utf8(SAMPLE), chunks=(7, 13), rooms=(3, 16, 255)),
    "decode-every-kind-of-text": split_seed(hz_to_utf8(b"Hi ~~ ~{VPND~}, ~{0!~\n0\"~}\nend~{~}.~{W~"), chunks=(1, 3)),
    "decode-invalid-hex": split_seed(hz_to_utf8(b"~{~}\x80~{0!~}~{\x7f~x"), HEX, chunks=(2,), rooms=(6, 12)),
    "decode-escapes": split_seed(hz_to_utf8(b"aIL--41 NI--43 IL~{~}--44 IL-"), RESTORE, chunks=(5, 2), rooms=(20,)),
    "decode-stray-tildes-hex": split_seed(hz_to_utf8(b"a~{~}~}b a~\n~xb ab~cd ~{~{0!~~0\"~} ~/dir"), HEX,
                                          chunks=(2, 1, 3), rooms=(7, 30)),
    "encode-mixed": split_seed(utf8_to_hz("H\u554a\u963f~\u00e9\u00a9\n\u3000x\U0001F600\u4e00!".encode()),
                               chunks=(1, 2, 5), rooms=(4, 5, 9)),
    "encode-ill-formed": split_seed(utf8_to_hz(b"A\xc0\x80B\xe0\xa0C\xed\xa0\x80\xf4\x90\x80\x80\xffD"),
                                    ("STR_REPLACE_INVALID",), chunks=(3, 1)),
    "encode-ill-formed-hex": split_seed(utf8_to_hz(b"\xe5\x95\x8a\xe0\xa0\xf0\x9f\x98A"), HEX, rooms=(12, 30)),
    "encode-ill-formed-stop": split_seed(utf8_to_hz(b"A\xf0\x9f\x98"), chunks=(2,)),
    "encode-not-in-gb2312-hex": split_seed(utf8_to_hz("\u20ac\ufeffA".encode()), ("NON_ID_REPLACE_HEX",), rooms=(24,)),
    "encode-translit": split_seed(utf8_to_hz("\u00a9\u200b\u00bc\u554a\u20ac".encode()), ("NON_ID_TRANSLITERATE",)),
}


def entry_program(ops):
    """A program of the entry-point target: a list of (op, slot, args)."""
    p = Provider()
    for op, slot, *args in ops:
        p.integer(op, 1)
        p.integer(slot, 1)
        if op == 1:
            p.signed32(args[0])
        elif op == 2:
            p.integer(args[0], 4)
        elif op in (3, 4):
            data, room = args
            p.integer(len(data), 1)
            p.bytes(data)
            p.integer(room, 2)
        elif op == 5:
            how, room = args
            p.integer(how, 1)
            p.integer(room, 1)
        elif op == 6:
            request, value = args
            p.integer(1, 1)
            p.integer(request, 1)
            p.signed32(value)
        elif op == 8:
            data, room, flags = args
            p.integer(1, 1)  # not a null input
            p.integer(len(data), 1)
            p.bytes(data)
            p.integer(room, 2)
            p.signed32(flags)
    return p.data()


OPEN, OPEN_ATTR, OPEN_REVERSE, CONVERT, RESET, CTL, CLOSE, ONE_SHOT, NULL_STATE = 0, 1, 2, 3, 5, 6, 7, 8, 9

ENTRY_SEEDS = {
    "open-convert-close": entry_program([(OPEN, 0), (CONVERT, 0, b"~{0!~}A", 64), (RESET, 0, 0, 16), (CLOSE, 0)]),
    "bits-and-controls": entry_program([
        (OPEN_ATTR, 1, 0x0600), (CONVERT, 1, b"IL-", 64), (CTL, 1, 4, 0), (CONVERT, 1, b"-41\x80", 8),
        (CTL, 1, 5, 1), (CTL, 1, 2, 0), (CTL, 1, 1, 0), (CTL, 1, 0, 0), (RESET, 1, 0, 4), (RESET, 1, 2, 0)]),
    "one-shots": entry_program([
        (ONE_SHOT, 0, b"A\x00B", 16, 0), (ONE_SHOT, 0, b"A~", 16, 2), (ONE_SHOT, 0, b"~{0!", 3, 0xFFFF)]),
    "reverse": entry_program([
        (OPEN_REVERSE, 2, 0x1000), (CONVERT, 2, ucs4le([0x554A, 0x20AC]), 5), (RESET, 2, 0, 1),
        (RESET, 2, 0, 2), (CLOSE, 2)]),
    "many-states": entry_program([(OPEN, s) for s in range(4)] + [(CONVERT, s, b"~{0!", 4) for s in range(4)]
                                 + [(NULL_STATE, 0), (OPEN, 0), (CLOSE, 1)]),
}


# The gconv target: the conversion (an index into PAIRS in fuzz_gconv.cpp),
# the input pieces, the output rooms, then whether the text is repeated past
# glibc's buffer between two steps.
GCONV_PAIRS = {
    "HZ>WCHAR_T": 0, "HZ>UTF-8": 1, "HZ>UTF-16LE": 2, "HZ>HZ": 3, "HZ>WCHAR_T//IGNORE": 4,
    "HZ>UTF-8//IGNORE": 5, "WCHAR_T>HZ": 6, "UTF-8>HZ": 7, "UTF-8>HZ//TRANSLIT": 8,
    "UTF-8>HZ//IGNORE": 9, "UTF-16LE>HZ": 10, "WCHAR_T>HZ//TRANSLIT": 11,
    "HZ>GB2312": 12, "GB2312>HZ": 13, "HZ>GB2312//IGNORE": 14,
}


def gconv_seed(pair, text, chunks=(64,), rooms=(255,), long_text=False):
    p = Provider()
    p.integer(GCONV_PAIRS[pair], 1)
    put_pieces_and_rooms(p, chunks, rooms)
    p.integer(0 if long_text else 1, 1)
    return text + bytes(reversed(p.back))


TRICKY = b"A~~B~{~}C~{0!0\"~}~{=a~}~\n~{0!~}\n~{VP~\nND~}\x00end~{"
BAD_HZ = b"A\x80B~{0!\xff0\"~}~x~{*!~}C~{0!~}~{\x80"
MIXED_UTF8 = "H\u554a\u963f~\u00e9\n\u3000x\u4e00!".encode()
GCONV_SEEDS = {
    "sample-to-utf8": gconv_seed("HZ>UTF-8", SAMPLE, chunks=(7, 13), rooms=(16, 255)),
    "tricky-to-wchar": gconv_seed("HZ>WCHAR_T", TRICKY, chunks=(1, 3), rooms=(3, 5)),
    "tricky-to-utf16-small-rooms": gconv_seed("HZ>UTF-16LE", TRICKY, chunks=(5,), rooms=(1, 2, 7)),
    "sample-to-hz": gconv_seed("HZ>HZ", SAMPLE, chunks=(9,), rooms=(1, 4, 30)),
    "bad-hz-to-wchar": gconv_seed("HZ>WCHAR_T", BAD_HZ, chunks=(2, 1)),
    "bad-hz-ignored": gconv_seed("HZ>WCHAR_T//IGNORE", BAD_HZ, chunks=(3,), rooms=(6, 255)),
    "bad-hz-ignored-to-utf8": gconv_seed("HZ>UTF-8//IGNORE", BAD_HZ, chunks=(4, 1), rooms=(2, 9)),
    "incomplete-at-end": gconv_seed("HZ>UTF-8", b"A~{0!0", chunks=(2, 1)),
    "wchar-to-hz": gconv_seed("WCHAR_T>HZ", ucs4le([0x41, 0x554A, 0x963F, 0x7E, 0x0A, 0x42, 0x20AC]),
                              chunks=(3, 5), rooms=(1, 2, 4)),
    "utf8-to-hz": gconv_seed("UTF-8>HZ", MIXED_UTF8, chunks=(1, 2, 5), rooms=(4, 5, 9)),
    "utf8-to-hz-lacking": gconv_seed("UTF-8>HZ", "a\u554a\u9ad4b".encode(), rooms=(3,)),
    "utf8-to-hz-translit": gconv_seed("UTF-8>HZ//TRANSLIT",
                                      "a\u20ac\u00e4\u201e\u01a1\u9ad4\u200b\u554ab".encode(), rooms=(2, 7)),
    "utf8-ill-formed-ignored": gconv_seed("UTF-8>HZ//IGNORE", b"A\xc0\x80\xe5\x95\x8aB\xed\xa0\x80\xe2\x82\xacC",
                                          chunks=(2, 3)),
    "utf16-to-hz": gconv_seed("UTF-16LE>HZ", "x\u554a~\u963f".encode("utf-16-le"), chunks=(3,), rooms=(2, 5)),
    "wchar-to-hz-translit": gconv_seed("WCHAR_T>HZ//TRANSLIT", ucs4le([0x554A, 0x20AC, 0x41, 0x9AD4]), rooms=(3, 11)),
    "long-sample-to-utf8": gconv_seed("HZ>UTF-8", SAMPLE, chunks=(40, 3), rooms=(0, 100), long_text=True),
    "long-sample-to-hz": gconv_seed("HZ>HZ", SAMPLE, chunks=(40,), rooms=(10,), long_text=True),
    "long-utf8-to-hz": gconv_seed("UTF-8>HZ", MIXED_UTF8, chunks=(40,), rooms=(1, 255), long_text=True),
    "tricky-to-gb2312": gconv_seed("HZ>GB2312", TRICKY + b"~{!*!$~}", chunks=(3, 1), rooms=(1, 3, 8)),
    "gb2312-to-hz": gconv_seed("GB2312>HZ", b"a~\xb0\xa1\xa1\xaa\xa1\xa4\n\xd7\xfe\xa2\xa1b\xb0", chunks=(2, 5),
                               rooms=(2, 4, 9)),
    "bad-hz-ignored-to-gb2312": gconv_seed("HZ>GB2312//IGNORE", BAD_HZ, chunks=(3, 2), rooms=(4, 255)),
}


def write(target, seeds):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))
    for name, data in seeds.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


write("fuzz_hz_to_ucs4", HZ_SEEDS)
write("fuzz_ucs4_to_hz", UCS4_SEEDS)
write("fuzz_entry_points", ENTRY_SEEDS)
write("fuzz_utf8_hz", UTF8_SEEDS)
write("fuzz_gconv", GCONV_SEEDS)
