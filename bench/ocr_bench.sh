#!/usr/bin/env bash
# Scans made from known text (tests/support/scans.py: sizes, resolutions,
# rotations, JPEG noise, grey and unevenly lit backgrounds, four fonts) read
# by zelvo and by the tesseract command with the same languages, one image
# after another, one thread each: character recall per group and the time of
# the whole set. Then zelvo's pages one after another versus in parallel.
#   ocr_bench.sh [--fonts N]     (N images per group, one font each; four by default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
apt-get install -y --no-install-recommends tesseract-ocr fonts-arphic-uming fonts-arphic-ukai fonts-wqy-zenhei \
  fonts-wqy-microhei imagemagick </dev/null >/dev/null
source "$root/bench/release_build.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/tests/support/scans.py" "$work/scans" "$@"
export OMP_THREAD_LIMIT=1 ZELVO_OCR_THREADS=1
now() { date +%s.%N; }
read_all() {  # label, command...
  local label="$1"; shift
  local t0 t1
  t0=$(now)
  for g in $(cat "$work/scans/groups.txt"); do
    mkdir -p "$work/out/$label/$g"
    for img in "$work/scans/$g"/*.png "$work/scans/$g"/*.jpg; do
      [ -e "$img" ] || continue
      n="$(basename "${img%.*}")"
      "$@" "$img" > "$work/out/$label/$g/$n.txt" 2>/dev/null || true
    done
  done
  t1=$(now)
  echo "$label $(python3 -c "print(f'{$t1 - $t0:.1f}')")" >> "$work/times"
}
tess() { tesseract "$1" - -l chi_sim+eng; }
read_all tesseract tess
read_all zelvo "$zelvo" skill vedudodi --path
echo "== character recall by group"
python3 "$root/bench/ocr_recall.py" "$work/scans" "$work/out" zelvo tesseract
echo "== time for the whole set ($(ls "$work"/scans/*/*.txt | wc -l) images)"
python3 - "$work/times" <<'PY'
import sys
t = dict(l.split() for l in open(sys.argv[1]))
z, c = float(t["zelvo"]), float(t["tesseract"])
print(f"zelvo {z:.1f} s, tesseract command {c:.1f} s: zelvo/command {z / c:.2f}x")
PY

echo "== pages one after another versus in parallel (four A4 pages, 300 dpi)"
pages=4
for i in $(seq 1 $pages); do
  args=()
  for l in 0 1 2 3 4 5 6 7 8 9; do
    args+=(-annotate "+200+$((250 + l * 300))" "第${i}页第${l}行：请各单位于三月五日前完成安全检查并报送结果。Report $i.$l is due.")
  done
  convert -density 300 -units PixelsPerInch -size 2480x3508 xc:white -font WenQuanYi-Micro-Hei -pointsize 16 \
    -fill black "${args[@]}" "$work/p$i.png"
done
convert "$work"/p*.png -compress lzw "$work/all.tif"
t1=$(now)
ZELVO_OCR_THREADS=1 "$zelvo" skill vedudodi --path "$work/all.tif" >/dev/null
t2=$(now)
ZELVO_OCR_THREADS=2 "$zelvo" skill vedudodi --path "$work/all.tif" >/dev/null
t3=$(now)
python3 - "$pages" "$t1" "$t2" "$t3" <<'PY'
import sys
n = int(sys.argv[1]); t1, t2, t3 = map(float, sys.argv[2:])
one, two = (t2 - t1) / n, (t3 - t2) / n
print(f"per page: zelvo one thread {one:.2f} s, two threads {two:.2f} s ({one / two:.2f}x faster than one after another)")
PY
