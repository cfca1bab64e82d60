#!/usr/bin/env bash
# verify.sh BENCH_BINARY: deep verification of the 1 GB / 200-file bench product on disk against a
# bare loop that reads the same files in 8 MiB chunks and sums them with ISA-L, warm (page cache) and
# cold (posix_fadvise DONTNEED before each run). Figures are medians of alternating rounds; each goal is
# printed as met or not, with the load average. Last line: "verify ratio X" (reference seconds over
# ours, warm). TAVRO_BENCH_SCALE multiplies the files' sizes (CI's smoke run uses a small set).
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${TAVRO_BENCH_ROUNDS:-5}
# On disk, not in a memory-backed folder; kept between runs (delete it to regenerate).
work=${TAVRO_BENCH_DIR:-$root/build/bench/work}/verify
scale=${TAVRO_BENCH_SCALE:-1}
[ "$scale" = 1 ] || work=$work/scale-$scale
mkdir -p "$work"

generate() { # fixture dir
    if [ ! -s "$2/manifest.json" ]; then
        rm -rf "$2"
        node "$root/tools/content-service/generate.js" --fixture "$1" --scale "$scale" --out "$2" >/dev/null
        sync -f "$2"
    fi
}
generate bench "$work/bench"

value() { awk -v k="$1" '$1 == k {print $2}' "$2"; }
add() { awk -v a="$1" -v b="$2" 'BEGIN {print a + b}'; }
gbps() { awk -v b="$1" -v s="$2" 'BEGIN {printf "%.2f", b / s / 1e9}'; }

run() { # side mode(warm|cold) -> seconds in $seconds, peak in $peak
    local args=("$work/bench")
    [ "$1" = ours ] && args+=(900001)
    [ "$2" = cold ] && args+=(--cold)
    "$bin" "$1" "${args[@]}" > "$work/$1.txt"
    [ "$(value bad "$work/$1.txt")" = 0 ] || { echo "$1 found bad files" >&2; exit 1; }
    seconds=$(value seconds "$work/$1.txt")
    peak=$(value peak_kb "$work/$1.txt")
    bytes=$(value bytes "$work/$1.txt")
}

"$bin" reference "$work/bench" > /dev/null # warm-up: the warm runs read from the page cache

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# "yes" when no round took more than 1.5 times the median time.
steady() { local m; m=$(echo "$1" | median); echo "$1" | tr ' ' '\n' | grep . | awk -v m="$m" 'BEGIN {ok = "yes"} $1 > 1.5 * m {ok = "no"} END {print ok}'; }
goal() { # text met(yes|no)
    if [ "$2" = yes ]; then echo "goal met: $1"; else echo "goal NOT met: $1"; fi
}
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A total=([reference_warm]=0 [reference_cold]=0 [ours_warm]=0 [ours_cold]=0)
declare -A times=([reference_warm]="" [reference_cold]="" [ours_warm]="" [ours_cold]="")
declare -A peaks=([reference]=0 [ours]=0)
sides=(reference ours)
for mode in warm cold; do
    for round in $(seq 1 "$rounds"); do
        order=("${sides[@]}")
        if [ $((round % 2)) -eq 0 ]; then order=(ours reference); fi
        line="$mode round $round:"
        for side in "${order[@]}"; do
            run "$side" "$mode"
            total[${side}_$mode]=$(add "${total[${side}_$mode]}" "$seconds")
            times[${side}_$mode]="${times[${side}_$mode]} $seconds"
            [ "$peak" -gt "${peaks[$side]}" ] && peaks[$side]=$peak
            line="$line $side $(gbps "$bytes" "$seconds") GB/s"
        done
        echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
    done
done

files=$(value files "$work/reference.txt")
echo "set: $files files, $((bytes / 1000000)) MB in $work/bench"
for side in "${sides[@]}"; do
    echo "$side: median warm $(gbps "$bytes" "$(echo "${times[${side}_warm]}" | median)") GB/s, cold $(gbps "$bytes" "$(echo "${times[${side}_cold]}" | median)") GB/s, peak memory (VmHWM) $((peaks[$side] / 1024)) MB"
done

generate bench-large "$work/large"
"$bin" ours "$work/large" 900003 > "$work/large.txt"
[ "$(value bad "$work/large.txt")" = 0 ] || { echo "ours found bad files in the set with the file over 2 GiB" >&2; exit 1; }
large_mb=$(( $(value peak_kb "$work/large.txt") / 1024 ))
echo "ours with the file over 2 GiB: peak memory (VmHWM) $large_mb MB"
for mode in warm cold; do
    ratio=$(awk -v r="$(echo "${times[reference_$mode]}" | median)" -v o="$(echo "${times[ours_$mode]}" | median)" 'BEGIN {printf "%.2f", r / o}')
    goal "$mode: ratio $ratio >= 1.1 (medians of $rounds alternating rounds)" "$(awk -v r="$ratio" 'BEGIN {print (r >= 1.1) ? "yes" : "no"}')"
    goal "$mode: no round of ours more than 1.5 times slower than its median" "$(steady "${times[ours_$mode]}")"
done
goal "memory: verification peak <= 32 MB (file over 2 GiB: $large_mb MB, the set: $((peaks[ours] / 1024)) MB)" \
    "$(awk -v a="$large_mb" -v b="$((peaks[ours] / 1024))" 'BEGIN {print (a <= 32 && b <= 32) ? "yes" : "no"}')"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v r="$(echo "${times[reference_warm]}" | median)" -v o="$(echo "${times[ours_warm]}" | median)" 'BEGIN {printf "verify ratio %.2f\n", r / o}'
