#!/usr/bin/env python3
"""Writes small hand-made PDF files into the folder given as argument.

Names tell the tests what to expect:
  hm-*.pdf        readable classic files (line ends, incremental updates, subsections, free entries)
  xrefstm-*.pdf   cross-reference streams, which the reader does not open
  encrypt-*.pdf   encrypted files and hybrid-*.pdf files with a classic table and a stream: read,
                  but always written unchanged
  broken-*.pdf    damaged files whose load or object reads must fail cleanly
"""
import os
import sys
import zlib


class Writer:
    """Builds a PDF byte by byte and remembers where each object starts."""

    def __init__(self, eol=b"\n", version=b"1.4"):
        self.eol = eol
        self.buf = bytearray()
        self.offsets = {}
        self.buf += b"%PDF-" + version + eol + b"%\xe2\xe3\xcf\xd3" + eol

    def obj(self, num, body, gen=0):
        self.offsets[num] = (len(self.buf), gen)
        self.buf += b"%d %d obj" % (num, gen) + self.eol + body + self.eol + b"endobj" + self.eol

    def stream(self, num, data, extra=b"", length=None, gen=0):
        if length is None:
            length = b"%d" % len(data)
        head = b"<< /Length " + length + extra + b" >>"
        # A lone CR after "stream" is ambiguous for readers; every producer puts CR LF or LF there.
        after = b"\r\n" if self.eol == b"\r" else self.eol
        self.offsets[num] = (len(self.buf), gen)
        self.buf += (b"%d %d obj" % (num, gen) + self.eol + head + self.eol + b"stream" + after + data
                     + self.eol + b"endstream" + self.eol + b"endobj" + self.eol)

    def entry(self, off, gen, kind):
        tail = b" " + self.eol if len(self.eol) == 1 else self.eol
        return b"%010d %05d %s" % (off, gen, kind) + tail

    def xref(self, entries, trailer, free=None):
        """entries: object numbers (taken from offsets); free: {num: (next, gen)}."""
        rows = {}
        for n in entries:
            off, gen = self.offsets[n]
            rows[n] = self.entry(off, gen, b"n")
        for n, (nxt, gen) in (free or {}).items():
            rows[n] = self.entry(nxt, gen, b"f")
        start = len(self.buf)
        self.buf += b"xref" + self.eol
        nums = sorted(rows)
        i = 0
        while i < len(nums):
            j = i
            while j + 1 < len(nums) and nums[j + 1] == nums[j] + 1:
                j += 1
            self.buf += b"%d %d" % (nums[i], j - i + 1) + self.eol
            for n in nums[i:j + 1]:
                self.buf += rows[n]
            i = j + 1
        self.buf += b"trailer" + self.eol + trailer + self.eol
        return start

    def end(self, start):
        self.buf += b"startxref" + self.eol + b"%d" % start + self.eol + b"%%EOF" + self.eol
        return bytes(self.buf)


def content(label, rgb):
    return (b"q %s rg 72 600 200 120 re f Q BT /F1 24 Tf 72 500 Td (%s) Tj ET" % (rgb, label))


def base(w, label=b"Hand made", pages=1):
    """Catalog 1, pages 2, font 3, then page/content pairs from 4 on."""
    kids = b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages))
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [ " + kids + b" ] /Count %d >>" % pages)
    w.obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for i in range(pages):
        p = 4 + 2 * i
        w.obj(p, b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] "
                 b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (p + 1))
        w.stream(p + 1, content(label + b" %d" % (i + 1), b"0.2 0.4 0.8"))
    return 3 + 2 * pages


def single(eol, pages=1):
    w = Writer(eol)
    last = base(w, pages=pages)
    start = w.xref(range(1, last + 1), b"<< /Size %d /Root 1 0 R >>" % (last + 1), {0: (0, 65535)})
    return w.end(start)


