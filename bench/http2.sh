#!/usr/bin/env bash
# http2.sh BENCH_BINARY: one product-sized batch served by nghttpd, fetched by our client and by
# curl --parallel over the same URLs in the same run. Last line: "http2 ratio X" (ours over curl).
set -euo pipefail
bin=$1
rounds=${TAVRO_BENCH_ROUNDS:-8}
# "discard" (default): both clients check or drop the bodies, so no disk takes part in the timing;
# "disk": both write every file, we with a running CRC-32C as the download job does.
output=${TAVRO_BENCH_OUTPUT:-discard}

work=$(mktemp -d "${TMPDIR:-/tmp}/tavro-bench-http2.XXXXXX")
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# A CA and a server certificate for 127.0.0.1, so that both clients verify the peer.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=bench CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 2 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null

# TAVRO_BENCH_SCALE multiplies the file sizes (CI's smoke run uses a small set).
"$bin" generate "$work/data" "${TAVRO_BENCH_SCALE:-1}"
mapfile -t names < <(awk '{print $1}' "$work/data/list.txt")
total_bytes=$(awk '{s += $2} END {print s}' "$work/data/list.txt")
largest=$(awk '$2 > m {m = $2} END {print m}' "$work/data/list.txt")

# nghttpd on a free loopback port.
for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    nghttpd -a 127.0.0.1 -d "$work/data/files" "$port" "$work/server.key" "$work/server.pem" >/dev/null 2>&1 &
    server_pid=$!
    for _ in $(seq 1 50); do
        if curl -s -o /dev/null --cacert "$work/ca.pem" "https://127.0.0.1:$port/${names[0]}"; then break 2; fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true
    server_pid=
done
[ -n "$server_pid" ] || { echo "nghttpd did not start" >&2; exit 1; }
base="https://127.0.0.1:$port"

# curl's side: one config file naming every URL and its output.
mkdir -p "$work/out"
for n in "${names[@]}"; do
    if [ "$output" = disk ]; then out="$work/out/curl/$n"; else out=/dev/null; fi
    printf 'url = "%s/%s"\noutput = "%s"\n' "$base" "$n" "$out"
done > "$work/curl.cfg"

now() { date +%s.%N; }

run_curl() {
    rm -rf "$work/out/curl" && mkdir -p "$work/out/curl" && sync
    local t0 t1
    t0=$(now)
    curl --http2 --parallel --parallel-max 8 --cacert "$work/ca.pem" --fail -s -S --no-progress-meter -K "$work/curl.cfg"
    t1=$(now)
    curl_seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
}

run_ours() {
    rm -rf "$work/out/ours" && mkdir -p "$work/out/ours" && sync
    local t0 t1 dest="$work/out/ours"
    [ "$output" = disk ] || dest=-
    t0=$(now)
    "$bin" fetch "$base" "$work/data" "$dest" "$work/ca.pem" > "$work/ours.txt"
    t1=$(now)
    ours_seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
}

rate() { awk -v b="$total_bytes" -v s="$1" 'BEGIN {printf "%.1f", b / s / 1e6}'; }

# The two clients take turns going first, so that neither gains from the other's warm-up; the
# figures are totals over all rounds.
curl_total=0
ours_total=0
peak_kb=0
for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then run_curl; run_ours; else run_ours; run_curl; fi
    kb=$(awk '$1 == "ours_peak_kb" {print $2}' "$work/ours.txt")
    files=$(awk '$1 == "ours_files" {print $2}' "$work/ours.txt")
    echo "round $round: curl $(rate "$curl_seconds") MB/s, ours $(rate "$ours_seconds") MB/s ($files files verified by CRC-32C), peak $((kb / 1024)) MB"
    curl_total=$(awk -v a="$curl_total" -v b="$curl_seconds" 'BEGIN {print a + b}')
    ours_total=$(awk -v a="$ours_total" -v b="$ours_seconds" 'BEGIN {print a + b}')
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
done
curl_rate=$(awk -v b="$total_bytes" -v n="$rounds" -v s="$curl_total" 'BEGIN {printf "%.1f", b * n / s / 1e6}')
ours_rate=$(awk -v b="$total_bytes" -v n="$rounds" -v s="$ours_total" 'BEGIN {printf "%.1f", b * n / s / 1e6}')

# The same client on the small files alone: its peak shows what the large files add.
"$bin" fetch "$base" "$work/data" - "$work/ca.pem" small > "$work/small.txt"
small_kb=$(awk '$1 == "ours_peak_kb" {print $2}' "$work/small.txt")

echo "batch: ${#names[@]} files, $((total_bytes / 1000000)) MB, largest $((largest / 1000000)) MB, bodies: $output"
echo "curl --http2 --parallel --parallel-max 8: $curl_rate MB/s ($rounds rounds)"
echo "MultiplexedCurl (8 streams, pellar user agent): $ours_rate MB/s ($rounds rounds)"
echo "our peak memory (VmHWM): $((peak_kb / 1024)) MB for the whole batch, $((small_kb / 1024)) MB for the small files alone"
awk -v a="$ours_rate" -v b="$curl_rate" 'BEGIN {printf "http2 ratio %.2f\n", a / b}'
