#!/usr/bin/env bash
# Times vlt's attachment containers against lzop, both as whole processes on the same French
# mail-like text (256 MiB by default, `vltbench text`) cut into 16 MiB pieces (an LZO entry
# unpacks to at most 32000000 bytes): `vlt pack --lzo` of the pieces against `lzop -1` of them,
# `vlt unpack` of the container against `lzop -d` of lzop's files. Prints the median wall time
# of RUNS runs and the peak memory (/usr/bin/time) of each, and how they stand against the
# targets: at most 1.1 x lzop's time, peak memory in tens of MiB.
#
#   bench/container_vs_lzop.sh [RUNS] [MIB]        defaults: 5 runs, 256 MiB
#
# Inputs and outputs live in memory (/dev/shm) so that the disk's write-back does not decide
# the figures; set VELTAMOR_BENCH_DIR to measure on another file system. Public tools only:
# bash, coreutils, /usr/bin/time, bc, lzop.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh
runs=${1:-5}
mib=${2:-256}
bench_prepare container lzop

"$tool" text text.txt "$mib"
mkdir pieces && split -b 16M -d text.txt pieces/part
pieces=(pieces/part*)

# Both sides once, untimed: their outputs feed the unpacking runs and are checked.
mkdir lzo unlzo unpacked
lzop -1 -f -plzo "${pieces[@]}"
"$vlt" pack -o block.vlc --lzo "${pieces[@]}"
"$vlt" unpack -s block.vlc -d unpacked
for piece in "${pieces[@]}"; do cmp "$piece" "unpacked/${piece#pieces/}"; done

results=()
# measure NAME PREPARE COMMAND...: adds "NAME seconds KiB" to the results.
measure() {
  local name=$1 prepare=$2; shift 2
  measure_runs "$runs" "$prepare" "$@"
  results+=("$name $measured_seconds $measured_kib")
}
measure "vlt-pack" "rm -f again.vlc" "$vlt" pack -o again.vlc --lzo "${pieces[@]}"
measure "lzop-1" "rm -rf lzo2 && mkdir lzo2" lzop -1 -f -plzo2 "${pieces[@]}"
measure "vlt-unpack" "rm -rf unpacked && mkdir unpacked" "$vlt" unpack -s block.vlc -d unpacked
measure "lzop-d" "rm -rf unlzo && mkdir unlzo" lzop -d -f -punlzo lzo/*.lzo

echo
echo "$mib MiB of French mail-like text in ${#pieces[@]} pieces of 16 MiB; median of $runs runs"
echo "packed: container $(stat -c %s block.vlc) bytes, lzop files $(cat lzo/*.lzo | wc -c) bytes," \
  "of $(stat -c %s text.txt)"
printf '%s\n' "${results[@]}" | awk -v mib="$mib" '
  { name[NR] = $1; s[NR] = $2; kib[NR] = $3 }
  END {
    printf "%-12s %9s %9s %10s %8s  %s\n", "", "seconds", "MiB/s", "peak MiB", "vs lzop", "target"
    for (i = 1; i <= NR; i += 2) {
      for (j = i; j <= i + 1; j++) {
        ratio = s[j] / s[i + 1]
        verdict = j == i ? (ratio <= 1.1 ? "met (at most 1.1 x)" : "missed (at most 1.1 x)") : ""
        if (j == i && kib[j] / 1024 >= 100) verdict = verdict ", memory missed"
        printf "%-12s %9.3f %9.0f %10.1f %7.2fx  %s\n", name[j], s[j], mib / s[j], kib[j] / 1024, ratio, verdict
      }
    }
  }'
