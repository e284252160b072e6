#!/usr/bin/python3
"""A 周报 written as DOCX opens in LibreOffice with its title and items.

  report_docx_test.py ZELVO     (exit 77 without LibreOffice)
"""
import os
import shutil
import subprocess
import sys
import tempfile

zelvo = sys.argv[1]
if not shutil.which("soffice"):
    print("skipped: soffice is not installed (Debian: libreoffice-writer-nogui)")
    sys.exit(77)

env = dict(os.environ, ZELVO_TODAY="2026-03-04")
with tempfile.TemporaryDirectory() as tmp:
    logs = os.path.join(tmp, "logs")
    for date, item in (("2026-03-02", "完成甲项目接口设计"), ("昨天", "参加周例会")):
        subprocess.run([zelvo, "skill", "worklog", "-logdir", logs, "add", "--date", date, "--item", item], env=env,
                       check=True, capture_output=True)
    r = subprocess.run([zelvo, "skill", "worklog", "-logdir", logs, "report", "--period", "本周", "--project", "甲=甲项目",
                        "--format", "docx"], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"report failed: {r.stderr}")
    docx = os.path.join(logs, "2026年第10周工作周报（3月2日—3月8日）.docx")
    if not os.path.exists(docx) or docx not in r.stdout:
        sys.exit(f"no {docx}: {os.listdir(logs)}\n{r.stdout}")
    profile = "file://" + os.path.join(tmp, "lo-profile")
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "txt:Text (encoded):UTF8",
                    "--outdir", tmp, docx], check=True, capture_output=True, timeout=180)
    text = open(os.path.join(tmp, os.path.basename(docx)[:-5] + ".txt"), encoding="utf-8-sig").read()

lines = [l.strip() for l in text.splitlines() if l.strip()]
want = ["2026年第10周工作周报（3月2日—3月8日）", "一、本期完成工作", "甲（1 项）", "3月2日（周一）：完成甲项目接口设计",
        "3月3日（周二）：参加周例会", "二、未记录的工作日", "3月4日（周三）", "三、下期计划"]
missing = [w for w in want if not any(w in l for l in lines)]
if missing or lines[0] != want[0]:
    print("report DOCX as LibreOffice reads it lacks " + str(missing) + ":\n  " + "\n  ".join(lines))
    sys.exit(1)
print(f"report DOCX: {len(lines)} lines in LibreOffice, the title first")
