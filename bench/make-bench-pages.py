#!/usr/bin/env python3
"""Writes a Letter PDF of N pages of one kind for the page-path benchmarks:

    make-bench-pages.py KIND PAGES OUT.pdf      KIND: text, vector, photo or plasma

text: a page of 9-point body text in black with coloured headings; vector: colour blocks, grey
steps, thin bands of a blend, circles and rules; photo: one continuous-tone picture (smooth
gradients with fine grain, 200 pixels per inch) over the whole imageable area; plasma: a picture
made outside this project, ImageMagick's plasma fractal blurred a little, at 300 pixels per inch
over the whole imageable area (the same picture on every run: its seed is fixed). Pages of one file
share their fonts and picture, so a 20-page file stays small. Only the standard fonts are named
(nothing embedded): the rasteriser takes its own.
"""
import math
import random
import shutil
import subprocess
import sys
import zlib

WIDTH, HEIGHT = 612, 792


def text_content(page):
    out = ["BT /F1 9 Tf 11 TL 0 g 40 750 Td"]
    words = ("printing raster band colour black plane row seed delta page sheet paper ink "
             "device stream command queue thread buffer pixel dot line column").split()
    rng = random.Random(page)
    for line in range(62):
        if line % 15 == 0:
            out.append("/F2 12 Tf 0.1 0.2 0.7 rg (Section %d.%d) Tj T* /F1 9 Tf 0 g" % (page + 1, line // 15 + 1))
            continue
        text = " ".join(rng.choice(words) for _ in range(17))
        out.append("(%s) Tj T*" % text)
    out.append("ET")
    out.append("0.8 0.1 0.1 RG 1 w 40 40 m 572 40 l S")
    return "\n".join(out)


def vector_content(page):
    out = []
    for i in range(11):
        out.append("%.1f g %d 690 44 60 re f" % (i / 10, 40 + 48 * i))
    rgb = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (0, 1, 1), (1, 0, 1), (0.8, 0.4, 0.1), (0.2, 0.3, 0.4)]
    for i, (r, g, b) in enumerate(rgb):
        out.append("%g %g %g rg %d 590 60 80 re f" % (r, g, b, 40 + 64 * i))
    for i in range(200):
        out.append("%.4f 0.4 %.4f rg %.2f 500 2.7 70 re f" % (i / 200, 1 - i / 200, 40 + 2.66 * i))
    k = 0.5523
    for i, (x, y, radius) in enumerate(((160, 330, 110), (380, 300, 80), (470, 400, 60))):
        c = k * radius
        out.append("%.2f %.2f 0.%d rg" % (0.9 - 0.3 * i, 0.3 + 0.2 * i, 2 + 3 * i))
        out.append("%d %d m %g %g %g %g %d %d c %g %g %g %g %d %d c %g %g %g %g %d %d c %g %g %g %g %d %d c f"
                   % (x + radius, y, x + radius, y + c, x + c, y + radius, x, y + radius,
                      x - c, y + radius, x - radius, y + c, x - radius, y,
                      x - radius, y - c, x - c, y - radius, x, y - radius,
                      x + c, y - radius, x + radius, y - c, x + radius, y))
    out.append("0 G 0.5 w")
    for i in range(40):
        out.append("40 %d m 572 %d l S" % (60 + 4 * i, 200 - 3 * i))
    out.append("0 0 0 rg 1 0 0 RG 2 w 60 230 m 300 470 l 540 230 l h S")
    return "\n".join(out)


def photo_image():
    # 200 pixels per inch over the imageable area: sky, hills and a sunlit field with grain.
    w, h = 1600, 2075
    rng = random.Random(7)
    grain = bytes(rng.randrange(0, 17) for _ in range(w + 4096))
    rows = []
    for y in range(h):
        t = y / h
        hill = [int(h * (0.35 + 0.08 * math.sin(x / 170 + 1.3) + 0.04 * math.sin(x / 47))) for x in range(0, w, 16)]
        g0 = grain[(y * 37) % 4096:]
        row = bytearray(w * 3)
        for x in range(w):
            n = g0[x] - 8
            if y < hill[x >> 4]:
                r, g, b = 120 + int(80 * t) + n // 2, 160 + int(60 * t) + n // 2, 235 - int(30 * t) + n // 2
            else:
                s = 0.5 + 0.5 * math.sin(x / 90 + y / 60)
                r, g, b = 60 + int(90 * s) + n, 110 + int(70 * t) + n, 30 + int(40 * s) + n
            row[3 * x] = max(0, min(255, r))
            row[3 * x + 1] = max(0, min(255, g))
            row[3 * x + 2] = max(0, min(255, b))
        rows.append(bytes(row))
    return w, h, b"".join(rows)


def plasma_image():
    # 8 x 10.375 inches at 300 pixels per inch. The real ImageMagick, not a stand-in named convert.
    w, h = 2400, 3112
    tool = shutil.which("convert-im6.q16") or shutil.which("magick") or shutil.which("convert")
    if not tool:
        sys.exit("ImageMagick is missing (scripts/setup.sh)")
    pixels = subprocess.run([tool, "-seed", "11", "-size", "%dx%d" % (w, h), "plasma:fractal", "-blur", "0x3",
                             "-depth", "8", "rgb:-"], check=True, stdout=subprocess.PIPE).stdout
    if len(pixels) != w * h * 3:
        sys.exit("%s wrote %d bytes of plasma, not %d" % (tool, len(pixels), w * h * 3))
    return w, h, pixels


def write_pdf(path, contents, resources, extra):
    objects = []  # (number, bytes)

    def add(data):
        objects.append(data)
        return len(objects)

    catalog = add(None)
    pages = add(None)
    extra_refs = {name: add(body) for name, body in extra}
    fonts = "<< /F1 %d 0 R /F2 %d 0 R >>" % (extra_refs["F1"], extra_refs["F2"])
    xobjects = "<< /Im1 %d 0 R >>" % extra_refs["Im1"] if "Im1" in extra_refs else "<< >>"
    kids = []
    for content in contents:
        data = zlib.compress(content.encode("latin-1"))
        stream = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        kids.append(add(("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
                         "/Resources << /Font %s /XObject %s >> >>"
                         % (pages, WIDTH, HEIGHT, stream, fonts, xobjects)).encode()))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages
    objects[pages - 1] = ("<< /Type /Pages /Count %d /Kids [%s] >>"
                          % (len(kids), " ".join("%d 0 R" % k for k in kids))).encode()
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    with open(path, "wb") as f:
        f.write(out)


def main():
    kind, count, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    extra = [("F1", b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"),
             ("F2", b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>")]
    if kind == "text":
        contents = [text_content(p) for p in range(count)]
    elif kind == "vector":
        contents = [vector_content(p) for p in range(count)]
    elif kind in ("photo", "plasma"):
        w, h, pixels = photo_image() if kind == "photo" else plasma_image()
        data = zlib.compress(pixels, 6)
        extra.append(("Im1", b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                             b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (w, h, len(data))
                      + data + b"\nendstream"))
        contents = ["q 576 0 0 747 18 36 cm /Im1 Do Q"] * count
    else:
        sys.exit("usage: make-bench-pages.py text|vector|photo|plasma PAGES OUT.pdf")
    write_pdf(path, contents, None, extra)


if __name__ == "__main__":
    main()
