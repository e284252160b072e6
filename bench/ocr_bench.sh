#!/usr/bin/env bash
# Scanned pages (rendered Chinese and English text, 300 dpi) read by zelvo
# beside the tesseract command on the same images with the same languages:
# time per page, and zelvo's pages one after another versus in parallel.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/release_build.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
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
now() { date +%s.%N; }
t0=$(now)
for i in $(seq 1 $pages); do tesseract "$work/p$i.png" - -l chi_sim+eng >/dev/null 2>&1; done
t1=$(now)
ZELVO_OCR_THREADS=1 "$zelvo" skill vedudodi --path "$work/all.tif" >/dev/null
t2=$(now)
ZELVO_OCR_THREADS=2 "$zelvo" skill vedudodi --path "$work/all.tif" >/dev/null
t3=$(now)
python3 - "$pages" "$t0" "$t1" "$t2" "$t3" <<'PY'
import sys
n = int(sys.argv[1]); t0, t1, t2, t3 = map(float, sys.argv[2:])
cmd, one, two = (t1 - t0) / n, (t2 - t1) / n, (t3 - t2) / n
print(f"per page: tesseract command {cmd:.2f} s, zelvo one thread {one:.2f} s ({one / cmd:.2f}x), "
      f"zelvo two threads {two:.2f} s ({one / two:.2f}x faster than one after another)")
PY