def updates(eol, count):
    """A base file followed by count incremental updates, each with its own section."""
    w = Writer(eol)
    last = base(w)
    prev = w.xref(range(1, last + 1), b"<< /Size %d /Root 1 0 R >>" % (last + 1), {0: (0, 65535)})
    w.buf += b"startxref" + eol + b"%d" % prev + eol + b"%%EOF" + eol
    size = last + 1
    for u in range(count):
        if u % 3 == 0:
            # New version of the page contents and a new Info dictionary.
            w.stream(5, content(b"Update %d" % (u + 1), b"0.8 0.3 0.1"))
            w.obj(size, b"<< /Producer (make-handmade) /Title (Update %d) >>" % (u + 1))
            entries = [5, size]
            trailer = b"<< /Size %d /Root 1 0 R /Info %d 0 R /Prev %d >>" % (size + 1, size, prev)
            free = None
            size += 1
        elif u % 3 == 1:
            # A compressed stream replaces the contents; the newest Info is freed.
            data = zlib.compress(content(b"Flate %d" % (u + 1), b"0.1 0.6 0.2"))
            w.stream(5, data, extra=b" /Filter /FlateDecode")
            entries = [5]
            trailer = b"<< /Size %d /Root 1 0 R /Prev %d >>" % (size, prev)
            free = {0: (size - 1, 65535), size - 1: (0, 1)}
        else:
            # The catalog gets a new version with an extra entry.
            w.obj(1, b"<< /Type /Catalog /Pages 2 0 R /PageMode /UseNone >>")
            entries = [1]
            trailer = b"<< /Size %d /Root 1 0 R /Prev %d >>" % (size, prev)
            free = None
        start = w.xref(entries, trailer, free)
        if u + 1 < count:
            w.buf += b"startxref" + eol + b"%d" % start + eol + b"%%EOF" + eol
        prev = start
    return w.end(prev)


def subsections():
    """Objects 0-6 plus 10-11, in two subsections, with an unused hole."""
    w = Writer(b"\n")
    last = base(w)
    w.obj(10, b"[ 1 2.5 -3 /N (s) <4142> true ]")
    w.obj(11, b"<< /A 10 0 R >>")
    start = w.xref(list(range(1, last + 1)) + [10, 11], b"<< /Size 12 /Root 1 0 R >>", {0: (0, 65535)})
    return w.end(start)


def indirect_length():
    """The contents' Length is an object of its own, written after the stream."""
    w = Writer(b"\n")
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [ 4 0 R ] /Count 1 >>")
    w.obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    w.obj(4, b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] "
             b"/Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>")
    data = content(b"Indirect length", b"0.5 0.5 0.5")
    w.stream(5, data, length=b"6 0 R")
    w.obj(6, b"%d" % len(data))
    start = w.xref(range(1, 7), b"<< /Size 7 /Root 1 0 R >>", {0: (0, 65535)})
    return w.end(start)


def length_loop(depth):
    """A stream whose Length leads back to itself, directly or through another stream."""
    w = Writer(b"\n")
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [ 4 0 R ] /Count 1 >>")
    w.obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    w.obj(4, b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] "
             b"/Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>")
    data = content(b"Loop", b"0 0 0")
    w.stream(5, data, length=b"5 0 R" if depth == 1 else b"6 0 R")
    nums = [1, 2, 3, 4, 5]
    if depth == 2:
        w.stream(6, b"abc", length=b"5 0 R")
        nums.append(6)
    start = w.xref(nums, b"<< /Size %d /Root 1 0 R >>" % (nums[-1] + 1), {0: (0, 65535)})
    return w.end(start)


