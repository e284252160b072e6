#!/usr/bin/python3
"""Two `vedudodi --json` outputs of a recognised scan (Linux, Windows) that
differ only where the two C libraries' mathematics differ: the same document,
format, source and notices, and the same words but a few (Tesseract lays a
page out with exp, log and atan2, whose last bits differ between glibc and
Windows, and a rare character or space changes).
Exit 0 when that is so.

  ocr_close.py LINUX.json WINDOWS.json
"""
import json
import re
import sys
from difflib import SequenceMatcher

try:
    a, b = (json.load(open(p, encoding="utf-8")) for p in sys.argv[1:3])
except (OSError, ValueError):
    sys.exit(1)
if "ocr" not in str(a.get("source")) or any(a.get(k) != b.get(k) for k in ("path", "format", "source", "warnings")):
    sys.exit(1)


def tokens(text):
    return re.findall(r"[\u3400-\u9fff]|[A-Za-z0-9]+|[^\sA-Za-z0-9\u3400-\u9fff]", text)


x, y = tokens(a.get("markdown", "")), tokens(b.get("markdown", ""))
ratio = SequenceMatcher(None, x, y, autojunk=False).ratio()
print(f"ocr_close: {a.get('path')}: {ratio:.3f} of the words alike")
sys.exit(0 if ratio >= 0.9 else 1)
