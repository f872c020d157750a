#!/usr/bin/python3
"""Writes the seed inputs of the LZ fuzzer into fuzz/corpus/lz: small images from the real LZO1X-1 and
LZO1X-999 compressors (python3-lzo) and a few hand-made streams. Usage: make_lz_seeds.py"""
import os
import random
import struct

import lzo

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "lz")
os.makedirs(folder, exist_ok=True)
rng = random.Random(7)
words = b"guild sword castle dungeon quest level reward dragon potion the of and".split()
shapes = {
    "empty": b"",
    "one_byte": b"Q",
    "text": b" ".join(rng.choice(words) for _ in range(500))[:3000],
    "zeros": bytes(70000),
    "periods": b"".join(bytes(rng.getrandbits(8) for _ in range(p)) * rng.randint(2, 30)
                        for p in [1, 2, 3, 4, 5, 7, 9] * 6),
    "records": b"".join(struct.pack("<IHH", i, i % 7, 0) + bytes(rng.randint(0, 40)) for i in range(300)),
}
for name, data in shapes.items():
    for level in (1, 9):
        image = struct.pack("<I", len(data)) + lzo.compress(data, level, False)
        if len(image) <= 4096:
            with open(os.path.join(folder, "%s.%d.lz" % (name, level)), "wb") as f:
                f.write(image)
hand_made = {
    "abc": bytes([3, 0, 0, 0, 0x14]) + b"abc" + bytes([0x11, 0, 0]),
    "run": bytes([11, 0, 0, 0, 0x12, 0x61, 0x28, 0, 0, 0x11, 0, 0]),
    "literal_extension": bytes([19, 0, 0, 0, 0, 1]) + b"0123456789abcdefghi" + bytes([0x11, 0, 0]),
    "bad_reference": bytes([1, 0, 0, 0, 0x12, 0x61, 0x04, 0x00]),
    # One byte, then a run of 255 * 256 + 226 + 31 + 2 = 65539 copies of it: the output just passes the
    # first window, so a longer run or a smaller declared size shows whether output ever passes the size.
    "window_run": bytes([4, 0, 1, 0, 0x12, 0x61, 0x20]) + bytes(256) + bytes([226, 0, 0, 0x11, 0, 0]),
}
for name, data in hand_made.items():
    with open(os.path.join(folder, name + ".lz"), "wb") as f:
        f.write(data)
