#!/usr/bin/env python3
"""Generates powder-coat-texture.png, the grain tiled over Brennic's metal and panels.

The image is a 512 x 512, 8-bit grey + alpha PNG. The grain is fine noise with a little
mottling and a sprinkle of brighter flecks, built on a torus (every neighbourhood wraps), so
the tile repeats without a seam. Grey levels stay within 29..64 (mean about 40.5, standard
deviation about 3.7) and alpha is 41 everywhere: the look and feel lays it over surfaces at
low opacity, so only these statistics decide how it reads.

Deterministic: the same seed gives the same bytes. Only the standard library is used.

    python3 resources/generate_powder_coat_texture.py [output.png]
"""

import math
import random
import struct
import sys
import zlib
from pathlib import Path

SIZE = 512
ALPHA = 41
LOWEST, HIGHEST = 29, 64
TARGET_MEAN, TARGET_SD = 40.5, 3.7
SEED = 0x42E77C


def wrapped_blur(values, size):
    """3 x 3 binomial blur on the torus: softens single-pixel noise into grain."""
    weights = ((-1, 1), (0, 2), (1, 1))
    out = [0.0] * (size * size)
    tmp = [0.0] * (size * size)
    for y in range(size):
        row = y * size
        for x in range(size):
            tmp[row + x] = sum(w * values[row + (x + dx) % size] for dx, w in weights) / 4.0
    for y in range(size):
        for x in range(size):
            out[y * size + x] = sum(w * tmp[((y + dy) % size) * size + x] for dy, w in weights) / 4.0
    return out


def periodic_mottle(rng, size, cells):
    """Smooth low-frequency variation: random values on a coarse periodic grid, interpolated."""
    grid = [rng.gauss(0.0, 1.0) for _ in range(cells * cells)]
    step = size / cells
    out = [0.0] * (size * size)
    for y in range(size):
        gy = y / step
        y0 = int(gy) % cells
        y1 = (y0 + 1) % cells
        fy = gy - int(gy)
        fy = fy * fy * (3 - 2 * fy)
        for x in range(size):
            gx = x / step
            x0 = int(gx) % cells
            x1 = (x0 + 1) % cells
            fx = gx - int(gx)
            fx = fx * fx * (3 - 2 * fx)
            top = grid[y0 * cells + x0] * (1 - fx) + grid[y0 * cells + x1] * fx
            bottom = grid[y1 * cells + x0] * (1 - fx) + grid[y1 * cells + x1] * fx
            out[y * size + x] = top * (1 - fy) + bottom * fy
    return out


def normalised(values):
    mean = sum(values) / len(values)
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))
    return [(v - mean) / sd for v in values]


def statistics(levels):
    mean = sum(levels) / len(levels)
    sd = math.sqrt(sum((v - mean) ** 2 for v in levels) / len(levels))
    return mean, sd


def quantise(field, flecks, offset, scale):
    levels = []
    for v, f in zip(field, flecks):
        level = round(offset + scale * v + f)
        levels.append(min(HIGHEST, max(LOWEST, level)))
    return levels


def make_levels():
    rng = random.Random(SEED)
    fine = normalised(wrapped_blur([rng.gauss(0.0, 1.0) for _ in range(SIZE * SIZE)], SIZE))
    mottle = normalised(periodic_mottle(rng, SIZE, 32))
    field = normalised([0.92 * a + 0.39 * b for a, b in zip(fine, mottle)])

    # Bright flecks of the powder: rare, and the brightest reaches the top level exactly.
    flecks = [0.0] * (SIZE * SIZE)
    for i in range(SIZE * SIZE):
        if rng.random() < 0.0025:
            flecks[i] = rng.uniform(6.0, 18.0)
    flecks[rng.randrange(SIZE * SIZE)] = 40.0

    # Aim the rounded, clamped result at the wanted mean and spread.
    offset, scale = TARGET_MEAN, TARGET_SD
    for _ in range(12):
        levels = quantise(field, flecks, offset, scale)
        mean, sd = statistics(levels)
        offset += TARGET_MEAN - mean
        scale *= TARGET_SD / sd
    return quantise(field, flecks, offset, scale)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, levels):
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)  # filter: none
        for x in range(SIZE):
            raw.append(levels[y * SIZE + x])
            raw.append(ALPHA)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 4, 0, 0, 0)  # 8-bit grey + alpha
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))
    Path(path).write_bytes(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else str(Path(__file__).with_name("powder-coat-texture.png"))
    levels = make_levels()
    mean, sd = statistics(levels)
    write_png(out, levels)
    print(f"{out}: levels {min(levels)}..{max(levels)}, mean {mean:.2f}, sd {sd:.2f}, alpha {ALPHA}")


if __name__ == "__main__":
    main()
