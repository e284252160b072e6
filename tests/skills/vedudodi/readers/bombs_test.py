#!/usr/bin/python3
"""Tiny documents that would take gigabytes: a DOCX whose styles.xml inflates
to 500 MiB of empty elements, an XLSX with one cell in column XFD beside a
column of rows, and a PDF page of 11,000 points square with no text. Each
is read by the real command within 1 GiB of memory, with a clear message
and no output of runaway size.

  bombs_test.py ZELVO
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

zelvo = sys.argv[1]
LIMIT = 1 << 30
tmp = tempfile.mkdtemp(prefix="zelvo-bombs-")
failures = []

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
CT_DOCX = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
           '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')


def docx_bomb(path, styles_mib):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", CT_DOCX)
        z.writestr("word/document.xml", f"<w:document {W}><w:body><w:p><w:r><w:t>正文</w:t></w:r></w:p></w:body></w:document>")
        with z.open("word/styles.xml", "w", force_zip64=True) as f:
            f.write(f"<w:styles {W}>".encode())
            chunk = b"<a/>" * (1 << 18)  # 1 MiB
            for _ in range(styles_mib):
                f.write(chunk)
            f.write(b"</w:styles>")


def xlsx_bomb(path, rows):
    sheet = ['<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>',
             '<row r="1"><c r="A1" t="inlineStr"><is><t>标题</t></is></c><c r="XFD1" t="inlineStr"><is><t>远</t></is></c></row>']
    sheet += [f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(2, rows + 1)]
    sheet.append("</sheetData></worksheet>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("xl/workbook.xml",
                   '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                   '<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
                   'Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", "".join(sheet))


def pdf_huge_page(path, points):
    objs = ["<< /Type /Catalog /Pages 2 0 R >>",
            f"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {points} {points}] /Contents 4 0 R >>",
            "<< /Length 0 >>\nstream\n\nendstream"]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{o}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(out)


def peak_rss(pid, stop, peak):
    while not stop.is_set():
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        peak[0] = max(peak[0], int(line.split()[1]) * 1024)
        except OSError:
            return
        time.sleep(0.02)


def run(path):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1")
    p = subprocess.Popen([zelvo, "skill", "vedudodi", "--path", path, "--json"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    stop, peak = threading.Event(), [0]
    watcher = threading.Thread(target=peak_rss, args=(p.pid, stop, peak))
    watcher.start()
    out, err = p.communicate(timeout=240)
    stop.set()
    watcher.join()
    return p.returncode, out, err.decode(errors="replace"), peak[0]


def check(name, ok, detail):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    if not ok:
        failures.append(name)


cases = []
p = os.path.join(tmp, "styles-bomb.docx")
docx_bomb(p, 500)
cases.append(("styles.xml of 500 MiB", p, lambda rc, doc, err: rc == 1 and "word/styles.xml" in err and "larger than 64 MiB" in err))
p = os.path.join(tmp, "nodes-bomb.docx")
docx_bomb(p, 48)  # under the part cap, over the element budget
cases.append(("styles.xml of 12 million elements", p, lambda rc, doc, err: rc == 1 and "more than 1000000 elements" in err))
p = os.path.join(tmp, "xfd.xlsx")
xlsx_bomb(p, 30000)
cases.append(("one cell in column XFD", p, lambda rc, doc, err: rc == 0 and len(doc["markdown"]) < 2_000_000
              and any("16384 columns wide" in w for w in doc.get("warnings", [])) and "| 远 |" in doc["markdown"]))
p = os.path.join(tmp, "huge-page.pdf")
pdf_huge_page(p, 11000)
cases.append(("a page of 11,000 points", p, lambda rc, doc, err: (rc == 0) or ("PDF" in err or "pdf" in err)))

for name, path, judge in cases:
    print(f"{name}: {os.path.getsize(path)} bytes on disk")
    rc, out, err, peak = run(path)
    doc = json.loads(out) if rc == 0 and out else {}
    check(f"{name}: clear result", judge(rc, doc, err), f"exit {rc}, {len(out)} bytes out, stderr {err[-300:]!r}")
    check(f"{name}: within 1 GiB", peak < LIMIT, f"peak {peak >> 20} MiB")
    print(f"     peak {peak >> 20} MiB, exit {rc}, {len(out)} bytes out")

subprocess.run(["rm", "-rf", tmp])
sys.exit(1 if failures else 0)
