#!/usr/bin/env python3
"""A gateway client of the shell's published objects, written from the wire format alone
(the protocol of jobrelay/tests/gateway_client.py): waits until the broker lists the six
names, reads the Held queue's id, advises a sink for ItemList on the Active queue, switches
output off through the marker, drops a page into the page buffer, sees its id and name in
an onStateChange, moves it into Held and reads its information.

    rip_gateway_client.py PORT COMPUTER PAGE_BUFFER PAGE_FILE

Prints "ok" at the end; exits 1 with the reason on the first difference.
"""
import os
import shutil
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "jobrelay", "tests"))
from gateway_client import Reader, expect, fail, message, receive, utf  # noqa: E402

NAMING = "clsid:D4078B05-2470-11D1-8AD7-00C04FD7C077:!NamingRegistry"


def encode(v):
    tag, payload = v
    if tag == "Vector":
        return b"\x00" + utf(tag) + struct.pack(">i", len(payload)) + b"".join(encode(e) for e in payload)
    if tag == "Boolean":
        return b"\x00" + utf(tag) + (b"\x01" if payload else b"\x00")
    if tag == "Integer":
        return b"\x00" + utf(tag) + struct.pack(">i", payload)
    return b"\x00" + utf(tag) + utf(payload)  # String, or a client object's class then its name


def send_call(sock, obj, method, args=()):
    body = struct.pack(">ii", 1, 0) + utf("") + utf(obj) + utf(method)
    body += struct.pack(">i", len(args)) + b"".join(encode(a) for a in args)
    body += struct.pack(">ii", 0, 0) + struct.pack(">5i", 3, 1, 4, 1, 5)
    sock.sendall(struct.pack(">i", len(body)) + body)


def call(sock, obj, method, args=(), changes=None):
    """The reply to one call; state changes that arrive first go to `changes`."""
    send_call(sock, obj, method, args)
    while True:
        reply = receive(sock)
        if reply["kind"] == 5 and changes is not None:
            changes.append(reply)
            continue
        expect(method + " kind", reply["kind"], 2)
        expect(method + " exception", reply["exc"], None)
        return reply["result"]


def strings(vector):
    expect("a vector", vector[0] if vector else None, "Vector")
    return [v[1] for v in vector[1]]


def connect(port, deadline, timeout):
    """A connection to the gateway; the broker starts when the shell first asks for its
    naming service."""
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=timeout)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                fail("no broker on port %d" % port)
            time.sleep(0.2)


def main():
    port, computer, buffer, page = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    queue = "clsid:D4078B1E-2470-11D1-8AD7-00C04FD7C077:!@%s!RipQueue!%d"
    marker = "clsid:D4078B19-2470-11D1-8AD7-00C04FD7C077:!@%s!RipMarkerShell!0" % computer
    six = [
        "clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@%s!RipControllerShell" % computer,
        "clsid:D4078B14-2470-11D1-8AD7-00C04FD7C077:!@%s!RipInterpreterShell!0" % computer,
        marker,
        queue % (computer, 0),
        queue % (computer, 1),
        "clsid:4CD65235-3396-11D1-ACD8-00A024C8B4B4:!@%s!RipConfig" % computer,
    ]
    deadline = time.monotonic() + 120
    sock = connect(port, deadline, 60)

    while True:
        names = strings(call(sock, NAMING, "ListBoundObjects"))
        if all(n in names for n in six):
            break
        if time.monotonic() > deadline:
            fail("the broker lists %r" % names)
        time.sleep(0.2)
    print("listed", flush=True)

    # The Held object answers the monitor's number of the Held queue, and a move to that id
    # files the page there.
    held_id = call(sock, queue % (computer, 1), "GetQueueID")
    expect("GetQueueID", held_id, ("Integer", 3))

    active = queue % (computer, 0)
    token = call(sock, active, "Advise", [("CObjectStateSink", "py-sink"), ("Vector", [("String", "ItemList")]),
                                         ("Integer", 1)])
    expect("advise token", token, ("Integer", 0))
    call(sock, marker, "SetDisableOutput", [("Boolean", True)])

    # Copied beside the page buffer, on its file system, where the monitor does not look;
    # the rename then brings in the whole page at once.
    name = "remote-page"
    staging = tempfile.mkdtemp(prefix="staging-", dir=os.path.dirname(os.path.abspath(buffer)))
    shutil.copyfile(page, os.path.join(staging, name + ".tif"))
    os.rename(os.path.join(staging, name + ".tif"), os.path.join(buffer, name + ".tif"))
    os.rmdir(staging)

    page_id = None
    while page_id is None:
        try:
            change = receive(sock)
        except socket.timeout:
            listed = call(sock, active, "GetProperties", [("Vector", [("String", "ItemList")])])
            fail("no state change; ItemList is %r" % (listed,))
        expect("state change", (change["kind"], change["cls"], change["obj"], change["method"]),
               (5, "CObjectStateSink", "py-sink", "onStateChange"))
        names, values = change["args"]
        expect("changed names", strings(names), ["ItemList"])
        for line in strings(values)[0].splitlines():
            ident, _, listed = line.partition("\t")
            if listed.startswith(name):
                page_id = ident
    print("seen %s" % page_id, flush=True)

    later = []
    expect("MoveItems", call(sock, active, "MoveItems", [held_id, ("Integer", -1),
                                                         ("Vector", [("String", page_id)])], later), ("String", ""))
    held = os.path.join(buffer, "Held")
    deadline = time.monotonic() + 60
    while not any(f.startswith(name) for f in (os.listdir(held) if os.path.isdir(held) else [])):
        if time.monotonic() > deadline:
            fail("the moved page is not in Held/")
        time.sleep(0.1)

    info = strings(call(sock, queue % (computer, 1), "GetItemInfo", [("Vector", [("String", page_id)])], later))
    expect("item info count", len(info), 1)
    if not info[0].startswith(page_id + "\n\n/"):
        fail("item info %r" % info[0])
    print("ok", flush=True)


if __name__ == "__main__":
    main()
