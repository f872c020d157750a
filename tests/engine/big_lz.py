#!/usr/bin/python3
"""Writes an ".lz" file larger than 4 GiB that costs almost nothing on disk, and a part file that holds all of it
but its last segments, as an interrupted download leaves it:

    big_lz.py LZ PART SEGMENT_BYTES

LZ and PART are sparse. Of the segments of SEGMENT_BYTES, PART lacks the one that holds the last byte below
4 GiB and every later one: it ends where that segment begins. Prints "size N" (the decoded size), "crc C",
"lz_size Z", "segments S", "first_missing F" and one "marker OFFSET HEX" line per stretch of non-zero bytes of
the decoded file (offsets in the decoded file, decimal).

No compressor writes such a file, but it is plain LZO1X: two literal runs whose lengths are extended by zero
bytes (each adds 255, up to 2147483647), joined by the three-byte match that may follow a literal run, and the
end-of-stream instruction. The literals are zero but for a few markers, so both files are mostly holes and the
decoded file is zero bytes with the markers at known places: around 2 GiB, where the compressed data crosses
4 GiB, and at the end, which comes from the last segments. Before writing, the same construction at a small
size goes through the LZO library's own decompressor and zlib's CRC-32, so the layout and the CRC arithmetic
used at the large size are both checked against references.
"""
import os
import struct
import sys
import zlib

import lzo

MAX_EXTENSION_ZEROS = 2147483647 // 255  # zero bytes a length extension may hold


def zeros_operator(count):
    """The GF(2) matrix that moves a raw CRC-32 register over `count` zero bytes (columns as ints)."""
    def times(matrix, vector):
        result, i = 0, 0
        while vector:
            if vector & 1:
                result ^= matrix[i]
            vector >>= 1
            i += 1
        return result

    def square(matrix):
        return [times(matrix, column) for column in matrix]

    power = [0xEDB88320] + [1 << i for i in range(31)]  # one zero bit
    for _ in range(3):
        power = square(power)  # one zero byte
    result = None
    while count:
        if count & 1:
            result = power if result is None else [times(power, column) for column in result]
        count >>= 1
        if count:
            power = square(power)
    return (lambda register: register) if result is None else (lambda register: times(result, register))


def crc_of(length, markers):
    """zlib.crc32 of `length` bytes that are zero except for `markers` {offset: bytes}."""
    crc, at = 0, 0
    for offset in sorted(markers):
        crc = zeros_operator(offset - at)(crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
        crc = zlib.crc32(markers[offset], crc)
        at = offset + len(markers[offset])
    return zeros_operator(length - at)(crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


class Layout:
    """Two literal runs of 255 * zeros + last + 18 bytes each, a three-byte match between them."""

    def __init__(self, zeros1, last1, zeros2, last2):
        self.zeros1, self.last1, self.zeros2, self.last2 = zeros1, last1, zeros2, last2
        self.run1 = 255 * zeros1 + last1 + 18
        self.run2 = 255 * zeros2 + last2 + 18
        self.size = self.run1 + 3 + self.run2
        self.run1_at = 4 + 1 + zeros1 + 1  # header, t = 0, extension zeros, last extension byte
        self.match_at = self.run1_at + self.run1
        self.run2_at = self.match_at + 2 + 1 + zeros2 + 1
        self.lz_size = self.run2_at + self.run2 + 3
        assert 1 <= last1 <= 255 and 1 <= last2 <= 255 and max(zeros1, zeros2) <= MAX_EXTENSION_ZEROS
        assert self.size <= 0xFFFFFFFF

    def lz_offset(self, output_offset):
        if output_offset < self.run1:
            return self.run1_at + output_offset
        assert output_offset >= self.run1 + 3
        return self.run2_at + output_offset - self.run1 - 3

    def islands(self, markers):
        """The non-zero stretches of the .lz as {offset: bytes}."""
        # The match copies three bytes from 2049 back; they must be zero, as the CRC assumes.
        for offset, data in markers.items():
            assert offset + len(data) <= self.run1 - 2049 or offset >= self.run1 - 2046
            assert offset + len(data) <= self.run1 or offset >= self.run1 + 3
        found = {0: struct.pack("<I", self.size), self.run1_at - 1: bytes([self.last1]),
                 self.run2_at - 1: bytes([self.last2]), self.lz_size - 3: b"\x11\x00\x00"}
        for offset, data in markers.items():
            found[self.lz_offset(offset)] = data
        return found


def write_sparse(path, islands, length):
    with open(path + ".tmp", "wb") as f:
        for offset in sorted(islands):
            if offset < length:
                f.seek(offset)
                f.write(islands[offset][:length - offset])
        f.truncate(length)
    os.replace(path + ".tmp", path)


def self_check():
    layout = Layout(zeros1=3000, last1=7, zeros2=1000, last2=200)
    markers = {0: b"first", 4097: b"\x01\x02\x03", layout.run1 + 3: b"second run", layout.size - 4: b"end!"}
    image = bytearray(layout.lz_size)
    for offset, data in layout.islands(markers).items():
        image[offset:offset + len(data)] = data
    expected = bytearray(layout.size)
    for offset, data in markers.items():
        expected[offset:offset + len(data)] = data
    decoded = lzo.decompress(bytes(image[4:]), False, layout.size)
    if decoded != bytes(expected):
        sys.exit("big_lz: the LZO library decodes the layout differently")
    if crc_of(layout.size, markers) != zlib.crc32(expected):
        sys.exit("big_lz: the CRC of the sparse content is wrong")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    lz_path, part_path, segment = sys.argv[1], sys.argv[2], int(sys.argv[3])
    self_check()
    # The first run as long as an extension allows; the second one brings the file past 4 GiB by about
    # three segments, so the segment that crosses 4 GiB and the ones after it are the last.
    zeros1, last1 = MAX_EXTENSION_ZEROS, 255
    first = Layout(zeros1, last1, 0, 1)
    rest = (1 << 32) + 3 * segment - segment // 3 - first.lz_size
    zeros2 = rest // 256
    layout = Layout(zeros1, last1, zeros2, 1)
    half = 1 << 31
    cross = (1 << 32) - layout.run2_at + layout.run1 + 3  # the decoded offset stored at 4 GiB in the .lz
    markers = {
        0: b"Quenlor: more than 4 GiB compressed",
        half - 8: b"\x80" * 16,
        cross - 8: bytes(range(1, 17)),
        layout.size - 16: b"last 16 bytes.\r\n",
    }
    islands = layout.islands(markers)
    segments = -(-layout.lz_size // segment)
    first_missing = ((1 << 32) - 1) // segment
    write_sparse(lz_path, islands, layout.lz_size)
    write_sparse(part_path, islands, first_missing * segment)
    print("size %d" % layout.size)
    print("crc %08x" % crc_of(layout.size, markers))
    print("lz_size %d" % layout.lz_size)
    print("segments %d" % segments)
    print("first_missing %d" % first_missing)
    for offset in sorted(markers):
        print("marker %d %s" % (offset, markers[offset].hex()))


if __name__ == "__main__":
    main()
