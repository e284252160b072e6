#!/usr/bin/python3
"""The tests of a ctest run (its Testing/Temporary/LastTest.log) that failed
because Wine, now and then, starts no process: the test printed nothing at
all, or a process it ran could not be created (our process helpers report
that as "fork/exec PROGRAM: ..."). Prints their names as an anchored ctest regular expression
(empty when none); exits 1 when some other test failed, which no second run
excuses.

  start_failures.py LastTest.log
  start_failures.py --check     (the rule on made-up logs)
"""
import re
import sys

NOT_STARTED = re.compile(r"\bfork/exec \S")


def classify(log):
    wine, ours = [], []
    for m in re.finditer(r"^\d+/\d+ Testing: (\S+)\n.*?^Output:\n-+\n(.*?)^<end of output>\n.*?^-+\n(.*?)\n",
                         log, re.S | re.M):
        name, output, status = m.group(1), m.group(2), m.group(3).strip()
        if status.startswith("Test Passed") or "Skipped" in status or "Disabled" in status:
            continue
        (wine if not output.strip() or NOT_STARTED.search(output) else ours).append(name)
    return wine, ours


def entry(name, output, status):
    return (f"1/9 Testing: {name}\n1/9 Test: {name}\nCommand: x\nOutput:\n{'-' * 58}\n{output}<end of output>\n"
            f"Test time =   1.00 sec\n{'-' * 58}\n{status}\n\n")


def check():
    log = (entry("A.Passes", "[  PASSED  ] 1 test.\n", "Test Passed.") +
           entry("B.Silent", "", "Test Failed.") +
           entry("C.NotStarted", "cli_windows.cpp:49: Failure\ncannot start Z:\\zelvo.exe: fork/exec Z:\\zelvo.exe: "
                 "input/output error\nExpected equality\n", "Test Failed.") +
           entry("D.Ours", "ofdoc_test.cpp:174: Failure\nExpected equality\n", "Test Failed.") +
           entry("E.Skipped", "skipped\n", "Test Skipped."))
    got = classify(log)
    assert got == (["B.Silent", "C.NotStarted"], ["D.Ours"]), got
    print("start_failures: rule holds")


if __name__ == "__main__":
    if sys.argv[1] == "--check":
        check()
        sys.exit(0)
    wine, ours = classify(open(sys.argv[1], encoding="utf-8", errors="replace").read())
    if wine:
        print("^(" + "|".join(re.escape(n) for n in wine) + ")$")
    sys.exit(1 if ours else 0)
