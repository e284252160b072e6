#!/usr/bin/env bash
# Work-log benchmarks, release build:
#  (a) search over a 100 MB year file next to grep -c for the same keyword;
#  (b) add latency on a year with 365 filled days;
#  (c) peak memory of search on 10 MB and 100 MB files (streaming: flat).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/release_build.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/big" "$work/small" "$work/add"
python3 "$root/bench/gen_worklog.py" "$work/big/2026.md" 2026 100
python3 "$root/bench/gen_worklog.py" "$work/small/2026.md" 2026 10
python3 "$root/bench/gen_worklog.py" "$work/add/2026.md" 2026 0.5
echo "files: $(du -h "$work/big/2026.md" | cut -f1) and $(du -h "$work/small/2026.md" | cut -f1)"

json="$work/a.json"
# Output goes through a pipe: grep stops at the first match when it writes to
# /dev/null. A caseless keyword (用印) and a cased one (Zebra, none in the file:
# every item is lower-cased) against grep -c and grep -ic.
for kw in 用印 Zebra; do
  echo "== (a) search --keyword $kw vs grep, 100 MB"
  hyperfine -N -i --output=pipe --warmup 2 --runs 10 --export-json "$json" \
    "$zelvo skill worklog -logdir $work/big search --year 2026 --keyword $kw --limit 1000" \
    "grep -c $kw $work/big/2026.md" "grep -ic $kw $work/big/2026.md" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g'
  python3 - "$json" "$work/big/2026.md" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))["results"]
size = os.path.getsize(sys.argv[2]) / 1e6
z, g, gi = (x["median"] for x in r)
print(f"search {size/z:.0f} MB/s, grep -c {size/g:.0f} MB/s, grep -ic {size/gi:.0f} MB/s; "
      f"ratio {z/g:.2f}x to grep -c, {z/gi:.2f}x to grep -ic")
PY
done

echo "== (b) add on a year with 365 filled days ($(du -h "$work/add/2026.md" | cut -f1))"
hyperfine -N --warmup 3 --runs 30 \
  "$zelvo skill worklog -logdir $work/add add --date 2026-05-07 --item bench" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g'

# Zebra matches nothing: the whole file is read and nothing is kept, so the
# figure is the reader's own footprint.
echo "== (c) peak memory of search (no match, whole file read)"
for d in small big; do
  rss=$( { /usr/bin/time -v "$zelvo" skill worklog -logdir "$work/$d" search --year 2026 --keyword Zebra --limit 1000 | cat >/dev/null; } 2>&1 | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
  echo "$d ($(du -h "$work/$d/2026.md" | cut -f1)): max RSS ${rss} KiB"
done

# (d) reports over ten years of logs (10 × 10 MB): a month, which reads one
# year file, and the whole decade, which emits every item; next to grep -c
# reading the same 100 MB.
mkdir -p "$work/decade"
for y in $(seq 2016 2025); do python3 "$root/bench/gen_worklog.py" "$work/decade/$y.md" "$y" 10; done
echo "== (d) report over ten years of logs ($(du -sh "$work/decade" | cut -f1))"
hyperfine -N -i --output=pipe --warmup 1 --runs 5 \
  "$zelvo skill worklog -logdir $work/decade report --period 2025-03 --project 用印=用印 --json" \
  "$zelvo skill worklog -logdir $work/decade report --period 2016-01-01..2025-12-31 --project 用印=用印 --json" \
  "sh -c 'cat $work/decade/*.md | grep -c 用印'" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' | grep -E 'Benchmark|Time'
for p in 2025-03 2016-01-01..2025-12-31; do
  rss=$( { /usr/bin/time -v "$zelvo" skill worklog -logdir "$work/decade" report --period "$p" --json | wc -c >"$work/bytes"; } 2>&1 |
    awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
  echo "report --period $p: max RSS ${rss} KiB, output $(cat "$work/bytes") bytes"
done
