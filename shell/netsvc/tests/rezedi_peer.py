#!/usr/bin/env python3
"""The rezedi registry and file built-ins from the wire format alone (Python's struct), for
the end-to-end run against the real shell and the test host netcmdd as the registry:
  rezedi_peer.py find REGISTRY_PORT SERVICE SECONDS  waits for the service's registration;
                                                     prints its host and port
  rezedi_peer.py files PORT INSIDE OUTSIDE           writes INSIDE twice and reads it back;
                                                     OUTSIDE is refused both ways
  rezedi_peer.py gone REGISTRY_PORT SERVICE SECONDS  waits until the registration is gone
Exit code 0 when all held."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netcmdd_client_test import Client, signature, strings_data  # noqa: E402

SERVICES, READ, WRITE = 6, 3, 4


def attached(port, order):
    client = Client(port, order)
    data = b"".join(s.encode() + b"\0" for s in ["pyhost", "pyuser", "(#)rezedi2.8.1.6", "pypeer", "0.1", ""])
    status, _value, _text = client.request(0, 0, data + b"\0")
    assert status == 0, status
    return client


def records(registry_port, service):
    client = attached(registry_port, "<")
    status, _value, text = client.request(SERVICES, signature(1, 2), strings_data([service, None]), [0])
    client.sock.close()
    assert status == 0, (status, text)
    lines = [line.decode() for line in text.split(b"\0") if line]
    return [line.split(":") for line in lines if not line.startswith("#")]


def find(registry_port, service, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = [r for r in records(registry_port, service) if len(r) >= 6 and r[1] == service]
        if found:
            print(found[0][0], found[0][5])
            return 0
        time.sleep(0.2)
    print("FAIL no registration of", service)
    return 1


def gone(registry_port, service, seconds):
    start = time.monotonic()
    while time.monotonic() < start + seconds:
        if not [r for r in records(registry_port, service) if len(r) >= 2 and r[1] == service]:
            print("gone after %.0f s" % (time.monotonic() - start))
            return 0
        time.sleep(1)
    print("FAIL still registered:", records(registry_port, service))
    return 1


def files(port, inside, outside):
    failures = []
    # The other byte order than ours, so the server answers swapped.
    client = attached(port, ">")
    for piece in (b"first ", b"second"):
        got = client.request(WRITE, signature(3, 1, 1), strings_data([inside]) + piece, [0, 0, 0])
        if got != (0, len(piece), b""):
            failures.append(f"write {piece!r}: {got!r}")
    got = client.request(READ, signature(4, 1), strings_data([inside]), [0, 0, 100, 0])
    if got != (0, 12, b"first second"):
        failures.append(f"read back: {got!r}")
    got = client.request(WRITE, signature(3, 1, 1), strings_data([outside]) + b"x", [0, 0, 0])
    if got != (1, -2, b""):
        failures.append(f"write outside: {got!r}")
    got = client.request(READ, signature(4, 1), strings_data([outside]), [0, 0, 100, 0])
    if got != (1, -2, b""):
        failures.append(f"read outside: {got!r}")
    if os.path.exists(outside):
        failures.append("a file was made outside the job folders")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def main():
    command = sys.argv[1]
    if command == "find":
        return find(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
    if command == "gone":
        return gone(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
    if command == "files":
        return files(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    print("usage: rezedi_peer.py find|files|gone ...")
    return 2


if __name__ == "__main__":
    sys.exit(main())
