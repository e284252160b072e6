#!/usr/bin/env bash
# The bridge's round trip and event delivery (release build), then the skill
# cold start, which must not pay for anything desktop-only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF -DZELVO_BENCH=ON >&2
ninja -C "$root/build/release" zelvo bridge_bench >&2
"$root/build/release/bench/bridge_bench"
bash "$root/bench/cold_start.sh" | tail -1
