#!/usr/bin/python3
"""Subtractive composite of separation layers, written independently of the C++ code.

Usage: composite_reference.py OUT.ppm [--size W H] R,G,B=LAYER.pgm ...
Each LAYER.pgm (binary, maxval 255) holds the ink level of a layer (0 none, 255 full);
R,G,B is the layer's display colour. Each layer adds round(ink x level / 255) of its
ink (255 - colour) per channel; the sums saturate at 255 and the pixel shows 255 - sum.
With --size the composite is shown at W x H, pixel i taken from source pixel i * w // W.
"""
import sys

import numpy as np


def read_pgm(path):
    data = open(path, 'rb').read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(data, dtype=np.uint8, count=width * height, offset=pos).reshape(height, width)


def main(argv):
    out = argv[1]
    rest = argv[2:]
    size = None
    if rest and rest[0] == '--size':
        size = (int(rest[1]), int(rest[2]))
        rest = rest[3:]
    total = None
    for arg in rest:
        colour, path = arg.split('=', 1)
        rgb = np.array([int(v) for v in colour.split(',')], dtype=np.int64)
        level = read_pgm(path).astype(np.int64)
        ink = 255 - rgb
        share = (level[:, :, None] * ink[None, None, :] + 127) // 255
        total = share if total is None else total + share
    rgbout = (255 - np.minimum(total, 255)).astype(np.uint8)
    if size is not None:
        h, w = rgbout.shape[:2]
        xs = (np.arange(size[0]) * w) // size[0]
        ys = (np.arange(size[1]) * h) // size[1]
        rgbout = rgbout[ys][:, xs]
    h, w = rgbout.shape[:2]
    with open(out, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h))
        f.write(np.ascontiguousarray(rgbout).tobytes())


if __name__ == '__main__':
    main(sys.argv)
