#!/usr/bin/env bash
# Cold start of a skill command next to /bin/true (the floor for starting a
# process). Prints hyperfine's table and the ratio of the medians.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/release_build.sh"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
hyperfine -N -i --warmup 20 --runs 300 --export-json "$out" \
  "$zelvo skill nope" "/bin/true" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g'
python3 - "$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
z, t = r[0]["median"], r[1]["median"]
print(f"median zelvo skill nope: {z*1e3:.3f} ms, /bin/true: {t*1e3:.3f} ms, ratio {z/t:.2f}")
PY
