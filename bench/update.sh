# The update engine bringing a generated game (about 300 files, 1 GiB, LZO1X-999) up to date into an empty
# folder from nginx on loopback (sourced by scripts/bench with $root, $build, $arch and WINEPREFIX set).
# Beside it, in the same run: the same files as a signed release (a key made at bench time; SHA-256 on the
# decoding pass); the no-op rerun with the check cache; the bare WinHTTP loop of the HTTP bench on the same
# number of connections for the same bytes, plus our decoder's cost on one thread, with and without SHA-256;
# and aria2c -x4 -s4 on the same ".lz" files followed by liblzo2's decode. Figures only.
# QN_UPDATE_EXE runs another build's update_bench.exe (a before-and-after pair).
update_exe="${QN_UPDATE_EXE:-$build/win-$arch/bench/update_bench.exe}"
if [ ! -f "$update_exe" ]; then
  echo "update: $update_exe was not built"
else
  echo "   measured: the ${measured:-$arch build under Wine}"
  update_data="${QN_UPDATE_BENCH_DIR:-$build/update-bench}"
  update_connections="${QN_UPDATE_BENCH_CONNECTIONS:-4}"
  update_runs="${QN_UPDATE_BENCH_RUNS:-2}"
  if [ ! -f "$update_data/www/game/crclist" ]; then
    echo "   generating the game and publishing it with quenlor-tool (once; a few minutes)"
    rm -rf "$update_data/raw"
    /usr/bin/python3 "$root/bench/update_game.py" "$update_data/raw" 300 1024 || return
    "$build/bench/bin/quenlor-tool" publish "$update_data/raw" "$update_data/www/game" --flat >/dev/null || return
  fi
  . "$root/bench/servers.bash"
  if bench_serve "$update_data"; then
    update_base="$bench_base"
    bench_config "$update_data"
    # One list of the compressed files for the bare loop and for aria2c.
    bench_url_lists "$update_data"
    # The same files as a signed release: a tree of links to the ".lz" files with a signed list (SHA-256 of each
    # decoded file, computed once), and a signed configuration (it names this run's port).
    update_data=$(realpath "$update_data")
    signing="/usr/bin/python3 $root/tests/engine/signing.py"
    if [ ! -f "$update_data/www/signed/crclist.sig" ] || [ "$update_data/www/game/crclist" -nt "$update_data/www/signed/crclist" ]; then
      echo "   signing the game's list (once)"
      rm -rf "$update_data/www/signed" "$update_data/keys"
      cp -rs "$update_data/www/game" "$update_data/www/signed" && rm "$update_data/www/signed/crclist"
      /usr/bin/python3 - "$update_data/www/game" "$update_data/www/signed/crclist" <<'PY'
import hashlib, os, struct, sys, lzo
source, target = sys.argv[1:3]
lines = ["# qn_serial 1\n"]
for line in open(os.path.join(source, "crclist"), encoding="utf-8"):
    if line.startswith("#"):
        continue
    crc, size, _, _, path = line.rstrip("\n").split(" ", 4)
    with open(os.path.join(source, path + ".lz"), "rb") as f:
        packed = f.read()
    data = lzo.decompress(packed[4:], False, struct.unpack("<I", packed[:4])[0])
    lines.append("%s %s sha256=%s - %s\n" % (crc, size, hashlib.sha256(data).hexdigest(), path))
