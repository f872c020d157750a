#!/usr/bin/python3
"""Helpers of scripts/demo (standard library only).

    demo-helpers.py make-game FOLDER       writes the sample game (deterministic content)
    demo-helpers.py free-port              prints a free TCP port of 127.0.0.1
    demo-helpers.py nginx-conf DIR PORT    writes DIR/nginx.conf serving DIR/www, each download at 1 MB/s
    demo-helpers.py verify SOURCE GAME     compares every file of SOURCE with GAME (size and CRC-32)
    demo-helpers.py button SKIN_DIR ID     prints the centre "x y" of a button of the skin, window coordinates
"""

import os
import random
import socket
import struct
import sys
import zlib
import xml.etree.ElementTree as ElementTree

WORDS = ("kılıç kalkan zırh büyü iksir ejderha zindan köy orman kale görev ödül seviye lonca savaşçı okçu "
         "büyücü şifacı altın gümüş demir taş harita sunucu oyuncu yama güncelleme").split()


def text(rng, size):
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(5, 14))).capitalize() + ".\n"
        out.append(line)
        length += len(line.encode("utf-8"))
    return "".join(out).encode("utf-8")[:size]


def structured(rng, size):
    """Game-like records: small numbers, names, padding; compresses to about a third."""
    out = bytearray()
    record = 0
    while len(out) < size:
        name = rng.choice(WORDS).encode("utf-8")[:20]
        out += struct.pack("<IHHfff", record, rng.randint(0, 60), rng.randint(0, 3), rng.random() * 500,
                           rng.random(), float(record % 11))
        out += name + bytes(24 - len(name)) + bytes(rng.randint(0, 40))
        record += 1
    return bytes(out[:size])


def noise(rng, size):
    return rng.getrandbits(8 * size).to_bytes(size, "little")


def gradient(rng, size):
    row = bytes((x * 3 + rng.randint(0, 3)) & 0xFF for x in range(4096))
    return (row * (size // len(row) + 1))[:size]


def make_game(folder):
    rng = random.Random(1907)
    mib = 1048576
    files = [
        ("Rilvane.exe", noise(rng, 2 * mib + 4321)),
        ("Okuyun Beni.txt", text(rng, 6000)),
        ("config/ayarlar.ini", "[oyun]\r\ndil=tr\r\nçözünürlük=1920x1080\r\n".encode("utf-8")),
        ("data/Harita Çölü.pak", structured(rng, 12 * mib + 77)),
        ("data/ses/müzik 01.ogg", noise(rng, 6 * mib + 1)),
        ("data/doku/şövalye zırhı.dds", gradient(rng, 5 * mib)),
        ("data/boş dosya.dat", b""),
    ]
    for relative, data in files:
        path = os.path.join(folder, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_conf(folder, port):
    folder = os.path.abspath(folder)
    for sub in ("www", "tmp", "logs"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    conf = f"""worker_processes 1;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {folder}/logs/access.log;
  client_body_temp_path {folder}/tmp/body;
  proxy_temp_path {folder}/tmp/proxy;
  fastcgi_temp_path {folder}/tmp/fastcgi;
  uwsgi_temp_path {folder}/tmp/uwsgi;
  scgi_temp_path {folder}/tmp/scgi;
  types {{ text/xml xml; text/plain txt; }}
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port};
    root {folder}/www;
    # Slow enough that the window can be seen while it downloads.
    limit_rate 1m;
  }}
}}
"""
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write(conf)


def crc_and_size(path):
    crc = 0
    size = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            crc = zlib.crc32(block, crc)
            size += len(block)
    return crc & 0xFFFFFFFF, size


def verify(source, game):
    bad = 0
    count = 0
    for folder, _, files in os.walk(source):
        for name in files:
            relative = os.path.relpath(os.path.join(folder, name), source)
            count += 1
            target = os.path.join(game, relative)
            if not os.path.isfile(target) or crc_and_size(target) != crc_and_size(os.path.join(source, relative)):
                print("  differs: " + relative)
                bad += 1
    print("%d of %d files identical to the published game" % (count - bad, count))
    return bad == 0


def button(skin_dir, control_id):
    root = ElementTree.parse(os.path.join(skin_dir, "skin.xml")).getroot()
    for control in root.iter("control"):
        if control.get("id", "").upper() == control_id:
            with open(os.path.join(skin_dir, control.get("image") + "_up.png"), "rb") as f:
                header = f.read(24)
            width, height = struct.unpack(">II", header[16:24])
            return int(control.get("x")) + width // 2, int(control.get("y")) + height // 2
    raise SystemExit("no button " + control_id)


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "make-game":
        make_game(sys.argv[2])
    elif command == "free-port":
        print(free_port())
    elif command == "nginx-conf":
        nginx_conf(sys.argv[2], int(sys.argv[3]))
    elif command == "verify":
        sys.exit(0 if verify(sys.argv[2], sys.argv[3]) else 1)
    elif command == "button":
        print("%d %d" % button(sys.argv[2], sys.argv[3]))
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
