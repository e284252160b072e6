#!/usr/bin/env bash
# zelvo.exe before and after a change, under Wine, side by side in one run:
# file size, the cold start of a skill command (hyperfine, medians and their
# ratio), and memory at rest (the desktop start with no window, resident set
# after it settles; whether a PDF or OCR module is mapped).
#   bench/windows_cold_start.sh OLD_ZELVO.EXE NEW_ZELVO.EXE
# Each exe runs from a folder of its own (with what sits beside it in its
# build: modules and their data for the new one).
set -euo pipefail
old="$(realpath "$1")" new="$(realpath "$2")"
command -v hyperfine >/dev/null || bash "$(dirname "$0")/../scripts/install-deps.sh" hyperfine >&2
unset LC_ALL LC_CTYPE
export LANG=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$(dirname "$new")/../wineprefix}"
wineserver -p 2>/dev/null || true
work="$(mktemp -d)"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
echo "size: old $(stat -c %s "$old") bytes, new $(stat -c %s "$new") bytes"
for m in libzelvo_pdf.dll libzelvo_ocr.dll; do
  [ -f "$(dirname "$new")/$m" ] && echo "module $m: $(stat -c %s "$(dirname "$new")/$m") bytes"
done
json="$work/start.json"
hyperfine -N -i --warmup 5 --runs 40 --export-json "$json" "wine $old skill nope" "wine $new skill nope" 2>/dev/null |
  sed 's/\x1b\[[0-9;]*m//g' | grep -E 'Time|±' || true
python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
o, n = r[0]["median"], r[1]["median"]
print(f"cold start (median): old {o*1e3:.1f} ms, new {n*1e3:.1f} ms, new/old {n/o:.3f}")
PY
# At rest: the desktop start serving its page, no browser; resident set after 8 s.
rest() {
  local exe="$1" home="$work/home-$2"
  mkdir -p "$home"
  cp "$exe" "$home/zelvo.exe"
  for m in libzelvo_pdf.dll libzelvo_ocr.dll; do
    if [ -f "$(dirname "$exe")/$m" ]; then cp "$(dirname "$exe")/$m" "$home/"; fi
  done
  (cd "$home" && ZELVO_NO_BROWSER=1 wine "$home/zelvo.exe" </dev/null >/dev/null 2>&1 &)
  sleep 8
  local pid
  pid=$(pgrep -f "$home/zelvo.exe" | head -1 || true)
  if [ -n "$pid" ]; then
    local rss mapped
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    mapped=$(grep -c -i 'libzelvo_\(pdf\|ocr\)' "/proc/$pid/maps" || true)
    echo "at rest ($2): ${rss} KiB resident, PDF/OCR modules mapped: $mapped"
  fi
  wineserver -k 2>/dev/null || true
  sleep 1
}
rest "$old" old
rest "$new" new
