#!/usr/bin/python3
"""Publishes a game folder the way the update server holds it, with the real LZO1X-999 compressor
(python3-lzo, which imports only in Debian's own interpreter):

    publish.py game SRC DST [CACHE]   DST/crclist and DST/<path>.lz for every file under SRC
    publish.py lz SRC_FILE DST_FILE [CACHE]   one file in the ".lz" layout

The ".lz" layout is the uncompressed size as u32 little-endian, then the raw LZO1X stream. The crclist has
one line "crc size 0 0 path" per file (the long form, so paths keep their spaces), '/'-separated UTF-8
paths in sorted order, CRC-32 from zlib. CACHE, when given, is a folder of earlier results keyed by CRC and
size, so publishing the same content again costs nothing.
"""
import os
import shutil
import struct
import sys
import zlib

import lzo


def compress_file(source, target, cache):
    with open(source, "rb") as f:
        data = f.read()
    crc = zlib.crc32(data) & 0xFFFFFFFF
    cached = os.path.join(cache, "%08x-%d.lz" % (crc, len(data))) if cache else None
    os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
    if cached and os.path.isfile(cached):
        shutil.copyfile(cached, target)
        return crc, len(data)
    packed = struct.pack("<I", len(data)) + lzo.compress(data, 9, False)
    with open(target + ".tmp", "wb") as f:
        f.write(packed)
    os.replace(target + ".tmp", target)
    if cached:
        shutil.copyfile(target, cached + ".tmp")
        os.replace(cached + ".tmp", cached)
    return crc, len(data)


def publish_game(source, target, cache):
    lines = []
    for folder, dirs, files in os.walk(source):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, source).replace(os.sep, "/")
            crc, size = compress_file(full, os.path.join(target, relative + ".lz"), cache)
            lines.append("%08x %d 0 0 %s\n" % (crc, size, relative))
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "crclist.tmp"), "w", encoding="utf-8", newline="") as f:
        f.writelines(sorted(lines, key=lambda line: line.split(" ", 4)[4]))
    os.replace(os.path.join(target, "crclist.tmp"), os.path.join(target, "crclist"))


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("game", "lz"):
        sys.exit(__doc__)
    cache = sys.argv[4] if len(sys.argv) > 4 else None
    if cache:
        os.makedirs(cache, exist_ok=True)
    if sys.argv[1] == "game":
        publish_game(sys.argv[2], sys.argv[3], cache)
    else:
        compress_file(sys.argv[2], sys.argv[3], cache)


if __name__ == "__main__":
    main()
