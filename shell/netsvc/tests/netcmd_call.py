#!/usr/bin/env python3
"""One command of a running network command service, asked with the struct client of
netcmdd_client_test.py (written from the wire format alone):

    netcmd_call.py PORT NAME [-i INT]... [-s STRING]...

The service is found by name, called with its own signature, and its reply printed as
"status value length" on one line, then the reply's bytes as they came."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netcmdd_client_test import Client, strings_data, signature  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("name")
    parser.add_argument("-i", dest="ints", type=lambda t: int(t, 0), action="append", default=[])
    parser.add_argument("-s", dest="strings", action="append", default=[])
    args = parser.parse_args()

    client = Client(args.port, "<")
    hello = b"".join(s.encode() + b"\0" for s in ["pyhost", "pyuser", "(#)rezedi2.8.1.6", "netcmd_call", "0.1", ""])
    status, _, server = client.request(0, 0, hello + b"\0")
    if status != 0:
        print(f"attach refused: {status} {server!r}", file=sys.stderr)
        return 2
    _, found, text = client.request(1, signature(0, 1), strings_data([args.name]))
    if not text.startswith(args.name.encode() + b"\t"):
        print(f"no service {args.name}: {text[:60]!r}", file=sys.stderr)
        return 2
    function, sig = found & 0xFFFF, (found >> 16) & 0xFFFF
    status, value, data = client.request(function, sig, strings_data(args.strings), args.ints)
    out = sys.stdout.buffer
    out.write(f"{status} {value} {len(data)}\n".encode())
    out.write(data)
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