def prev_loop(two):
    """Sections whose Prev leads back to a section already read."""
    w = Writer(b"\n")
    last = base(w)
    first = len(w.buf)
    if two:
        # The first section points forward at the second, which points back at the first.
        w.buf += b"xref\n0 1\n0000000000 65535 f \n1 %d\n" % last
        for n in range(1, last + 1):
            w.buf += w.entry(w.offsets[n][0], 0, b"n")
        placeholder = b"<< /Size %d /Root 1 0 R /Prev XXXXXXXXXX >>\n" % (last + 1)
        w.buf += b"trailer\n" + placeholder
        second = len(w.buf)
        w.buf += b"xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size %d /Root 1 0 R /Prev %d >>\n" % (
            last + 1, first)
        w.buf = bytearray(bytes(w.buf).replace(b"XXXXXXXXXX", b"%010d" % second))
        return w.end(second)
    w.buf += b"xref\n0 1\n0000000000 65535 f \n1 %d\n" % last
    for n in range(1, last + 1):
        w.buf += w.entry(w.offsets[n][0], 0, b"n")
    w.buf += b"trailer\n<< /Size %d /Root 1 0 R /Prev %010d >>\n" % (last + 1, first)
    return w.end(first)


def xref_stream():
    """Objects listed only in an uncompressed cross-reference stream."""
    w = Writer(b"\n", b"1.5")
    last = base(w)
    rows = bytearray(b"\x00\x00\x00\xff")
    for n in range(1, last + 1):
        rows += b"\x01" + w.offsets[n][0].to_bytes(2, "big") + b"\x00"
    xnum = last + 1
    w.offsets[xnum] = (len(w.buf), 0)
    rows += b"\x01" + w.offsets[xnum][0].to_bytes(2, "big") + b"\x00"
    start = len(w.buf)
    w.buf += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [ 1 2 1 ] /Root 1 0 R /Length %d >>\nstream\n"
              % (xnum, xnum + 1, len(rows)) + rows + b"\nendstream\nendobj\n")
    return w.end(start)


def hybrid():
    """A classic table whose trailer also points to a cross-reference stream listing object 7."""
    w = Writer(b"\n", b"1.5")
    last = base(w)
    w.obj(7, b"<< /Producer (hybrid) >>")
    rows = b"\x01" + w.offsets[7][0].to_bytes(2, "big") + b"\x00"
    w.offsets[8] = (len(w.buf), 0)
    stm = len(w.buf)
    w.buf += (b"8 0 obj\n<< /Type /XRef /Size 8 /Index [ 7 1 ] /W [ 1 2 1 ] /Length %d >>\nstream\n"
              % len(rows) + rows + b"\nendstream\nendobj\n")
    start = w.xref(range(1, last + 1), b"<< /Size 8 /Root 1 0 R /Info 7 0 R /XRefStm %d >>" % stm,
                   {0: (0, 65535)})
    return w.end(start)


def encrypted_trailer():
    """A classic file whose trailer names an encryption dictionary."""
    w = Writer(b"\n")
    last = base(w)
    w.obj(last + 1, b"<< /Filter /Standard /V 1 /R 2 /O (0123456789abcdef0123456789abcdef) "
                    b"/U (0123456789abcdef0123456789abcdef) /P -44 >>")
    start = w.xref(range(1, last + 2),
                   b"<< /Size %d /Root 1 0 R /Encrypt %d 0 R /ID [ <00112233> <00112233> ] >>"
                   % (last + 2, last + 1), {0: (0, 65535)})
    return w.end(start)


