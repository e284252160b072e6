#!/usr/bin/env bash
# The Windows zelvo.exe (under Wine) prints byte for byte what the Linux zelvo
# prints: every document of the shared corpora and of DOCUMENTS (scans, a PDF
# in a font that is not embedded; ocr_test.py --emit), the error for missing
# language data, ofdoc's DOCX, and the work log and ledger in a Chinese-named
# folder.
#   same_output.sh LINUX_ZELVO WINDOWS_ZELVO_EXE [DOCUMENTS]
set -uo pipefail
linux="$(realpath "$1")" windows="$(realpath "$2")" documents="${3:-}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
shared="$root/../shared"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0 compared=0 ocr_close=0
same() {  # label, then the command's arguments
  local label="$1"
  shift
  "$linux" "$@" >"$work/linux.out" 2>"$work/linux.err"
  local ls=$?
  wine "$windows" "$@" >"$work/windows.out" 2>"$work/windows.err"
  local ws=$?
  compared=$((compared + 1))
  if [ $ls -eq 0 ] && [ $ws -eq 0 ] && ! cmp -s "$work/linux.out" "$work/windows.out" &&
    python3 "$root/tests/windows/ocr_close.py" "$work/linux.out" "$work/windows.out"; then
    ocr_close=$((ocr_close + 1))
    return
  fi
  if [ $ls -ne $ws ] || ! cmp -s "$work/linux.out" "$work/windows.out"; then
    echo "DIFFERENT: $label (status $ls / $ws)"
    [ $ws -ne 0 ] && head -c 600 "$work/windows.err"
    diff <(head -c 2000 "$work/linux.out") <(head -c 2000 "$work/windows.out") | head -10
    failures=$((failures + 1))
  fi
}
corpora=()
for d in "$shared/corpus" "$shared/corpus-gen" "$documents"; do [ -n "$d" ] && [ -d "$d" ] && corpora+=("$d"); done
if ((${#corpora[@]})); then
  while IFS= read -r -d '' f; do
    same "$f" skill vedudodi --path "$f" --json
  done < <(find "${corpora[@]}" -type f \( -iname '*.doc' -o -iname '*.docx' -o -iname '*.xls' -o -iname '*.xlsx' \
             -o -iname '*.ppt' -o -iname '*.pptx' -o -iname '*.pdf' -o -iname '*.png' -o -iname '*.tif' \) -print0 | sort -z)
else
  echo "same_output: no corpus beside the project; documents skipped"
fi
if [ -n "$documents" ] && [ -f "$documents/通知扫描件.png" ]; then
  # No language data: the same error, word for word.
  mkdir -p "$work/no-tessdata"
  TESSDATA_PREFIX="$work/no-tessdata" same "missing language data" skill vedudodi --path "$documents/通知扫描件.png"
  # (the log lines' times aside)
  stamp='s|^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ||'
  if ! cmp -s <(sed -E "$stamp" "$work/linux.err") <(sed -E "$stamp" "$work/windows.err"); then
    echo "DIFFERENT: the error for missing language data"
    diff "$work/linux.err" "$work/windows.err" | head -6
    failures=$((failures + 1))
  fi
fi
# Skills writing files, in a folder with a Chinese name (relative paths: the
# same text on both sides).
cd "$work"
mkdir -p "linux/公文 草稿" "windows/公文 草稿"
for side in linux windows; do
  printf -- '---\n红头: 某某局文件\n发文字号: 某发〔2026〕1号\n主标题: 关于开展安全检查的通知\n---\n\n各单位：\n\n请于本周完成检查。\n' \
    >"$side/公文 草稿/通知.md"
done
run_both() {  # label, then arguments with @ for the side's folder
  local label="$1"
  shift
  (cd linux && "$linux" "$@" >../linux.out 2>../linux.err)
  local ls=$?
  (cd windows && wine "$windows" "$@" >../windows.out 2>../windows.err)
  local ws=$?
  compared=$((compared + 1))
  # Absolute paths name each side's own folder.
  sed -i "s|$work/linux|WORK|g" linux.out
  sed -i "s|Z:$work/windows|WORK|g" windows.out
  if [ $ls -ne 0 ] || [ $ws -ne 0 ] || ! cmp -s linux.out windows.out; then
    echo "DIFFERENT: $label (status $ls / $ws)"
    [ $ws -ne 0 ] && head -c 600 "$work/windows.err"
    cat linux.err windows.err | head -4
    diff linux.out windows.out | head -10
    failures=$((failures + 1))
  fi
}
run_both "ofdoc convert" skill ofdoc convert --input "公文 草稿/通知.md" --output "公文 草稿/通知.docx" --json
# The DOCX parts, inflated, but for the creation time in docProps/core.xml.
parts() { unzip -p "$1/公文 草稿/通知.docx" -x docProps/core.xml; }
if ! cmp -s <(parts linux) <(parts windows); then
  echo "DIFFERENT: the DOCX parts"
  failures=$((failures + 1))
fi
compared=$((compared + 1))
run_both "worklog add" skill worklog -logdir "我的日志" add --date 2026-05-07 --item "部门例会" --item "整理周报" --json
run_both "worklog search" skill worklog -logdir "我的日志" search --year 2026 --keyword "周报" --json
run_both "worklog get" skill worklog -logdir "我的日志" get --date 2026-05-07 --json
if ! cmp -s "linux/我的日志/2026.md" "windows/我的日志/2026.md"; then
  echo "DIFFERENT: the year file"
  diff "linux/我的日志/2026.md" "windows/我的日志/2026.md" | head -10
  failures=$((failures + 1))
fi
run_both "ledger add" skill financing-ledger --datadir "财务 数据" add --company "A公司" --borrower "A公司" \
  --lender "某银行" --amount "3亿" --term "1.5亿（2024.8.30-2026.8.27）" --json
run_both "ledger query" skill financing-ledger --datadir "财务 数据" query --company "A公司" --json
echo "same_output: $compared compared, $failures different ($ocr_close recognised scans within tolerance)"
[ "$failures" -eq 0 ]
