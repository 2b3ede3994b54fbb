#!/usr/bin/env bash
# A 50 MB download on loopback with the firmware engine's downloader (bench/fwdownload_driver.cpp)
# beside `curl -o` of the same file from the same server (the tests' HTTP server, tests/httpserver), in
# paired runs (bench/paired_runs.py). Both files are checked against the source first. Run by hand:
#   bash bench/firmware_download_bench.sh [BUILD_DIR] [RUNS]
# Prints the median times and the median of the per-round ratio; exits 1 when that is above 1.1.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-15}
driver="$build/bench/fwdownload_driver"
server="$build/tests/httpserver/qv_httpserver"
for p in "$driver" "$server"; do
  [ -x "$p" ] || { echo "no $p: build the targets fwdownload_driver and qv_httpserver first" >&2; exit 2; }
done
command -v curl >/dev/null || { echo "curl is missing (scripts/setup.sh)" >&2; exit 2; }

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

mkdir -p "$work/served" "$work/home"
head -c 52428800 /dev/urandom > "$work/served/firmware.zip"
address="127.$((RANDOM % 250 + 2)).$((RANDOM % 250 + 2)).$((RANDOM % 250 + 2))"
"$server" --address "$address" --root "$work/served" --log "$work/requests.log" > "$work/server.out" &
pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/listening/ {print $2}' "$work/server.out")
[ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
url="http://$address:$port/firmware.zip"

# The peer's file first, then ours.
curl -s --noproxy '*' -o "$work/curl.out" "$url"
cmp -s "$work/curl.out" "$work/served/firmware.zip" || { echo "curl's file differs from the source" >&2; exit 1; }
read -r path md5 < <(HOME="$work/home" "$driver" "$url" --keep --print)
cmp -s "$path" "$work/served/firmware.zip" || { echo "the downloader's file differs from the source" >&2; exit 1; }
[ "$md5" = "$(md5sum < "$work/served/firmware.zip" | cut -c1-32)" ] || { echo "the downloader's MD5 is wrong" >&2; exit 1; }
rm -f "$path"

out=$(python3 bench/paired_runs.py --runs "$runs" --ratio downloader/curl \
  downloader "HOME=$work/home $driver $url" \
  curl "curl -s --noproxy * -o $work/curl.out $url")
echo "$out"
ratio=$(echo "$out" | awk '/^ratio/ {print $3}')
python3 -c "import sys; sys.exit(0 if float('$ratio') <= 1.1 else 1)" || { echo "above 1.1x curl" >&2; exit 1; }
