#!/usr/bin/env bash
# The installer under Wine: a silent install for the current user, the
# installed zelvo.exe runs a skill, and a silent uninstall removes the program,
# its Start menu entry, its uninstall entry and its start-with-Windows value
# while the user's work log stays. With a folder of documents (ocr_test.py
# --emit), the installed copy also reads a PDF and a scan with what it installed.
#   installer.sh zelvo-setup.exe [DOCUMENTS]   (WINEPREFIX and friends set by the caller)
set -euo pipefail
setup=$1 documents=${2:-}
dir='C:\zelvo-installer-test'
unix=$(winepath -u "$dir" 2>/dev/null)
rm -rf "$unix"
fail() { echo "installer: $*" >&2; exit 1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\zelvo'
run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

wine "$setup" /S "/D=$dir" </dev/null
[ -f "$unix/zelvo.exe" ] || fail "zelvo.exe not installed in $unix"
[ -f "$unix/uninstall.exe" ] || fail "no uninstaller"
# (reg.exe prints through the ANSI code page: the Chinese part of the name is not comparable here)
wine reg query "$key" </dev/null 2>/dev/null | tr -d '\r' | grep -q "InstallLocation *REG_SZ *C:\\\\zelvo-installer-test$" ||
  fail "no uninstall entry"
out=$(wine "$unix/zelvo.exe" skill worklog -logdir "$dir\\日志" add --date 2026-03-02 --item 部门例会 --json </dev/null)
grep -q '"exists": true' <<<"$out" || fail "the installed zelvo.exe did not run the skill: $out"
if [ -n "$documents" ]; then
  out=$(wine "$unix/zelvo.exe" skill vedudodi --path "$documents/未嵌入字体.pdf" </dev/null 2>&1) || true
  grep -q '关于做好2026年春季安全生产工作的通知' <<<"$out" || fail "the installed zelvo.exe did not read a PDF: $out"
  out=$(wine "$unix/zelvo.exe" skill vedudodi --path "$documents/扫描.pdf" </dev/null 2>&1) || true
  grep -q '安全检查' <<<"$out" || fail "the installed zelvo.exe did not read a scan: $out"
fi
footprint=$(du -sk --exclude='日志' "$unix" | cut -f1)

wine reg add "$run" /v zelvo /d "\"$dir\\zelvo.exe\" --background" /f </dev/null >/dev/null 2>&1
wine "$unix/uninstall.exe" /S "_?=$dir" </dev/null
[ ! -f "$unix/zelvo.exe" ] || fail "zelvo.exe left after uninstalling"
if wine reg query "$key" </dev/null >/dev/null 2>&1; then fail "uninstall entry left"; fi
if wine reg query "$run" /v zelvo </dev/null >/dev/null 2>&1; then fail "start-with-Windows value left"; fi
grep -q '部门例会' "$unix/日志/2026.md" || fail "the user's work log went with the program"
rm -rf "$unix"
echo "installer: install, run, uninstall: ok (installer $(($(stat -c %s "$setup") / 1024)) KiB, installed ${footprint} KiB)"
