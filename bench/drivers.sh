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
mkdir keys0 && "$tool" keys keys0/ $((80 << 20)) Master dupont
fresh_keys='rm -rf keys && cp -r keys0 keys && sync'
eval "$fresh_keys"
"$tool" seal-text body.txt keys/ dupont
echo "sealed file: $(size_mib body.txt.vlt) MiB"
base64_of_size "$(stat -c %s body.txt.vlt)" same.b64
head -c "$(stat -c %s body.txt)" /dev/urandom > same.bin
measure "vltuncrypt (open)" "rm -f body.txt.vlt.txt" "$vltuncrypt" -s body.txt.vlt -k keys/
measure "base64 -d (same armoured size)" ":" sh -c 'base64 -d same.b64 > same.out'
measure "crypter2 (seal)" "$fresh_keys" "$tool" seal-text body.txt keys/ dupont
measure "crypterMem3 (seal)" "$fresh_keys" "$tool" seal-mem body.txt keys/ dupont
measure "base64 (same plain size)" ":" sh -c 'base64 -w 76 same.bin > same.enc'

echo "== binary, 256 MiB"
"$tool" random data.bin 256
mkdir bkeys0 && "$tool" keys bkeys0/ $((300 << 20)) Master dupont
fresh_bkeys='rm -rf bkeys && cp -r bkeys0 bkeys && sync'
measure "crypterbinaire (seal)" "$fresh_bkeys" "$tool" seal-binary data.bin bkeys/ dupont
cp data.bin.vlb sealed.vlb
measure "decrypterbinaire (open)" "cp sealed.vlb data.vlb" "$tool" open-binary data.vlb bkeys/
gpg_common=(--batch --yes --quiet --pinentry-mode loopback --passphrase veltamor --compress-algo none)
export GNUPGHOME=$work/gnupg; mkdir -m 700 "$GNUPGHOME"
measure "gpg --symmetric (binary)" ":" gpg "${gpg_common[@]}" --symmetric --cipher-algo AES256 -o data.gpg data.bin
measure "gpg --decrypt (binary)" ":" gpg "${gpg_common[@]}" --decrypt -o data.out data.gpg
measure "cp (floor)" ":" cp data.bin data.copy
