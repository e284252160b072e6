#!/usr/bin/python3
"""The tests that failed in a ctest run (its Testing/Temporary/LastTest.log)
without printing anything: Wine, now and then, starts no process at all. Prints
their names as an anchored ctest regular expression (empty when none); exits
1 when some other test failed, which no second run excuses.

  silent_failures.py LastTest.log
"""
import re
import sys

log = open(sys.argv[1], encoding="utf-8", errors="replace").read()
silent, loud = [], []
for m in re.finditer(r"^\d+/\d+ Testing: (\S+)\n.*?^Output:\n-+\n(.*?)^<end of output>\n.*?^-+\n(.*?)\n", log, re.S | re.M):
    name, output, status = m.group(1), m.group(2), m.group(3).strip()
    if status.startswith("Test Passed") or "Skipped" in status or "Disabled" in status:
        continue
    (loud if output.strip() else silent).append(name)
if silent:
    print("^(" + "|".join(re.escape(n) for n in silent) + ")$")
sys.exit(1 if loud else 0)
