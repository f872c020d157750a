# The update engine's check phase on a generated game folder of 2,000 files and 1 GiB (sourced by
# scripts/bench with $root, $build and $arch set). Cold runs drop the page cache first when this user may;
# otherwise they say that they ran warm.
check_exe="$build/win-$arch/bench/check_bench.exe"
if [ ! -f "$check_exe" ]; then
  echo "check: $check_exe was not built"
else
  echo "   measured: the ${measured:-$arch build under Wine}"
  data="${QN_CHECK_BENCH_DIR:-$build/check-bench}"
  windata="Z:$(echo "$data" | sed 's#/#\\#g')"
  drop_cache() {
    sync
    if echo 3 2>/dev/null >/proc/sys/vm/drop_caches; then echo "   (page cache dropped)"; return 0; fi
    echo "   (page cache could NOT be dropped here: this 'cold' run is warm)"; return 1
  }
  if [ ! -f "$data/list" ]; then
    mkdir -p "$data"
    "$root/scripts/wine-run" "$check_exe" generate "$windata" 2000 1024 | tr -d '\r'
  fi
  # The subcommand goes first; the folder is the last argument.
  run_check_mode() { local mode="$1"; shift; "$root/scripts/wine-run" "$check_exe" "$mode" "$windata" "$@" 2>/dev/null | tr -d '\r'; }
  drop_cache; run_check_mode check nocache
  drop_cache; run_check_mode limit
  run_check_mode limit
  run_check_mode check nocache
  run_check_mode check signed
  run_check_mode check cache
  run_check_mode check held
  echo "   (read = bytes the bench process read() meanwhile, from its /proc/PID/io; MB = 10^6 bytes;"
  echo "    held = every file held open without sharing by the bench, so no check could read one)"
fi
