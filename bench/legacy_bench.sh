#!/usr/bin/env bash
# Legacy and presentation formats next to their peers on the timing set beside
# the project (../shared/corpus-gen/perf): DOC vs antiword and catdoc, PPT vs
# catppt and LibreOffice, PPTX vs LibreOffice, PDF vs pdftotext. Medians,
# ratios, peak memory and recall against the ground truth.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
gen="$root/../shared/corpus-gen"
perf="$gen/perf"
[ -d "$perf" ] || { echo "no timing set at $perf" >&2; exit 1; }
apt-get install -y --no-install-recommends antiword catdoc poppler-utils libreoffice-impress-nogui </dev/null >/dev/null
source "$root/bench/release_build.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
lo="$work/lo-profile"

bench() {  # label, commands...
  local label="$1"; shift
  echo "== $label"
  hyperfine -N -i --warmup 1 --runs 3 --export-json "$work/$label.json" "$@" 2>/dev/null |
    grep -E 'Time' | sed 's/\x1b\[[0-9;]*m//g'
  python3 - "$work/$label.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
z = r[0]["median"]
for p in r[1:]:
    print(f"  zelvo {z*1e3:.0f} ms vs {p['command'].split()[0].split('/')[-1]} {p['median']*1e3:.0f} ms: "
          f"zelvo/peer time ratio {z/p['median']:.2f}")
PY
  /usr/bin/time -v -o "$work/time.txt" "${1%% *}" ${1#* } >/dev/null 2>&1 || true
  echo "  peak RSS zelvo $(awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}' "$work/time.txt") KiB"
}

doc="$perf/doc/perf_report.doc"
bench doc "$zelvo skill vedudodi --path $doc" "antiword $doc" "catdoc $doc"
ppt="$perf/ppt/perf_deck.ppt"
bench ppt "$zelvo skill vedudodi --path $ppt" "catppt $ppt" \
  "soffice -env:UserInstallation=file://$lo --headless --convert-to pdf --outdir $work $ppt"
pptx="$perf/pptx/perf_deck.pptx"
bench pptx "$zelvo skill vedudodi --path $pptx" \
  "soffice -env:UserInstallation=file://$lo --headless --convert-to pdf --outdir $work $pptx"
pdf="$perf/pdf/perf_report.pdf"
bench pdf "$zelvo skill vedudodi --path $pdf" "pdftotext $pdf -"

echo "== recall against the ground truth (fidelity.py)"
mkdir -p "$work/out"
for f in "$doc" "$ppt" "$pptx" "$pdf"; do
  "$zelvo" skill vedudodi --path "$f" > "$work/out/$(basename "$f").zelvo.md" 2>/dev/null
done
antiword "$doc" > "$work/out/$(basename "$doc").antiword.txt" 2>/dev/null || true
pdftotext "$pdf" "$work/out/$(basename "$pdf").pdftotext.txt" 2>/dev/null || true
python3 "$gen/fidelity.py" --dir "$perf/truth" "$work/out" | grep -E 'recall' | grep -v summary
