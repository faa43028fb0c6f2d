#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a scratch prefix, then builds and runs a small C program
# against it twice: once through pkg-config, once through the CMake package.
set -euo pipefail
build_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libveltamor.so | head -n 1)")
export LD_LIBRARY_PATH=$libdir

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
mkdir -p "$scratch/pc"
cc -Wall -Wextra -Werror -std=c99 -o "$scratch/pc/consumer" "$here/consumer.c" $(pkg-config --cflags --libs veltamor)
"$scratch/pc/consumer" "$scratch/pc/"

# CMake package
cmake -S "$here" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
mkdir -p "$scratch/cm"
"$scratch/cmake-build/consumer" "$scratch/cm/"

# Only the C calls of veltamor.h are exported.
exported=$(nm -D --defined-only "$libdir/libveltamor.so" | awk '$2 == "T" {print $3}' | LC_ALL=C sort | tr '\n' ' ')
expected="crypter crypter2 crypter3 crypterMem crypterMem2 crypterMem3 crypterbinaire crypterbinaire2 crypterbinaireMem2 decrypter decrypter2 decrypterMem decrypterMem2 decrypterMem3 decrypterbinaire decrypterbinaireMem2 veltamor_code_meaning veltamor_code_name veltamor_make_key_file veltamor_open_binary veltamor_open_file veltamor_open_text veltamor_pack veltamor_seal_binary veltamor_seal_file veltamor_seal_text veltamor_unpack veltamor_version "
if [ "$exported" != "$expected" ]; then
  echo "exported symbols differ: $exported"
  exit 1
fi
echo "consumer test passed"
