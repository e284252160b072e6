#!/usr/bin/env bash
# The document index next to Debian's recoll on one generated folder
# (bench/gen_docs.py: 10,000 documents, ~1 GB by default):
#   bash bench/docsearch_bench.sh [COUNT] [TOTAL_MB]
# Index time and size, query latency (median and p99 of 100 queries, each
# program started per query as a person's command would; ours also in
# process), and the gateway's tool round while an index run goes on.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${1:-10000}"
mb="${2:-1000}"
bash "$root/scripts/install-deps.sh" recollcmd >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF -DZELVO_BENCH=ON >&2
ninja -C "$root/build/release" zelvo picoclaw_gateway docsearch_bench >&2
zelvo="$root/build/release/src/zelvo"
work="${ZELVO_BENCH_DIR:-/tmp/zelvo-docsearch-bench}"
corpus="$work/corpus-$count-$mb"
if [ ! -d "$corpus" ]; then
  python3 "$root/bench/gen_docs.py" "$corpus.tmp" "$count" "$mb"
  mv "$corpus.tmp" "$corpus"
  mv "$work/queries.txt" "$corpus.queries"
fi
echo "corpus: $(find "$corpus" -type f | wc -l) files, $(du -sm "$corpus" | cut -f1) MiB"
rm -rf "$work/ours" "$work/recoll"
mkdir -p "$work/recoll"
cat >"$work/recoll/recoll.conf" <<CONF
topdirs = $corpus
CONF
seconds() { python3 -c 'import sys,time; print(f"{time.time()-float(sys.argv[1]):.1f}")' "$1"; }

sync
t=$(date +%s.%N)
"$zelvo" skill docsearch -indexdir "$work/ours" index --folder "$corpus" >/dev/null
ours_s=$(seconds "$t")
sync
t=$(date +%s.%N)
recollindex -c "$work/recoll" >/dev/null 2>&1
recoll_s=$(seconds "$t")
ours_mb=$(du -sm "$work/ours" | cut -f1)
recoll_mb=$(du -sm "$work/recoll/xapiandb" | cut -f1)
echo "index time: ours ${ours_s} s, recollindex ${recoll_s} s ($(python3 -c "print(f'{$recoll_s/$ours_s:.2f}')")x)"
echo "index size: ours ${ours_mb} MiB, recoll ${recoll_mb} MiB"
"$zelvo" skill docsearch -indexdir "$work/ours" status | sed -n 's/^documents: /ours documents: /p'

# Per query, a program started as a person's command would start it.
python3 - "$zelvo" "$work" "$corpus.queries" <<'PY'
import statistics, subprocess, sys, time
zelvo, work, qfile = sys.argv[1:]
queries = [q for q in open(qfile, encoding="utf-8").read().splitlines() if q]
def run(cmd):
    times = []
    for q in queries:
        t = time.perf_counter()
        subprocess.run(cmd(q), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append((time.perf_counter() - t) * 1e3)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99) - 1]
o = run(lambda q: [zelvo, "skill", "docsearch", "-indexdir", f"{work}/ours", "search", "--query", q, "--limit", "20"])
r = run(lambda q: ["recollq", "-c", f"{work}/recoll", "-n", "20", "-q", q])
print(f"query (command): ours median {o[0]:.1f} ms p99 {o[1]:.1f} ms; recollq median {r[0]:.1f} ms p99 {r[1]:.1f} ms")
PY
"$root/build/release/bench/docsearch_bench" "$work/ours" "$corpus.queries"

# The gateway's tool round, idle and while an index run reads the folder
# (a fresh index, so the run has all of it to do).
echo "gateway round, idle:"
python3 "$root/bench/agent_round_bench.py" "$root/build/release/gateway/picoclaw" | grep -E "median"
rm -rf "$work/ours2"
(sleep 1000 | "$zelvo" skill docsearch -indexdir "$work/ours2" index --folder "$corpus" --control >/dev/null 2>&1) &
runner=$!
sleep 3
echo "gateway round, while indexing:"
python3 "$root/bench/agent_round_bench.py" "$root/build/release/gateway/picoclaw" | grep -E "median"
pkill -f "docsearch -indexdir $work/ours2" || true
wait "$runner" 2>/dev/null || true
