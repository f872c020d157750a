# The update engine bringing a game of many small files (default 20,000 files, 400 MiB, game-like sizes from
# bench/update_game.py, published with quenlor-tool) up to date into an empty folder from nginx on loopback,
# with figures beside it in the same run: the bare WinHTTP loop fetching the same ".lz" files on the same
# number of connections under the same Wine, aria2c with the same number of connections (-j N, one
# connection per file), the no-op rerun with the check cache, the patcher's peak resident memory and the
# processor time of the patcher and of the Wine server (every file operation under Wine is a request to that
# one process). Sourced by scripts/bench with $root, $build, $arch and WINEPREFIX set. Figures only.
#
# QN_MANY_EXE runs another build's update_bench.exe (a before-and-after pair); the image runs stripped, as
# the product ships (QN_MANY_STRIP=0 keeps its debug information). QN_MANY_FILES and QN_MANY_MIB choose the
# game (a smaller count while iterating, e.g. 2000 and 40); QN_MANY_CONNECTIONS the connections (4);
# QN_MANY_RUNS the runs of each side (2; the best counts); QN_MANY_ARIA=0 leaves aria2c out (it takes
# minutes for 20,000 files on a loaded machine) and QN_MANY_BARE=0 the bare loop (for the product under
# qemu-i386, where only the patcher's own time and peak are asked: QN_BENCH_ARCH=i686 QN_MANY_FILES=200000).
# The generated game lives in $build/update-many-FILES-MIB (build/ is not in git); delete it to free the space.
many_exe="${QN_MANY_EXE:-$build/win-$arch/bench/update_bench.exe}"
if [ ! -f "$many_exe" ]; then
  echo "update_many: $many_exe was not built"
