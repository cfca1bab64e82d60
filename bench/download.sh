#!/usr/bin/env bash
# download.sh BENCH_BINARY: the 1 GB / 200-file bench product and the 10,000-small-file product, served
# by nghttpd, fetched by curl --http2 --parallel --parallel-max 8 into files on disk followed by
# sync -f (the reference), and by the project's whole download pipeline (ours: a hook in the bench
# program), in alternating rounds. Sign-in, catalogue and file lists come from the emulator, whose
# file-list addresses point at nghttpd (its content base); both sides trust the emulator's CA.
# Both sides are timed alike, from the request of the download to its last file on disk: curl from its
# process start to the end of sync -f; ours from queueDownload to the batch's end (file list, checks,
# transfers, commits, the per-attempt sync, the verification after), as the bench program measures it,
# so that neither side pays for a process start, sign-in or catalogue that the other has not. Ours'
# whole process (with its start, sign-in and catalogue) is printed beside it.
# Figures are medians of alternating rounds; each goal is printed as met or not, with the load average.
# Last line: "download ratio X" (ours MB/s over curl's, the 1 GB set).
# TAVRO_BENCH_PROFILE, when set, is put before ours' program (for example "strace -c -f -o FILE" or
# "perf record -g -o FILE"); ours' log of its last run is kept in build/bench/work/download/ours.log.
# TAVRO_BENCH_SCALE multiplies the files' sizes and TAVRO_BENCH_SERVICE names the state folder of an
# emulator already running (scripts/service-fixture), used instead of one of its own (CI's smoke run).
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${TAVRO_BENCH_ROUNDS:-4}
# On disk, not in a memory-backed folder. The generated sets are kept between runs.
top=${TAVRO_BENCH_DIR:-$root/build/bench/work}/download
scale=${TAVRO_BENCH_SCALE:-1}
www=$top/www
[ "$scale" = 1 ] || www=$top/www-scale-$scale
mkdir -p "$www"

work=$(mktemp -d "$top/run.XXXXXX")
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    [ -n "${TAVRO_BENCH_SERVICE:-}" ] || "$root/scripts/service-fixture" stop "$work/service" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# Both sets under one root (files/<id>/<crc>/<name>), each with its own manifest.
for fixture in bench bench-many; do
    if [ ! -s "$www/manifest-$fixture.json" ]; then
        node "$root/tools/content-service/generate.js" --fixture "$fixture" --scale "$scale" --out "$www" >/dev/null
        mv "$www/manifest.json" "$www/manifest-$fixture.json"
    fi
done
sync -f "$www"

# The emulator first: nghttpd serves with its certificate, so one CA covers both.
if [ -n "${TAVRO_BENCH_SERVICE:-}" ]; then
    service=$TAVRO_BENCH_SERVICE
else
    "$root/scripts/service-fixture" start "$work/service" --quiet --lifetime 7200 >/dev/null
    service=$work/service
fi
ca=$service/ca.pem
emulator=$(node -e 'const s=require(process.argv[1]); console.log(s.base)' "$service/service.json")
token=$(node -e 'const s=require(process.argv[1]); console.log(s.controlToken)' "$service/service.json")

for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    nghttpd -a 127.0.0.1 -d "$www" "$port" "$service/server.key" "$service/server.pem" >/dev/null 2>&1 &
    server_pid=$!
    for _ in $(seq 1 50); do
        if curl -s -o /dev/null --fail --cacert "$ca" "https://127.0.0.1:$port/manifest-bench.json"; then break 2; fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true
    server_pid=
done
[ -n "$server_pid" ] || { echo "nghttpd did not start" >&2; exit 1; }
content_base="https://127.0.0.1:$port"

