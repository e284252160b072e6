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
targets=("$target")
[ "$target" = pdf_fuzz ] && targets+=(zelvo_pdf zelvo_ocr)  # the modules it loads
ninja -C "$root/build/fuzz" "${targets[@]}"
corpus="$root/build/fuzz/corpus/$target"
mkdir -p "$corpus"
# Real documents beside the project make good starting points when present.
extra=()
for d in corpus/doc corpus/ppt corpus/xls corpus-gen/doc corpus-gen/ppt corpus-gen/xls; do
  [ -d "$root/../shared/$d" ] && extra+=("$root/../shared/$d")
done
case "$target" in
  legacy_fuzz|xls_fuzz) ;;
  pdf_fuzz) extra=(); [ -d "$root/../shared/corpus/pdf" ] && extra+=("$root/../shared/corpus/pdf") ;;
  *) extra=() ;;
esac
"$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=1048576 -rss_limit_mb=4096 \
  "$corpus" "$root/fuzz/seeds/$target" "${extra[@]}"
