#!/usr/bin/env python3
"""A gateway client written from the wire format alone (Python's struct, big-endian, texts
as a 16-bit count and modified UTF-8): calls a published object by name, checks the
broker's exception texts byte for byte, advises a sink and waits for its state change.

    gateway_client.py PORT OBJECT_NAME

Prints "advised" once the sink is advised (the publisher then fires), "ok" at the end;
exits 1 with the reason on the first difference.
"""
import socket
import struct
import sys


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
    tag, payload = v
    out = b"\x00" + utf(tag)
    if tag == "Integer":
        return out + struct.pack(">i", payload)
    if tag == "String":
        return out + utf(payload)
    return out + utf(payload)  # a client object: its class name, then its name


def message(kind, obj, method, args=()):
    body = struct.pack(">ii", kind, 0) + utf("") + utf(obj) + utf(method)
    body += struct.pack(">i", len(args)) + b"".join(value(a) for a in args)
    body += struct.pack(">ii", 0, 0) + struct.pack(">5i", 3, 1, 4, 1, 5)
    return struct.pack(">i", len(body)) + body


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def raw_text(self):
        (n,) = struct.unpack(">H", self.take(2))
        return self.take(n)

    def text(self):
        return self.raw_text().decode("utf-8", "surrogatepass")

    def value(self):
        if self.take(1) != b"\x00":
            return None
        tag = self.text()
        if tag == "Integer":
            return (tag, self.i32())
        if tag == "String":
            return (tag, self.text())
        if tag == "Boolean":
            return (tag, self.take(1) != b"\x00")
        if tag == "Double":
            return (tag, struct.unpack(">d", self.take(8))[0])
        if tag == "Float":
            return (tag, struct.unpack(">f", self.take(4))[0])
        if tag == "Vector":
            return (tag, [self.value() for _ in range(self.i32())])
        return (tag, self.text())


def receive(sock):
    def exact(n):
        out = b""
        while len(out) < n:
            part = sock.recv(n - len(out))
            if not part:
                fail("the broker closed the connection")
            out += part
        return out

    (length,) = struct.unpack(">i", exact(4))
    r = Reader(exact(length))
    m = dict(kind=r.i32(), conn=r.i32(), cls=r.text(), obj=r.text(), method=r.text())
    m["args"] = [r.value() for _ in range(r.i32())]
    m["result"] = r.value() if r.i32() else None
    m["exc"] = (r.raw_text(), r.raw_text()) if r.i32() else None
    m["reserved"] = struct.unpack(">5i", r.take(20))
    return m


def fail(why):
    print("FAIL: " + why, flush=True)
    sys.exit(1)


def expect(what, got, wanted):
    if got != wanted:
        fail("%s: got %r, wanted %r" % (what, got, wanted))


def call(sock, obj, method, args=()):
    sock.sendall(message(1, obj, method, args))
    reply = receive(sock)
    expect(method + " kind", reply["kind"], 2)
    expect(method + " reserved words", reply["reserved"], (3, 1, 4, 1, 5))
    expect(method + " arguments", reply["args"], [])
    return reply


def main():
    port, obj = int(sys.argv[1]), sys.argv[2]
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)

    reply = call(sock, "clsid:nobody", "GetProperties", [("String", "Speed")])
    expect("unbound", reply["exc"], (b"NotBoundException", b"Object not bound: clsid:nobody"))

    reply = call(sock, obj, "Explode")
    expect("no method", reply["exc"], (b"RemoteException", b"Unable to find the method: Explode"))

    reply = call(sock, obj, "GetProperties", [("String", "fail")])
    wanted = "the state is broken (0x80004005)\nObject name: %s\nMethod name: GetProperties\n" % obj
    expect("failure", reply["exc"], (b"RemoteException", wanted.encode()))

    reply = call(sock, obj, "GetProperties", [("String", "Gr\u00fc\u00dfe")])
    expect("result", (reply["exc"], reply["result"]), (None, ("String", "Gr\u00fc\u00dfe")))

    reply = call(sock, obj, "Advise", [("CObjectStateSink", "py-sink"), ("String", "Speed"), ("Integer", 0)])
    expect("advise", (reply["exc"], reply["result"]), (None, ("Integer", 7)))
    print("advised", flush=True)

    change = receive(sock)
    expect("state change", (change["kind"], change["cls"], change["obj"], change["method"], change["args"]),
           (5, "CObjectStateSink", "py-sink", "onStateChange", [("String", "Speed"), ("Integer", 42)]))
    print("ok", flush=True)


if __name__ == "__main__":
    main()
