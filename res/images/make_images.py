#!/usr/bin/env python3
"""Writes the program's images into this folder, with the standard library only.

- picture174.png: 967 x 509 pixels, 24-bit RGB, every pixel red 112, green 146, blue 190.
- icon128.svg and icon128_48.png, icon128_32.png, icon128_16.png: the program's icon,
  a conductivity cell (two electrodes joined at the top, dipped into a beaker of liquid)
  on a dark blue tile. The SVG and the PNGs come from the same list of shapes.

Run it again after changing a shape; the output is byte-for-byte reproducible.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

PICTURE_SIZE = (967, 509)
PICTURE_RGB = (112, 146, 190)

ICON_GRID = 48  # the shapes are drawn on a 48 x 48 grid
ICON_SIZES = (48, 32, 16)
SUPERSAMPLE = 8  # samples per pixel side when rasterising

# (x0, y0, x1, y1, corner radius, colour) painted in order on the 48 x 48 grid.
SHAPES = [
    (1, 1, 47, 47, 9, "#1f4e79"),  # tile
    (10, 15, 38, 42, 5, "#ffffff"),  # beaker wall
    (12, 15, 36, 40, 3, "#dce9f5"),  # empty glass
    (12, 25, 36, 40, 3, "#5b9bd5"),  # liquid
    (12, 25, 36, 29, 0, "#5b9bd5"),  # flat liquid surface
    (17, 7, 21, 36, 1, "#f2b705"),  # left electrode
    (27, 7, 31, 36, 1, "#f2b705"),  # right electrode
    (17, 6, 31, 10, 1, "#f2b705"),  # bridge joining the electrodes
]


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, colour_type, rows):
    """rows: one bytes object per row, already packed for the colour type (8 bits per sample)."""
    raw = b"".join(b"\x00" + row for row in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def hex_rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def inside_rounded_rect(px, py, shape):
    x0, y0, x1, y1, r, _ = shape
    if px < x0 or px >= x1 or py < y0 or py >= y1:
        return False
    cx = min(max(px, x0 + r), x1 - r)
    cy = min(max(py, y0 + r), y1 - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def render_icon(size):
    scale = ICON_GRID / size
    n = SUPERSAMPLE
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied r, g, b and alpha
            for sy in range(n):
                for sx in range(n):
                    gx = (x + (sx + 0.5) / n) * scale
                    gy = (y + (sy + 0.5) / n) * scale
                    colour = None
                    for shape in SHAPES:
                        if inside_rounded_rect(gx, gy, shape):
                            colour = shape[5]
                    if colour is not None:
                        r, g, b = hex_rgb(colour)
                        acc[0] += r
                        acc[1] += g
                        acc[2] += b
                        acc[3] += 1
            if acc[3] == 0:
                row += bytes(4)
            else:
                alpha = acc[3] / (n * n)
                row += bytes(round(acc[i] / acc[3]) for i in range(3)) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def write_svg(path):
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">']
    for x0, y0, x1, y1, r, colour in SHAPES:
        lines.append(f'  <rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" '
                     f'rx="{r}" fill="{colour}"/>')
    lines.append("</svg>")
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


def main():
    width, height = PICTURE_SIZE
    row = bytes(PICTURE_RGB) * width
    write_png(os.path.join(HERE, "picture174.png"), width, height, 2, [row] * height)
    write_svg(os.path.join(HERE, "icon128.svg"))
    for size in ICON_SIZES:
        write_png(os.path.join(HERE, f"icon128_{size}.png"), size, size, 6, render_icon(size))


if __name__ == "__main__":
    main()
