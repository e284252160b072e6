#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one for a while:
#   bash scripts/fuzz.sh json_fuzz 120    (target, seconds)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?fuzz target name}"
seconds="${2:-60}"
bash "$root/scripts/install-deps.sh"
CXX=clang++-14 cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVO_FUZZ=ON -DZELVO_TESTS=OFF
ninja -C "$root/build/fuzz" "$target"
corpus="$root/build/fuzz/corpus/$target"
mkdir -p "$corpus"
"$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=65536 "$corpus" "$root/fuzz/seeds/$target"
