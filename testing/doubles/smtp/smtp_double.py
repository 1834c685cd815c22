#!/usr/bin/python3
"""A mail server double for tests: SMTP on 127.0.0.1 at a port the system picks.

Usage: smtp_double.py FOLDER [--refuse ADDRESS]...

The chosen port is written to FOLDER/port (complete once it exists). Every message taken is
saved as FOLDER/message-N.eml (the DATA as received) with FOLDER/message-N.json (envelope:
"mail_from", "rcpt_tos"), both in place before the message is answered. A refused address
gets 550 at RCPT; a message whose recipients were all refused is never taken. Runs until
it is terminated or its standard input closes.
"""

import argparse
import asyncio
import json
import os
import signal
import stat
import sys

from aiosmtpd.smtp import SMTP


def write_atomically(path, data):
    temporary = path + ".part"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


class Recorder:
    def __init__(self, folder, refused):
        self.folder = folder
        self.refused = {address.lower() for address in refused}
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = os.path.join(self.folder, "message-%d" % self.count)
        write_atomically(stem + ".json", json.dumps(
            {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}).encode())
        write_atomically(stem + ".eml", envelope.original_content)
        return "250 Message accepted"


async def serve(folder, refused):
    loop = asyncio.get_running_loop()
    recorder = Recorder(folder, refused)
    server = await loop.create_server(
        lambda: SMTP(recorder, hostname="smtp-double", data_size_limit=0), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    write_atomically(os.path.join(folder, "port"), str(port).encode())

    done = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, done.set)
    # Given a pipe, the double also ends with the test that holds its other end.
    if stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode):
        loop.add_reader(sys.stdin.fileno(), lambda: done.set() if not os.read(sys.stdin.fileno(), 4096) else None)
    await done.wait()
    server.close()
    await server.wait_closed()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--refuse", action="append", default=[])
    arguments = parser.parse_args()
    asyncio.run(serve(arguments.folder, arguments.refuse))


if __name__ == "__main__":
    main()
