#!/usr/bin/python3
"""Keys and signatures for the signed-update tests, made at test time with python3-cryptography (which imports
only in Debian's own interpreter), in the formats the operators' tool writes:

    signing.py key PEM              a new P-256 key into PEM (PKCS#8); prints the public key text
    signing.py sign PEM FILE        writes FILE.sig: "quenlor-signature 1" and one ecdsa-p256-sha256 line
    signing.py add PEM FILE         adds one more line, by this key, to an existing FILE.sig
    signing.py forge FILE OFFSET    changes the byte at OFFSET and then the last four bytes so that the file
                                    keeps its CRC-32 and size with other content
"""
import base64
import hashlib
import sys
import zlib

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature


def point(public_key):
    numbers = public_key.public_numbers()
    return numbers.x.to_bytes(32, "big") + numbers.y.to_bytes(32, "big")


def make_key(pem_path):
    key = ec.generate_private_key(ec.SECP256R1())
    with open(pem_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    print("ecdsa-p256:" + base64.b64encode(point(key.public_key())).decode())


def sign(pem_path, path, add=False):
    with open(pem_path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), None)
    with open(path, "rb") as f:
        data = f.read()
    r, s = decode_dss_signature(key.sign(data, ec.ECDSA(hashes.SHA256())))
    key_id = hashlib.sha256(point(key.public_key())).hexdigest()[:16]
    signature = base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode()
    line = "ecdsa-p256-sha256 %s %s\n" % (key_id, signature)
    if add:
        with open(path + ".sig", "a", newline="") as f:
            f.write(line)
    else:
        with open(path + ".sig", "w", newline="") as f:
            f.write("quenlor-signature 1\n" + line)


# CRC-32 as zlib computes it: reflected polynomial 0xEDB88320, register starting at and ending with an XOR of
# 0xFFFFFFFF. Four chosen bytes take the register from any state to any state.
TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    TABLE.append(c)
INDEX_OF_TOP = {TABLE[i] >> 24: i for i in range(256)}


def forge(path, offset):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    target = zlib.crc32(data)
    data[offset] ^= 0x5A
    # The indices of the last four table lookups, found backwards from the register value wanted at the end.
    want = target ^ 0xFFFFFFFF
    indices = []
    for _ in range(4):
        i = INDEX_OF_TOP[want >> 24]
        indices.insert(0, i)
        want = ((want ^ TABLE[i]) << 8) & 0xFFFFFFFF
    state = zlib.crc32(bytes(data[:-4])) ^ 0xFFFFFFFF
    for k, i in enumerate(indices):
        data[len(data) - 4 + k] = (state ^ i) & 0xFF
        state = (state >> 8) ^ TABLE[i]
    assert zlib.crc32(data) == target
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "key":
        make_key(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "sign":
        sign(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "add":
        sign(sys.argv[2], sys.argv[3], add=True)
    elif len(sys.argv) == 4 and sys.argv[1] == "forge":
        forge(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
