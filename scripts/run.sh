#!/usr/bin/env bash
# Sets everything up, builds zelvo (release) and runs it with the given
# arguments, e.g.: bash scripts/run.sh skill worklog get --date 2026-01-05
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF >&2
ninja -C "$root/build/release" zelvo >&2
exec "$root/build/release/src/zelvo" "$@"
