# bench_prepare NAME PACKAGE...: run from the source folder. Installs what a benchmark script
# needs (the packages named and those every script uses), builds vlt, vltuncrypt and vltbench
# in build-bench/, and moves into a new work folder, in memory (/dev/shm) unless
# VELTAMOR_BENCH_DIR names another file system, removed when the script ends. Sets root, vlt,
# vltuncrypt, tool (vltbench) and work.
bench_prepare() {
  local name=$1; shift
  root=$PWD
  scripts/install-deps libbenchmark-dev time bc "$@"
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELTAMOR_BUILD_BENCH=ON -DVELTAMOR_BUILD_TESTS=OFF >/dev/null
  cmake --build build-bench -j"$(nproc)" --target vlt vltuncrypt vltbench >/dev/null
  vlt=$root/build-bench/vlt
  vltuncrypt=$root/build-bench/vltuncrypt
  tool=$root/build-bench/bench/vltbench
  work=$(mktemp -d "${VELTAMOR_BENCH_DIR:-/dev/shm}/veltamor-$name-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}

# Sourced by the benchmark scripts. measure_runs RUNS PREPARE COMMAND...: runs PREPARE
# (untimed) and then COMMAND, RUNS times; sets measured_seconds to the median wall time
# (millisecond resolution), measured_best to the shortest one and measured_kib to the largest
# peak memory (/usr/bin/time).
# A failing COMMAND prints its error output and ends the script.
measure_runs() {
  local runs=$1 prepare=$2; shift 2
  local times=() mems=() start end m
  for _ in $(seq "$runs"); do
    eval "$prepare"
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o time.out "$@" >/dev/null 2>err.out || {
      echo "failed: $*"; cat err.out; exit 1; }
    end=$(date +%s%N)
    times+=("$(echo "scale=4; ($end - $start) / 1000000000" | bc)")
    read -r m < time.out
    mems+=("$m")
  done
  measured_seconds=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  measured_best=$(printf '%s\n' "${times[@]}" | sort -n | head -n 1)
  measured_kib=$(printf '%s\n' "${mems[@]}" | sort -n | tail -n 1)
}

# base64_of_size SIZE OUT: random bytes encoded by `base64 -w 76` into OUT, SIZE bytes long
# within a line: the reference for decoding an armoured text of SIZE bytes (base64 lays out
# 4 characters per 3 bytes and a line end per 76 characters).
base64_of_size() {
  local size=$1 out=$2
  head -c $(( size * 3 / 4 * 76 / 77 )) /dev/urandom | base64 -w 76 > "$out"
}
