#!/usr/bin/python3
"""Publishes a game folder the way the update server holds it, with the real LZO1X-999 compressor
(python3-lzo, which imports only in Debian's own interpreter):

    publish.py game SRC DST [CACHE] [--signed SERIAL] [--delta BLOCK]
        DST/crclist and DST/<path>.lz for every file under SRC
    publish.py lz SRC_FILE DST_FILE [CACHE]   one file in the ".lz" layout

The ".lz" layout is the uncompressed size as u32 little-endian, then the raw LZO1X stream. The crclist has
one line "crc size 0 0 path" per file (the long form, so paths keep their spaces), '/'-separated UTF-8
paths in sorted order, CRC-32 from zlib. With --signed the list is the one a signed release carries (its
signature is made apart): the first line "# qn_serial SERIAL" and "crc size sha256=<hex> - path" lines. CACHE,
when given, is a folder of earlier results keyed by the content, so publishing the same content again costs
nothing. With --delta every file larger than BLOCK bytes also gets its block index "<path>.qnd" and block
container "<path>.qnb" (BLOCK-byte blocks, each compressed with LZO1X-1 in the ".lz" layout) and the
"delta=<sha256 of the index>" token in its list line.
"""
import hashlib
import itertools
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
    sha256 = hashlib.sha256(data).hexdigest()
    # Keyed by the content's SHA-256 too: the tests forge files that keep CRC-32 and size.
    cached = os.path.join(cache, "%08x-%d-%s.lz" % (crc, len(data), sha256[:16])) if cache else None
    os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
    if cached and os.path.isfile(cached):
        shutil.copyfile(cached, target)
        return crc, len(data), sha256
    packed = struct.pack("<I", len(data)) + lzo.compress(data, 9, False)
    with open(target + ".tmp", "wb") as f:
        f.write(packed)
    os.replace(target + ".tmp", target)
    if cached:
        shutil.copyfile(target, cached + ".tmp")
        os.replace(cached + ".tmp", cached)
    return crc, len(data), sha256


def weak_checksum(block):
    # b = sum of (L - i) * x(i) is the sum of the running sums.
    a = sum(block)
    b = sum(itertools.accumulate(block))
    return (a & 0xFFFF) | ((b & 0xFFFF) << 16)


def write_delta(source, target, block_bytes):
    """Writes target.qnd and target.qnb for the file `source`; returns the index's SHA-256."""
    with open(source, "rb") as f:
        data = f.read()
    records, container = [], []
    for at in range(0, len(data), block_bytes):
        block = data[at:at + block_bytes]
        stored = struct.pack("<I", len(block)) + lzo.compress(block, 1, False)
        container.append(stored)
        records.append(struct.pack("<II8sI", weak_checksum(block), zlib.crc32(block) & 0xFFFFFFFF,
                                   hashlib.sha256(block).digest()[:8], len(stored)))
    body = b"".join(container)
    index = b"QNDELTA1" + struct.pack("<IIQQ", block_bytes, 0, len(data), len(body)) + \
        hashlib.sha256(data).digest() + b"".join(records)
    for suffix, content in ((".qnd", index), (".qnb", body)):
        with open(target + suffix + ".tmp", "wb") as f:
            f.write(content)
        os.replace(target + suffix + ".tmp", target + suffix)
    return hashlib.sha256(index).hexdigest()


def publish_game(source, target, cache, serial, delta_block=None):
    lines = []
    for folder, dirs, files in os.walk(source):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, source).replace(os.sep, "/")
            crc, size, sha256 = compress_file(full, os.path.join(target, relative + ".lz"), cache)
            delta = "-"
            if delta_block and size > delta_block:
                delta = "delta=" + write_delta(full, os.path.join(target, relative), delta_block)
            if serial is None:
                hashes = "0 0" if delta == "-" else "- " + delta
            else:
                hashes = "sha256=%s %s" % (sha256, delta)
            lines.append("%08x %d %s %s\n" % (crc, size, hashes, relative))
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "crclist.tmp"), "w", encoding="utf-8", newline="") as f:
        if serial is not None:
            f.write("# qn_serial %s\n" % serial)
        f.writelines(sorted(lines, key=lambda line: line.split(" ", 4)[4]))
    os.replace(os.path.join(target, "crclist.tmp"), os.path.join(target, "crclist"))


def main():
    args = sys.argv[1:]
    serial = None
    delta_block = None
    if "--delta" in args:
        at = args.index("--delta")
        delta_block = int(args[at + 1])
        del args[at:at + 2]
    if "--signed" in args:
        at = args.index("--signed")
        serial = int(args[at + 1])
        del args[at:at + 2]
    if len(args) < 3 or args[0] not in ("game", "lz"):
        sys.exit(__doc__)
    cache = args[3] if len(args) > 3 else None
    if cache:
        os.makedirs(cache, exist_ok=True)
    if args[0] == "game":
        publish_game(args[1], args[2], cache, serial, delta_block)
    else:
        compress_file(args[1], args[2], cache)


if __name__ == "__main__":
    main()
