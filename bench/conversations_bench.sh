#!/usr/bin/env bash
# The conversation list in headless Chromium against a serving zelvo (release
# build) with 1,000 stored conversations: the list shown, a search, opening
# one of 500 turns, and the JavaScript heap after opening 50 in a row.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF -DZELVO_BENCH=ON >&2
ninja -C "$root/build/release" zelvo >&2
ZELVO_BIN="$root/build/release/src/zelvo" node "$root/bench/conversations_bench.mjs" "$@"
