#!/usr/bin/python3
"""Publishes a game folder the way the patcher expects it on the server.

    publish.py GAME_FOLDER SERVER_FOLDER [--run-path PATH] [--base-url URL]

SERVER_FOLDER receives, for every file of GAME_FOLDER (recursively):
  - "<path>.lz": the file compressed with LZO1X-999 (python3-lzo), after a u32 little-endian size header;
  - "crclist": one line per file, "<crc32 hex> <size> 0 0 <path>" (the five-field form, so paths may hold
    spaces), paths with '/' separators, UTF-8;
  - "rilvane_config.xml": the remote configuration naming SERVER_FOLDER as the only source (BASE_URL, the
    folder's address; without --base-url the configuration falls back to its own folder) and the program
    to start (--run-path, '/'-separated, relative to the game folder).
Every file is written through a temporary name and a rename. Needs Debian's /usr/bin/python3 with python3-lzo.
"""

import argparse
import os
import struct
import sys
import zlib
from xml.sax.saxutils import quoteattr

try:
    import lzo
except ImportError:
    sys.stderr.write("publish: python3-lzo is missing (run /usr/bin/python3 with Debian's python3-lzo)\n")
    sys.exit(1)

MAX_LZ_INPUT = 0xFFFFFFFF


def write_atomic(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".qntmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def game_files(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(folder, name)
            yield full, os.path.relpath(full, root).replace(os.sep, "/")


def publish(game, server, run_path, base_url):
    lines = ["# crc32 size - - path"]
    total = 0
    for full, relative in game_files(game):
        with open(full, "rb") as f:
            data = f.read()
        if len(data) > MAX_LZ_INPUT:
            sys.exit("publish: %s is too large for the .lz format" % relative)
        packed = struct.pack("<I", len(data)) + lzo.compress(data, 9, False)
        write_atomic(os.path.join(server, *relative.split("/")) + ".lz", packed)
        lines.append("%08x %d 0 0 %s" % (zlib.crc32(data) & 0xFFFFFFFF, len(data), relative))
        total += len(data)
        print("  %-40s %10d bytes -> %10d bytes .lz" % (relative, len(data), len(packed)))
    write_atomic(os.path.join(server, "crclist"), ("\n".join(lines) + "\n").encode("utf-8"))
    source = "" if base_url is None else '<foreground_patch crcpatch_url=%s />' % quoteattr(base_url)
    config = '<?xml version="1.0" encoding="utf-8"?>\n<rilvane_config run_path=%s>%s</rilvane_config>\n' % (
        quoteattr(run_path), source)
    write_atomic(os.path.join(server, "rilvane_config.xml"), config.encode("utf-8"))
    return len(lines) - 1, total


def main():
    parser = argparse.ArgumentParser(description="Publish a game folder for the patcher.")
    parser.add_argument("game")
    parser.add_argument("server")
    parser.add_argument("--run-path", default="")
    parser.add_argument("--base-url", default=None)
    args = parser.parse_args()
    count, total = publish(args.game, args.server, args.run_path, args.base_url)
    print("publish: %d files, %d bytes, into %s" % (count, total, args.server))


if __name__ == "__main__":
    main()
