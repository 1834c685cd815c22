#!/usr/bin/env python3
"""The box filter of the page store's scale engine, written with numpy as an independent
reference. Reads from stdin a line "width height scaleX scaleY step whole" and then
width x height bytes of 1-bit pixels (0 white, 1 black); writes the gray rows to stdout."""
import math
import sys

import numpy as np


def nearest(x):
    return math.floor(x + 0.5)


def row_lines(height, scale_y, dst_height, step):
    rows, current = [], []
    next_line, row_end = step - 1, nearest(scale_y) - 1
    for y in range(height):
        if y < next_line:
            continue
        next_line += step
        current.append(y)
        if y >= row_end:
            rows.append(current)
            current = []
            next_line = y + step
            row_end = nearest((len(rows) + 1) * scale_y) - 1
    while len(rows) < dst_height:
        rows.append(current)
        current = []
    return rows[:dst_height]


def main():
    head = sys.stdin.buffer.readline().split()
    width, height = int(head[0]), int(head[1])
    scale_x, scale_y, step, whole = float(head[2]), float(head[3]), int(head[4]), head[5] == b"1"
    pixels = np.frombuffer(sys.stdin.buffer.read(width * height), dtype=np.uint8).reshape(height, width)
    dst_width = math.ceil(width / scale_x)
    dst_height = math.ceil(height / scale_y)
    if not whole:
        scale_x, scale_y = width / dst_width, height / dst_height
    starts, ends = [], []
    start = 0
    for i in range(dst_width):
        end = width - 1 if i == dst_width - 1 else min(nearest((i + 1) * scale_x) - 1, width - 1)
        starts.append(start)
        ends.append(end)
        start = end + 1
    starts = np.array(starts)
    widths = np.array(ends) - starts + 1
    out = np.zeros((dst_height, dst_width), dtype=np.uint8)
    for r, lines in enumerate(row_lines(height, scale_y, dst_height, step)):
        counts = np.zeros(dst_width, dtype=np.int64)
        if lines:
            counts = np.add.reduceat(pixels[lines].astype(np.int64).sum(axis=0), starts)
        area = (int(scale_x) if whole else widths) * max(len(lines), 1)
        out[r] = (255 * counts) // area
    sys.stdout.buffer.write(out.tobytes())


if __name__ == "__main__":
    main()
