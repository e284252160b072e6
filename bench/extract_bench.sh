#!/usr/bin/env bash
# Document extraction next to peer tools on the timing set beside the project
# (../shared/corpus-gen/perf): median wall time, ratio, peak memory, and recall
# against the ground truth.
#   DOCX: docx2txt (fastest peer) and mammoth (most faithful)
#   XLSX: openpyxl (peers/xlsx2tsv.py)
#   XLS:  xls2csv and LibreOffice
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
gen="$root/../shared/corpus-gen"
perf="$gen/perf"
[ -d "$perf" ] || { echo "no timing set at $perf" >&2; exit 1; }
apt-get install -y --no-install-recommends hyperfine docx2txt catdoc python3-openpyxl libreoffice-calc-nogui </dev/null >/dev/null
peers="$root/build/peers"
if [ ! -x "$peers/node_modules/.bin/mammoth" ]; then
  mkdir -p "$peers" && (cd "$peers" && npm install --no-audit --no-fund mammoth >/dev/null 2>&1)
fi
mammoth="$peers/node_modules/.bin/mammoth"
source "$root/bench/release_build.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
lo="$work/lo-profile"

bench() {  # label, commands...
  local label="$1"; shift
  echo "== $label"
  local args=()
  for c in "$@"; do args+=("$c"); done
  hyperfine -N -i --warmup 1 --runs 5 --export-json "$work/$label.json" "${args[@]}" 2>/dev/null |
    grep -E 'Benchmark|Time' | sed 's/\x1b\[[0-9;]*m//g'
  python3 - "$work/$label.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
z = r[0]["median"]
for p in r[1:]:
    print(f"  zelvo {z*1e3:.0f} ms vs {p['command'].split()[0].split('/')[-1]} {p['median']*1e3:.0f} ms: "
          f"{p['median']/z:.1f}x")
PY
}

rss() {  # command... -> peak resident KiB
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}' "$work/time.txt"
}

largest_part() {  # zip file -> KiB of its largest decompressed part
  python3 -c "import zipfile,sys; print(max(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist())//1024)" "$1"
}

memory() {  # label, zip file, zelvo KiB, peer label, peer KiB
  echo "  peak RSS zelvo $3 KiB ($(awk -v a="$3" -v b="$(largest_part "$2")" 'BEGIN {printf "%.1f", a/b}')x the largest part, $(largest_part "$2") KiB), $4 $5 KiB"
}

docx="$perf/docx/perf_report.docx"
bench docx "$zelvo skill vedudodi --path $docx" "docx2txt $docx -" "$mammoth $docx --output-format=markdown"
memory docx "$docx" "$(rss "$zelvo" skill vedudodi --path "$docx")" docx2txt "$(rss docx2txt "$docx" -)"

xlsx="$perf/xlsx/perf_book.xlsx"
# openpyxl comes from Debian's python3, not whichever python3 is first on PATH.
bench xlsx "$zelvo skill vedudodi --path $xlsx" "/usr/bin/python3 $gen/peers/xlsx2tsv.py $xlsx"
memory xlsx "$xlsx" "$(rss "$zelvo" skill vedudodi --path "$xlsx")" openpyxl "$(rss /usr/bin/python3 "$gen/peers/xlsx2tsv.py" "$xlsx")"
# The agent always asks for JSON: its cost next to plain output on the same workbook.
bench xlsx-json "$zelvo skill vedudodi --path $xlsx" "$zelvo skill vedudodi --path $xlsx --json" | sed 's/ vs zelvo / vs --json /'
plain_kib="$(rss "$zelvo" skill vedudodi --path "$xlsx")" json_kib="$(rss "$zelvo" skill vedudodi --path "$xlsx" --json)"
echo "  peak RSS plain $plain_kib KiB, --json $json_kib KiB ($(awk -v a="$json_kib" -v b="$plain_kib" 'BEGIN {printf "%+.1f", (a/b-1)*100}') %)"

xls="$perf/xls/perf_book.xls"
bench xls "$zelvo skill vedudodi --path $xls" "xls2csv -d utf-8 $xls" \
  "soffice -env:UserInstallation=file://$lo --headless --convert-to csv --outdir $work $xls"
echo "  peak RSS zelvo $(rss "$zelvo" skill vedudodi --path "$xls") KiB, xls2csv $(rss xls2csv -d utf-8 "$xls") KiB"

echo "== recall against the ground truth (fidelity.py)"
mkdir -p "$work/out"
for f in "$docx" "$xlsx" "$xls"; do
  "$zelvo" skill vedudodi --path "$f" > "$work/out/$(basename "$f").zelvo.md"
done
"$mammoth" "$docx" "$work/out/$(basename "$docx").mammoth.md" --output-format=markdown >/dev/null 2>&1 || true
python3 "$gen/fidelity.py" --dir "$perf/truth" "$work/out" | grep -E 'recall' | grep -v summary
