#!/usr/bin/env python3
"""Synthetic scanned pages for the page-analysis tests, drawn from the parameters the test gives:

  photos OUT W H DPI  x,y,w,h,angle ...   photos (centre, size, degrees counter-clockwise as seen) on a
                                          grainy lid-grey ground; each photo is dark along its top
                                          fifth so that its upright side can be told
  turned OUT W H DPI ANGLE               a text page turned by ANGLE degrees counter-clockwise, with
                                          one long bar across it at half height, alone on
                                          its line
  objects OUT W H DPI x,y,w,h,shape ...  dark objects (shape "box" or "disc", bounding box given) on
                                          a plain light ground

  orient FILE N                          states orientation N (the TIFF tag) in a page made before

Pages are written as TIFF (RGB, 8 bits) stating DPI.
"""
import sys

import numpy as np
from PIL import Image, ImageDraw

LID = 232


def photo_content(w, h, k):
    yy, xx = np.mgrid[0:h, 0:w]
    img = np.zeros((h, w, 3), np.uint8)
    img[..., 0] = 60 + (xx * 100 // max(w - 1, 1))
    img[..., 1] = 90 + 30 * k
    img[..., 2] = 140 - (yy * 60 // max(h - 1, 1))
    img[: h // 5] = (20, 20, 20)
    return Image.fromarray(img, "RGB")


def photos(out, W, H, dpi, specs):
    rng = np.random.default_rng(7)
    ground = np.clip(rng.normal(LID, 2.0, (H, W, 3)), 0, 255).astype(np.uint8)
    page = Image.fromarray(ground, "RGB")
    for k, spec in enumerate(specs):
        x, y, w, h, angle = (float(v) for v in spec.split(","))
        content = photo_content(int(w), int(h), k)
        mask = Image.new("L", content.size, 255)
        rc = content.rotate(angle, resample=Image.BICUBIC, expand=True)
        rm = mask.rotate(angle, resample=Image.BICUBIC, expand=True)
        page.paste(rc, (int(round(x - rc.width / 2)), int(round(y - rc.height / 2))), rm)
    page.save(out, dpi=(dpi, dpi))


def turned(out, W, H, dpi, angle):
    rng = np.random.default_rng(3)
    page = Image.new("RGB", (W, H), (255, 255, 255))
    d = ImageDraw.Draw(page)
    margin = W // 10
    line = H // 40
    for row in range(3, 38):
        y = row * line
        if row == 20:
            d.rectangle([margin, y, W - margin, y + line // 3], fill=(0, 0, 0))
        if row in (19, 20, 21):
            continue
        x = margin
        while x < W - margin:
            word = int(rng.integers(line, 4 * line))
            d.rectangle([x, y, min(x + word, W - margin), y + line // 2], fill=(30, 30, 30))
            x += word + line // 2
    page = page.rotate(angle, resample=Image.BICUBIC, expand=False, fillcolor=(255, 255, 255))
    page.save(out, dpi=(dpi, dpi))


def objects(out, W, H, dpi, specs):
    page = Image.new("RGB", (W, H), (245, 245, 245))
    d = ImageDraw.Draw(page)
    for spec in specs:
        x, y, w, h, shape = spec.split(",")
        box = [int(x), int(y), int(x) + int(w) - 1, int(y) + int(h) - 1]
        if shape == "disc":
            d.ellipse(box, fill=(40, 60, 90))
        else:
            d.rectangle(box, fill=(90, 40, 40))
    page.save(out, dpi=(dpi, dpi))


def main():
    if sys.argv[1] == "orient":
        page = Image.open(sys.argv[2])
        page.load()
        page.save(sys.argv[2], dpi=page.info.get("dpi", (300, 300)), tiffinfo={274: int(sys.argv[3])})
        return
    kind, out, W, H, dpi = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    rest = sys.argv[6:]
    if kind == "photos":
        photos(out, W, H, dpi, rest)
    elif kind == "turned":
        turned(out, W, H, dpi, float(rest[0]))
    elif kind == "objects":
        objects(out, W, H, dpi, rest)
    else:
        sys.exit("unknown page kind " + kind)


if __name__ == "__main__":
    main()
