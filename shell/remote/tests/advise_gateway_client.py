#!/usr/bin/env python3
"""A gateway client that advises sinks on the shell's Active queue and stays, as a monitor
does, until it is killed (the calls of rip_gateway_client.py):

    advise_gateway_client.py PORT COMPUTER COUNT PATIENCE

Waits until the broker lists the queue, then advises COUNT sinks ("sink-0", ...). A
refused Advise is asked again for up to PATIENCE seconds; past that it prints
"refused <the broker's exception text>" and stops advising. It prints "advised N" once it
is done, then reads what the broker sends until the broker closes the connection.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rip_gateway_client import connect, fail, receive, send_call  # noqa: E402

NAMING = "clsid:D4078B05-2470-11D1-8AD7-00C04FD7C077:!NamingRegistry"


def ask(sock, obj, method, args=()):
    """The reply's result and exception text (None when there is none)."""
    send_call(sock, obj, method, args)
    while True:
        reply = receive(sock)
        if reply["kind"] == 2:
            return reply["result"], (reply["exc"][1].decode("utf-8", "replace") if reply["exc"] else None)


def main():
    port, computer, count, patience = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    active = "clsid:D4078B1E-2470-11D1-8AD7-00C04FD7C077:!@%s!RipQueue!0" % computer
    deadline = time.monotonic() + 120
    sock = connect(port, deadline, None)
    while True:
        names, exc = ask(sock, NAMING, "ListBoundObjects")
        if exc is None and any(v[1] == active for v in names[1]):
            break
        if time.monotonic() > deadline:
            fail("the broker lists %r (%s)" % (names, exc))
        time.sleep(0.2)

    advised = 0
    while advised < count:
        asked = time.monotonic()
        while True:
            token, exc = ask(sock, active, "Advise", [("CObjectStateSink", "sink-%d" % advised),
                                                      ("Vector", [("String", "ItemList")]), ("Integer", 1)])
            if exc is None or time.monotonic() - asked > patience:
                break
            time.sleep(0.2)
        if exc is not None:
            print("refused " + " ".join(exc.split()), flush=True)
            break
        advised += 1
    print("advised %d" % advised, flush=True)
    while True:
        receive(sock)


if __name__ == "__main__":
    main()
