#!/usr/bin/env python3
"""Draws MorvForge's icon: an anvil under a spark on a rounded ember-coloured tile.

Writes src/core/icons/morvforge.ico (the tray and program icon: 16, 24, 32, 48 and 64 pixels,
32-bit images with alpha) and src/core/icons/morvforge.png (the window icon, 64 by 64). Each size
is drawn from the shapes themselves, 8 by 8 samples a pixel, so small sizes stay crisp. Run it
again after changing the shapes; the build takes the files as they are in the tree.

Usage: tools/draw_icons.py [output folder]"""
import os, struct, sys, zlib

SIZES = (16, 24, 32, 48, 64)
SAMPLES = 8

# Shapes on a 64 by 64 design grid, painted in order: (colour, test of a point).
def tile(x, y):
    r, lo, hi = 12.0, 2.0, 62.0
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and lo <= x <= hi and lo <= y <= hi

def inside(poly, x, y):
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit

ANVIL = [(10, 30), (50, 30), (54, 26), (56, 30), (50, 36), (42, 38), (40, 44), (46, 50),
         (46, 54), (18, 54), (18, 50), (24, 44), (22, 38), (14, 36)]
SPARK = [(36, 6), (39, 15), (48, 14), (41, 20), (44, 28), (36, 22), (28, 28), (31, 20),
         (24, 14), (33, 15)]

def ember(x, y):
    t = y / 64.0
    return (int(232 - 60 * t), int(110 - 60 * t), int(36 + 10 * t))

SHAPES = [
    (ember, tile),
    (lambda x, y: (40, 36, 44), lambda x, y: inside(ANVIL, x, y)),
    (lambda x, y: (255, 226, 140), lambda x, y: inside(SPARK, x, y)),
]

def draw(size):
    """Rows top-down of (r, g, b, a) with straight alpha."""
    rows = []
    scale = 64.0 / size
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    c = None
                    for colour, test in SHAPES:
                        if test(x, y):
                            c = colour(x, y)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(acc[i] / n * 255 / a)) for i in range(3)) + (int(round(a)),))
        rows.append(row)
    return rows

def dib(rows):
    """An icon image as Windows keeps it: a BITMAPINFOHEADER of double height, BGRA rows
    bottom-up, then the 1-bit AND mask (all zero: the alpha decides)."""
    size = len(rows)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    return header + pixels + bytes(stride * size)

def ico(images):
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b''
    for size, blob in images:
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        data += blob
    return out + data

def png(rows):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    size = len(rows)
    raw = b''.join(b'\0' + b''.join(bytes(p) for p in row) for row in rows)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'src', 'core', 'icons')
    os.makedirs(folder, exist_ok=True)
    drawn = {size: draw(size) for size in SIZES}
    with open(os.path.join(folder, 'morvforge.ico'), 'wb') as f:
        f.write(ico([(size, dib(drawn[size])) for size in SIZES]))
    with open(os.path.join(folder, 'morvforge.png'), 'wb') as f:
        f.write(png(drawn[64]))

main()