else
  echo "   measured: the ${measured:-$arch build under Wine}"
  # What ships is stripped (scripts/release). The build's debug information lies in sections of the image that
  # Wine reads into memory whole when it loads the program (about 25 MiB of the x86_64 build's resident memory
  # before any work), so an image with it would measure the debugger's needs, not the player's.
  many_strip="${arch}-w64-mingw32-strip"
  many_shipped="${many_exe%.exe}.stripped.exe"
  if [ "${QN_MANY_STRIP:-1}" = 1 ] && command -v "$many_strip" >/dev/null; then
    if "$many_strip" --strip-all -o "$many_shipped" "$many_exe"; then
      many_exe="$many_shipped"
      echo "   image: $(basename "$many_exe"), stripped as shipped (QN_MANY_STRIP=0 runs the image with its debug information)"
    fi
  fi
  many_files="${QN_MANY_FILES:-20000}"
  many_mib="${QN_MANY_MIB:-400}"
  many_connections="${QN_MANY_CONNECTIONS:-4}"
  many_runs="${QN_MANY_RUNS:-2}"
  many_data="$build/update-many-$many_files-$many_mib"
  if [ ! -f "$many_data/www/game/crclist" ]; then
    echo "   generating $many_files files of $many_mib MiB and publishing them with quenlor-tool (once)"
    rm -rf "$many_data"
    /usr/bin/python3 "$root/bench/update_game.py" "$many_data/raw" "$many_files" "$many_mib" || return
    "$root/scripts/quenlor-tool" publish "$many_data/raw" "$many_data/www/game" --flat >/dev/null || return
    rm -rf "$many_data/raw"
  fi
  many_data=$(realpath "$many_data")
  . "$root/bench/servers.bash"
  if bench_serve "$many_data"; then
    many_base="$bench_base"
    bench_config "$many_data"
    bench_url_lists "$many_data"
    lz_bytes=$(find "$many_data/www/game" -name '*.lz' -printf '%s\n' | awk '{s += $1} END {print s}')
    game_bytes=$(awk '!/^#/ {s += $2} END {print s}' "$many_data/www/game/crclist")
    echo "   game: $(grep -vc "^#" "$many_data/www/game/crclist") files, $((game_bytes >> 20)) MiB, $((lz_bytes >> 20)) MiB compressed; $many_connections connections"
    find "$many_data/www/game" -name '*.lz' -exec cat {} + >/dev/null   # page cache warm for everyone
    # Its output away from ours: the server outlives this script and would hold a pipe on it open.
    "$WINESERVER" -p >/dev/null 2>&1
    # The Wine server of this prefix works in its server folder, named after the prefix's device and inode.
    many_prefix_id=$(printf '%x-%x' "$((16#$(stat -L -c %D "$WINEPREFIX")))" "$(stat -L -c %i "$WINEPREFIX")")
    many_server_cpu() {
      local p
      for p in /proc/[0-9]*; do
        case "$(readlink "$p/cwd" 2>/dev/null)" in */server-"$many_prefix_id") ;; *) continue ;; esac
        awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f\n", ($14 + $15) / hz}' "$p/stat" 2>/dev/null && return
      done
      echo 0
    }
    update_times=(); bare_times=(); server_times=()
    for run in $(seq "$many_runs"); do
      rm -rf "$many_data/game"; mkdir -p "$many_data/game"; sync
      s0=$(many_server_cpu)
      line=$("$root/scripts/wine-run" "$many_exe" update "$(bench_win "$many_data/game")" "$many_base/cfg.xml" \
        "$many_connections" "qnum-update-$$-$run" 2>"$many_data/update.err" | tr -d '\r')
      s1=$(many_server_cpu)
      server=$(awk -v a="$s0" -v b="$s1" 'BEGIN {printf "%.2f", b - a}')
      echo "   $line; Wine server processor $server s"
      # QN_BENCH_TRACE's lines (and any complaint of the bench) go to stderr, apart from the figure parsed above.
      sed 's/\r$//; s/^/     /' "$many_data/update.err"
      update_times+=("$(echo "$line" | sed -n 's/^update: \([0-9.]*\) s.*/\1/p')")
      server_times+=("$server")
      [ "${QN_MANY_BARE:-1}" = 1 ] || continue
      s0=$(many_server_cpu)
      line=$("$root/scripts/wine-run" "$many_exe" bare "$(bench_win "$many_data/urls.txt")" "$many_connections" \
        "qnum-bare-$$-$run" 2>/dev/null | tr -d '\r')
      s1=$(many_server_cpu)
      echo "   $line; Wine server processor $(awk -v a="$s0" -v b="$s1" 'BEGIN {printf "%.2f", b - a}') s"
      bare_times+=("$(echo "$line" | sed -n 's/.*: \([0-9.]*\) s, .*/\1/p')")
    done
    line=$("$root/scripts/wine-run" "$many_exe" update "$(bench_win "$many_data/game")" "$many_base/cfg.xml" \
      "$many_connections" "qnum-noop-$$" 2>/dev/null | tr -d '\r')
    echo "   no-op rerun (check cache): ${line#update: }"
    noop_time=$(echo "$line" | sed -n 's/^update: \([0-9.]*\) s.*/\1/p')
    echo "   the last update's log: $(grep -c . "$many_data/game/temp/Quenlor.log") lines; its phases:"
    grep -E "Kontrol:|Indirme basliyor|Tamamlandi|HATA" "$many_data/game/temp/Quenlor.log" | sed 's/^/     /'

    aria_time=0
    if [ "${QN_MANY_ARIA:-1}" = 1 ]; then
      rm -rf "$many_data/aria"; mkdir -p "$many_data/aria"
      aria_start=$(date +%s.%N)
      aria2c -q -j"$many_connections" -x1 -s1 --file-allocation=none --allow-overwrite=true \
        -d "$many_data/aria" -i "$many_data/aria.txt"
      aria_end=$(date +%s.%N)
      aria_time=$(awk -v s="$aria_start" -v e="$aria_end" 'BEGIN {printf "%.2f", e - s}')
      rm -rf "$many_data/aria"
      echo "   aria2c -j$many_connections (one connection per file): $aria_time s for the .lz files"
    fi

    best() { printf '%s\n' "$@" | sort -g | head -n1; }
    ub=$(best "${update_times[@]}"); bb=$(best "${bare_times[@]:-0}")
    awk -v u="$ub" -v b="$bb" -v a="$aria_time" -v n="$noop_time" -v f="$many_files" 'BEGIN {
      printf "   best of the runs: update %.2f s (%.0f files/s); bare loop %.2f s; aria2c %.2f s; no-op rerun %.2f s\n", u, f / u, b, a, n
      printf "   ratio update / bare loop: %.2f  (target at most 1.3); update / aria2c: %.2f; no-op rerun %.2f s (target at most 1 s)\n", (b > 0 ? u / b : 0), (a > 0 ? u / a : 0), n
    }'
  else
    echo "update_many: the servers did not start: $(cat "$many_data/error" 2>/dev/null)"
  fi
  bench_unserve
fi
