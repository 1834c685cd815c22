#!/usr/bin/env python3
"""A rezedi client written from the wire format alone (Python's struct), run against the
test host netcmdd in both byte orders: every command service against its golden reply."""
import fcntl
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile

HOST = "127.0.0.1"
TIMEOUT = 10


_port_locks = []


def free_port():
    """A port free now and kept from the other tests while this one runs: below the
    ephemeral range, from which any connection may take a port freed for netcmdd, and
    locked by a file per port, as the C++ tests do."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            ephemeral = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral = 32768
    last = min(max(ephemeral - 1, 2048), 65535)
    first = max(1024, last - 12000)
    folder = os.path.join(tempfile.gettempdir(), "vq-test-ports")
    os.makedirs(folder, exist_ok=True)
    for _ in range(1000):
        port = random.randint(first, last)
        lock = open(os.path.join(folder, str(port)), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((HOST, port))
        except OSError:
            lock.close()
            continue
        _port_locks.append(lock)
        return port
    raise RuntimeError("no free port in a thousand tries")


def signature(ints, strings, bstrings=0):
    return 0x2000 | (ints << 5) | (strings << 2) | bstrings


def strings_data(strings):
    if not strings:
        return b""
    if len(strings) == 1:
        return (strings[0] or "").encode() + b"\0"
    out = b""
    for s in strings:
        s = (s or "").rstrip("\r\n") or " "
        out += s.encode() + b"\0"
    return out + b"\0"


class Client:
    def __init__(self, port, order):
        self.order = order  # "<" or ">"
        self.sock = socket.create_connection((HOST, port), timeout=TIMEOUT)

    def request(self, function, sig, data=b"", ints=()):
        args = list(ints) + [0] * (4 - len(ints))
        total = 32 + len(data)
        header = struct.pack(self.order + "iiiI4i", total, ~total, 32, (sig << 16) | function, *args)
        self.sock.sendall(header + data)
        return self.reply()

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("server closed the connection")
            out += chunk
        return out

    def reply(self):
        total, check, hlen, status, _reserved, value = struct.unpack(self.order + "6i", self.recv_exact(24))
        assert check == ~total, (total, check)
        assert hlen == 24
        return status, value, self.recv_exact(total - 24)


def attach(client):
    data = b"".join(s.encode() + b"\0" for s in ["pyhost", "pyuser", "(#)rezedi2.8.1.6", "pyclient", "0.1", ""])
    status, value, text = client.request(0, 0, data + b"\0")
    assert (status, value, text) == (0, 0, b"netcmdd"), (status, value, text)


# (function, ints, strings, value, reply data); the host's fixture is
# testing/netcmdd/data/pages.txt, its log two lines.
GOLDENS = [
    (20, [0x1a], [], 0, b"0000001a\nbrochure-p1.tif\nstudio-mac\n5f5e1000\nPage status 0\0"),
    (21, [0x2b], [], 0, b"0000002b\ncatalogue-cover.tif\nprepress-7\n2\n2\n5f5e1100\nPage status 2\0"),
    (22, [0x10], [], 0, b"10\n\n/Name flyer.tif\n/Host studio-mac\n/Size 64000\n\0"),
    (22, [0x999], [], 0, b"999\n\n\0"),
    (23, [], [""], 0, b"6\n0000002b 0000001a 0000001b 0000002c 00000030 00000010 \n\0"),
    (23, [], ["&Held"], 0, b"1\n00000030 \n\0"),
    (24, [1], [], 0, b"1\n00000010 \n\0"),
    (25, [0, 0], [], 0, b"0\n3\n0000001a brochure-p1.tif\n0000001b brochure-p2.tif\n0000002c poster.tif\n\n\0"),
    (26, [0x1a], [], 0, b"\x1a\0\0\0\xff\0\xff\0"),
    (27, [5000, 3], ["statushost"], 0, b"\0"),
    (32, [], [], 0, b"0\n\0"),
    (34, [], [], 0, b"0\n\0"),
    (36, [1], [], 0, b"1\n1\n4\n&Completed\n\0"),
    (37, [], [], 0, b"4294967295\n\0"),
    (38, [7], [], 0, b"7\n0\n0\n\0"),
    (39, [], [], 0, b"120.50\n33.25\n87.00\nMedia ok\0"),
    (40, [], [], 0, b"4096\n16384\n12\n\0"),
    (41, [], [], 0, b"0000002b\n131082\n4096\n16384\n12\n\0"),
    (42, [], [], 1, b"Engine on line\0"),
    (43, [], [], 0, b"No engine error\0"),
    (44, [0], [], 0, b"0\n48\n48\n12:00:01 Output started\n12:00:05 Page 1a imaged\n\n\0"),
    (45, [], [], 0, b""),
    (31, [1], [], 0, b"\0"),
    (32, [], [], 0, b"1\n\0"),
    (33, [3], [], 0, b"\0"),
    (34, [], [], 0, b"3\n\0"),
    (35, [0x2b, 0], [], 0, b"Imaging aborted\0"),
    (29, [0], ["1a"], 0, b"0\n\n\0"),
    (30, [3, 1], ["1a 0 2b", ""], -1, b"0\n\nInternal error, unable to complete command\0"),
]
ARGS = {20: (1, 0), 21: (1, 0), 22: (1, 0), 23: (0, 1), 24: (1, 0), 25: (2, 0), 26: (1, 0), 27: (2, 1),
        28: (3, 1), 29: (1, 1), 30: (2, 2), 31: (1, 0), 32: (0, 0), 33: (1, 0), 34: (0, 0), 35: (2, 0),
        36: (1, 0), 37: (0, 0), 38: (1, 0), 39: (0, 0), 40: (0, 0), 41: (0, 0), 42: (0, 0), 43: (0, 0),
        44: (1, 0), 45: (0, 0)}
NAMES = ["pagestatus", "pagestatusqueue", "pageinfo", "pagelist", "queuepagelist", "queuepages", "blockmap",
         "statusserver", "movepage", "deletepage", "redirectpage", "setdisableoutput", "getdisableoutput",
         "setdeletemode", "getdeletemode", "abortimaging", "queueident", "freediskspace", "getqueueitems",
         "media footage", "imageprogress", "imagingstatus", "engineonline", "engineerror", "logdata", "noop"]


def call(client, function, ints, strings):
    ni, ns = ARGS[function]
    return client.request(function, signature(ni, ns), strings_data(strings), ints)


def check_all(client, failures):
    attach(client)
    for number, name in enumerate(NAMES, start=20):
        status, value, text = client.request(1, signature(0, 1), strings_data([name]))
        ni, ns = ARGS[number]
        if value != (signature(ni, ns) << 16) | number or not text.startswith(name.encode() + b"\t"):
            failures.append(f"{client.order} find {name}: {value:#x} {text[:40]!r}")
    for function, ints, strings, want_value, want in GOLDENS:
        status, value, text = call(client, function, ints, strings)
        # Every command handler returns 0: the status word is 0 at protocol level 3.
        if (status, value, text) != (0, want_value, want):
            failures.append(f"{client.order} {NAMES[function - 20]}: {status} {value} {text!r} != {want_value} {want!r}")
    # Undo the switches, so the next run in the other byte order starts alike.
    call(client, 31, [0], [])
    call(client, 33, [0], [])


def main():
    host = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, VQ_REGISTRY=os.path.join(folder, "registry.db"), VQ_RUNTIME_DIR=folder)
        port = free_port()
        proc = subprocess.Popen([host, "--port", str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                env=env, text=True)
        try:
            line = proc.stdout.readline()
            assert line == f"listening on {port}\n", line
            failures = []
            for order in ("<", ">"):
                check_all(Client(port, order), failures)
            # movepage last: it changes the queues. 2b, the imaging page, is not moved: the
            # count is of the one page moved.
            client = Client(port, ">")
            attach(client)
            got = call(client, 28, [3, -1, 3], ["1a 0 2b"])
            if got != (0, 0, b"1\n0000001a \nPage is busy imaging\0"):
                failures.append(f"movepage: {got!r}")
            got = call(client, 24, [3], [])
            if got != (0, 0, b"2\n00000030 0000001a \n\0"):
                failures.append(f"queuepagelist after the move: {got!r}")
            # A request before attach is refused and the connection closed.
            fresh = Client(port, "<")
            got = fresh.request(45, 0x2000)
            if got != (-2, 2, b"no attach recieved"):
                failures.append(f"before attach: {got!r}")
            for f in failures:
                print("FAIL", f)
            return 1 if failures else 0
        finally:
            proc.stdin.close()
            try:
                proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    sys.exit(main())
