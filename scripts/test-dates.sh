#!/usr/bin/env bash
# Runs the suites that read the date (work log, reports and holidays,
# reminders and the heartbeat, the document index's dates, the pages that
# show them) on fixed days: a year's first Monday, a leap day, a year's last
# evening, and both daylight-saving changes in a zone that has them. Every
# process of a run sees the same day through libfaketime's offset (the clock
# runs on from there); the browser tests set their own clock to the same day.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: test-dates.sh BUILD_DIR}"
lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
if [ ! -e "$lib" ]; then
  echo "test-dates: libfaketime is missing (package faketime)" >&2
  exit 1
fi
suites='^(Worklog|WorklogSkill|WorklogReport|WorklogCli|Dates|YearFile|DocSearch|CronSchedule|CronService|Heartbeat)\.'
suites+='|^AgentEndToEnd\.Reminders|^Ops\.(ScheduledJobs|WorkLog)|^worklog_report_docx$'
status=0
# zone, local time the run starts at, and the browser tests that run too
# (they show dates but do no zone arithmetic of their own)
for when in "Asia/Shanghai 2027-01-04 09:00 page_e2e_settings|page_e2e_conversations" \
            "Asia/Shanghai 2028-02-29 09:00 page_e2e_settings" "Asia/Shanghai 2027-12-31 22:00 page_e2e_settings" \
            "Europe/Berlin 2027-03-28 01:40 -" "Europe/Berlin 2027-10-31 02:20 -"; do
  read -r zone day time pages <<<"$when"
  offset=$(( $(TZ="$zone" date -d "$day $time" +%s) - $(date +%s) ))
  sign=+
  if [ "$offset" -lt 0 ]; then sign=-; offset=$(( -offset )); fi
  echo "test-dates: $day $time $zone"
  seen=$(TZ="$zone" LD_PRELOAD="$lib" FAKETIME="${sign}${offset}s" date +%F)
  if [ "$seen" != "$day" ]; then
    echo "test-dates: the clock reads $seen, not $day" >&2
    status=1
    continue
  fi
  ( cd "$build"
    rc=0
    export TZ="$zone"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
    # The browser tests set the day themselves, for zelvo (its clock file)
    # and for the page (the browser's clock); under libfaketime Chromium
    # would only be slower.
    if [ "$pages" != - ]; then
      ZELVO_TEST_DATE="$day" ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
        ctest -R "^($pages)\$" --output-on-failure --timeout 300 || rc=1
    fi
    # libfaketime is loaded before the sanitizers' runtime.
    LD_PRELOAD="$lib" FAKETIME="${sign}${offset}s" FAKETIME_DONT_FAKE_MONOTONIC=1 \
      ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:verify_asan_link_order=0" \
      ctest -j"$(nproc)" -R "$suites" --output-on-failure --timeout 300 || rc=1
    exit "$rc" ) || status=1
done
exit "$status"
