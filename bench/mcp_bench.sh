#!/usr/bin/env bash
# `zelvo mcp` next to the command line, in one run: tools/call
# convert_document on the timing-set DOCX against `zelvo skill vedudodi` on
# the same file (median of 15 each, the ratio), and the median round trip of
# 1,000 pings.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
docx="$(realpath -m "$root/../shared/corpus-gen/perf/docx/perf_report.docx")"
[ -f "$docx" ] || { echo "no timing document at $docx" >&2; exit 1; }
source "$root/bench/release_build.sh"
python3 - "$zelvo" "$docx" <<'PY'
import json, statistics, subprocess, sys, time, os
zelvo, docx = sys.argv[1], sys.argv[2]
runs = 15

cli = []
for _ in range(runs + 1):
    t = time.perf_counter()
    out = subprocess.run([zelvo, "skill", "vedudodi", "--path", docx], capture_output=True, check=True).stdout
    cli.append(time.perf_counter() - t)
cli = cli[1:]

p = subprocess.Popen([zelvo, "mcp", "--root", os.path.dirname(docx)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
next_id = 0
def call(method, params=None):
    global next_id
    next_id += 1
    msg = {"jsonrpc": "2.0", "id": next_id, "method": method}
    if params is not None:
        msg["params"] = params
    p.stdin.write((json.dumps(msg) + "\n").encode())
    p.stdin.flush()
    return json.loads(p.stdout.readline())

call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}})
p.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
p.stdin.flush()
mcp = []
for _ in range(runs + 1):
    t = time.perf_counter()
    r = call("tools/call", {"name": "convert_document", "arguments": {"path": docx}})
    mcp.append(time.perf_counter() - t)
    text = r["result"]["content"][0]["text"]
mcp = mcp[1:]
same = text.encode() == out.rstrip(b"\n") or text.encode() == out
pings = []
for _ in range(1000):
    t = time.perf_counter()
    call("ping")
    pings.append(time.perf_counter() - t)
p.stdin.close()
p.wait()

c, m = statistics.median(cli), statistics.median(mcp)
print(f"DOCX ({os.path.getsize(docx) // 1024} KiB, {len(text)} characters out; same text as the CLI: {same})")
print(f"  zelvo skill vedudodi (process per call): median {c * 1e3:.1f} ms")
print(f"  zelvo mcp tools/call convert_document:   median {m * 1e3:.1f} ms  ({m / c:.2f}x the CLI)")
print(f"  1,000 pings: median round trip {statistics.median(pings) * 1e6:.0f} us, "
      f"p99 {sorted(pings)[989] * 1e6:.0f} us")
PY
