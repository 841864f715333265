#!/usr/bin/env python3
"""Writes Game.exe's icon (resource 100): 16, 32 and 48 pixel images of 32-bit colour in one
Windows icon file.

Usage: make-game-icon.py OUTPUT_FILE"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tool_files import write_output_file  # noqa: E402
from tool_usage import arguments  # noqa: E402


def pixel(x, y, size):
    """A "V" in light gold on a deep blue square with a lighter rim (BGRA)."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    rim = min(u, v, 1 - u, 1 - v) < 1.5 / size
    # The V's two strokes, from the top corners to the bottom middle.
    stroke = 0.11
    left = abs((u - 0.18) - (0.32 / 0.66) * (v - 0.2)) < stroke and 0.17 <= v <= 0.86
    right = abs((0.82 - u) - (0.32 / 0.66) * (v - 0.2)) < stroke and 0.17 <= v <= 0.86
    if left or right:
        return (64, 200, 240, 255)
    if rim:
        return (200, 120, 60, 255)
    return (110, 40, 20, 255)


def image(size):
    """One icon image: a bottom-up BGRA bitmap of twice the height (colour, then the mask)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in range(size - 1, -1, -1):
        rows.append(b"".join(bytes(pixel(x, y, size)) for x in range(size)))
    mask_row = ((size + 31) // 32) * 4
    return header + b"".join(rows) + bytes(mask_row * size)


def main():
    (out,) = arguments(1, __doc__)
    sizes = (16, 32, 48)
    images = [image(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, body in zip(sizes, images):
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    write_output_file(out, data + b"".join(images))


if __name__ == "__main__":
    main()
