# Publishing with quenlor-tool (sourced by scripts/bench with $root and $build set): a generated game of
# 20,000 files and 400 MiB (game-like sizes and contents, made once by bench/update_game.py; QN_PUBLISH_FILES
# and QN_PUBLISH_MIB change it) published with LZO1X-999 on every core, beside python3-lzo (level 9, the same
# LZO1X-999) and lzop -9 compressing the same files in the same run; then a republish after one file changed
# (everything else unchanged). MiB/s per core divides by the processor seconds each spent, so the figures
# compare even when other work takes some of the cores. QN_PUBLISH_FAST=1 adds the --fast (LZO1X-1) run.
# Figures only.
publish_tool="$build/bench/bin/quenlor-tool"
if [ ! -x "$publish_tool" ]; then
  echo "publish: $publish_tool was not built"
else
  publish_files="${QN_PUBLISH_FILES:-20000}"
  publish_mib="${QN_PUBLISH_MIB:-400}"
  publish_data="${QN_PUBLISH_BENCH_DIR:-$build/publish-bench-$publish_files-$publish_mib}"
  publish_game="$publish_data/game"
  if [ ! -f "$publish_data/game.done" ]; then
    echo "   generating the game (once; a few minutes)"
    rm -rf "$publish_game"
    mkdir -p "$publish_data"
    /usr/bin/python3 "$root/bench/update_game.py" "$publish_game" "$publish_files" "$publish_mib" &&
      touch "$publish_data/game.done" || return
  fi
  publish_bytes=$(find "$publish_game" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  echo "   game: $(find "$publish_game" -type f | wc -l) files, $((publish_bytes >> 20)) MiB; $(nproc) cores;" \
       "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  find "$publish_game" -type f -exec cat {} + >/dev/null   # page cache warm for everyone

  # "wall user sys" seconds of one full publish into a fresh folder.
  publish_run() {
    rm -rf "$publish_data/out"
    local TIMEFORMAT='%R %U %S'
    { time "$publish_tool" publish "$publish_game" "$publish_data/out" --base-url http://127.0.0.1/bench "$@" \
        >/dev/null 2>&1; } 2>&1 || { echo "publish: quenlor-tool failed" >&2; return 1; }
  }
  # "wall user sys" of python3-lzo on one core for the same files (compress, CRC-32, write the .lz).
  publish_python() {
    local TIMEFORMAT='%R %U %S'
    { time /usr/bin/python3 - "$publish_game" "$publish_data/python-out" "$1" <<'PY'
import os, shutil, struct, sys, zlib, lzo
game, out, level = sys.argv[1], sys.argv[2], int(sys.argv[3])
shutil.rmtree(out, ignore_errors=True)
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
PY
    } 2>&1
    rm -rf "$publish_data/python-out"
  }
  # "wall user sys" of lzop on one core, every file compressed on its own into one output file.
  publish_lzop() {
    local TIMEFORMAT='%R %U %S'
    { time (cd "$publish_game" && find . -type f -print0 | xargs -0 lzop "$1" -q -c >"$publish_data/lzop.out"); } 2>&1
    rm -f "$publish_data/lzop.out"
  }
  publish_line() {  # label, "wall user sys"
    awk -v label="$1" -v times="$2" -v n="$publish_bytes" 'BEGIN {
      split(times, t, " "); cpu = t[2] + t[3]
      printf "   %-24s %7.2f s  %6.1f MiB/s  %5.2f cores busy  %5.1f MiB/s per core\n",
             label, t[1], n / t[1] / 1048576, cpu / t[1], n / cpu / 1048576 }'
  }

  if command -v lzop >/dev/null; then have_lzop=1; else have_lzop=0; echo "   (lzop is not installed: scripts/setup)"; fi
  if [ "${QN_PUBLISH_FAST:-0}" = 1 ]; then
    publish_line "tool LZO1X-1, $(nproc) jobs" "$(publish_run --fast)" || return
    publish_line "python3-lzo level 1" "$(publish_python 1)"
    [ "$have_lzop" = 1 ] && publish_line "lzop -1" "$(publish_lzop -1)"
  fi
  publish_line "tool LZO1X-999, $(nproc) jobs" "$(publish_run)" || return
  lz_bytes=$(find "$publish_data/out" -name '*.lz' -printf '%s\n' | awk '{s += $1} END {print s}')
  publish_line "python3-lzo level 9" "$(publish_python 9)"
  [ "$have_lzop" = 1 ] && publish_line "lzop -9" "$(publish_lzop -9)"
  echo "   compressed with LZO1X-999: $((lz_bytes >> 20)) MiB"

  # One file changes; everything else is taken from the publish state and linked from the previous version.
  changed=$(find "$publish_game" -type f -name '*.lua' | sort | head -n1)
  printf 'changed %s\n' "$(date +%s%N)" >>"$changed"
  republish_times=$({ TIMEFORMAT='%R %U %S'; time "$publish_tool" publish "$publish_game" "$publish_data/out" \
    --base-url http://127.0.0.1/bench >"$publish_data/republish.log" 2>&1; } 2>&1)
  awk -v times="$republish_times" -v line="$(grep '^Published' "$publish_data/republish.log")" 'BEGIN {
    split(times, t, " ")
    printf "   republish after one change: %.2f s, %.2f s of CPU  (target at most 2 s)\n     %s\n", t[1], t[2] + t[3], line }'
  # The same with every file read again (--rehash), as publish did before it trusted the state.
  printf 'changed %s\n' "$(date +%s%N)" >>"$changed"
  rehash_times=$({ TIMEFORMAT='%R %U %S'; time "$publish_tool" publish "$publish_game" "$publish_data/out" \
    --base-url http://127.0.0.1/bench --rehash >"$publish_data/republish.log" 2>&1; } 2>&1)
  awk -v times="$rehash_times" 'BEGIN {
    split(times, t, " "); printf "   the same reading every file again (--rehash): %.2f s, %.2f s of CPU\n", t[1], t[2] + t[3] }'
  echo "   load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$publish_data/out"
fi
