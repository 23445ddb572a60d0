#!/usr/bin/env python3
"""Draws the ratios of hz_bench's output as an SVG bar chart.

Every table of hz_bench's output with ratio columns (headed "module/PEER",
or "ours/glibc") becomes a group of bars per row: one bar per peer and per
build of the loops (the builds case's "### build: ICV_ISA=..." sections;
"default" elsewhere), on a logarithmic scale with a line at 1 (above 1 we
are faster). Tables of the short case, whose figures are times, are drawn
the same way: their ratios are peer time / our time too.

    build/bench/hz_bench > bench.txt
    scripts/bench_chart.py bench.txt > chart.svg
"""
import math
import re
import sys
from xml.sax.saxutils import escape

BUILD_CASES = {"forward", "shapes", "reverse", "utf8-hz"}  # the cases the builds case runs again


def parse(lines):
    """(case, row, peer, build, ratio) for every ratio cell."""
    out = []
    case, build, header = None, "default", None
    for line in lines:
        line = line.rstrip("\n")
        m = re.match(r"^### build: ICV_ISA=(\S+)", line)
        if m:
            build = m.group(1)
            continue
        m = re.match(r"^## ([\w-]+)", line)
        if m:
            case = m.group(1)
            if case not in BUILD_CASES and case != "builds":
                build = "default"
            header = None
            continue
        if not line.startswith("|"):
            header = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            header = cells
            continue
        if all(set(c) <= set("-: ") for c in cells):
            continue
        for name, value in zip(header, cells):
            if not (name.startswith("module/") or name == "ours/glibc"):
                continue
            try:
                ratio = float(value)
            except ValueError:
                continue
            peer = name.split("/", 1)[1]
            out.append((case or "?", cells[0], peer, build, ratio))
    return out


PALETTE = ["#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2", "#edc948", "#b07aa1", "#9c755f"]


def draw(points):
    groups = []  # (case, row) in order of appearance
    series = []  # (peer, build)
    for case, row, peer, build, _ in points:
        if (case, row) not in groups:
            groups.append((case, row))
        if (peer, build) not in series:
            series.append((peer, build))
    value = {(c, r, p, b): v for c, r, p, b, v in points}
    peers = []
    for p, _ in series:
        if p not in peers:
            peers.append(p)
    colour = {p: PALETTE[i % len(PALETTE)] for i, p in enumerate(peers)}
    builds = sorted({b for _, b in series})
    opacity = {b: 1.0 - 0.25 * i for i, b in enumerate(builds)}

    bar, gap, left, width, top = 11, 10, 300, 560, 40
    lo, hi = 0.05, 50.0
    x = lambda v: left + width * (math.log10(max(min(v, hi), lo)) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))
    rows = []
    y = top
    for case, row in groups:
        bars = [(p, b, value[(case, row, p, b)]) for p, b in series if (case, row, p, b) in value]
        rows.append((case, row, y, bars))
        y += len(bars) * bar + gap
    height = y + 60
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 220}" height="{height}" '
           'font-family="sans-serif" font-size="10">',
           f'<text x="10" y="18" font-size="13">hz_bench: peer time / our time, per case and build '
           '(log scale; above 1 we are faster)</text>']
    for tick in (0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50):
        tx = x(tick)
        svg.append(f'<line x1="{tx:.1f}" y1="{top - 6}" x2="{tx:.1f}" y2="{y}" stroke="{"#000" if tick == 1 else "#ddd"}"/>')
        svg.append(f'<text x="{tx:.1f}" y="{y + 14}" text-anchor="middle">{tick:g}</text>')
    for case, row, gy, bars in rows:
        svg.append(f'<text x="{left - 6}" y="{gy + len(bars) * bar / 2 + 4:.1f}" text-anchor="end">'
                   f'{escape(case)}: {escape(row)}</text>')
        for i, (p, b, v) in enumerate(bars):
            by = gy + i * bar
            svg.append(f'<rect x="{x(lo):.1f}" y="{by}" width="{x(v) - x(lo):.1f}" height="{bar - 1}" '
                       f'fill="{colour[p]}" fill-opacity="{opacity[b]:.2f}"/>')
            svg.append(f'<text x="{x(v) + 3:.1f}" y="{by + bar - 2}">{v:.2f}'
                       f'{"" if b == "default" else " " + escape(b)}</text>')
    ly = y + 30
    for i, p in enumerate(peers):
        lx = left + i * 150
        svg.append(f'<rect x="{lx}" y="{ly}" width="10" height="10" fill="{colour[p]}"/>')
        svg.append(f'<text x="{lx + 14}" y="{ly + 9}">vs {escape(p)}</text>')
    svg.append("</svg>")
    return "\n".join(svg) + "\n"


def main():
    if len(sys.argv) > 2:
        sys.exit("usage: bench_chart.py [HZ_BENCH_OUTPUT] > chart.svg")
    with (open(sys.argv[1]) if len(sys.argv) == 2 else sys.stdin) as f:
        points = parse(f)
    if not points:
        sys.exit("bench_chart.py: no ratio columns in the input")
    sys.stdout.write(draw(points))


if __name__ == "__main__":
    main()
