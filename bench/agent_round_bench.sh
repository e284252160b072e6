#!/usr/bin/env bash
# Gateway time per tool round and memory over long turns (release build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/release_build.sh"
ninja -C "$root/build/release" picoclaw_gateway >&2
python3 "$root/bench/agent_round_bench.py" "$root/build/release/gateway/picoclaw"
