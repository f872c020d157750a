# Sourced by scripts/bench ($root, $build, $arch, WINEPREFIX set). The bandwidth limit (achieved rate over
# 10 s against the limit, and the largest bytes in any 100 ms), how quickly a pause lets go of the line,
# and whole downloads over one source, two mirrors and two mirrors of which one dies, against one local
# nginx (and the fault server) serving a 96 MiB incompressible file. Figures only.
controls_exe="$build/win-$arch/bench/controls_bench.exe"
if [ ! -f "$controls_exe" ]; then
  echo "controls: $controls_exe was not built"
else
  controls_dir=$(mktemp -d "${TMPDIR:-/tmp}/qn-controls-bench.XXXXXX")
  mkdir -p "$controls_dir/www/game"
  # LZO1X-1 is enough here: the figures are about the line, not the decoder.
  /usr/bin/python3 - "$controls_dir/www/game" <<'PY'
import os, struct, sys, zlib
import lzo
data = os.urandom(96 << 20)
with open(os.path.join(sys.argv[1], "big.bin.lz"), "wb") as f:
    f.write(struct.pack("<I", len(data)) + lzo.compress(data, 1, False))
with open(os.path.join(sys.argv[1], "crclist"), "w") as f:
    f.write("%08x %d 0 0 big.bin\n" % (zlib.crc32(data) & 0xFFFFFFFF, len(data)))
PY
  /usr/bin/python3 "$root/tests/support/servers/test_servers.py" --dir "$controls_dir" --watch-pid $$ &
  controls_launcher=$!
  for _ in $(seq 300); do [ -f "$controls_dir/ready" ] || [ -f "$controls_dir/error" ] && break; sleep 0.05; done
  if [ -f "$controls_dir/ready" ]; then
    controls_port=$(sed -n 's/^nginx_port=//p' "$controls_dir/ready")
    printf "<rilvane_config><foreground_patch crcpatch_url='http://127.0.0.1:%s/game/'/></rilvane_config>" \
      "$controls_port" >"$controls_dir/www/cfg.xml"
    controls_cfg="http://127.0.0.1:$controls_port/cfg.xml"
    "$WINESERVER" -p
    for kib in 1024 4096; do
      "$root/scripts/wine-run" "$controls_exe" limit "$controls_cfg" 4 "$kib" 10
    done
    "$root/scripts/wine-run" "$controls_exe" limit "$controls_cfg" 1 2048 10
    "$root/scripts/wine-run" "$controls_exe" pause "$controls_cfg" 4
    # Mirrors: the same files in a second folder of the same nginx, and on the fault server, which breaks
    # every answer off after 2 MiB as a server dying in the middle of a segment does.
    cp -r "$controls_dir/www/game" "$controls_dir/www/game2"
    mirrored() {
      printf "<rilvane_config><foreground_patch crcpatch_url='%s'><mirror url='%s'/></foreground_patch></rilvane_config>" \
        "$1" "$2" >"$controls_dir/www/$3"
    }
    controls_fault=$(sed -n 's/^fault_port=//p' "$controls_dir/ready")
    mirrored "http://127.0.0.1:$controls_port/game/" "http://127.0.0.1:$controls_port/game2/" two.xml
    mirrored "http://127.0.0.1:$controls_fault/o/cut=2097152/game/" "http://127.0.0.1:$controls_port/game2/" dying.xml
    "$root/scripts/wine-run" "$controls_exe" download "$controls_cfg" 4 "one source"
    "$root/scripts/wine-run" "$controls_exe" download "http://127.0.0.1:$controls_port/two.xml" 4 "two mirrors"
    "$root/scripts/wine-run" "$controls_exe" download "http://127.0.0.1:$controls_port/dying.xml" 4 \
      "two mirrors, one dying"
  else
    echo "controls: the servers did not start: $(cat "$controls_dir/error" 2>/dev/null)"
  fi
  kill "$controls_launcher" 2>/dev/null
  wait "$controls_launcher" 2>/dev/null
  rm -rf "$controls_dir"
fi
