#!/usr/bin/env bash
# quenlor-tool upload against nginx's WebDAV on 127.0.0.1, through rclone: two publishes of a small game, each
# uploaded; checks the order of the writes (version files, then the .sig, then the configuration), that
# unchanged files of the second version are copied on the server instead of uploaded, that the publish state
# never reaches the server, and that the server then holds exactly what publish wrote.
# Usage: upload_test.sh QUENLOR_TOOL
set -euo pipefail
tool="$1"
work=$(mktemp -d /tmp/qn-upload-test.XXXXXX)
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/www/game" "$work/logs" "$work/tmp"
# nginx's workers may run as another user than the test.
chmod 755 "$work"; chmod 777 "$work/www" "$work/www/game" "$work/tmp"
cat >"$work/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events {}
http {
  access_log $work/logs/access.log;
  client_body_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location / {
      dav_methods PUT DELETE MKCOL COPY MOVE;
      dav_ext_methods PROPFIND OPTIONS;
      create_full_put_path on;
      client_max_body_size 0;
    }
  }
}
CONF
/usr/sbin/nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do curl -fs -o /dev/null -X OPTIONS "http://127.0.0.1:$port/" && break; sleep 0.05; done

mkdir -p "$work/game/data"
printf 'first program\n' >"$work/game/Game.exe"
head -c 300000 /dev/urandom >"$work/game/data/pack.bin"
printf 'readme\n' >"$work/game/readme.txt"
export RCLONE_CONFIG="$work/rclone.conf"
# The publish state of this trial tree stays with it, not in the user's own state folder.
export XDG_STATE_HOME="$work/state"
printf '[dav]\ntype = webdav\nurl = http://127.0.0.1:%s/\nvendor = other\n' "$port" >"$RCLONE_CONFIG"
base="http://127.0.0.1:$port/game/"

"$tool" keygen "$work/key.pem" >/dev/null
"$tool" publish "$work/game" "$work/out" --base-url "$base" --fast --key "$work/key.pem" >/dev/null
"$tool" upload "$work/out" dav:game >"$work/upload1.log" || { cat "$work/upload1.log"; fail "first upload"; }
printf 'second program\n' >"$work/game/Game.exe"
"$tool" publish "$work/game" "$work/out" --base-url "$base" --fast --key "$work/key.pem" >/dev/null
: >"$work/logs/access.log.mark"
lines_before=$(wc -l <"$work/logs/access.log")
"$tool" upload "$work/out" dav:game >"$work/upload2.log" || { cat "$work/upload2.log"; fail "second upload"; }
grep -q "v2: 3 files to upload, 2 copied on the server from v1" "$work/upload2.log" ||
  { cat "$work/upload2.log"; fail "the unchanged files of v2 were not copied on the server"; }

# The writes of the second upload, in order.
tail -n +"$((lines_before + 1))" "$work/logs/access.log" | awk '$6 ~ /"(PUT|COPY)/ { print $6, $7 }' | tr -d '"' >"$work/writes"
grep -q '^COPY /game/v1/data/pack.bin.lz' "$work/writes" || { cat "$work/writes"; fail "pack.bin.lz was not copied on the server"; }
grep -q '^PUT /game/v2/data/pack.bin' "$work/writes" && { cat "$work/writes"; fail "an unchanged file was uploaded again"; }
config_line=$(grep -n '^PUT /game/rilvane_config.xml$' "$work/writes" | cut -d: -f1)
last_other=$(grep -vn 'rilvane_config.xml' "$work/writes" | tail -n1 | cut -d: -f1)
[ -n "$config_line" ] || { cat "$work/writes"; fail "the configuration was not uploaded"; }
[ "$config_line" = "$(wc -l <"$work/writes")" ] || { cat "$work/writes"; fail "the configuration was not the last write"; }
[ "$last_other" -lt "$config_line" ] || fail "a file was written after the configuration"
sig_line=$(grep -n '^PUT /game/rilvane_config.xml.sig$' "$work/writes" | cut -d: -f1)
[ -n "$sig_line" ] && [ "$sig_line" -gt "$(grep -n '^PUT /game/v2/crclist$' "$work/writes" | cut -d: -f1)" ] ||
  { cat "$work/writes"; fail "the configuration's signature was not written after the version files"; }

# What the server holds is what publish wrote, without its state.
grep -q 'quenlor-publish' "$work/logs/access.log" && fail "the publish state reached the server"
(cd "$work/out" && find . -type f ! -path './.quenlor-publish*' | LC_ALL=C sort) >"$work/local.list"
(cd "$work/www/game" && find . -type f | LC_ALL=C sort) >"$work/remote.list"
diff "$work/local.list" "$work/remote.list" || fail "the server holds other files than publish wrote"
while read -r f; do cmp -s "$work/out/$f" "$work/www/game/$f" || fail "$f differs on the server"; done <"$work/local.list"

# A destination rclone cannot reach: a clear error, and the configuration is not the file that broke.
"$tool" upload "$work/out" nosuchremote:game >"$work/bad.log" 2>&1 && fail "an unknown remote succeeded"
grep -q "rclone could not copy" "$work/bad.log" || { cat "$work/bad.log"; fail "no clear error"; }
echo "upload: ok"
