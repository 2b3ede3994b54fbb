#!/usr/bin/env python3
'''Draws the configuring pane's animation frames, "WiFi Connect 01.tif" to "WiFi Connect 05.tif": a
Wi-Fi sign whose arcs light up one after another (RGBA, 96 by 96, PackBits). Run it from the
plug-in's folder: python3 tools/make_wifi_frames.py Resources'''

import math
import struct
import sys

SIZE = 96
SAMPLES = 4  # per axis, for smooth edges
LIT = (0x1f, 0x6f, 0xd6)
DIM = (0xc8, 0xcf, 0xd8)
CENTRE = (SIZE / 2, SIZE * 0.78)
ARCS = [(16, 25), (31, 40), (46, 55)]  # inner and outer radius
DOT = 8
SPREAD = math.radians(48)  # half the arcs' angle, from straight up


def coverage(x, y, frame):
    '''The colour and the share of the pixel that the sign covers.'''
    hits = {}
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES - CENTRE[0]
            py = CENTRE[1] - (y + (sy + 0.5) / SAMPLES)
            r = math.hypot(px, py)
            colour = None
            if r <= DOT:
                colour = LIT
            elif py > 0 and abs(math.atan2(px, py)) <= SPREAD:
                for n, (inner, outer) in enumerate(ARCS):
                    if inner <= r <= outer:
                        colour = LIT if n < frame - 1 or frame == 5 else DIM
            if colour is not None:
                hits[colour] = hits.get(colour, 0) + 1
    if not hits:
        return (0, 0, 0), 0
    colour = max(hits, key=hits.get)
    return colour, sum(hits.values()) / (SAMPLES * SAMPLES)


def packbits(row):
    out = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run > 1:
            out += bytes([257 - run, row[i]])
            i += run
            continue
        start = i
        while i < len(row) and i - start < 128 and (i + 1 >= len(row) or row[i + 1] != row[i]):
            i += 1
        out += bytes([i - start - 1]) + row[start:i]
    return bytes(out)


def tiff(pixels):
    strips = [packbits(bytes(pixels[y * SIZE * 4:(y + 1) * SIZE * 4])) for y in range(SIZE)]
    data = b''.join(strips)
    header = 8
    entries = []
    offsets_at = header + len(data)
    counts_at = offsets_at + 4 * SIZE
    bits_at = counts_at + 4 * SIZE
    ifd_at = bits_at + 8
    offsets, pos = [], header
    for s in strips:
        offsets.append(pos)
        pos += len(s)

    def entry(tag, kind, count, value):
        entries.append(struct.pack('<HHII', tag, kind, count, value) if kind == 4 or count > 2 or tag in (273, 279, 258)
                       else struct.pack('<HHIHH', tag, kind, count, value, 0))

    entry(256, 3, 1, SIZE)          # width
    entry(257, 3, 1, SIZE)          # height
    entry(258, 3, 4, bits_at)       # bits per sample
    entry(259, 3, 1, 32773)         # PackBits
    entry(262, 3, 1, 2)             # RGB
    entry(273, 4, SIZE, offsets_at)  # strip offsets
    entry(277, 3, 1, 4)             # samples per pixel
    entry(278, 3, 1, 1)             # rows per strip
    entry(279, 4, SIZE, counts_at)  # strip byte counts
    entry(284, 3, 1, 1)             # chunky
    entry(338, 3, 1, 2)             # unassociated alpha
    ifd = struct.pack('<H', len(entries)) + b''.join(entries) + struct.pack('<I', 0)
    return (b'II*\0' + struct.pack('<I', ifd_at) + data + struct.pack(f'<{SIZE}I', *offsets) +
            struct.pack(f'<{SIZE}I', *[len(s) for s in strips]) + struct.pack('<4H', 8, 8, 8, 8) + ifd)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else '.'
    for frame in range(1, 6):
        pixels = bytearray()
        for y in range(SIZE):
            for x in range(SIZE):
                colour, share = coverage(x, y, frame)
                pixels += bytes(colour) + bytes([round(255 * share)])
        with open(f'{folder}/WiFi Connect 0{frame}.tif', 'wb') as f:
            f.write(tiff(pixels))


if __name__ == '__main__':
    main()
