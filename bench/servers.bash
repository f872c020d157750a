# Sourced by the benchmarks that fetch a published game from the test servers (not a benchmark itself: only
# bench/*.sh files are). Needs $root.
#
#   bench_serve DIR         starts nginx (and the fault servers) of tests/support/servers on DIR/www; sets
#                           bench_base (http://127.0.0.1:PORT) and bench_launcher; false when they did not start
#                           (the reason is in DIR/error). Ended by bench_unserve.
#   bench_config DIR        DIR/www/cfg.xml: a configuration whose one source is bench_base/game/
#   bench_url_lists DIR     DIR/urls.txt (every ".lz" under DIR/www/game, one address a line) for the bare loop,
#                           DIR/aria.txt (the same with out= lines) for aria2c
#   bench_win PATH          PATH as Wine sees it (Z:\...)
bench_serve() {
  rm -f "$1/ready" "$1/error"
  /usr/bin/python3 "$root/tests/support/servers/test_servers.py" --dir "$1" --watch-pid $$ &
  bench_launcher=$!
  for _ in $(seq 300); do [ -f "$1/ready" ] || [ -f "$1/error" ] && break; sleep 0.05; done
  [ -f "$1/ready" ] || return 1
  bench_base="http://127.0.0.1:$(sed -n 's/^nginx_port=//p' "$1/ready")"
}

bench_unserve() {
  kill "$bench_launcher" 2>/dev/null
  wait "$bench_launcher" 2>/dev/null
}

bench_config() {
  printf "<rilvane_config><foreground_patch crcpatch_url='%s/game/'/></rilvane_config>" "$bench_base" >"$1/www/cfg.xml"
}

bench_url_lists() {
  /usr/bin/python3 - "$1/www/game" "$bench_base/game/" "$1" <<'PY'
import os, sys, urllib.parse
root, base, out = sys.argv[1:4]
urls, aria = [], []
for folder, dirs, files in os.walk(root):
    for name in files:
        if name.endswith(".lz"):
            rel = os.path.relpath(os.path.join(folder, name), root)
            url = base + urllib.parse.quote(rel)
            urls.append(url + "\n")
            aria.append(url + "\n  out=" + rel + "\n")
open(os.path.join(out, "urls.txt"), "w").writelines(urls)
open(os.path.join(out, "aria.txt"), "w").writelines(aria)
PY
}

bench_win() { echo "Z:$(echo "$1" | sed 's#/#\\#g')"; }
