#!/usr/bin/env bash
# Two sealings that share the master key, one after the other and side by side: the master
# key's lock is held only while a sealing reserves its range, so two sealers overlap for the
# rest. Median of RUNS runs (default 5) of each, and their ratio (0.5 is the floor on two cores).
#
#   bench/concurrent.sh [RUNS] [MIB]        e.g. bench/concurrent.sh 5 256
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh
runs=${1:-5}
size=${2:-256}
bench_prepare concurrent
"$root/build-bench/bench/vltbench" text alice.txt "$size"
"$root/build-bench/bench/vltbench" text bob.txt "$size"
# The master key seals both bodies.
keyLength=$(( (size << 20) * 2 + (1 << 20) ))
for name in Master alice bob; do "$vlt" keygen -k keys -n "$name" -l "$keyLength" >/dev/null; done
# Each round starts from the same key positions (benchmarks only: key bytes are used again).
fresh="$root/build-bench/bench/vltbench rewind keys/Clefs/*; rm -f alice.vlt bob.vlt"
# The bodies are Windows-1252 text, as vltbench writes it.
seal() { "$vlt" seal -s "$1.txt" --charset WINDOWS-1252 -u "$1" -k keys -o "$1.vlt"; }
export -f seal
export vlt
measure_runs "$runs" "$fresh" bash -c 'seal alice && seal bob'
serial=$measured_seconds serialBest=$measured_best
measure_runs "$runs" "$fresh" bash -c 'seal alice & a=$!; seal bob; wait $a'
parallel=$measured_seconds parallelBest=$measured_best
printf 'two sealings of %s MiB sharing the master key: one after the other %.3f s (best %.3f s), side by side %.3f s (best %.3f s); ratio of the medians %.2f, of the best %.2f\n' \
  "$size" "$serial" "$serialBest" "$parallel" "$parallelBest" "$(echo "$parallel / $serial" | bc -l)" \
  "$(echo "$parallelBest / $serialBest" | bc -l)"