def broken_from(good):
    out = {}
    out["broken-truncated.pdf"] = good[: len(good) * 3 // 5]
    sx = good.rindex(b"startxref\n") + len(b"startxref\n")
    end = good.index(b"\n", sx)
    out["broken-startxref.pdf"] = good[:sx] + b"%d" % (int(good[sx:end]) + 7) + good[end:]
    out["broken-startxref-past-end.pdf"] = good[:sx] + b"%d" % (len(good) + 100) + good[end:]
    xr = good.rindex(b"xref\n0 ")
    body, table = good[:xr], bytearray(good[xr:])
    # Every in-use offset moved three bytes into its object's first line.
    lines = table.split(b"\n")
    for i, line in enumerate(lines):
        if line.endswith(b" n ") and len(line) == 19:
            lines[i] = b"%010d" % (int(line[:10]) + 3) + line[10:]
    out["broken-offsets.pdf"] = body + b"\n".join(lines)
    out["broken-garbage.pdf"] = good + b"\x00\x01 garbage \xff\xfe" * 20
    out["broken-noeof.pdf"] = good[: good.rindex(b"%%EOF")]
    out["broken-doubleeof.pdf"] = good + b"%%EOF\n"
    out["broken-entries19.pdf"] = bytes(table_19(good))
    out["broken-empty.pdf"] = b""
    out["broken-header-only.pdf"] = b"%PDF-1.4\n"
    return out


def table_19(good):
    """The same file with 19-byte cross-reference entries (no space before the line end)."""
    xr = good.rindex(b"xref\n0 ")
    tail = good[xr:].replace(b" n \n", b" n\n").replace(b" f \n", b" f\n")
    return good[:xr] + tail


def form(body, resources, bbox=b"0 0 100 100", matrix=None):
    """The dictionary entries of a form XObject."""
    extra = b" /Type /XObject /Subtype /Form /BBox [ " + bbox + b" ] /Resources " + resources
    if matrix:
        extra += b" /Matrix [ " + matrix + b" ]"
    return body, extra


def content_forms():
    """Two pages that exercise the content interpreter: colours of every family, alpha, text,
    images, a shading and forms nested three deep; the second page's contents are an array of
    two streams that shares one q and its Q, with resources inherited from the pages node."""
    w = Writer(b"\n")
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    tint = b"<< /FunctionType 2 /Domain [ 0 1 ] /C0 [ 0 0 0 0 ] /C1 [ 0 1 0.5 0 ] /N 1 >>"
    gold = b"<< /FunctionType 2 /Domain [ 0 1 ] /C0 [ 1 1 1 ] /C1 [ 1 0.8 0 ] /N 1 >>"
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [ 3 0 R 20 0 R ] /Count 2 /Resources << /Font << /F1 6 0 R >> >> >>")
    w.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 300 400 ] /Contents 4 0 R /Resources << "
             b"/Font << /F1 6 0 R >> /XObject << /Fm0 10 0 R /Im0 13 0 R /Im1 14 0 R >> "
             b"/ExtGState << /GS0 << /Type /ExtGState /ca 0.5 /CA 0.8 >> /GS1 << /LW 3 >> >> "
             b"/ColorSpace << /CS0 [ /Separation /Teal /DeviceCMYK 7 0 R ] "
             b"/CS1 [ /DeviceN [ /Cyan /Orange ] /DeviceCMYK 8 0 R ] "
             b"/CS2 [ /Indexed /DeviceRGB 2 <ff0000 00ff00 0000ff> ] "
             b"/CS3 [ /CalRGB << /WhitePoint [ 0.9505 1 1.089 ] >> ] >> "
             b"/Shading << /Sh0 15 0 R >> >> >>")
    w.stream(4, b"q 1 0 0 1 20 20 cm\n"
                b"0.2 g 0 0 50 30 re f\n"
                b"0 0 1 RG 2 w 10 10 m 60 10 l 60 60 l S\n"
                b"/CS0 cs 0.7 sc 60 0 20 20 re f\n"
                b"/CS1 CS 0.1 0.9 SC 0 40 m 30 70 l 15 80 l s\n"
                b"/CS2 cs 1 sc 5 5 5 5 re B\n"
                b"/CS3 cs 0.3 0.5 0.7 scn 90 0 10 10 re f* Q\n"
                b"/GS1 gs 0.5 G 100 300 m 150 350 l S\n"
                b"q 0.5 0 0 0.5 100 150 cm /Fm0 Do Q\n"
                b"BT /F1 14 Tf 20 250 Td (Nested forms) Tj 0 -16 Td [ (Line) -250 (two) ] TJ\n"
                b"1 Tr 1 0 0 RG (Stroked) ' 0 Tr 0.3 0.6 0.9 rg (Third) Tj ( again) Tj ET\n"
                b"q 40 0 0 30 120 20 cm /Im0 Do Q\n"
                b"q 16 0 0 8 150 60 cm 1 0 0 rg /Im1 Do Q\n"
                b"q 0 0 100 50 re W n /Sh0 sh Q\n"
                b"/GS0 gs 0.1 0.2 0.3 0.4 k 200 100 20 20 re f 0 1 1 0 K 200 150 m 250 150 l S\n")
    w.obj(6, font)
    w.obj(7, tint)
    # The DeviceN tint transform: two inputs, four outputs, sampled at the corners.
    samples = bytes([0, 0, 0, 0, 255, 0, 0, 0, 0, 128, 255, 0, 255, 128, 255, 0])
    w.stream(8, samples, b" /FunctionType 0 /Domain [ 0 1 0 1 ] /Range [ 0 1 0 1 0 1 0 1 ] "
                         b"/Size [ 2 2 ] /BitsPerSample 8")
    w.obj(9, gold)
    w.stream(10, *form(b"0 1 0 rg 0 0 80 80 re f\n"
                       b"q 2 0 0 2 0 0 cm /Fm1 Do Q\n/Fm1 Do\n",
                       b"<< /XObject << /Fm1 11 0 R >> >>", matrix=b"1 0 0 1 10 10"))
    w.stream(11, *form(b"/CS0 cs 0.4 sc 0 0 30 10 re f 0.9 0.1 0.1 RG 1.5 w 0 0 m 30 30 l S\n/Fm2 Do\n",
                       b"<< /ColorSpace << /CS0 [ /Separation /Gold /DeviceRGB 9 0 R ] >> "
                       b"/XObject << /Fm2 12 0 R >> >>", bbox=b"0 0 40 40", matrix=b"0 1 -1 0 50 0"))
    w.stream(12, *form(b"BT /F1 8 Tf 0 0 Td 0.5 g (deep) Tj ET 0.25 g 1 1 4 4 re f\n",
                       b"<< /Font << /F1 6 0 R >> >>", bbox=b"0 0 20 20", matrix=b"1 0 0 1 5 5"))
    w.stream(13, b"\x00\x80\xff\x40", b" /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                     b"/BitsPerComponent 8 /ColorSpace /DeviceGray")
    w.stream(14, b"\x55\xaa", b" /Type /XObject /Subtype /Image /Width 8 /Height 2 /ImageMask true")
    w.obj(15, b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [ 0 0 100 0 ] /Function "
              b"<< /FunctionType 2 /Domain [ 0 1 ] /C0 [ 1 0 0 ] /C1 [ 0 0 1 ] /N 1 >> >>")
    w.obj(20, b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 200 200 ] /Contents [ 21 0 R 22 0 R ] >>")
    w.stream(21, b"q 0.8 0.2 0.2 rg 10 10 100 100 re f 2 0 0 2 5 5 cm")
    w.stream(22, b"0 0 10 10 re f Q 0 0 1 rg 0 0 5 5 re f BT /F1 10 Tf 50 50 Td (Page two) Tj ET")
    numbers = [1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 21, 22]
    start = w.xref(numbers, b"<< /Size 23 /Root 1 0 R >>", {0: (0, 65535)})
    return w.end(start)


def form_cycle():
    """Forms that draw themselves: one directly, two through each other."""
    w = Writer(b"\n")
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>")
    w.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 200 300 ] "
             b"/Resources << /XObject << /A 5 0 R /B 6 0 R /S 7 0 R >> >> /Contents 4 0 R >>")
    w.stream(4, b"/S Do /A Do 0 0 1 rg 0 0 9 9 re f")
    w.stream(5, *form(b"1 0 0 rg 0 0 5 5 re f /B Do", b"<< /XObject << /B 6 0 R >> >>"))
    w.stream(6, *form(b"0 1 0 rg 0 0 6 6 re f /A Do", b"<< /XObject << /A 5 0 R >> >>", matrix=b"2 0 0 2 0 0"))
    w.stream(7, *form(b"0.5 g 0 0 7 7 re f /S Do", b"<< /XObject << /S 7 0 R >> >>"))
    start = w.xref(range(1, 8), b"<< /Size 8 /Root 1 0 R >>", {0: (0, 65535)})
    return w.end(start)


