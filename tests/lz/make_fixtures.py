#!/usr/bin/python3
"""Writes the LZ decoder's test fixtures: deterministic data shapes, each compressed with the real
LZO1X-1 and LZO1X-999 compressors (python3-lzo) into the ".lz" layout (u32 little-endian size, then the
raw stream). Usage: make_fixtures.py <folder>

For every shape <name> the folder gets <name>.raw, <name>.1.lz and <name>.9.lz, and manifest.txt lists
"<name> <size> <crc32 in hex>" with the CRC from zlib. The manifest is written last, so an interrupted run
is redone by the build.
"""
import os
import random
import struct
import sys
import zlib

import lzo

WORDS = ("the of and to in is was for on that with as by at from his her it an were are which this be "
         "or has had one their not but new after who first also two been its time into can only other "
         "player guild sword castle dungeon quest level reward dragon potion armour shield magic mana "
         "health server patch update client launcher inventory skill attack defence village forest").split()


def random_bytes(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def text(rng, n):
    out = []
    size = 0
    while size < n:
        sentence = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 18)))
        sentence = sentence[0].upper() + sentence[1:] + rng.choice([". ", ". ", "! ", "?\n", ".\n\n"])
        out.append(sentence)
        size += len(sentence)
    return "".join(out).encode()[:n]


def structured(rng, n):
    """Game-like binary: fixed records with small integers, names and zero padding, and zero runs."""
    out = bytearray()
    record = 0
    while len(out) < n:
        if rng.random() < 0.05:
            out += bytes(rng.randint(100, 6000))
            continue
        name = rng.choice(WORDS).encode()[:15]
        out += struct.pack("<IHHfff", record, rng.randint(0, 40), rng.randint(0, 3), rng.random() * 100,
                           rng.random(), float(record % 7))
        out += name + bytes(16 - len(name))
        out += bytes(rng.randint(0, 24))
        record += 1
    return bytes(out[:n])


def far_matches(rng):
    """Repeats at the largest distances the instructions encode (49151) and around the form limits."""
    base = random_bytes(rng, 49151)
    out = bytearray(base)
    out += base[:600]                    # distance 49151
    for distance in (49150, 32768, 16385, 16384, 3072, 2049, 2048, 1024):
        out += random_bytes(rng, 300)
        out += out[-distance:][:40]
    return bytes(out)


def short_periods(rng):
    """Overlapping copies of period 1..9, with literal tails of every length after each."""
    out = bytearray()
    for _ in range(400):
        period = rng.randint(1, 9)
        unit = random_bytes(rng, period)
        out += unit * rng.randint(2, 60)
        out += random_bytes(rng, rng.randint(0, 5))
    return bytes(out)


def shapes():
    rng = random.Random(20240605)
    yield "empty", b""
    yield "one_byte", b"Q"
    yield "zeros_65535", bytes(65535)
    yield "zeros_65536", bytes(65536)
    yield "zeros_65537", bytes(65537)
    yield "random_65536", random_bytes(rng, 65536)
    yield "text_65537", text(rng, 65537)
    yield "zeros_3m", bytes(3 * 1024 * 1024 + 17)
    yield "random_1536k", random_bytes(rng, 1536 * 1024)
    yield "text_2m", text(rng, 2 * 1024 * 1024)
    yield "structured_2m", structured(rng, 2 * 1024 * 1024)
    yield "far_matches", far_matches(rng)
    yield "short_periods", short_periods(rng)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    manifest = []
    for name, data in shapes():
        with open(os.path.join(folder, name + ".raw"), "wb") as f:
            f.write(data)
        for level in (1, 9):
            with open(os.path.join(folder, "%s.%d.lz" % (name, level)), "wb") as f:
                f.write(struct.pack("<I", len(data)) + lzo.compress(data, level, False))
        manifest.append("%s %d %08x\n" % (name, len(data), zlib.crc32(data)))
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.writelines(manifest)


if __name__ == "__main__":
    main()
