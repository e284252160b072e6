#!/usr/bin/python3
"""Character recall of OCR outputs against the text that made each scan, by
group (tests/support/scans.py's recall).

  ocr_recall.py SCANS_DIR OUT_DIR LABEL...    (OUT_DIR/<label>/<group>/<n>.txt)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from scans import norm, recall  # noqa: E402

scans, outs, labels = sys.argv[1], sys.argv[2], sys.argv[3:]

groups = open(os.path.join(scans, "groups.txt")).read().split()
print(f"{'group':<10}" + "".join(f"{l:>12}" for l in labels))
totals = {l: [0, 0] for l in labels}
worse = []
for g in groups:
    row = {}
    for l in labels:
        hit = total = 0
        for name in sorted(os.listdir(os.path.join(scans, g))):
            if not name.endswith(".txt"):
                continue
            want = open(os.path.join(scans, g, name), encoding="utf-8").read()
            path = os.path.join(outs, l, g, name)
            got = open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""
            n = len(norm(want))
            hit += recall(want, got) * n
            total += n
        row[l] = hit / total
        totals[l][0] += hit
        totals[l][1] += total
    print(f"{g:<10}" + "".join(f"{row[l]:>12.3f}" for l in labels))
    if len(labels) > 1 and row[labels[0]] + 1e-9 < row[labels[1]]:
        worse.append(g)
print(f"{'overall':<10}" + "".join(f"{totals[l][0] / totals[l][1]:>12.3f}" for l in labels))
if worse:
    print(f"{labels[0]} below {labels[1]} in: {', '.join(worse)}")
