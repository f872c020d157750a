#!/usr/bin/env python3
"""Packs a skin folder into the package that quenlor.exe carries as its resource 900.

    skinpack.py SKIN_FOLDER OUTPUT_FILE

Every regular file directly in the folder becomes one entry named after its lower-cased file name, in name
order. Format "QNSK": the magic, u32 version 1, u32 entry count, the entries (u16 name length, UTF-8 name,
u32 data size, data) and the CRC-32 of everything before it; all integers little-endian. The output is
written through a temporary file and a rename. Exits 1 with a message on anything the format cannot hold.
"""

import os
import struct
import sys
import zlib

MAX_ENTRIES = 4096
MAX_NAME_BYTES = 65535
MAX_DATA_BYTES = 0xFFFFFFFF


def fail(message):
    sys.stderr.write("skinpack: %s\n" % message)
    sys.exit(1)


def pack(folder):
    try:
        names = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))
    except OSError as error:
        fail("cannot list %s: %s" % (folder, error))
    if len(names) > MAX_ENTRIES:
        fail("%s holds %d files; a package holds at most %d" % (folder, len(names), MAX_ENTRIES))
    seen = {}
    body = bytearray(b"QNSK" + struct.pack("<II", 1, len(names)))
    for name in names:
        stored = "".join(c.lower() if "A" <= c <= "Z" else c for c in name).encode("utf-8")
        if stored in seen:
            fail("%s and %s have the same name in the package (%s)" % (seen[stored], name, stored.decode()))
        seen[stored] = name
        if len(stored) > MAX_NAME_BYTES:
            fail("file name too long: %s" % name)
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if len(data) > MAX_DATA_BYTES:
            fail("file too large for a package: %s" % name)
        body += struct.pack("<H", len(stored)) + stored + struct.pack("<I", len(data)) + data
    body += struct.pack("<I", zlib.crc32(bytes(body)) & 0xFFFFFFFF)
    return bytes(body)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    folder, output = sys.argv[1], sys.argv[2]
    package = pack(folder)
    temporary = output + ".qntmp"
    try:
        with open(temporary, "wb") as f:
            f.write(package)
        os.replace(temporary, output)
    except BaseException:
        # A half-written package must not stay behind to be mistaken for a good one.
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


if __name__ == "__main__":
    main()
