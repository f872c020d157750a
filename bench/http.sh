# Sourced by scripts/bench ($root, $build, $arch, WINEPREFIX set). Download throughput from one local nginx:
# HttpGet with a null sink against a bare WinHTTP loop under the same Wine (one connection and four range
# requests), curl on one connection to /dev/null and aria2c -x4 -s4 to a file. Figures only.
http_size=$((512 << 20))
echo "   measured: the ${measured:-$arch build under Wine}"
http_dir=$(mktemp -d "${TMPDIR:-/tmp}/qn-http-bench.XXXXXX")
mkdir -p "$http_dir/www" "$http_dir/out"
head -c "$http_size" /dev/urandom >"$http_dir/www/big.bin"
# The launcher stops by itself when this shell ends, whatever way it ends.
/usr/bin/python3 "$root/tests/support/servers/test_servers.py" --dir "$http_dir" --watch-pid $$ &
http_launcher=$!
for _ in $(seq 300); do [ -f "$http_dir/ready" ] || [ -f "$http_dir/error" ] && break; sleep 0.05; done
if [ -f "$http_dir/ready" ]; then
  http_port=$(sed -n 's/^nginx_port=//p' "$http_dir/ready")
  http_url="http://127.0.0.1:$http_port/big.bin"
  curl -s -o /dev/null "$http_url"   # page cache warm for everyone
  curl_mbps=$(curl -s -o /dev/null -w '%{speed_download}' "$http_url" | awk '{printf "%.1f", $1 / 1e6}')
  aria_start=$(date +%s.%N)
  aria2c -q -x4 -s4 -k1M --file-allocation=none --allow-overwrite=true -d "$http_dir/out" -o big.bin "$http_url"
  aria_end=$(date +%s.%N)
  aria_mbps=$(awk -v s="$aria_start" -v e="$aria_end" -v n="$http_size" 'BEGIN {printf "%.1f", n / (e - s) / 1e6}')
  rm -f "$http_dir/out/big.bin"
  echo "curl, 1 connection to /dev/null: $curl_mbps MB/s; aria2c -x4 -s4 to a file: $aria_mbps MB/s"
  "$WINESERVER" -p
  "$root/scripts/wine-run" "$build/win-$arch/bench/http_bench.exe" "$http_url" "$http_size" 3 \
    "1:curl=$curl_mbps" "4:aria2c=$aria_mbps"
else
  echo "http: the servers did not start: $(cat "$http_dir/error" 2>/dev/null)"
fi
kill "$http_launcher" 2>/dev/null
wait "$http_launcher" 2>/dev/null
rm -rf "$http_dir"
