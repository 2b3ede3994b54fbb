#!/usr/bin/env python3
"""Photo detection on synthetic flatbed scans made here with PIL, not by the code under test: photos
pasted at known centres, sizes and angles (edges anti-aliased by area coverage) on a lid of a given
grey with Gaussian sensor noise and an optional shading gradient, saved as PNG or JPEG at a stated
resolution. Each found photo must overlap its truth with IoU >= 0.95 and have every corner within 2 mm
of the true one; no object may be found that is not a photo. A failed case leaves a PNG with the truth
(green) and the result (red) drawn, in the folder named by --failures.

    scan_table.py DRIVER [--full] [--failures DIR] [--only SUBSTRING]

Without --full a subset that covers every value of every axis runs (for CI); --full runs the whole
cross product."""

import argparse
import itertools
import json
import math
import multiprocessing
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw

MM = 25.4


# --- Pages -------------------------------------------------------------------------------------------

def photo_content(w, h, rng, kind):
    """A print of w x h pixels, RGB. "photo": mid-tone ramps and shapes; "light": a light print (light
    tones, 160 to 182, with grey lines of text); "sky": a photo whose top third is pale sky, brightest
    (grey 226) at its edge."""
    y, x = np.ogrid[0:h, 0:w]
    y, x = y.astype(np.float32), x.astype(np.float32)
    t = (x / max(w, 1) + y / max(h, 1)) / 2
    if kind == "light":
        a = np.array([rng.uniform(165, 182) for _ in range(3)], np.float32)
        b = np.array([rng.uniform(160, 180) for _ in range(3)], np.float32)
    else:
        a = np.array([rng.uniform(40, 120) for _ in range(3)], np.float32)
        b = np.array([rng.uniform(50, 150) for _ in range(3)], np.float32)
    img = a * (1 - t[..., None]) + b * t[..., None]
    for _ in range(6):
        cx, cy = rng.uniform(0, w), rng.uniform(0, h)
        r = rng.uniform(w / 20, w / 5)
        colour = np.array([rng.uniform(30, 160) if kind != "light" else rng.uniform(140, 180)
                           for _ in range(3)], np.float32)
        inside = ((x - cx) ** 2 + (y - cy) ** 2) < r * r
        img[inside] = colour
    if kind == "sky":
        # Pale blue sky down to a third of the height, brightest at the photo's top edge.
        band = int(h / 3)
        s = np.broadcast_to(y[:band] / band, (band, w))[..., None]
        top = np.array([205, 228, 248], np.float32)   # R, G, B at the edge
        low = np.array([150, 190, 235], np.float32)
        img[:band] = top * (1 - s) + low * s
    if kind == "light":
        # Lines of faint grey text.
        lh = max(2, h // 40)
        for i in range(4, 36, 2):
            x1 = int(w * rng.uniform(0.5, 0.9))
            img[i * lh:i * lh + lh // 2, w // 10:x1] = rng.uniform(90, 140)
    img += 3 * np.random.default_rng(rng.randrange(1 << 30)).standard_normal(img.shape, np.float32)
    return np.clip(img, 0, 255).astype(np.uint8)


def corners_of(p):
    """The true corners (page pixels, pixel centres of the outermost photo pixels) of a photo given as
    centre (cx, cy), size (w, h) in pixels and angle in degrees, counter-clockwise as seen."""
    cx, cy, w, h, angle = p
    t = math.radians(-angle)
    c, s = math.cos(t), math.sin(t)
    out = []
    for u, v in ((-(w - 1) / 2, -(h - 1) / 2), ((w - 1) / 2, -(h - 1) / 2),
                 ((w - 1) / 2, (h - 1) / 2), (-(w - 1) / 2, (h - 1) / 2)):
        out.append((cx + c * u - s * v, cy + s * u + c * v))
    return out


def make_page(case, seed):
    """The page (RGB uint8 array) and the true photos of one case."""
    rng = random.Random(seed)
    dpi = case["dpi"]
    W, H = round(case["page_mm"][0] / MM * dpi), round(case["page_mm"][1] / MM * dpi)
    lid = np.full((H, W), float(case["lid"]), np.float32)
    if case["gradient"]:
        # Lid shading: darker by 10 levels towards the far corner, as a lid lifted on one side.
        yy, xx = np.ogrid[0:H, 0:W]
        lid -= 10 * (xx.astype(np.float32) / W * 0.4 + yy.astype(np.float32) / H * 0.6)
    page = np.repeat(lid[..., None], 3, axis=2)
    photos = []
    k = 4  # supersampling of the photo's outline, for area-coverage edges
    for (cx_mm, cy_mm, w_mm, h_mm, angle, kind) in case["photos"]:
        cx, cy = cx_mm / MM * dpi, cy_mm / MM * dpi
        w, h = round(w_mm / MM * dpi), round(h_mm / MM * dpi)
        photo = (cx, cy, w, h, angle)
        photos.append(photo)
        # The print with its edge pixels repeated twice outwards, so that page pixels the photo only
        # partly covers take the colour of its edge.
        content = Image.fromarray(np.pad(photo_content(w, h, rng, kind), ((2, 2), (2, 2), (0, 0)),
                                         mode="edge"), "RGB")
        cs = corners_of(photo)
        x0 = math.floor(min(p[0] for p in cs)) - 2
        y0 = math.floor(min(p[1] for p in cs)) - 2
        x1 = math.ceil(max(p[0] for p in cs)) + 3
        y1 = math.ceil(max(p[1] for p in cs)) + 3
        bw, bh = x1 - x0, y1 - y0
        # Continuous coordinates (pixel i covers [i, i + 1)): page P = C + 1/2 + R (Q - (w, h) / 2) for
        # photo Q, R the turn. PIL's affine transform maps each output pixel's centre to the input
        # pixel it samples: at scale k (fine pixel X at page x0 + X / k) for the coverage, at scale 1
        # for the colour.
        t = math.radians(-angle)
        c, s = math.cos(t), math.sin(t)
        dx, dy = x0 - cx - 0.5, y0 - cy - 0.5

        def coeffs(scale, pad):
            return (c / scale, s / scale, w / 2 + c * dx + s * dy + pad,
                    -s / scale, c / scale, h / 2 - s * dx + c * dy + pad)

        mask = Image.new("L", (w, h), 255).transform((bw * k, bh * k), Image.AFFINE, coeffs(k, 0),
                                                     resample=Image.NEAREST, fillcolor=0).reduce(k)
        colour = content.transform((bw, bh), Image.AFFINE, coeffs(1, 2), resample=Image.BILINEAR)
        cov = np.asarray(mask, np.float32) / 255
        col = np.asarray(colour, np.float32)
        sx0, sy0 = max(0, x0), max(0, y0)
        sx1, sy1 = min(W, x1), min(H, y1)
        a = cov[sy0 - y0:sy1 - y0, sx0 - x0:sx1 - x0][..., None]
        region = page[sy0:sy1, sx0:sx1]
        page[sy0:sy1, sx0:sx1] = region * (1 - a) + col[sy0 - y0:sy1 - y0, sx0 - x0:sx1 - x0] * a
    if case["sigma"] > 0:
        page += case["sigma"] * np.random.default_rng(seed).standard_normal(page.shape, np.float32)
    page = np.clip(np.rint(page), 0, 255).astype(np.uint8)
    return page, photos


def save(page, path, fmt, dpi):
    img = Image.fromarray(page, "RGB")
    if fmt == "jpeg":
        img.save(path, "JPEG", quality=75, dpi=(dpi, dpi))
    else:
        img.save(path, "PNG", dpi=(dpi, dpi), compress_level=1)


# --- Geometry ----------------------------------------------------------------------------------------

def area(poly):
    return abs(sum(poly[i][0] * poly[i - 1][1] - poly[i - 1][0] * poly[i][1]
                   for i in range(len(poly)))) / 2


def ccw(poly):
    s = sum(poly[i - 1][0] * poly[i][1] - poly[i][0] * poly[i - 1][1] for i in range(len(poly)))
    return poly if s > 0 else poly[::-1]


def clip(subject, clipper):
    """Sutherland-Hodgman: the part of the convex polygon subject inside the convex clipper."""
    subject, clipper = ccw(subject), ccw(clipper)
    out = subject
    for i in range(len(clipper)):
        a, b = clipper[i - 1], clipper[i]
        inside = lambda p: (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]) >= 0
        pts, out = out, []
        for j in range(len(pts)):
            p, q = pts[j - 1], pts[j]
            if inside(q):
                if not inside(p):
                    out.append(cross(a, b, p, q))
                out.append(q)
            elif inside(p):
                out.append(cross(a, b, p, q))
        if not out:
            return []
    return out


def cross(a, b, p, q):
    x1, y1, x2, y2 = a[0], a[1], b[0], b[1]
    x3, y3, x4, y4 = p[0], p[1], q[0], q[1]
    d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
    if d == 0:
        return q
    t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / d
    return (x1 + t * (x2 - x1), y1 + t * (y2 - y1))


def outer(poly):
    """A box of pixel centres grown by half a pixel: the area the pixels cover."""
    cx = sum(p[0] for p in poly) / len(poly)
    cy = sum(p[1] for p in poly) / len(poly)
    out = []
    for (x, y) in poly:
        dx, dy = x - cx, y - cy
        n = math.hypot(dx, dy) or 1
        # Corners of a rectangle move by half a pixel along both sides: sqrt(2) / 2 along the diagonal.
        out.append((x + dx / n * 0.5 * math.sqrt(2), y + dy / n * 0.5 * math.sqrt(2)))
    return out


def iou(a, b):
    a, b = outer(a), outer(b)
    inter = clip(a, b)
    i = area(inter) if len(inter) >= 3 else 0
    return i / (area(a) + area(b) - i)


def corner_error_mm(truth, found, dpi):
    return max(min(math.dist(t, f) for f in found) for t in truth) / dpi * MM


# --- Cases -------------------------------------------------------------------------------------------

LIDS = (200, 220, 232, 245)
SIGMAS = (0, 2, 4, 6, 8)
GRADIENTS = (False, True)
FORMATS = ("png", "jpeg")
DPIS = (150, 300, 600)

# Three photos on a glass of 180 x 230 mm (mm: centre x, centre y, width, height, angle, content):
# a 6 x 4 inch print, a light print and a pale-edged photo.
PHOTOS = [(52, 48, 76, 52, 8.0, "photo"),
          (130, 70, 60, 85, -17.0, "light"),
          (90, 170, 100, 70, 3.0, "sky")]
GLASS_MM = (180, 230)


def case_name(c):
    return (f"lid{c['lid']}_s{c['sigma']}_{'grad' if c['gradient'] else 'flat'}_{c['fmt']}"
            f"_{c['dpi']}")


def all_cases():
    for lid, sigma, gradient, fmt, dpi in itertools.product(LIDS, SIGMAS, GRADIENTS, FORMATS, DPIS):
        yield dict(lid=lid, sigma=sigma, gradient=gradient, fmt=fmt, dpi=dpi, page_mm=GLASS_MM,
                   photos=PHOTOS)


def ci_cases():
    """Every lid with every noise level once, formats, gradients and resolutions rotating through them,
    so that each value of each axis is met several times."""
    out = []
    dpis = (150, 300, 150, 300, 600)  # fine pages cost the most to make
    for i, (lid, sigma) in enumerate(itertools.product(LIDS, SIGMAS)):
        out.append(dict(lid=lid, sigma=sigma, gradient=bool(i % 2), fmt=FORMATS[(i // 2) % 2],
                        dpi=dpis[(i + lid // 10) % 5], page_mm=GLASS_MM, photos=PHOTOS))
    return out


def analyse(driver, path):
    r = subprocess.run([driver, "--content-type", "1", path], capture_output=True, text=True)
    if r.returncode != 0:
        return None, f"driver exit {r.returncode}: {r.stderr.strip()}"
    d = json.loads(r.stdout)[0]
    objs = []
    for i in range(d["TotalObjectCount"]):
        rb = d[f"Object{i}"]["RectBound"]
        objs.append([(rb[f"Pts{k}"]["x"], rb[f"Pts{k}"]["y"]) for k in range(4)])
    return objs, None


def draw_failure(page, truth, found, path):
    img = Image.fromarray(page, "RGB")
    k = min(1.0, 1600 / max(img.size))
    img = img.resize((max(1, round(img.width * k)), max(1, round(img.height * k))), Image.BOX)
    d = ImageDraw.Draw(img)
    for poly, colour in [(t, (0, 200, 0)) for t in truth] + [(f, (230, 0, 0)) for f in found]:
        pts = [(x * k, y * k) for x, y in poly]
        d.line(pts + [pts[0]], fill=colour, width=2)
    img.save(path)


def check(driver, case, work, failures, seed):
    name = case_name(case)
    page, photos = make_page(case, seed)
    truth = [corners_of(p) for p in photos]
    path = os.path.join(work, name + (".png" if case["fmt"] == "png" else ".jpg"))
    save(page, path, case["fmt"], case["dpi"])
    found, error = analyse(driver, path)
    os.unlink(path)
    problems = []
    if error:
        problems.append(error)
        found = []
    else:
        used = set()
        for t in truth:
            scored = sorted(((iou(t, f), j) for j, f in enumerate(found) if j not in used), reverse=True)
            if not scored or scored[0][0] <= 0:
                problems.append(f"photo at {t[0][0]:.0f},{t[0][1]:.0f} not found")
                continue
            score, j = scored[0]
            used.add(j)
            err = corner_error_mm(t, found[j], case["dpi"])
            if score < 0.95 or err > 2.0:
                problems.append(f"photo at {t[0][0]:.0f},{t[0][1]:.0f}: IoU {score:.3f}, corner {err:.2f} mm")
        extra = len(found) - len(used)
        if extra:
            problems.append(f"{extra} false object(s)")
    if problems and failures:
        os.makedirs(failures, exist_ok=True)
        draw_failure(page, truth, found, os.path.join(failures, name + ".png"))
    return name, problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("driver")
    ap.add_argument("--full", action="store_true")
    ap.add_argument("--failures", default="")
    ap.add_argument("--only", default="")
    ap.add_argument("--jobs", type=int, default=3)
    args = ap.parse_args()
    cases = list(all_cases()) if args.full else ci_cases()
    numbered = [(1000 + i, c) for i, c in enumerate(cases) if args.only in case_name(c)]
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        os.environ["TMPDIR"] = work
        jobs = [(args.driver, c, work, args.failures, seed) for seed, c in numbered]
        with multiprocessing.Pool(max(1, args.jobs)) as pool:
            for name, problems in pool.imap(run_case, jobs):
                if problems:
                    failed += 1
                    print(f"FAIL {name}: " + "; ".join(problems), flush=True)
                else:
                    print(f"ok   {name}", flush=True)
    print(f"{len(numbered) - failed} of {len(numbered)} cases passed")
    return 1 if failed else 0


def run_case(job):
    return check(*job)


if __name__ == "__main__":
    sys.exit(main())
