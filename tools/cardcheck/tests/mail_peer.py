#!/usr/bin/python3
"""Reads what cardcheck writes with Python's own libraries, for the tests to compare.

mail_peer.py zip ARCHIVE OUT   every entry: "entry NAME METHOD" (8 = deflate), contents to OUT/NAME
mail_peer.py mail MESSAGE OUT  the headers the tests check, "attachments N", the text body to
                               OUT/body.txt and each attachment to OUT/attachment-NAME
"""

import email
import email.policy
import os
import sys
import zipfile


def dump_zip(archive, out):
    with zipfile.ZipFile(archive) as z:
        bad = z.testzip()
        if bad is not None:
            print("bad", bad)
            return 1
        for info in z.infolist():
            print("entry", info.filename, info.compress_type)
            with open(os.path.join(out, info.filename), "wb") as f:
                f.write(z.read(info))
    return 0


def dump_mail(message, out):
    with open(message, "rb") as f:
        mail = email.message_from_binary_file(f, policy=email.policy.default)
    for name in ("From", "To", "Subject", "Disposition-Notification-To"):
        print("%s: %s" % (name, mail.get(name, "")))
    body = mail.get_body(preferencelist=("plain",))
    with open(os.path.join(out, "body.txt"), "w", encoding="utf-8") as f:
        f.write(body.get_content() if body is not None else "")
    attachments = list(mail.iter_attachments())
    print("attachments", len(attachments))
    for part in attachments:
        print("attachment", part.get_filename(), part.get_content_type())
        with open(os.path.join(out, "attachment-" + part.get_filename()), "wb") as f:
            f.write(part.get_payload(decode=True))
    return 0


if __name__ == "__main__":
    what, path, out = sys.argv[1:4]
    sys.exit(dump_zip(path, out) if what == "zip" else dump_mail(path, out))
