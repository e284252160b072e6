#!/usr/bin/env bash
# Cross-builds the Windows suites and runs them through Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/windows"
# A prefix of our own, no Mono or Gecko prompts, no console noise; a UTF-8
# locale, without which Wine cannot name files with Chinese names on disk.
unset LC_ALL LC_CTYPE
export LANG=C.UTF-8
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$out/wineprefix}" WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$out"
bash "$root/scripts/build-windows.sh"
cd "$out"
status=0
ctest -j"$(nproc)" --output-on-failure --timeout 300 || status=$?
# zelvo.exe prints what the Linux zelvo prints (when the Linux build is there).
linux_zelvo="$root/build/test/src/zelvo"
if [ -x "$linux_zelvo" ]; then
  bash "$root/tests/windows/same_output.sh" "$linux_zelvo" "$out/src/zelvo.exe" || status=1
else
  echo "test-windows: no Linux build at $linux_zelvo; the output comparison is skipped"
fi
wineserver -k 2>/dev/null || true
exit $status
