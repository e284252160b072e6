#!/usr/bin/python3
"""List labels in a Word 97 .doc: a DOCX with "1." / "a)" lists and a
"（一）" list, saved as .doc by LibreOffice, reads with the labels Word shows,
the same as the DOCX reads.

  doc_lists_test.py ZELVO     (exit 77 without LibreOffice)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

zelvo = sys.argv[1]
if not shutil.which("soffice"):
    print("skipped: soffice is not installed (Debian: libreoffice-writer-nogui)")
    sys.exit(77)

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'


def level(i, fmt, text, start=1):
    return f'<w:lvl w:ilvl="{i}"><w:start w:val="{start}"/><w:numFmt w:val="{fmt}"/><w:lvlText w:val="{text}"/></w:lvl>'


def para(text, num=None, lvl=0):
    props = f'<w:pPr><w:numPr><w:ilvl w:val="{lvl}"/><w:numId w:val="{num}"/></w:numPr></w:pPr>' if num else ""
    return f"<w:p>{props}<w:r><w:t>{text}</w:t></w:r></w:p>"


numbering = (f'<?xml version="1.0" encoding="UTF-8"?><w:numbering {W}>'
             f'<w:abstractNum w:abstractNumId="0">{level(0, "decimal", "%1.")}{level(1, "lowerLetter", "%2)")}</w:abstractNum>'
             f'<w:abstractNum w:abstractNumId="1">{level(0, "chineseCounting", "（%1）")}</w:abstractNum>'
             '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>'
             "</w:numbering>")
body = "".join([para("Plan for the year"), para("First step", 1), para("Check the budget", 1, 1), para("", 1, 1),
                para("Ask the office", 1, 1), para("Second step", 1), para("工作安排"), para("总体要求", 2), para("重点任务", 2),
                para("保障措施", 2), para("End of the plan")])
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
parts = {
    "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
    'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/numbering.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/></Types>',
    "_rels/.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
    f'relationships"><Relationship Id="rId1" Type="{rel}officeDocument" Target="word/document.xml"/></Relationships>',
    "word/_rels/document.xml.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
    f'package/2006/relationships"><Relationship Id="rId1" Type="{rel}numbering" Target="numbering.xml"/></Relationships>',
    "word/document.xml": f'<?xml version="1.0" encoding="UTF-8"?><w:document {W}><w:body>{body}</w:body></w:document>',
    "word/numbering.xml": numbering,
}


def lines(path):
    r = subprocess.run([zelvo, "skill", "vedudodi", "--path", path], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{path}: exit {r.returncode}: {r.stderr}")
    return [l.strip() for l in r.stdout.splitlines() if l.strip()]


with tempfile.TemporaryDirectory() as tmp:
    docx = os.path.join(tmp, "lists.docx")
    with zipfile.ZipFile(docx, "w") as z:
        for name, data in parts.items():
            z.writestr(name, data)
    profile = "file://" + os.path.join(tmp, "lo-profile")
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "doc", "--outdir", tmp, docx],
                   check=True, capture_output=True, timeout=180)
    from_doc, from_docx = lines(os.path.join(tmp, "lists.doc")), lines(docx)

want = ["Plan for the year", "1. First step", "a) Check the budget", "c) Ask the office", "2. Second step", "工作安排",
        "（一） 总体要求", "（二） 重点任务", "（三） 保障措施", "End of the plan"]
failures = [f"{name}: {got}" for name, got in (("doc", from_doc), ("docx", from_docx)) if got != want]
if failures:
    print("list labels differ from\n  " + str(want) + "\n  " + "\n  ".join(failures))
    sys.exit(1)
print(f".doc list labels: {len(want)} paragraphs as Word shows them, the same as the DOCX")
