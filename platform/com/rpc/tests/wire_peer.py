#!/usr/bin/env python3
"""An independent peer for the remote-call wire: writes the frames of a table of messages,
and reads frames back against the same table. Java's DataOutput conventions, from struct:
big-endian ">i", ">H", ">f", ">d", ">?", and texts in modified UTF-8 built from the UTF-16
code units (U+0000 as C0 80, a character above U+FFFF as two 3-byte surrogates).

    wire_peer.py write FILE   # the frames of CASES, one after the other
    wire_peer.py read FILE    # exit 0 when FILE holds exactly the frames of CASES
"""
import struct
import sys

ABSENT = object()


def message(kind=0, conn=0, cls="", obj="", method="", args=(), result=ABSENT, exc=None,
            reserved=(0, 0, 0, 0, 0)):
    return dict(kind=kind, conn=conn, cls=cls, obj=obj, method=method, args=list(args),
                result=result, exc=exc, reserved=list(reserved))


RIP_CONFIG = "clsid:4CD65235-3396-11D1-ACD8-00A024C8B4B4:!@press-7!RipConfig"

# Keep in step with kPeerCases in wire_peer_test.cpp: same order, same values.
CASES = [
    ("empty", message()),
    ("integers", message(kind=1, conn=3, obj="clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@press-7!RipControllerShell",
                         method="getState",
                         args=[("Integer", 1), ("Integer", -2), ("Integer", 2147483647), ("Integer", -2147483648)])),
    ("reals", message(kind=1, method="reals",
                      args=[("Float", 1.0), ("Float", -2.5), ("Float", 3.4028234663852886e38),
                            ("Float", 1.401298464324817e-45), ("Double", 1.0), ("Double", -0.0),
                            ("Double", 1e300), ("Double", float("inf")), ("Double", 5e-324)])),
    ("texts", message(kind=1, cls="CRipConfig", obj="Gr\u00fc\u00dfe", method="\u00e9",
                      args=[("String", ""), ("String", "\u00e9"), ("String", "\0"), ("String", "a\0b"),
                            ("String", "\U0001F600"), ("String", "\u65e5\u672c\u8a9e"),
                            ("String", "\u007f\u0080\u07ff\u0800\uffff")])),
    ("mixed", message(kind=5, conn=-1, method="onStateChange",
                      args=[("Boolean", True), ("Boolean", False), None,
                            ("Vector", [("String", "a"), ("String", "b")]), ("Vector", []),
                            ("Vector", [("Integer", 1), ("Vector", [("Double", 2.0), None])])])),
    ("reply", message(kind=2, conn=7, obj="x", method="y", result=("String", "done"),
                      exc=("RemoteException", "Object not bound: x\nMethod name: y\n"),
                      reserved=(1, -1, 2, 2147483647, -2147483648))),
    ("null_result", message(kind=2, result=None)),
    ("object", message(kind=1, conn=2, method="advise", args=[("CRipConfig", RIP_CONFIG)])),
]


def utf(text):
    units = text.encode("utf-16-be", "surrogatepass")
    out = bytearray()
    for i in range(0, len(units), 2):
        u = (units[i] << 8) | units[i + 1]
        if 0 < u < 0x80:
            out.append(u)
        elif u < 0x800:
            out += bytes((0xC0 | (u >> 6), 0x80 | (u & 0x3F)))
        else:
            out += bytes((0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)))
    return struct.pack(">H", len(out)) + bytes(out)


def value(v):
    if v is None:
        return b"\x01"
    tag = v[0]
    out = b"\x00" + utf(tag)
    if tag == "Integer":
        return out + struct.pack(">i", v[1])
    if tag == "Float":
        return out + struct.pack(">f", v[1])
    if tag == "Double":
        return out + struct.pack(">d", v[1])
    if tag == "String":
        return out + utf(v[1])
    if tag == "Boolean":
        return out + struct.pack(">?", v[1])
    if tag == "Vector":
        return out + struct.pack(">i", len(v[1])) + b"".join(value(e) for e in v[1])
    return out + utf(v[1])  # a remote class name, then the object's name