def widths(first, last):
    """Plausible glyph widths, different from code to code."""
    return b" ".join(b"%d" % (400 + (c * 37) % 350) for c in range(first, last + 1))


def text_metrics():
    """Text whose glyphs can be placed from font metrics: a simple font with widths and a font
    box, a Type 3 font with its own font matrix, every positioning and showing operator, spacing,
    scaling, rise, kerning, a hexadecimal string with zero bytes, render modes and a clip."""
    w = Writer(b"\n")
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>")
    w.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 400 400 ] /Contents 4 0 R "
             b"/Resources << /Font << /F1 5 0 R /F3 7 0 R >> >> >>")
    w.stream(4, b"BT /F1 12 Tf 20 370 Td (Plain text line) Tj 2 Tc ( char spaced) Tj 0 Tc\n"
                b"3 Tw 0 -16 Td (Word spaced words here) Tj 0 Tw\n"
                b"150 Tz 0 -16 Td (Scaled) Tj 100 Tz 5 Ts ( risen) Tj 0 Ts\n"
                b"14 TL T* [ (Kerned) -300 (TJ) 120 (array) -2000 ] TJ (Next line) '\n"
                b"1 0.5 (Quoted line) \" 0 Tw 0 Tc\n"
                b"50 -20 TD (After TD) Tj T* <0041 0042> Tj\n"
                b"1 0 0 1 200 100 Tm 0.2 0.4 0.6 rg (Moved by Tm) Tj\n"
                b"0.7 0.7 -0.7 0.7 60 60 Tm (Turned) Tj 0 g\n"
                b"1 0 0 1 250 300 Tm 1 Tr 0 0 1 RG (Outline) Tj 2 Tr (Both) Tj 3 Tr (Hidden) Tj 0 Tr ( shown) Tj ET\n"
                b"q 0.5 0 0 0.5 100 200 cm BT /F3 20 Tf 0 0 Td (abab) Tj [ (a) -500 (b) ] TJ ET Q\n"
                b"q 20 20 120 30 re W n BT /F1 30 Tf 10 30 Td (Clipped text) Tj ET Q\n"
                b"q BT /F1 40 Tf 7 Tr 250 40 Td (CLIP) Tj ET 0.8 g 240 30 150 50 re f Q\n")
    w.obj(5, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
             b"/Widths [ " + widths(32, 126) + b" ] /FontDescriptor 6 0 R >>")
    w.obj(6, b"<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [ -166 -225 1000 931 ] "
             b"/ItalicAngle 0 /Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 >>")
    w.obj(7, b"<< /Type /Font /Subtype /Type3 /FontMatrix [ 0.01 0 0 0.01 0 0 ] /FontBBox [ 0 0 80 100 ] "
             b"/CharProcs << /a 8 0 R /b 9 0 R >> /Encoding << /Type /Encoding /Differences [ 97 /a /b ] >> "
             b"/FirstChar 97 /LastChar 98 /Widths [ 60 90 ] /Resources << >> >>")
    w.stream(8, b"60 0 0 0 50 100 d1 0 0 50 100 re f")
    w.stream(9, b"90 0 0 0 80 60 d1 0 0 80 60 re f")
    start = w.xref(range(1, 10), b"<< /Size 10 /Root 1 0 R >>", {0: (0, 65535)})
    return w.end(start)


