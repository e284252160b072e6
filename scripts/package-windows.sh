#!/usr/bin/env bash
# The Windows release files, from the Windows build (build/windows):
#   zelvo-setup.exe            the installer (per user, no administrator rights)
#   zelvo_win_x86_64.zip       zelvo.exe alone: the package self-update downloads
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/windows"
bash "$root/scripts/install-deps.sh" nsis python3
bash "$root/scripts/build-windows.sh" zelvo zelvo_pdf zelvo_ocr zelvo_module_data
version=$(sed -n 's/^project(zelvo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DBUILD="$out/src" -DICON="$out/icons/zelvo.ico" \
  -DOUT="$out/zelvo-setup.exe" "$root/packaging/windows/zelvo.nsi"
python3 - "$out/src/zelvo.exe" "$out/zelvo_win_x86_64.zip" <<'PY'
import sys, zipfile
exe, target = sys.argv[1:3]
with zipfile.ZipFile(target + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
    z.write(exe, "zelvo.exe")
import os
os.replace(target + ".tmp", target)
PY
echo "package-windows: $out/zelvo-setup.exe, $out/zelvo_win_x86_64.zip"
