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
# Runs the suites (ctest's arguments). Now and then Wine starts no process at
# all (the test fails with no output, or says a process could not be
# created): those tests, and only those, run once more, and each that passed only then is named, so that a flaky test of ours
# cannot hide behind Wine.
run_suites() {
  if ctest -j"$(nproc)" --output-on-failure --timeout 300 "$@"; then
    echo "test-windows: passed only on their second run: none"
    return 0
  fi
  local wine loud=0
  wine=$(python3 "$root/tests/windows/start_failures.py" Testing/Temporary/LastTest.log) || loud=1
  [ -n "$wine" ] || return 1
  echo "test-windows: Wine started nothing for $wine; once more"
  if ctest --output-on-failure --timeout 300 -R "$wine"; then
    echo "test-windows: passed only on their second run: $wine"
  else
    loud=1
  fi
  return $loud
}
run_suites || status=1
# Once more in the code page of Chinese Windows (936), where the C runtime's
# narrow strings cannot hold every name: the suites that touch files,
# arguments, output and child processes. It needs the zh_CN.UTF-8 locale.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$'; then
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 2>/dev/null || true
fi
if locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$'; then
  LANG=zh_CN.UTF-8 ZELVO_EXPECT_ACP=936 run_suites \
    -R '^(WindowsCodePage|WindowsFiles|WindowsProcess|Path|GatewayProgram|ServedStart|InstanceLock|Worklog|Ofdoc|Vedudodi|Ledger)' || status=1
else
  echo "test-windows: no zh_CN.UTF-8 locale (Debian package locales); the code page 936 pass is skipped"
fi
# The installer and the update package, then the installer under Wine: a
# silent install, a skill run from the installed zelvo.exe, a silent uninstall.
# Scans and a PDF in a font that is not embedded, made here (needs ImageMagick).
documents="$out/test-documents"
rm -rf "$documents"
python3 "$root/tests/skills/vedudodi/readers/ocr_test.py" --emit "$documents" >/dev/null || documents=
if bash "$root/scripts/package-windows.sh" >/dev/null; then
  bash "$root/tests/windows/installer.sh" "$out/zelvo-setup.exe" "$documents" || status=1
else
  status=1
fi
# The page served by zelvo.exe, in the Linux Chromium (needs the page's
# packages, which the Linux build installs, and a page built into zelvo.exe).
if command -v node >/dev/null && [ -d "$root/frontend/node_modules/playwright-core" ] && [ -x /usr/bin/chromium ]; then
  (cd "$root/frontend" && ZELVO_BIN="$out/src/zelvo.exe" ZELVO_SHOTS="$out/screenshots" ZELVO_MODEL_RULES="$root/build/test/tests/model_rules" \
    node tests/e2e/windows.mjs) || status=1
else
  echo "test-windows: no node, page packages or Chromium; the browser test of zelvo.exe is skipped"
fi
# With the Linux build: zelvo.exe prints what the Linux zelvo prints, and
# updates itself from an HTTPS host of the Linux suite's own.
linux_zelvo="$root/build/test/src/zelvo"
if [ -x "$linux_zelvo" ]; then
  bash "$root/tests/windows/same_output.sh" "$linux_zelvo" "$out/src/zelvo.exe" "$documents" || status=1
  ZELVO_WINDOWS_BUILD="$out" "$root/build/test/tests/desktop_tests" --gtest_brief=1 \
    --gtest_filter='SelfUpdate.*Wine*' || status=1
else
  echo "test-windows: no Linux build at $linux_zelvo; the output comparison and the update test are skipped"
fi
wineserver -k 2>/dev/null || true
exit $status