# One tenant per set, its file lists pointing at nghttpd. The emulator computes a set's checksums at the
# first request that lists its files; the fixture dump makes it do so now, so that no timed round pays
# for the emulator's work.
tenant() { # fixture -> tenant info file
    curl -s -S --fail --cacert "$ca" -H "x-control-token: $token" -H 'content-type: application/json' \
        -d "{\"fixture\":\"$1\",\"scale\":$scale,\"contentBase\":\"$content_base\"}" "$emulator/_control/tenants" > "$work/tenant-$1.json"
    local control
    control=$(node -e 'console.log(require(process.argv[1]).control)' "$work/tenant-$1.json")
    curl -s -S --fail --cacert "$ca" -H "x-control-token: $token" -o /dev/null "$control/fixture"
    echo "$work/tenant-$1.json"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
add() { awk -v a="$1" -v b="$2" 'BEGIN {print a + b}'; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN {printf "%.1f", b / s / 1e6}'; }

# curl's side: every URL of the set, written below out/curl on the same file system, then synced.
curl_config() { # fixture -> config file
    node -e '
        const m = require(process.argv[1]);
        for (const f of m.files) console.log(`url = "${process.argv[2]}${f.path}"\noutput = "${process.argv[3]}${decodeURIComponent(f.path)}"`);
    ' "$www/manifest-$1.json" "$content_base" "$work/out/curl" > "$work/curl-$1.cfg"
    echo "$work/curl-$1.cfg"
}

run_curl() { # config
    rm -rf "$work/out/curl" && mkdir -p "$work/out/curl" && sync -f "$work"
    local t0 t1
    t0=$(now)
    curl --http2 --parallel --parallel-max 8 --cacert "$ca" --fail -s -S --no-progress-meter --create-dirs -K "$1"
    sync -f "$work/out/curl"
    t1=$(now)
    seconds=$(elapsed "$t0" "$t1")
}

# Ours is a hook in the bench program. It signs in to the tenant, downloads
# the product into the library folder given and prints "files", "bytes", "seconds" (queueing to the
# batch's end) and "peak_kb"; the whole process is timed here as well, for the record.
run_ours() { # tenant product
    rm -rf "$work/out/ours" && mkdir -p "$work/out/ours" && sync -f "$work"
    local t0 t1
    t0=$(now)
    local profile=()
    [ -n "${TAVRO_BENCH_PROFILE:-}" ] && read -r -a profile <<< "$TAVRO_BENCH_PROFILE"
    "${profile[@]}" "$bin" ours "$1" "$2" "$work/out/ours" > "$work/ours.txt" 2> "$top/ours.log" \
        || { echo "ours failed; its log: $top/ours.log" >&2; tail -n 20 "$top/ours.log" >&2; exit 1; }
    t1=$(now)
    process_seconds=$(elapsed "$t0" "$t1")
    seconds=$(awk '$1 == "seconds" {print $2}' "$work/ours.txt")
    peak=$(awk '$1 == "peak_kb" {print $2}' "$work/ours.txt")
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# "yes" when no round took more than 1.5 times the median time.
steady() { local m; m=$(echo "$1" | median); echo "$1" | tr ' ' '\n' | grep . | awk -v m="$m" 'BEGIN {ok = "yes"} $1 > 1.5 * m {ok = "no"} END {print ok}'; }
goal() { # text met(yes|no)
    if [ "$2" = yes ]; then echo "goal met: $1"; else echo "goal NOT met: $1"; fi
}
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A result
scenario() { # name fixture product goal
    local cfg bytes files tenant_file curl_times="" ours_times="" process_times="" peak_max=0
    cfg=$(curl_config "$2")
    tenant_file=$(tenant "$2")
    bytes=$(node -e 'console.log(require(process.argv[1]).totalBytes)' "$www/manifest-$2.json")
    files=$(node -e 'console.log(require(process.argv[1]).files.length)' "$www/manifest-$2.json")
    for round in $(seq 1 "$rounds"); do
        local line="$1 round $round:"
        if [ $((round % 2)) -eq 0 ]; then
            run_ours "$tenant_file" "$3"; ours_times="$ours_times $seconds"; process_times="$process_times $process_seconds"
            line="$line ours $(rate "$bytes" "$seconds") MB/s"
            [ "$peak" -gt "$peak_max" ] && peak_max=$peak
            run_curl "$cfg"; curl_times="$curl_times $seconds"; line="$line, curl $(rate "$bytes" "$seconds") MB/s"
        else
            run_curl "$cfg"; curl_times="$curl_times $seconds"; line="$line curl $(rate "$bytes" "$seconds") MB/s"
            run_ours "$tenant_file" "$3"; ours_times="$ours_times $seconds"; process_times="$process_times $process_seconds"
            line="$line, ours $(rate "$bytes" "$seconds") MB/s"
            [ "$peak" -gt "$peak_max" ] && peak_max=$peak
        fi
        echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
    done
    result[$1_curl]=$(rate "$bytes" "$(echo "$curl_times" | median)")
    echo "$1: $files files, $((bytes / 1000000)) MB; curl --http2 --parallel --parallel-max 8 + sync -f, its whole process: median ${result[$1_curl]} MB/s ($(echo "$curl_times" | median) s)"
    result[$1_ours]=$(rate "$bytes" "$(echo "$ours_times" | median)")
    result[$1_peak]=$((peak_max / 1024))
    result[$1_ratio]=$(awk -v a="${result[$1_ours]}" -v b="${result[$1_curl]}" 'BEGIN {printf "%.2f", a / b}')
    echo "$1: ours from queueDownload to the batch's end (file list, checks, streaming writes, commits, sync, verification): median ${result[$1_ours]} MB/s ($(echo "$ours_times" | median) s), peak memory (VmHWM) ${result[$1_peak]} MB"
    echo "$1: ours' whole process (start, sign-in, catalogue, then the above): median $(echo "$process_times" | median) s"
    echo "$1 ratio ${result[$1_ratio]}"
    goal "$1: ratio ${result[$1_ratio]} >= $4 (medians of $rounds alternating rounds)" "$(awk -v r="${result[$1_ratio]}" -v g="$4" 'BEGIN {print (r >= g) ? "yes" : "no"}')"
    goal "$1: no round of ours more than 1.5 times slower than its median" "$(steady "$ours_times")"
}

# TAVRO_BENCH_SETS picks sets ("small", "batch"); both by default.
sets=${TAVRO_BENCH_SETS:-small batch}
case " $sets " in *" small "*) scenario small bench-many 900002 0.9 ;; esac
case " $sets " in *" batch "*) scenario batch bench 900001 1.0 ;; esac

if [ -n "${result[small_peak]:-}" ] && [ -n "${result[batch_ratio]:-}" ]; then
    # Memory only: one file over 2 GiB, served by the emulator's own generator through nghttpd.
    if [ ! -s "$www/manifest-bench-large.json" ]; then
        node "$root/tools/content-service/generate.js" --fixture bench-large --scale "$scale" --out "$www" >/dev/null
        mv "$www/manifest.json" "$www/manifest-bench-large.json"
    fi
    run_ours "$(tenant bench-large)" 900003
    echo "ours with the file over 2 GiB: peak memory (VmHWM) $((peak / 1024)) MB (small files: ${result[small_peak]} MB)"
    goal "memory with the file over 2 GiB within 16 MB of the small-file run" "$(awk -v a="$((peak / 1024))" -v b="${result[small_peak]}" 'BEGIN {print (a - b <= 16) ? "yes" : "no"}')"
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "download ratio ${result[batch_ratio]:-n/a}"
