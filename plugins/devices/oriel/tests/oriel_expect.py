#!/usr/bin/env python3
"""Independent reckoning of oriel's ink-key file and thumbnail from the job's pages.

usage: oriel_expect.py INK BMP --zones N --width-in W --length-in L --dpi D
                       --spot RGB... SEP=PAGE.pbm...
SEP is the separation index (0 black, 1 cyan, 2 magenta, 3 yellow, 4..7 spots), PAGE a
raw PBM (P4) file of the page. Checks INK byte for byte and BMP's header and pixels; exits 1
with the first difference.
"""
import argparse
import math
import struct
import sys

INK_ORDER = [1, 2, 3, 0, 4, 5, 6, 7]
INK_NAMES = {0: "BLK", 1: "CYN", 2: "MAG", 3: "YEL", 4: "XXX", 5: "YYY", 6: "ZZZ", 7: "WWW"}


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def read_pbm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    assert fields[0] == b"P4", path
    width, height = int(fields[1]), int(fields[2])
    stride = (width + 7) // 8
    return width, height, [data[pos + y * stride:pos + (y + 1) * stride] for y in range(height)]


def line_words(row, line_bytes):
    return row + bytes(line_bytes - len(row))


def coverage(rows, width, zones, dpi, width_in, length_in):
    line_bytes = (width + 31) // 32 * 4
    dots = dpi * 10 // 254
    zone_lines = math.floor(f32(length_in) * 25.4 / zones) * dots
    counted = math.floor(dots * f32(width_in) * 25.4)
    bits = [0] * 24
    pixels = [0] * 24
    zone, in_zone = 0, 0
    for row in rows:
        line = line_words(row, line_bytes)
        remaining = counted
        w = 0
        while w < line_bytes // 4 and remaining > 32:
            bits[zone] += bin(int.from_bytes(line[4 * w:4 * w + 4], "big")).count("1")
            pixels[zone] += 32
            remaining -= 32
            w += 1
        in_zone += 1
        if in_zone >= zone_lines:
            in_zone = 0
            zone = min(zone + 1, 23)
    return [f32(f32(b) / f32(p)) if p else 0.0 for b, p in zip(bits, pixels)]


def expected_ink(pages, zones, dpi, width_in, length_in):
    out = b"[AREA_COVER_HEADER]\r\r"
    out += ("1.0;%.1f;%.1f" % (f32(width_in) * 25.4, f32(length_in) * 25.4 / zones)).encode()
    out += b"\r\r\n[AREA_COVER_VAL_INFO]\r\r\n"
    for sep in INK_ORDER:
        if sep not in pages:
            continue
        width, _, rows = pages[sep]
        cover = coverage(rows, width, zones, dpi, width_in, length_in)
        values = ";".join("%d,%.1f" % (i + 1, f32(cover[i] * 100)) for i in range(zones))
        out += ("$;%s;%d:" % (INK_NAMES[sep], zones)).encode() + values.encode() + b"\r\r"
    return out


def channel(v):
    return int(math.floor(min(max(v, 0.0), 255.0) + 0.5))


def expected_thumbnail(pages, spots):
    width, height, _ = next(iter(pages.values()))
    line_bytes = (width + 31) // 32 * 4
    f = -(-max(line_bytes * 8, height) // 600)
    f = max(8, -(-f // 8) * 8)
    blocks = height // f // 8 * 8
    columns = math.floor(line_bytes * 8 / 8 / f + 0.5) * 8
    area = float(f * f)

    def ink(sep, block, k):
        if sep not in pages:
            return 0
        rows = pages[sep][2]
        total = 0
        for y in range(block * f, block * f + f):
            row = line_words(rows[y], line_bytes) if y < len(rows) else bytes(line_bytes)
            total += sum(bin(b).count("1") for b in row[k * f // 8:(k + 1) * f // 8])
        return total

    bmp_rows = []
    for k in range(columns):
        row = bytearray()
        for block in range(blocks - 1, -1, -1):
            b = {sep: ink(sep, block, k) for sep in range(8)}
            spot = next((s for s in range(4, 8) if b[s] > 0), None)
            if spot is not None:
                s = b[spot] / area
                c = spots[spot - 4]
                rgb = [channel(255.0 - s * (255.0 - (c >> (8 * i) & 0xFF))) for i in range(3)]
            else:
                kk = b[0] / area
                rgb = [channel((1.0 - (kk + (1.0 - kk) * b[i] / area)) * 255.0) for i in (1, 2, 3)]
            row += bytes([rgb[2], rgb[1], rgb[0]])
        bmp_rows.append(bytes(row))
    return blocks, columns, bmp_rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("ink")
    parser.add_argument("bmp")
    parser.add_argument("--zones", type=int, required=True)
    parser.add_argument("--width-in", type=float, required=True)
    parser.add_argument("--length-in", type=float, required=True)
    parser.add_argument("--dpi", type=int, required=True)
    parser.add_argument("--spot", type=int, nargs=4, default=[0, 0, 0, 0])
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    pages = {}
    for item in args.pages:
        sep, path = item.split("=", 1)
        pages[int(sep)] = read_pbm(path)

    with open(args.ink, "rb") as f:
        ink = f.read()
    want = expected_ink(pages, args.zones, args.dpi, args.width_in, args.length_in)
    if ink != want:
        print("ink-key file differs:\n got  %r\n want %r" % (ink, want))
        return 1

    with open(args.bmp, "rb") as f:
        bmp = f.read()
    magic, _, _, _, offset = struct.unpack_from("<2sIHHI", bmp, 0)
    size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", bmp, 14)
    blocks, columns, rows = expected_thumbnail(pages, args.spot)
    if (magic, offset, size, planes, bits, compression) != (b"BM", 54, 40, 1, 24, 0):
        print("bitmap header: %r" % ((magic, offset, size, planes, bits, compression),))
        return 1
    if (width, height) != (blocks, columns):
        print("bitmap size %dx%d, want %dx%d" % (width, height, blocks, columns))
        return 1
    stride = width * 3
    for y in range(height):
        got = bmp[offset + y * stride:offset + (y + 1) * stride]
        if got != rows[y]:
            x = next(i for i in range(stride) if i >= len(got) or got[i] != rows[y][i]) // 3
            print("bitmap row %d differs at pixel %d" % (y, x))
            return 1
    print("ink keys and thumbnail agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
