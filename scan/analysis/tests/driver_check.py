#!/usr/bin/env python3
"""The JSON driver over the shared library: synthetic scans at 300 and 600 dpi, analysed as photos,
must give valid JSON whose corners lie within 3 page pixels of the truth (at 600 dpi too, where the
page is analysed on its 300-dpi copy) and whose angles lie within half a degree; a text page typeset by pdfTeX, rendered by pdftoppm at 300 dpi and turned by a
known angle must give its skew within half a degree (on a miss the driver writes the deskewed page
and the check names it), a blank page 0; an unreadable file gives null and a failing status, and so
do a deskewed page that cannot be written and a tiny PNG stating 30000 x 30000 pixels (refused before
it is decoded: the driver's peak memory stays far below the 2.7 GB of its pixels); a file name that is
not UTF-8 is analysed like any other."""

import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

driver = sys.argv[1]


def one_bit_png(path, width, height):
    """A white 1-bit PNG, its rows compressed as they are made."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    packer = zlib.compressobj(9)
    row = b"\x00" + b"\xff" * ((width + 7) // 8)
    parts = [packer.compress(row * 1000) for _ in range(height // 1000)]
    parts.append(packer.compress(row * (height % 1000)) + packer.flush())
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", b"".join(parts)) + chunk(b"IEND", b""))


def run(*args, check=True):
    result = subprocess.run([driver, *args], capture_output=True, text=True)
    if check and result.returncode != 0:
        sys.exit(f"{args}: exit {result.returncode}\n{result.stderr}")
    return result


with tempfile.TemporaryDirectory() as work:
    env_tmp = os.path.join(work, "tmp")
    os.mkdir(env_tmp)
    os.environ["TMPDIR"] = env_tmp
    for dpi in (300, 600):
        page = os.path.join(work, f"scan{dpi}.tif")
        truth = json.loads(run("--synthetic", page, str(dpi)).stdout)
        found = json.loads(run("--content-type", "1", page).stdout)
        assert len(found) == 1, found
        analysis = found[0]
        assert analysis["SourceImagePath"] == page, analysis["SourceImagePath"]
        assert analysis["TotalObjectCount"] == len(truth["photos"]), analysis["TotalObjectCount"]
        objects = [analysis[f"Object{i}"] for i in range(analysis["TotalObjectCount"])]
        for photo in truth["photos"]:
            def worst(obj):
                pts = [(obj["RectBound"][f"Pts{k}"]["x"], obj["RectBound"][f"Pts{k}"]["y"]) for k in range(4)]
                return max(min(math.dist(c, p) for p in pts) for c in photo["corners"])
            best = min(objects, key=worst)
            assert worst(best) <= 3.0, (dpi, photo, best)
            off = abs(best["minAngle"] - photo["angle"]) % 90
            assert min(off, 90 - off) <= 0.5, (dpi, photo["angle"], best["minAngle"])
        assert os.listdir(env_tmp) == [], os.listdir(env_tmp)

    # Document skew on a typeset page.
    words = ("the report of and scanner page in is for quarter growth market with paper devices on "
             "that users by colour service network figures printer").split()
    text = "\n\n".join(" ".join(words[(7 * p + 3 * i) % len(words)] for i in range(110)) + "."
                        for p in range(8))
    tex = os.path.join(work, "page.tex")
    with open(tex, "w") as f:
        f.write("\\documentclass[11pt]{article}\n\\usepackage[a4paper,margin=2.5cm]{geometry}\n"
                "\\pagestyle{empty}\n\\begin{document}\n" + text + "\n\\end{document}\n")
    subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "page.tex"], cwd=work,
                   capture_output=True, check=True, env={**os.environ, "TEXMFVAR": os.path.join(work, "texmf")})
    subprocess.run(["pdftoppm", "-r", "300", "-gray", "-singlefile", "page.pdf", "page"], cwd=work, check=True)
    page = os.path.join(work, "page.pgm")
    deskewed = os.path.join(work, "deskewed")
    os.mkdir(deskewed)
    for degrees in (-3.5, 6.0):
        turned = os.path.join(work, f"turned{degrees}.tif")
        run("--turn", page, turned, str(degrees))
        found = json.loads(run("--content-type", "2", turned).stdout)[0]
        assert found["TotalObjectCount"] == 1 and set(found) == {"SourceImagePath", "TotalObjectCount", "SkewAngle"}, found
        if abs(found["SkewAngle"] - degrees) > 0.5:
            result = run("--content-type", "2", "--deskewed", deskewed, turned)
            sys.exit(f"skew {found['SkewAngle']} for a page turned by {degrees}: {result.stderr.strip()}")
    with open(os.path.join(work, "blank.pgm"), "wb") as f:
        f.write(b"P5 1240 1754 255\n" + b"\xff" * (1240 * 1754))
    found = json.loads(run("--content-type", "2", os.path.join(work, "blank.pgm")).stdout)[0]
    assert found["SkewAngle"] == 0, found

    # The deskewed page into a folder that cannot be written: the run fails.
    locked = os.path.join(work, "locked")
    os.mkdir(locked)
    os.chmod(locked, 0o500)
    if not os.access(locked, os.W_OK):  # root writes anywhere: a path under a file instead
        result = run("--content-type", "2", "--deskewed", locked, os.path.join(work, "turned6.0.tif"), check=False)
        assert result.returncode != 0 and "cannot write" in result.stderr, (result.returncode, result.stderr)
    plain = os.path.join(work, "plain-file")
    open(plain, "w").close()
    result = run("--content-type", "2", "--deskewed", os.path.join(plain, "sub"),
                 os.path.join(work, "turned6.0.tif"), check=False)
    assert result.returncode != 0 and "cannot write" in result.stderr, (result.returncode, result.stderr)

    # A file name whose bytes are not UTF-8 (Latin-1 "café").
    odd = os.path.join(os.fsencode(work), b"caf\xe9 scan.tif")
    os.rename(os.path.join(work, "scan300.tif"), odd)
    result = subprocess.run([os.fsencode(driver), b"--content-type", b"1", odd], capture_output=True)
    assert result.returncode == 0, result
    found = json.loads(result.stdout)[0]
    assert found is not None and found["TotalObjectCount"] == 3, found

    # 30000 x 30000 pixels in a file of a few hundred kilobytes: refused, without decoding.
    huge = os.path.join(work, "huge.png")
    one_bit_png(huge, 30000, 30000)
    result = subprocess.run(["/usr/bin/time", "-f", "peak %M KB", driver, huge], capture_output=True, text=True)
    assert result.returncode == 1 and json.loads(result.stdout) == [None], (result.returncode, result.stdout)
    peak = int(result.stderr.split("peak ")[-1].split()[0])
    assert peak < 200 * 1024, f"{peak} KB to refuse a huge page"

    bad = os.path.join(work, "bad.tif")
    with open(bad, "w") as f:
        f.write("no image")
    result = run(bad, check=False)
    assert result.returncode == 1, result.returncode
    assert json.loads(result.stdout) == [None], result.stdout
print("driver JSON checks passed")
