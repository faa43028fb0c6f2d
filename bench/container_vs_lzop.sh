#!/usr/bin/env bash
# Times the attachment container's LZO format against lzop on the same 256 MiB of French-like
# text: packing (AddBlock + GetStruct, format 2) against `lzop -1`, unpacking (LoadStruct)
# against `lzop -d`, and prints both side by side.
#
#   bench/container_vs_lzop.sh [runs]      runs: how many times each side is timed (the
#                                          best time counts; default 3)
#
# The text is written by the benchmark program itself (--write-text), so both sides work on
# the very same bytes. lzop reads its input from the page cache and writes to /dev/null; the
# container works in memory.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
build=${BUILD_DIR:-build-bench}
work=bench/work
mib=256

if ! command -v lzop >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y lzop
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTAMOR_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_container >/dev/null
bench="$build/bench/bench_container"

mkdir -p "$work"
text="$work/text.txt"
"$bench" --write-text="$text"
lzop -1 -c "$text" >"$work/text.lzo"
cat "$text" "$work/text.lzo" >/dev/null  # into the page cache

# Best wall time in milliseconds of `runs` runs of the command given.
best_ms() {
  local best='' start end ms
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

lzop_pack=$(best_ms lzop -1 -c "$text")
lzop_unpack=$(best_ms lzop -d -c "$work/text.lzo")

csv=$("$bench" --benchmark_format=csv --benchmark_repetitions="$runs" 2>/dev/null)
# Best of the repetitions: wall time per iteration in milliseconds (the benchmarks report in
# ms), aggregate rows (_mean, _median, ...) left out.
ms_of() {
  echo "$csv" | awk -F, -v name="$1" '
    index($1, name) && $1 !~ /_(mean|median|stddev|cv)"$/ { if (best == "" || $3 < best) best = $3 }
    END { printf "%d", best + 0.5 }'
}
vlt_pack=$(ms_of BM_PackLzo)
vlt_unpack=$(ms_of BM_UnpackLzo)

row() {
  awk -v op="$1" -v l="$2" -v v="$3" -v mib="$mib" 'BEGIN {
    bytes = mib * 1048576
    printf "%-10s %10d %10.0f %14d %14.0f %8.2fx\n", op, l, bytes / l / 1000, v, bytes / v / 1000, v / l
  }'
}
echo
echo "$mib MiB of French-like text; best of $runs runs on each side"
printf "%-10s %10s %10s %14s %14s %9s\n" "" "lzop ms" "lzop MB/s" "container ms" "container MB/s" "ratio"
row "pack" "$lzop_pack" "$vlt_pack"
row "unpack" "$lzop_unpack" "$vlt_unpack"
echo "(ratio = container time / lzop time; packed size: $(stat -c %s "$work/text.lzo") bytes with lzop)"
