#!/usr/bin/env bash
# The four formats whose readers race a peer, in one run on the timing set
# beside the project (../shared/corpus-gen/perf): DOC against antiword, XLS
# against xls2csv, PDF against pdftotext, XLSX against openpyxl. Median wall
# time, the ratio to the peer with its goal, and peak memory of both.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
gen="$root/../shared/corpus-gen"
perf="$gen/perf"
[ -d "$perf" ] || { echo "no timing set at $perf" >&2; exit 1; }
apt-get install -y --no-install-recommends hyperfine antiword catdoc poppler-utils python3-openpyxl time </dev/null >/dev/null
source "$root/bench/release_build.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rss() {  # command... -> peak resident KiB
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}' "$work/time.txt"
}

race() {  # label, goal (largest zelvo/peer ratio), file, peer command (FILE stands for the file)
  local label="$1" goal="$2" file="$3" peer="${4//FILE/$3}"
  local runs=10
  [ "$label" = xlsx ] && runs=3
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/$label.json" \
    "$zelvo skill vedudodi --path $file" "$peer" >/dev/null 2>&1
  local zr pr
  zr=$(rss "$zelvo" skill vedudodi --path "$file")
  # shellcheck disable=SC2086
  pr=$(rss $peer)
  python3 - "$work/$label.json" "$label" "$goal" "$zr" "$pr" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
label, goal, zr, pr = sys.argv[2], float(sys.argv[3]), sys.argv[4], sys.argv[5]
z, p = r[0]["median"], r[1]["median"]
peer = "openpyxl" if "python3" in r[1]["command"] else r[1]["command"].split()[0]
ratio = z / p
print(f"{label:5} zelvo {z*1e3:7.0f} ms  {peer:12} {p*1e3:7.0f} ms  zelvo/peer {ratio:6.3f} (goal <= {goal:g}: "
      f"{'met' if ratio <= goal else 'MISSED'})  peak RSS zelvo {int(zr)//1024} MiB, peer {int(pr)//1024} MiB")
PY
}

echo "cores: $(nproc)"
race doc 0.8 "$perf/doc/perf_report.doc" "antiword FILE"
race xls 0.8 "$perf/xls/perf_book.xls" "xls2csv FILE"
race pdf 1.0 "$perf/pdf/perf_report.pdf" "pdftotext -enc UTF-8 FILE -"
# openpyxl comes from Debian's python3, not whichever python3 is first on PATH.
race xlsx 0.05 "$perf/xlsx/perf_book.xlsx" "/usr/bin/python3 $gen/peers/xlsx2tsv.py FILE"
