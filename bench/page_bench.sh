#!/usr/bin/env bash
# The page in headless Chromium against a serving zelvo (release build):
# streaming render cost next to a render-every-change baseline, asset size,
# time to ready, and the JavaScript heap after a long day of chatting.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF -DZELVO_BENCH=ON >&2
ninja -C "$root/build/release" zelvo >&2
ZELVO_BIN="$root/build/release/src/zelvo" ZELVO_PAGE_DIR="$root/build/release/page" \
  node "$root/bench/page_bench.mjs" "$@"
