#!/usr/bin/python3
"""Generates a game folder for the benchmarks: FILES files of MIB MiB in all, with game-like sizes (many
small files, some medium, a few large) and contents (incompressible textures and sounds, binary tables with
records, text and scripts). Deterministic; uses two processes. The benchmarks publish it with quenlor-tool.

    update_game.py OUT_DIR [FILES] [MIB]
"""
import multiprocessing
import os
import random
import struct
import sys

WORDS = [w.encode() for w in (
    "the of and to in is was for on that with as by at from his her it an were are which this be or has had "
    "player guild sword castle dungeon quest level reward dragon potion armour shield magic mana health server "
    "patch update client launcher inventory skill attack defence village forest kılıç kale zindan görev").split()]


def incompressible(rng, n):
    return rng.randbytes(n)


def records(rng, n):
    # Fixed-size records with small integers and names from a table, as item and monster tables are.
    pool = [rng.randbytes(12) + rng.choice(WORDS)[:15].ljust(16, b"\0") + bytes(rng.randint(0, 20))
            for _ in range(4096)]
    out, size = [], 0
    while size < n:
        record = pool[rng.randrange(4096)]
        if rng.random() < 0.3:
            record = struct.pack("<II", size, rng.randrange(1 << 32)) + record[8:]
        out.append(record)
        size += len(record)
    return b"".join(out)[:n]


def text(rng, n):
    out, size = [], 0
    while size < n:
        line = b" ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + b".\n"
        out.append(line)
        size += len(line)
    return b"".join(out)[:n]


KINDS = [(".dds", incompressible), (".ogg", incompressible), (".tbl", records), (".mdl", records),
         (".lua", text), (".xml", text)]
KIND_WEIGHTS = [3, 2, 3, 2, 1, 1]


def plan(files, total):
    rng = random.Random(20240601)
    sizes = []
    for i in range(files):
        r = rng.random()
        if r < 0.55:
            sizes.append(rng.randint(1 << 10, 256 << 10))
        elif r < 0.9:
            sizes.append(rng.randint(1 << 20, 16 << 20))
        else:
            sizes.append(rng.randint(24 << 20, 64 << 20))
    scale = total / sum(sizes)
    sizes = [max(1, int(s * scale)) for s in sizes]
    sizes[-1] += total - sum(sizes)
    entries = []
    for i, size in enumerate(sizes):
        ext, _ = rng.choices(KINDS, KIND_WEIGHTS)[0]
        folder = ["data/pack %d" % (i % 7), "maps/bölge_%d" % (i % 5), "sound", "ui/textures", "scripts"][i % 5]
        entries.append(("%s/file_%03d%s" % (folder, i, ext), size, i))
    return entries


def make(args):
    out_dir, path, size, seed = args
    generate = dict(KINDS)[os.path.splitext(path)[1]]
    data = generate(random.Random(seed), size)
    target = os.path.join(out_dir, path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target + ".tmp", "wb") as f:
        f.write(data)
    os.replace(target + ".tmp", target)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    total = (int(sys.argv[3]) if len(sys.argv) > 3 else 1024) << 20
    entries = plan(files, total)
    with multiprocessing.Pool(2) as pool:
        pool.map(make, [(out_dir, p, s, seed) for p, s, seed in entries], chunksize=1)


if __name__ == "__main__":
    main()
