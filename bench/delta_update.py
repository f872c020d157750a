#!/usr/bin/python3
"""Helpers of bench/delta_update.sh.

    delta_update.py served ACCESS_LOG FIRST_LINE
        Adds up what nginx served from line FIRST_LINE (1-based) of its access log on: prints one line
        "BYTES_SENT BODY_BYTES REQUESTS", then one line per kind of file (crclist, .lz, .qnd, .qnb, ...).
        The log's last field is $bytes_sent (headers included), the field after the status $body_bytes_sent.
    delta_update.py changed OLD NEW INDEX INSERT_AT INSERT_BYTES
        The blocks of the new file (the index's blocks) whose bytes the old file does not hold: compared
        with the old file at the same offset before the insertion and INSERT_BYTES earlier after it, so
        every block a change touched and the one the insertion split. Prints "COUNT STORED_BYTES", the
        stored bytes being what those blocks take in the container (the index's record).
"""
import collections
import re
import struct
import sys

LINE = re.compile(r'"(?:\S+) (\S+)[^"]*" (\d{3}) (\d+) .* (\d+)$')


def kind_of(path):
    path = path.split("?", 1)[0]
    name = path.rsplit("/", 1)[-1]
    if "." in name and name not in ("crclist",):
        suffix = name.rsplit(".", 1)[1]
        if suffix in ("lz", "qnd", "qnb", "zsync", "xml", "sig"):
            return "." + suffix
        return "file"
    return name


def served(log, first):
    sent = body = requests = 0
    kinds = collections.OrderedDict()
    with open(log, encoding="latin-1") as f:
        for number, line in enumerate(f, 1):
            if number < first:
                continue
            match = LINE.search(line.rstrip("\n"))
            if not match:
                continue
            path, status, body_bytes, sent_bytes = match.group(1), int(match.group(2)), int(match.group(3)), int(match.group(4))
            if path == "/__qn_probe":
                continue
            requests += 1
            sent += sent_bytes
            body += body_bytes
            entry = kinds.setdefault(kind_of(path), [0, 0, collections.Counter()])
            entry[0] += 1
            entry[1] += sent_bytes
            entry[2][status] += 1
    print(sent, body, requests)
    for kind, (count, sent_bytes, statuses) in kinds.items():
        codes = ", ".join("%d x%d" % (code, n) for code, n in sorted(statuses.items()))
        print("%s: %d requests (%s), %d bytes" % (kind, count, codes, sent_bytes))


def changed(old_path, new_path, index_path, insert_at, insert_bytes):
    with open(index_path, "rb") as f:
        index = f.read()
    if index[:8] != b"QNDELTA1":
        sys.exit("not a block index: " + index_path)
    block_bytes, _, file_bytes = struct.unpack_from("<IIQ", index, 8)
    blocks = (file_bytes + block_bytes - 1) // block_bytes
    count = stored = 0
    with open(old_path, "rb") as old, open(new_path, "rb") as new:
        old_size = old.seek(0, 2)
        for i in range(blocks):
            start = i * block_bytes
            new.seek(start)
            data = new.read(block_bytes)
            if start + len(data) <= insert_at:
                old_start = start
            elif start >= insert_at + insert_bytes:
                old_start = start - insert_bytes
            else:
                old_start = -1
            same = False
            if old_start >= 0 and old_start + len(data) <= old_size:
                old.seek(old_start)
                same = old.read(len(data)) == data
            if not same:
                count += 1
                stored += struct.unpack_from("<I", index, 64 + 20 * i + 16)[0]
    print(count, stored)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "served":
        served(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 7 and sys.argv[1] == "changed":
        changed(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
