#!/usr/bin/env bash
# Times the drivers as whole processes against the tools a user would use instead, on inputs
# made here, and records peak memory with /usr/bin/time -v. Median of RUNS runs (default 5).
#
#   bench/drivers.sh [RUNS]
#
# Sections: opening a 64 MiB sealed text (vltuncrypt vs base64 -d of as much base64 text),
# sealing a 64 MiB body (crypter2 and crypterMem3 vs base64), binary sealing and opening of
# 256 MiB (crypterbinaire / decrypterbinaire vs gpg --symmetric / --decrypt, binary, no
# compression).
set -euo pipefail
# Inputs and outputs live in memory (/dev/shm) so that the disk's write-back does not decide
# the figures; set VELTAMOR_BENCH_DIR to measure on another file system.
cd "$(dirname "$0")/.."
runs=${1:-5}
scripts/install-deps libbenchmark-dev gnupg time
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELTAMOR_BUILD_BENCH=ON -DVELTAMOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target vltuncrypt vltbench >/dev/null
tool=$PWD/build-bench/bench/vltbench
vltuncrypt=$PWD/build-bench/vltuncrypt
work=$(mktemp -d "${VELTAMOR_BENCH_DIR:-/dev/shm}/veltamor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$OLDPWD/bench/measure.sh"

# measure NAME PREPARE COMMAND...: prints "NAME median_seconds peak_MiB".
measure() {
  local name=$1 prepare=$2; shift 2
  measure_runs "$runs" "$prepare" "$@"
  printf '%-34s %8.3f s %8.1f MiB\n' "$name" "$measured_seconds" "$(echo "$measured_kib / 1024" | bc -l)"
}
size_mib() { echo "scale=1; $(stat -c %s "$1") / 1048576" | bc; }

echo "== text, 64 MiB body"
"$tool" text body.txt 64
mkdir keys && "$tool" keys keys/ $((80 << 20)) Master dupont
# Every sealing starts where the first did (benchmarks only: key bytes are used again), and
# every run writes where the previous run's output was removed just before (see bench/compare).
fresh_keys="$tool rewind keys/Clefs/*"
"$tool" seal-text body.txt keys/ dupont
echo "sealed file: $(size_mib body.txt.vlt) MiB"
base64_of_size "$(stat -c %s body.txt.vlt)" same.b64
head -c "$(stat -c %s body.txt)" /dev/urandom > same.bin
measure "vltuncrypt (open)" "rm -f body.txt.vlt.txt" "$vltuncrypt" -s body.txt.vlt -k keys/
measure "base64 -d (same armoured size)" "rm -f same.out" sh -c 'base64 -d same.b64 > same.out'
measure "crypter2 (seal)" "$fresh_keys; rm -f body.txt.vlt" "$tool" seal-text body.txt keys/ dupont
measure "crypterMem3 (seal)" "$fresh_keys; rm -f body.txt.mem.vlt" "$tool" seal-mem body.txt keys/ dupont
measure "base64 (same plain size)" "rm -f same.enc" sh -c 'base64 -w 76 same.bin > same.enc'

echo "== binary, 256 MiB"
"$tool" random data.bin 256
mkdir bkeys && "$tool" keys bkeys/ $((300 << 20)) Master dupont
fresh_bkeys="$tool rewind bkeys/Clefs/*"
measure "crypterbinaire (seal)" "$fresh_bkeys; rm -f data.bin.vlb" "$tool" seal-binary data.bin bkeys/ dupont
cp data.bin.vlb data.vlb
measure "decrypterbinaire (open)" "rm -f data" "$tool" open-binary data.vlb bkeys/
gpg_common=(--batch --yes --quiet --pinentry-mode loopback --passphrase veltamor --compress-algo none)
export GNUPGHOME=$work/gnupg; mkdir -m 700 "$GNUPGHOME"
measure "gpg --symmetric (binary)" "rm -f data.gpg" gpg "${gpg_common[@]}" --symmetric --cipher-algo AES256 -o data.gpg data.bin
measure "gpg --decrypt (binary)" "rm -f data.out" gpg "${gpg_common[@]}" --decrypt -o data.out data.gpg
measure "cp (floor)" "rm -f data.copy" cp data.bin data.copy