def null_comments():
    """Comments and null values inside dictionaries and arrays, in the page tree and the trailer
    too, as cairo and ReportLab write them."""
    w = Writer(b"\n")
    w.obj(1, b"<< /Type /Catalog % the document catalog\n /Pages 2 0 R /Outlines null >>")
    w.obj(2, b"<< /Type /Pages % the root node\n /Kids [ 3 0 R % page 1\n 5 0 R ] /Count 2 >>")
    for page, content, label in ((3, 4, b"one"), (5, 6, b"two")):
        w.obj(page, b"<< /Type /Page %% %s\n /Parent 2 0 R /MediaBox [ 0 0 200 200 ] /Annots [ null ] "
                    b"/Resources << /Font << /F1 7 0 R >> /ExtGState null %% none\n >> /Contents %d 0 R >>"
                    % (label, content))
        w.stream(content, b"0.3 0.5 0.7 rg 20 20 100 60 re f BT /F1 14 Tf 20 120 Td (Page %s) Tj ET" % label)
    w.obj(7, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
             b"/Widths [ " + widths(32, 126) + b" ] /FontDescriptor << /Type /FontDescriptor "
             b"/FontName /Helvetica /Flags 32 /FontBBox [ -166 -225 1000 931 ] /ItalicAngle 0 /Ascent 718 "
             b"/Descent -207 /CapHeight 718 /StemV 88 % metrics\n >> >>")
    start = w.xref(range(1, 8), b"<< /Size 8 /Root 1 0 R /Info null\n% ReportLab generated PDF document -- "
                   b"digest (http://www.reportlab.com)\n /ID [ <0123> <0123> ] >>", {0: (0, 65535)})
    return w.end(start)


