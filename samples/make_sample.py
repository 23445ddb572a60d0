#!/usr/bin/env python3
"""Writes sample.hz and sample.expected.utf8 next to this script.

The GB2312 runs come from Python's gb2312 codec with the high bit of each
byte stripped, wrapped in "~{" and "~}". Inside a run, "~" followed by a
newline stands for a newline and keeps the run going; in ASCII text "~~"
stands for one tilde. Run it again after changing the text below.
"""
import os

# Each line: a list of (is_chinese, text) pieces. A Chinese piece that
# holds newlines becomes one run with "~" + newline at each line break.
LINES = [
    [(True, "《静夜思》"), (False, " Li Bai "), (True, "李白")],
    [(True, "床前明月光，疑是地上霜。\n举头望明月，低头思故乡。")],
    [(False, "Quiet Night Thoughts, a poem in HZ-GB2312: ASCII text with GB2312 runs.")],
    [(False, "A tilde is written twice: ~ stands for one.")],
]


def hz_run(text):
    rows = []
    for part in text.split("\n"):
        raw = part.encode("gb2312")
        assert all(b >= 0xA1 for b in raw), part  # GB2312 characters only
        rows.append(bytes(b & 0x7F for b in raw))
    return b"~{" + b"~\n".join(rows) + b"~}"


def hz_ascii(text):
    return text.encode("ascii").replace(b"~", b"~~")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    hz = b"".join(b"".join(hz_run(t) if cn else hz_ascii(t) for cn, t in line) + b"\n" for line in LINES)
    utf8 = "".join("".join(t for _, t in line) + "\n" for line in LINES).encode("utf-8")
    with open(os.path.join(here, "sample.hz"), "wb") as f:
        f.write(hz)
    with open(os.path.join(here, "sample.expected.utf8"), "wb") as f:
        f.write(utf8)


if __name__ == "__main__":
    main()
