# Delta updates end to end: a generated 1 GiB pack (game-like data; 200 bytes changed in 1 % of its 64 KiB
# units at random places and 1 KiB inserted near the start, from bench/delta_bench) published with
# quenlor-tool, served by the tests' nginx on loopback. Side by side in one run: the update engine bringing
# a game folder that holds the old pack up to date (the delta update), the same engine into an empty folder
# (the full .lz), and zsync (zsyncmake over the new pack, zsync -i with the old one) against the same nginx.
# Bytes are what nginx logged as sent (headers included), times the wall time of each update. Beside them
# the scan of the old file against the check's read + CRC-32 with the same build (bench/win/delta_scan_bench).
# Sourced by scripts/bench with $root, $build, $arch and WINEPREFIX set. Figures only.
#   QN_DELTA_UPDATE_BENCH_DIR (default $build/delta-update-bench; generated once and reused: remove it after
#   a change to the publisher's output), _RUNS (2), _CONNECTIONS (4), _MIB (1024), _LINE_MBIT (100; 0 skips the
#   runs over a line of that speed)
du_exe="$build/win-$arch/bench/update_bench.exe"
du_scan_exe="$build/win-$arch/bench/delta_scan_bench.exe"
if [ ! -f "$du_exe" ] || [ ! -f "$du_scan_exe" ]; then
  echo "delta_update: $du_exe or $du_scan_exe was not built"
