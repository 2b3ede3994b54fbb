#!/usr/bin/env python3
"""Writes the PDF files of the scale benchmark (bench/pagesmith_scale_bench.sh):

    make-scale-pdf.py pages N flat|balanced OUT.pdf   N Letter pages, each with its own content
    make-scale-pdf.py objects N OUT.pdf                one page of N small filled rectangles

Every page of a "pages" file draws an orange block, black text over it (black extraction repaints
it), a black bar and a black rule that overlap nothing coloured (they keep their black). The pages
sit in one "Kids" array (flat), or in a tree of at most 16 kids a node (balanced). The "objects"
page is a grid of black squares, every tenth a wider red bar that overlaps the black square after
it (that square is repainted, the others keep their black). Classic cross-reference table, no
compression, the standard Helvetica (nothing embedded).
"""
import sys

FANOUT = 16


class Writer:
    def __init__(self):
        self.out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        self.offsets = {}

    def obj(self, number, body):
        self.offsets[number] = len(self.out)
        self.out += b"%d 0 obj\n" % number
        self.out += body
        self.out += b"\nendobj\n"

    def stream(self, number, data):
        self.obj(number, b"<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data))

    def finish(self, path):
        size = max(self.offsets) + 1
        xref = len(self.out)
        self.out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        self.out += b"".join(b"%010d 00000 n \n" % self.offsets[n] if n in self.offsets else b"0000000000 65535 f \n"
                             for n in range(1, size))
        self.out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
        with open(path, "wb") as f:
            f.write(self.out)


def page_content(index):
    return (b"0.95 0.6 0.1 rg 72 600 320 90 re f\n"
            b"BT /F1 28 Tf 0 g 90 630 Td (Page %d of the scale test) Tj ET\n"
            b"0 0 0 rg 72 120 200 24 re f\n"
            b"0 G 2 w 72 300 m 540 300 l S\n" % (index + 1))


def pages_file(count, layout, path):
    w = Writer()
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    first_page = 4
    leaves = [first_page + 2 * i for i in range(count)]
    next_number = first_page + 2 * count
    parent_of = {}
    kids_of = {}
    pages_below = {}
    if layout == "flat":
        kids_of[2] = leaves
        for leaf in leaves:
            parent_of[leaf] = 2
        pages_below[2] = count
    else:
        # Groups of FANOUT, level by level, until one node is left: that one is the root (2).
        level = [(leaf, 1) for leaf in leaves]
        while len(level) > FANOUT:
            grouped = []
            for start in range(0, len(level), FANOUT):
                group = level[start:start + FANOUT]
                node = next_number
                next_number += 1
                kids_of[node] = [kid for kid, _ in group]
                pages_below[node] = sum(n for _, n in group)
                for kid, _ in group:
                    parent_of[kid] = node
                grouped.append((node, pages_below[node]))
            level = grouped
        kids_of[2] = [kid for kid, _ in level]
        pages_below[2] = count
        for kid, _ in level:
            parent_of[kid] = 2
    for node, kids in kids_of.items():
        parent = b" /Parent %d 0 R" % parent_of[node] if node in parent_of else b""
        w.obj(node, b"<< /Type /Pages%s /Kids [%s] /Count %d >>" % (
            parent, b" ".join(b"%d 0 R" % kid for kid in kids), pages_below[node]))
    for i, leaf in enumerate(leaves):
        w.obj(leaf, b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    b"/Contents %d 0 R >>" % (parent_of[leaf], leaf + 1))
        w.stream(leaf + 1, page_content(i))
    w.finish(path)


def objects_file(count, path):
    columns = 400
    rows = (count + columns - 1) // columns
    cell = 1.5
    parts = []
    colour = None
    for i in range(count):
        x = 4 + (i % columns) * cell
        y = 4 + (i // columns) * cell
        red = i % 10 == 0
        if red != colour:
            parts.append(b"1 0 0 rg" if red else b"0 g")
            colour = red
        parts.append(b"%.1f %.1f %.1f 1 re f" % (x, y, 2.0 if red else 1.0))
    w = Writer()
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    w.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R >>" % (
        int(8 + columns * cell), int(8 + rows * cell)))
    w.stream(4, b"\n".join(parts))
    w.finish(path)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "pages" and sys.argv[3] in ("flat", "balanced"):
        pages_file(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 4 and sys.argv[1] == "objects":
        objects_file(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
