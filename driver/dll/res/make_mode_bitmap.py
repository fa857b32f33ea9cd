#!/usr/bin/env python3
"""Writes mode.bmp: the pictures of the scan modes beside the mode's combo box entries.

Five 12 x 12 images in one 60 x 12 bitmap, 4 bits per pixel with the standard 16-colour palette:
black and white, error diffusion, grey levels, colour, and a text mode. White is the mask colour.
Run: python3 make_mode_bitmap.py (writes mode.bmp beside this file).
"""
import os
import struct

PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, DARK_GREY, LIGHT_GREY, RED, GREEN, YELLOW, BLUE, WHITE = 0, 8, 7, 9, 10, 11, 12, 15
W, H, N = 12, 12, 5


def picture(index, x, y):
    """Colour of pixel (x, y) of picture `index`; (0, 0) is the top left corner."""
    if x in (0, W - 1) or y in (0, H - 1):
        return BLACK  # frame
    if index == 0:  # black and white: a black half and a white half
        return BLACK if x < W // 2 else WHITE
    if index == 1:  # error diffusion: a dither
        return BLACK if (x + y) % 2 == 0 else WHITE
    if index == 2:  # grey levels: bands from dark to light
        return [BLACK, DARK_GREY, LIGHT_GREY, WHITE][min(3, (x - 1) * 4 // (W - 2))]
    if index == 3:  # colour: four colour bands
        return [RED, GREEN, BLUE, YELLOW][min(3, (y - 1) * 4 // (H - 2))]
    return BLACK if y in (3, 6, 9) and 2 <= x <= W - 3 else WHITE  # text: lines of writing


def main():
    width = W * N
    row_bytes = ((width * 4 + 31) // 32) * 4
    rows = []
    for y in reversed(range(H)):  # bottom-up
        nibbles = [picture(x // W, x % W, y) for x in range(width)]
        row = bytearray(row_bytes)
        for x in range(0, width, 2):
            row[x // 2] = nibbles[x] << 4 | (nibbles[x + 1] if x + 1 < width else 0)
        rows.append(bytes(row))
    pixels = b"".join(rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, width, H, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "mode.bmp"), "wb") as f:
        f.write(header + info + palette + pixels)


if __name__ == "__main__":
    main()