def nested_pages():
    """A pages tree of several levels, an empty node among them, with the media box and the font
    inherited from the root."""
    w = Writer(b"\n")
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [ 10 0 R 3 0 R 12 0 R ] /Count 5 /MediaBox [ 0 0 300 300 ] "
             b"/Resources << /Font << /F1 9 0 R >> >> >>")
    w.obj(3, b"<< /Type /Pages /Parent 2 0 R /Kids [ 4 0 R 14 0 R 5 0 R ] /Count 3 >>")
    w.obj(4, b"<< /Type /Pages /Parent 3 0 R /Kids [ 16 0 R 18 0 R ] /Count 2 >>")
    w.obj(5, b"<< /Type /Pages /Parent 3 0 R /Kids [ ] /Count 0 >>")
    w.obj(9, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for page, parent in ((10, 2), (12, 2), (14, 3), (16, 4), (18, 4)):
        w.obj(page, b"<< /Type /Page /Parent %d 0 R /Contents %d 0 R >>" % (parent, page + 1))
        w.stream(page + 1, b"0.2 0.6 0.4 rg 10 10 %d 20 re f BT /F1 12 Tf 20 250 Td (Object %d) Tj ET"
                 % (page * 5, page))
    nums = [1, 2, 3, 4, 5, 9] + [n for p in (10, 12, 14, 16, 18) for n in (p, p + 1)]
    start = w.xref(sorted(nums), b"<< /Size 20 /Root 1 0 R >>", {0: (0, 65535)})
    return w.end(start)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "hm-lf.pdf": single(b"\n"),
        "hm-cr.pdf": single(b"\r"),
        "hm-crlf.pdf": single(b"\r\n"),
        "hm-pages3-lf.pdf": single(b"\n", pages=3),
        "hm-update1-lf.pdf": updates(b"\n", 1),
        "hm-update1-crlf.pdf": updates(b"\r\n", 1),
        "hm-update3-lf.pdf": updates(b"\n", 3),
        "hm-update4-cr.pdf": updates(b"\r", 4),
        "hm-update3-crlf.pdf": updates(b"\r\n", 3),
        "hm-subsections.pdf": subsections(),
        "hm-indirect-length.pdf": indirect_length(),
        "hm-content-forms.pdf": content_forms(),
        "hm-content-cycle.pdf": form_cycle(),
        "hm-text-metrics.pdf": text_metrics(),
        "hm-null-comments.pdf": null_comments(),
        "hm-pages-nested.pdf": nested_pages(),
        "xrefstm-handmade.pdf": xref_stream(),
        "encrypt-handmade.pdf": encrypted_trailer(),
        "hybrid-handmade.pdf": hybrid(),
        "broken-lengthloop1.pdf": length_loop(1),
        "broken-lengthloop2.pdf": length_loop(2),
        "broken-prevloop1.pdf": prev_loop(False),
        "broken-prevloop2.pdf": prev_loop(True),
    }
    files.update(broken_from(files["hm-lf.pdf"]))
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