else
  echo "   measured: the ${measured:-$arch build under Wine}; zsync natively"
  du_data="${QN_DELTA_UPDATE_BENCH_DIR:-$build/delta-update-bench}"
  du_runs="${QN_DELTA_UPDATE_BENCH_RUNS:-2}"
  du_connections="${QN_DELTA_UPDATE_BENCH_CONNECTIONS:-4}"
  du_mib="${QN_DELTA_UPDATE_BENCH_MIB:-1024}"
  du_pack="data/world.pak"
  du_win() { echo "Z:$(echo "$1" | sed 's#/#\\#g')"; }
  du_helper="/usr/bin/python3 $root/bench/delta_update.py"
  mkdir -p "$du_data" && du_data=$(realpath "$du_data")
  # The versions and the tree are made once; the stamp names what they were made from.
  du_stamp="mib=$du_mib pack=$du_pack publish=--flat --fast zsyncmake=default"
  if [ "$(cat "$du_data/generated" 2>/dev/null)" != "$du_stamp" ]; then
    echo "   generating the pack's two versions and publishing the new one (quenlor-tool publish --flat --fast:"
    echo "   LZO1X-1, to keep this within minutes; zsyncmake over it too; once, reused by later runs)"
    rm -rf "$du_data/old" "$du_data/raw" "$du_data/www" "$du_data/generated"
    mkdir -p "$du_data/old" "$du_data/raw/$(dirname "$du_pack")" "$du_data/www/zsync"
    nice -n 10 "$build/bench/bench/delta_bench" write "$du_mib" "$du_data/old/world.pak" "$du_data/raw/$du_pack" |
      sed 's/^/   /' || return
    nice -n 10 "$build/bench/bin/quenlor-tool" publish "$du_data/raw" "$du_data/www/game" --flat --fast >/dev/null ||
      return
    # zsync fetches ranges of the new file itself: served beside its .zsync, which names it relatively.
    ln "$du_data/raw/$du_pack" "$du_data/www/zsync/world.pak" || return
    (cd "$du_data/www/zsync" && nice -n 10 zsyncmake -u world.pak -o world.pak.zsync world.pak) || return
    # The blocks that really changed: 1 KiB was inserted at 10000 (see delta_bench write).
    $du_helper changed "$du_data/old/world.pak" "$du_data/raw/$du_pack" "$du_data/www/game/$du_pack.qnd" 10000 1024 \
      >"$du_data/changed" || return
    echo "$du_stamp" >"$du_data/generated"
  fi
  rm -f "$du_data/ready" "$du_data/error"
  /usr/bin/python3 "$root/tests/support/servers/test_servers.py" --dir "$du_data" --watch-pid $$ &
  du_launcher=$!
  for _ in $(seq 300); do [ -f "$du_data/ready" ] || [ -f "$du_data/error" ] && break; sleep 0.05; done
  if [ -f "$du_data/ready" ]; then
    du_port=$(sed -n 's/^nginx_port=//p' "$du_data/ready")
    du_base="http://127.0.0.1:$du_port"
    du_log="$du_data/nginx/access.log"
    printf "<rilvane_config><foreground_patch crcpatch_url='%s/game/'/></rilvane_config>" "$du_base" \
      >"$du_data/www/cfg.xml"
    du_lz=$(stat -c %s "$du_data/www/game/$du_pack.lz")
    du_qnb=$(stat -c %s "$du_data/www/game/$du_pack.qnb")
    du_qnd=$(stat -c %s "$du_data/www/game/$du_pack.qnd")
    du_zsync_meta=$(stat -c %s "$du_data/www/zsync/world.pak.zsync")
    du_new=$(stat -c %s "$du_data/raw/$du_pack")
    read -r du_changed_blocks du_changed_stored <"$du_data/changed"
    du_block_kib=$(/usr/bin/python3 -c 'import struct,sys; print(struct.unpack_from("<I", open(sys.argv[1],"rb").read(12), 8)[0] // 1024)' \
      "$du_data/www/game/$du_pack.qnd")
    echo "   pack: $((du_new >> 20)) MiB new ($(stat -c %s "$du_data/old/world.pak") bytes old); full .lz $du_lz bytes;" \
      "index $du_qnd bytes ($du_block_kib KiB blocks), container $du_qnb bytes; zsync metafile $du_zsync_meta bytes"
    echo "   changed: $du_changed_blocks blocks of the index hold bytes the old pack does not; their compressed size" \
      "$du_changed_stored bytes"
    echo "   load before the runs:$(uptime | sed 's/.*load average: / /') (2 cores shared with other work:" \
      "times vary with it)"
    find "$du_data/www" "$du_data/old" -type f -exec cat {} + >/dev/null   # page cache warm for every side
    "$WINESERVER" -p
    du_full_times=(); du_delta_times=(); du_zsync_times=(); du_full_cpu=(); du_delta_cpu=()
    du_served() {  # bytes nginx sent from line $1 of its log on; details on stdout with a prefix
      local first="$1" label="$2" out
      out=$($du_helper served "$du_log" "$first")
      du_last_sent=$(echo "$out" | head -n1 | cut -d' ' -f1)
      du_last_requests=$(echo "$out" | head -n1 | cut -d' ' -f3)
      echo "   $label: nginx sent $du_last_sent bytes in $du_last_requests requests"
      echo "$out" | tail -n +2 | sed 's/^/      /'
    }
    du_mark() { echo $(($(wc -l <"$du_log") + 1)); }
    # One update run into $line: "full" into an empty game folder, "delta" into one holding the old pack.
    du_update() {
      rm -rf "$du_data/game"; mkdir -p "$du_data/game/$(dirname "$du_pack")"
      [ "$1" = delta ] && cp "$du_data/old/world.pak" "$du_data/game/$du_pack"
      sync
      line=$("$root/scripts/wine-run" "$du_exe" update "$(du_win "$du_data/game")" "$du_base/cfg.xml" \
        "$du_connections" "$2" 2>/dev/null | tr -d '\r')
    }
    for run in $(seq "$du_runs"); do
      # Alternate, so that drift in the machine's load hits every side alike.
      first=$(du_mark)
      du_update full "qndu-full-$$-$run"
      echo "   full update, empty folder: $line"
      du_full_times+=("$(echo "$line" | sed -n 's/^update: \([0-9.]*\) s, ok.*/\1/p')")
      du_full_cpu+=("$(echo "$line" | sed -n 's/^update: .*, ok; processor \([0-9.]*\) s.*/\1/p')")
      du_served "$first" "full update"; du_full_sent=$du_last_sent

      first=$(du_mark)
      du_update delta "qndu-delta-$$-$run"
      echo "   delta update, old pack in the folder: $line"
      du_delta_times+=("$(echo "$line" | sed -n 's/^update: \([0-9.]*\) s, ok.*/\1/p')")
      du_delta_cpu+=("$(echo "$line" | sed -n 's/^update: .*, ok; processor \([0-9.]*\) s.*/\1/p')")
      du_served "$first" "delta update"; du_delta_sent=$du_last_sent
      # The engine's line per file ("Delta: ..." with the bytes reused and fetched, or "delta: ..." when it
      # fell back to the .lz); a log line is "HH:MM:SS.mmm  message".
      du_delta_lines=$(grep -aE '^[0-9:.]+ +[Dd]elta: ' "$du_data/game/temp/Quenlor.log" 2>/dev/null | tr -d '\r')
      if [ -n "$du_delta_lines" ]; then
        echo "$du_delta_lines" | sed 's/^/      log: /'
      else
        echo "      log: no delta line in the patcher's log (this engine fetched the whole .lz)"
      fi
      cmp -s "$du_data/game/$du_pack" "$du_data/raw/$du_pack" || echo "      the updated pack differs from the new one!"

      rm -rf "$du_data/zsync-out"; mkdir -p "$du_data/zsync-out"
      first=$(du_mark)
      du_start=$(date +%s.%N)
      (cd "$du_data/zsync-out" && zsync -q -i "$du_data/old/world.pak" -o world.pak "$du_base/zsync/world.pak.zsync") \
        >"$du_data/zsync.out" 2>&1
      du_rc=$?
      du_end=$(date +%s.%N)
      du_time=$(awk -v s="$du_start" -v e="$du_end" 'BEGIN {printf "%.2f", e - s}')
      echo "   zsync -i old pack: $du_time s, exit $du_rc"
      [ "$du_rc" = 0 ] || sed 's/^/      /' "$du_data/zsync.out" | tail -n 5
      du_zsync_times+=("$du_time")
      du_served "$first" "zsync"; du_zsync_sent=$du_last_sent
      cmp -s "$du_data/zsync-out/world.pak" "$du_data/raw/$du_pack" || echo "      zsync's result differs from the new pack!"
    done
    rm -rf "$du_data/zsync-out"
    # The same two updates over a slower line than loopback (the patcher's own limit, all connections together):
    # what a player on a home line waits for.
    du_line_mbit="${QN_DELTA_UPDATE_BENCH_LINE_MBIT:-100}"
    du_line_full=""; du_line_delta=""
    if [ "$du_line_mbit" != 0 ]; then
      du_line_kbps=$((du_line_mbit * 1000000 / 8 / 1024))
      for side in full delta; do
        QN_BENCH_MAX_KBPS=$du_line_kbps du_update "$side" "qndu-line-$side-$$"
        echo "   $side update over a $du_line_mbit Mbit/s line: $line"
        t=$(echo "$line" | sed -n 's/^update: \([0-9.]*\) s, ok.*/\1/p')
        if [ "$side" = full ]; then du_line_full=$t; else du_line_delta=$t; fi
        cmp -s "$du_data/game/$du_pack" "$du_data/raw/$du_pack" || echo "      the updated pack differs from the new one!"
      done
    fi
    # Where the last delta update spent its time: the patcher's log has a time on every line.
    echo "   the last delta update's log (the patcher's own times):"
    tr -d '\r' <"$du_data/game/temp/Quenlor.log" 2>/dev/null | sed 's/^/      /'
    # The scan with the same build, on the same old file, against the check's read + CRC-32.
    line=$("$root/scripts/wine-run" "$du_scan_exe" "$(du_win "$du_data/www/game/$du_pack.qnd")" \
      "$(du_win "$du_data/old/world.pak")" 2 2>&1 | tr -d '\r')
    echo "$line" | grep -v '^plan_fetch_bytes=' | sed 's/^/   /'
    du_plan=$(echo "$line" | sed -n 's/^plan_fetch_bytes=//p')
    du_crc_speed=$(echo "$line" | sed -n 's/^read + CRC-32.*, \([0-9]*\) MB\/s$/\1/p')
    du_scan_ms=$(grep -aE '^[0-9:.]+ +Delta: ' "$du_data/game/temp/Quenlor.log" 2>/dev/null | head -n1 |
      sed -n 's/.*tarama \([0-9]*\) ms.*/\1/p')
    if [ -n "$du_scan_ms" ] && [ -n "$du_crc_speed" ]; then
      awk -v ms="$du_scan_ms" -v bytes="$(stat -c %s "$du_data/old/world.pak")" -v crc="$du_crc_speed" 'BEGIN {
        printf "   the patcher'\''s own scan in the last delta update (its log): %d ms, %.0f MB/s; / read+CRC above: %.2f\n", ms, bytes / ms / 1e3, bytes / ms / 1e3 / crc
      }'
    fi
    echo "   load after the runs:$(uptime | sed 's/.*load average: / /')"

    du_best() { printf '%s\n' "$@" | grep . | sort -g | head -n1; }
    awk -v lz="$du_lz" -v changed="$du_changed_stored" -v full_sent="$du_full_sent" -v delta_sent="$du_delta_sent" \
        -v zsync_sent="$du_zsync_sent" -v plan="${du_plan:-0}" -v qnd="$du_qnd" \
        -v ft="$(du_best "${du_full_times[@]}")" -v dt="$(du_best "${du_delta_times[@]}")" \
        -v zt="$(du_best "${du_zsync_times[@]}")" -v fc="$(du_best "${du_full_cpu[@]}")" \
        -v dc="$(du_best "${du_delta_cpu[@]}")" -v lf="$du_line_full" -v ld="$du_line_delta" -v lm="$du_line_mbit" 'BEGIN {
      mb = 1048576
      printf "   bytes (MiB; nginx, last run): delta update %.2f; full update %.2f (the .lz %.2f); zsync %.2f; changed blocks compressed %.2f\n", delta_sent / mb, full_sent / mb, lz / mb, zsync_sent / mb, changed / mb
      printf "   ratio delta / changed blocks: %.2f  (target at most 1.5; the scan'\''s own plan + index: %.2f)\n", delta_sent / changed, (plan + qnd) / changed
      printf "   ratio delta / zsync: %.2f  (target at most 1); delta / full .lz: %.4f\n", delta_sent / zsync_sent, delta_sent / lz
      if (ft > 0 && dt > 0)
        printf "   time (best of the runs): delta update %.2f s, full update %.2f s, zsync %.2f s; delta / full %.2f  (target at most 0.25); patcher processor time %.2f s / %.2f s = %.2f\n", dt, ft, zt, dt / ft, dc, fc, (fc > 0 ? dc / fc : 0)
      else
        printf "   time: an update run failed (full %s s, delta %s s)\n", ft, dt
      if (lf > 0 && ld > 0)
        printf "   time over a %s Mbit/s line: delta update %.2f s, full update %.2f s; delta / full %.2f\n", lm, ld, lf, ld / lf
    }'
  else
    echo "delta_update: the servers did not start: $(cat "$du_data/error" 2>/dev/null)"
  fi
  kill "$du_launcher" 2>/dev/null
  wait "$du_launcher" 2>/dev/null
fi