open(target, "w", encoding="utf-8", newline="").writelines(lines)
PY
      mkdir -p "$update_data/keys"
      $signing key "$update_data/keys/bench.pem" >"$update_data/keys/bench.pub"
      $signing sign "$update_data/keys/bench.pem" "$update_data/www/signed/crclist"
    fi
    printf "<rilvane_config qn_serial='1'><foreground_patch crcpatch_url='%s/signed/'/></rilvane_config>" "$update_base" \
      >"$update_data/www/cfg-signed.xml"
    $signing sign "$update_data/keys/bench.pem" "$update_data/www/cfg-signed.xml"
    update_key=$(cat "$update_data/keys/bench.pub")
    lz_bytes=$(find "$update_data/www/game" -name '*.lz' -printf '%s\n' | awk '{s += $1} END {print s}')
    game_bytes=$(awk '!/^#/ {s += $2} END {print s}' "$update_data/www/game/crclist")
    echo "   game: $(grep -vc "^#" "$update_data/www/game/crclist") files, $((game_bytes >> 20)) MiB, $((lz_bytes >> 20)) MiB compressed; $update_connections connections"
    find "$update_data/www/game" -name '*.lz' -exec cat {} + >/dev/null   # page cache warm for everyone
    "$WINESERVER" -p
    update_times=(); signed_times=(); bare_times=(); update_cpu=(); signed_cpu=()
    for run in $(seq "$update_runs"); do
      # Alternate, so that drift in the machine's load hits every side alike.
      rm -rf "$update_data/game"; mkdir -p "$update_data/game"; sync
      line=$("$root/scripts/wine-run" "$update_exe" update "$(bench_win "$update_data/game")" "$update_base/cfg.xml" \
        "$update_connections" "qnub-update-$$-$run" 2>/dev/null | tr -d '\r')
      echo "   $line"
      update_times+=("$(echo "$line" | sed -n 's/^update: \([0-9.]*\) s.*/\1/p')")
      update_cpu+=("$(echo "$line" | sed -n 's/.*processor \([0-9.]*\) s.*/\1/p')")
      rm -rf "$update_data/game"; mkdir -p "$update_data/game"; sync
      line=$("$root/scripts/wine-run" "$update_exe" update "$(bench_win "$update_data/game")" \
        "$update_base/cfg-signed.xml" "$update_connections" "$update_key" "qnub-signed-$$-$run" 2>/dev/null | tr -d '\r')
      echo "   $line"
      signed_times+=("$(echo "$line" | sed -n 's/^update (signed): \([0-9.]*\) s.*/\1/p')")
      signed_cpu+=("$(echo "$line" | sed -n 's/.*processor \([0-9.]*\) s.*/\1/p')")
      line=$("$root/scripts/wine-run" "$update_exe" bare "$(bench_win "$update_data/urls.txt")" "$update_connections" \
        "qnub-bare-$$-$run" 2>/dev/null | tr -d '\r')
      echo "   $line"
      bare_times+=("$(echo "$line" | sed -n 's/.*: \([0-9.]*\) s, .*/\1/p')")
    done
    # The last game folder is the signed run's: its no-op rerun is the signed one.
    line=$("$root/scripts/wine-run" "$update_exe" update "$(bench_win "$update_data/game")" \
      "$update_base/cfg-signed.xml" "$update_connections" "$update_key" "qnub-noop-$$" 2>/dev/null | tr -d '\r')
    echo "   no-op rerun, signed (check cache): ${line#update (signed): }"
    for hash in "" sha256 sha256-cng; do
      rm -rf "$update_data/decoded"
      line=$("$root/scripts/wine-run" "$update_exe" decode "$(bench_win "$update_data/www/game")" \
        "$(bench_win "$update_data/decoded")" $hash "qnub-decode-$$" 2>/dev/null | tr -d '\r')
      echo "   $line"
      [ -z "$hash" ] && decode_time=$(echo "$line" | sed -n 's/.*files: \([0-9.]*\) s, .*/\1/p')
    done
    rm -rf "$update_data/decoded"
    line=$("$root/scripts/wine-run" "$update_exe" sha256 "qnub-sha-$$" 2>/dev/null | tr -d '\r')
    echo "$line" | sed 's/^/   /'

    rm -rf "$update_data/aria" "$update_data/aria-out"; mkdir -p "$update_data/aria"
    aria_start=$(date +%s.%N)
    aria2c -q -x4 -s4 -k1M --file-allocation=none --allow-overwrite=true -d "$update_data/aria" -i "$update_data/aria.txt"
    aria_end=$(date +%s.%N)
    lzo_time=$(/usr/bin/python3 - "$update_data/aria" "$update_data/aria-out" <<'PY'
import os, struct, sys, time, lzo
src, out = sys.argv[1:3]
os.makedirs(out, exist_ok=True)
start = time.time()
n = 0
for folder, dirs, files in os.walk(src):
    for name in files:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        size = struct.unpack("<I", data[:4])[0]
        with open(os.path.join(out, "%d.out" % n), "wb") as f:
            f.write(lzo.decompress(data[4:], False, size))
        n += 1
print("%.2f" % (time.time() - start))
PY
)
    aria_time=$(awk -v s="$aria_start" -v e="$aria_end" 'BEGIN {printf "%.2f", e - s}')
    rm -rf "$update_data/aria" "$update_data/aria-out"
    echo "   aria2c -x4 -s4: $aria_time s for the .lz files, then liblzo2 decode into files: $lzo_time s"

    best() { printf '%s\n' "$@" | sort -g | head -n1; }
    ub=$(best "${update_times[@]}"); sb=$(best "${signed_times[@]}"); bb=$(best "${bare_times[@]}")
    uc=$(best "${update_cpu[@]}"); sc=$(best "${signed_cpu[@]}")
    # The decoding threads that can run at once: the engine's (its processors, 4 to 8) on this machine's
    # processors.
    processors=$(nproc)
    decode_threads=$(( processors < 4 ? 4 : (processors > 8 ? 8 : processors) ))
    [ "$decode_threads" -gt "$processors" ] && decode_threads=$processors
    awk -v u="$ub" -v s="$sb" -v b="$bb" -v d="$decode_time" -v a="$aria_time" -v l="$lzo_time" -v n="$lz_bytes" \
        -v uc="$uc" -v sc="$sc" -v t="$decode_threads" 'BEGIN {
      printf "   best of the runs: update %.2f s; signed update %.2f s; bare loop %.2f s (%.1f MB/s) + decode %.2f s = %.2f s\n", u, s, b, n / b / 1e6, d, b + d
      printf "   ratio signed / unsigned update: %.3f  (target at most 1.05); processor time %.2f s / %.2f s = %.3f\n", s / u, sc, uc, sc / uc
      printf "   ratio update / (bare loop + decode): %.2f  (target at most 1.2)\n", u / (b + d)
      m = b > d / t ? b : d / t
      printf "   ratio update / max(bare loop, decode / %d threads) = %.2f / %.2f: %.2f  (target at most 1.1)\n", t, u, m, u / m
      printf "   ratio update / (aria2c + liblzo2 decode): %.2f  (%.2f s)\n", u / (a + l), a + l
    }'
  else
    echo "update: the servers did not start: $(cat "$update_data/error" 2>/dev/null)"
  fi
  bench_unserve
fi
