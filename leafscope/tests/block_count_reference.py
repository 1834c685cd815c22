#!/usr/bin/env python3
"""The viewer's reduced view written with numpy as an independent reference: reads from stdin
a line "width height factor" and then width x height bytes of pixels (0 white, 1 inked);
counts the inked pixels of every factor x factor block (the page padded with white up to whole
blocks) and writes the grey rows to stdout as bytes."""
import sys

import numpy as np


def grey(counts, factor):
    if factor <= 8:
        scaled = counts * (256 // (factor * factor))
    elif factor == 16:
        scaled = counts
    else:
        blocks = factor * factor / 256
        if blocks == int(blocks) and int(blocks) & (int(blocks) - 1) == 0:
            scaled = counts // int(blocks)
        else:
            scaled = counts // ((factor * factor + 255) // 256)
    return np.minimum(scaled, 255).astype(np.uint8)


def main():
    head = sys.stdin.buffer.readline().split()
    width, height, factor = int(head[0]), int(head[1]), int(head[2])
    pixels = np.frombuffer(sys.stdin.buffer.read(width * height), dtype=np.uint8).reshape(height, width)
    out_h, out_w = -(-height // factor), -(-width // factor)
    padded = np.zeros((out_h * factor, out_w * factor), dtype=np.int64)
    padded[:height, :width] = pixels
    counts = padded.reshape(out_h, factor, out_w, factor).sum(axis=(1, 3))
    sys.stdout.buffer.write(grey(counts, factor).tobytes())


if __name__ == "__main__":
    main()
