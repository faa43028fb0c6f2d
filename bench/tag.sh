#!/usr/bin/env bash
# What the tag costs: the core seals and opens the same text body and the same binary file
# with a tag and without one. Median wall time of RUNS runs (default 5) of each, in memory
# (/dev/shm), and the ratio tagged / untagged.
#
#   bench/tag.sh [RUNS] [MIB]        e.g. bench/tag.sh 5 256
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh
runs=${1:-5}
size=${2:-256}
bench_prepare tag
"$tool" text body.txt "$size"
"$tool" random body.bin "$size"
keyLength=$(( (size << 20) + (1 << 20) ))
for name in Master dupont; do "$vlt" keygen -k keys -n "$name" -l "$keyLength" >/dev/null; done
# Each run starts from the same key positions (benchmarks only: key bytes are used again).
rewind="$tool rewind keys/Clefs/*"

printf '| %s MiB | untagged | tagged | ratio |\n|---|---|---|---|\n' "$size"
for kind in text binary; do
  input=body.txt
  [ "$kind" = binary ] && input=body.bin
  for step in seal open; do
    declare -A median
    for tag in notag tag; do
      sealed=sealed-$kind-$tag
      if [ "$step" = seal ]; then
        measure_runs "$runs" "$rewind; rm -f $sealed" "$tool" core-seal "$input" "$sealed" keys/ dupont "$kind" "$tag"
      else
        measure_runs "$runs" "rm -f opened" "$tool" core-open "$sealed" opened keys/ "$kind"
      fi
      median[$tag]=$measured_seconds
    done
    printf '| %s %s | %.3f s | %.3f s | %.3f |\n' "$step" "$kind" "${median[notag]}" "${median[tag]}" \
      "$(echo "${median[tag]} / ${median[notag]}" | bc -l)"
    unset median
  done
done