def pack(m):
    out = struct.pack(">ii", m["kind"], m["conn"]) + utf(m["cls"]) + utf(m["obj"]) + utf(m["method"])
    out += struct.pack(">i", len(m["args"])) + b"".join(value(a) for a in m["args"])
    if m["result"] is ABSENT:
        out += struct.pack(">i", 0)
    else:
        out += struct.pack(">i", 1) + value(m["result"])
    if m["exc"] is None:
        out += struct.pack(">i", 0)
    else:
        out += struct.pack(">i", 1) + utf(m["exc"][0]) + utf(m["exc"][1])
    return out + struct.pack(">5i", *m["reserved"])


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("frame ends early")
        (result,) = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return result

    def utf(self):
        n = self.take(">H")
        raw = self.data[self.pos:self.pos + n]
        if len(raw) != n:
            raise ValueError("text ends early")
        self.pos += n
        units, i = bytearray(), 0
        while i < n:
            b = raw[i]
            if b < 0x80:
                u, i = b, i + 1
            elif b & 0xE0 == 0xC0 and i + 1 < n and raw[i + 1] & 0xC0 == 0x80:
                u, i = ((b & 0x1F) << 6) | (raw[i + 1] & 0x3F), i + 2
            elif b & 0xF0 == 0xE0 and i + 2 < n and raw[i + 1] & 0xC0 == 0x80 and raw[i + 2] & 0xC0 == 0x80:
                u, i = ((b & 0x0F) << 12) | ((raw[i + 1] & 0x3F) << 6) | (raw[i + 2] & 0x3F), i + 3
            else:
                raise ValueError("malformed modified UTF-8")
            units += struct.pack(">H", u)
        return bytes(units).decode("utf-16-be", "surrogatepass")

    def value(self):
        if self.take(">B") != 0:
            return None
        tag = self.utf()
        if tag == "Integer":
            return (tag, self.take(">i"))
        if tag == "Float":
            return (tag, self.take(">f"))
        if tag == "Double":
            return (tag, self.take(">d"))
        if tag == "String":
            return (tag, self.utf())
        if tag == "Boolean":
            return (tag, self.take(">B") != 0)
        if tag == "Vector":
            return (tag, [self.value() for _ in range(self.take(">i"))])
        return (tag, self.utf())

    def message(self):
        m = message(kind=self.take(">i"), conn=self.take(">i"), cls=self.utf(), obj=self.utf(), method=self.utf())
        m["args"] = [self.value() for _ in range(self.take(">i"))]
        if self.take(">i") != 0:
            m["result"] = self.value()
        if self.take(">i") != 0:
            m["exc"] = (self.utf(), self.utf())
        m["reserved"] = [self.take(">i") for _ in range(5)]
        if self.pos != len(self.data):
            raise ValueError("%d bytes after the message" % (len(self.data) - self.pos))
        return m


def same(a, b):
    """Equality that tells -0.0 from 0.0 and compares reals by their bits."""
    if isinstance(a, float) and isinstance(b, float):
        return struct.pack(">d", a) == struct.pack(">d", b)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a is b or (type(a) is type(b) and a == b)


def frames(data):
    pos = 0
    while pos < len(data):
        (n,) = struct.unpack_from(">i", data, pos)
        pos += 4
        if n <= 0:
            continue
        yield data[pos:pos + n]
        pos += n


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "write":
        with open(path, "wb") as f:
            for _, m in CASES:
                body = pack(m)
                f.write(struct.pack(">i", len(body)) + body)
        return 0
    with open(path, "rb") as f:
        got = list(frames(f.read()))
    if len(got) != len(CASES):
        print("expected %d frames, read %d" % (len(CASES), len(got)))
        return 1
    status = 0
    for (name, want), body in zip(CASES, got):
        try:
            m = Reader(body).message()
        except (ValueError, struct.error) as e:
            print("%s: %s" % (name, e))
            status = 1
            continue
        if not same(m, want):
            print("%s: read %r, expected %r" % (name, m, want))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
