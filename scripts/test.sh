#!/usr/bin/env bash
# Sets everything up, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON -DZELVO_TESTS=ON
ninja -C "$root/build/test"
# The Windows build's libraries (built once per machine) meanwhile, at the
# lowest priority: on what the Linux tests leave of the processors.
nice -n 19 bash -c 'bash "$1/scripts/build-windows-deps.sh" && bash "$1/scripts/build-windows-sqlite.sh"' _ "$root" \
  >/dev/null 2>"$root/build/windows-deps.log" &
deps=$!
cd "$root/build/test"
# Runs a command in a session of its own and fails when a process of that
# session outlives it: a test must stop what it started, failing or not.
run_owned() {
  local sidfile status=0 left="" i
  sidfile=$(mktemp)
  setsid -w bash -c 'echo $$ >"$1"; shift; exec "$@"' _ "$sidfile" "$@" </dev/null || status=$?
  local sid
  sid=$(cat "$sidfile")
  rm -f "$sidfile"
  for i in $(seq 1 40); do
    left=$(ps -o pid=,etime=,args= -s "$sid" 2>/dev/null | cut -c1-200 || true)
    [ -z "$left" ] && break
    sleep 0.5
  done
  if [ -n "$left" ]; then
    echo "test: these processes of the suite outlived it:" >&2
    echo "$left" >&2
    pkill -KILL -s "$sid" 2>/dev/null || true
    [ "$status" -ne 0 ] || status=1
  fi
  return "$status"
}
status=0
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
  run_owned ctest -j"$(nproc)" --output-on-failure --timeout 300 || status=$?
# The suites that read the date, on fixed days.
run_owned bash "$root/scripts/test-dates.sh" "$root/build/test" || status=1
deps_start=$SECONDS
wait "$deps" || echo "test: the Windows libraries did not build (build/windows-deps.log)"
echo "test: waited $((SECONDS - deps_start)) s for the Windows libraries"
[ "$status" -eq 0 ] || exit "$status"
# The Windows build and its suites, run through Wine.
windows_start=$SECONDS
bash "$root/scripts/test-windows.sh"
echo "test: the Windows part took $((SECONDS - windows_start)) s"
