#!/usr/bin/env python3
"""Writes the PostScript of the print corpus: pages that show whether a printed page equals its
raster (small text, thin lines and circles, vector art in DeviceGray, DeviceRGB and DeviceCMYK,
photographs), for ghostscript to turn into PDFs of a paper size.

    make-print-corpus.py OUT.ps
"""
import math
import random
import sys


def text_page():
    out = ["/Helvetica findfont 12 scalefont setfont 0 setgray"]
    y = 760
    for size in (6, 6.5, 7, 8, 9, 10, 11, 12):
        for font in ("Helvetica", "Times-Roman", "Courier"):
            out.append(f"/{font} findfont {size} scalefont setfont 40 {y} moveto")
            out.append(f"(The quick brown fox jumps over the lazy dog 0123456789 {size} pt) show")
            y -= size + 3
    # Coloured and composite text.
    out.append("/Helvetica findfont 8 scalefont setfont")
    for i, colour in enumerate(("1 0 0 setrgbcolor", "0 0.5 0 setrgbcolor", "0 0 1 setrgbcolor",
                                "0 0 0 1 setcmykcolor", "0.5 setgray")):
        out.append(f"{colour} 40 {y - 12 * (i + 1)} moveto (Eight point text in colour {i}) show")
    out.append("showpage")
    return out


def lines_page():
    out = ["0 setgray"]
    # Horizontal, vertical and slanted rules from a hairline up.
    for i, width in enumerate((0, 0.1, 0.25, 0.5, 0.75, 1, 2)):
        y = 740 - 14 * i
        out.append(f"{width} setlinewidth 40 {y} moveto 540 {y} lineto stroke")
        x = 60 + 14 * i
        out.append(f"{width} setlinewidth {x} 380 moveto {x} 620 lineto stroke")
        out.append(f"{width} setlinewidth {180 + 14 * i} 380 moveto {300 + 14 * i} 620 lineto stroke")
    # Circles, black and coloured.
    for i, radius in enumerate((4, 10, 30, 60, 100)):
        out.append(f"0.5 setlinewidth 430 500 {radius} 0 360 arc stroke")
    out.append("1 0 0 setrgbcolor 0.3 setlinewidth 150 220 80 0 360 arc stroke")
    out.append("0 0 1 setrgbcolor 1 setlinewidth 150 220 40 0 360 arc stroke")
    out.append("0 setgray 0.2 setlinewidth")
    for i in range(36):
        a = math.radians(10 * i)
        out.append(f"420 200 moveto {420 + 110 * math.cos(a):.3f} {200 + 110 * math.sin(a):.3f} lineto stroke")
    out.append("showpage")
    return out


def vector_page():
    out = []
    # DeviceGray steps, DeviceRGB and DeviceCMYK blocks, a blend drawn as thin bands.
    for i in range(11):
        out.append(f"{i / 10:.1f} setgray {40 + 48 * i} 700 44 60 rectfill")
    rgb = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (0, 1, 1), (1, 0, 1), (0.8, 0.4, 0.1), (0.2, 0.3, 0.4)]
    for i, (r, g, b) in enumerate(rgb):
        out.append(f"{r} {g} {b} setrgbcolor {40 + 64 * i} 600 60 80 rectfill")
    cmyk = [(1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1), (0.5, 0.5, 0, 0), (0, 0.3, 0.7, 0.2),
            (1, 1, 1, 1), (0.2, 0.1, 0.1, 0.5)]
    for i, (c, m, y, k) in enumerate(cmyk):
        out.append(f"{c} {m} {y} {k} setcmykcolor {40 + 64 * i} 500 60 80 rectfill")
    for i in range(200):
        out.append(f"{i / 200:.4f} 0.4 {1 - i / 200:.4f} setrgbcolor {40 + 2.5 * i:.2f} 420 2.6 60 rectfill")
    # Overlapping shapes.
    out.append("0.9 0.6 0.1 setrgbcolor 200 250 100 0 360 arc fill")
    out.append("0 0 0 0.6 setcmykcolor 260 180 moveto 420 180 lineto 340 330 lineto closepath fill")
    out.append("0 setgray 2 setlinewidth 100 100 moveto 500 380 lineto stroke")
    out.append("showpage")
    return out


def image(width, height, components, pixel):
    data = []
    for y in range(height):
        for x in range(width):
            data.extend(pixel(x, y))
    hexdata = bytes(data).hex()
    lines = [hexdata[i:i + 120] for i in range(0, len(hexdata), 120)]
    space = "/DeviceRGB" if components == 3 else "/DeviceGray"
    return ([f"{space} setcolorspace",
             f"<< /ImageType 1 /Width {width} /Height {height} /BitsPerComponent 8",
             f"   /Decode [{' '.join(['0 1'] * components)}] /ImageMatrix [{width} 0 0 {-height} 0 {height}]",
             "   /DataSource currentfile /ASCIIHexDecode filter >> image"] + lines + [">"])


def photo_page():
    rng = random.Random(42)
    noise = [[rng.randint(-24, 24) for _ in range(160)] for _ in range(120)]

    def landscape(x, y):
        sky = y < 50
        r = 90 + x // 2 if sky else 60 + (x * 3 + y) % 80
        g = 140 + y if sky else 110 + y // 2
        b = 230 - y if sky else 40 + x // 4
        n = noise[y][x]
        return [max(0, min(255, v + n)) for v in (r, g, b)]

    def portrait(x, y):
        d = math.hypot(x - 60, y - 60)
        v = int(128 + 100 * math.cos(d / 9)) + noise[y][x] // 2
        return [max(0, min(255, v))]

    out = ["gsave 40 420 translate 520 340 scale"] + image(160, 120, 3, landscape) + ["grestore"]
    out += ["gsave 40 60 translate 240 240 scale"] + image(120, 120, 1, portrait) + ["grestore"]
    out += ["gsave 320 60 translate 240 180 scale"] + image(160, 120, 3, lambda x, y: landscape(159 - x, y))
    out += ["grestore", "showpage"]
    return out


def main():
    pages = [text_page(), lines_page(), vector_page(), photo_page()]
    with open(sys.argv[1], "w") as f:
        f.write("%!PS\n")
        for page in pages:
            f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
