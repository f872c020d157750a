# Publishing with quenlor-tool (sourced by scripts/bench with $root and $build set): a generated game of
# 1 GiB in 2,000 files (game-like sizes and contents, made once by bench/update_game.py) published with
# LZO1X-999 and with --fast on every core, against python3-lzo compressing the same files on one core in the
# same run; then a republish after one file changed (everything else unchanged). Figures only.
publish_tool="$build/bench/bin/quenlor-tool"
if [ ! -x "$publish_tool" ]; then
  echo "publish: $publish_tool was not built"
else
  publish_data="${QN_PUBLISH_BENCH_DIR:-$build/publish-bench}"
  publish_game="$publish_data/game"
  if [ ! -f "$publish_data/game.done" ]; then
    echo "   generating the game (once; a few minutes)"
    rm -rf "$publish_game"
    /usr/bin/python3 "$root/bench/update_game.py" "$publish_game" 2000 1024 && touch "$publish_data/game.done" || return
  fi
  publish_bytes=$(find "$publish_game" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  echo "   game: $(find "$publish_game" -type f | wc -l) files, $((publish_bytes >> 20)) MiB; $(nproc) cores"
  find "$publish_game" -type f -exec cat {} + >/dev/null   # page cache warm for everyone

  # "wall user sys" seconds of one full publish into a fresh folder. The CPU seconds show how many cores
  # the tool kept busy even when other work on the machine takes some of them.
  publish_run() {
    rm -rf "$publish_data/out"
    local TIMEFORMAT='%R %U %S'
    { time "$publish_tool" publish "$publish_game" "$publish_data/out" --base-url http://127.0.0.1/bench "$@" \
        >/dev/null 2>&1; } 2>&1 || { echo "publish: quenlor-tool failed" >&2; return 1; }
  }
  # Seconds python3-lzo needs on one core for the same files (compress, CRC-32, write the .lz).
  publish_python() {
    /usr/bin/python3 - "$publish_game" "$publish_data/python-out" "$1" <<'PY'
import os, shutil, struct, sys, time, zlib, lzo
game, out, level = sys.argv[1], sys.argv[2], int(sys.argv[3])
shutil.rmtree(out, ignore_errors=True)
start = time.time()
for folder, dirs, files in os.walk(game):
    for name in files:
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            data = f.read()
        target = os.path.join(out, os.path.relpath(path, game) + ".lz")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        zlib.crc32(data)
        with open(target, "wb") as f:
            f.write(struct.pack("<I", len(data)) + lzo.compress(data, level, False))
print("%.2f" % (time.time() - start))
PY
    rm -rf "$publish_data/python-out"
  }
  publish_line() {  # label, "wall user sys" of the tool, python seconds
    awk -v label="$1" -v times="$2" -v p="$3" -v n="$publish_bytes" 'BEGIN {
      split(times, t, " ")
      printf "   %-10s tool %.1f MB/s (%.2f s, %.2f cores busy), python3-lzo on one core %.1f MB/s (%.2f s): %.2fx  (target at least 1.7x)\n",
             label, n / t[1] / 1e6, t[1], (t[2] + t[3]) / t[1], n / p / 1e6, p, p / t[1] }'
  }

  fast_tool=$(publish_run --fast) || return
  fast_python=$(publish_python 1)
  publish_line "LZO1X-1" "$fast_tool" "$fast_python"
  best_tool=$(publish_run) || return
  best_python=$(publish_python 9)
  publish_line "LZO1X-999" "$best_tool" "$best_python"
  lz_bytes=$(find "$publish_data/out" -name '*.lz' -printf '%s\n' | awk '{s += $1} END {print s}')
  echo "   compressed with LZO1X-999: $((lz_bytes >> 20)) MiB"

  # One file changes; everything else is only hashed and linked from the previous version.
  changed=$(find "$publish_game" -type f -name '*.lua' | sort | head -n1)
  printf 'changed %s\n' "$(date +%s%N)" >>"$changed"
  republish_times=$({ TIMEFORMAT='%R %U %S'; time "$publish_tool" publish "$publish_game" "$publish_data/out" \
    --base-url http://127.0.0.1/bench >"$publish_data/republish.log" 2>&1; } 2>&1)
  awk -v times="$republish_times" -v line="$(grep '^Published' "$publish_data/republish.log")" 'BEGIN {
    split(times, t, " ")
    printf "   republish after one change: %.2f s, %.2f s of CPU  (target under 2 s)\n     %s\n", t[1], t[2] + t[3], line }'
  rm -rf "$publish_data/out"
fi
