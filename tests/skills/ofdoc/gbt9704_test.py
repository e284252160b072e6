#!/usr/bin/python3
"""A document with every element, converted by zelvo, laid out by LibreOffice
and measured in the PDF: the 版心 holds 22 lines of 28 characters (every full
page, whatever the paragraphs' lengths), the page
numbers stand where GB/T 9704 puts them, the 标志 35 mm below the top of the
版心, the 版记 at the bottom of the last page.

  gbt9704_test.py ZELVO SHOTS_DIR     (exit 77 without LibreOffice or poppler)
"""
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile

zelvo, shots = sys.argv[1], sys.argv[2]
for tool in ("soffice", "pdftotext", "pdftoppm"):
    if not shutil.which(tool):
        print(f"skipped: {tool} is not installed (Debian: libreoffice-writer-nogui, poppler-utils)")
        sys.exit(77)

MM = 25.4 / 72
TOP, LEFT, WIDTH, HEIGHT = 37.0, 28.0, 156.0, 225.0  # the 版心
BOTTOM, RIGHT = TOP + HEIGHT, LEFT + WIDTH
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def pages(pdf):
    x = subprocess.run(["pdftotext", "-bbox-layout", pdf, "-"], capture_output=True, text=True, check=True).stdout
    out = []
    for pm in re.finditer(r'<page width="[\d.]+" height="[\d.]+">(.*?)</page>', x, re.S):
        lines = []
        for lm in re.finditer(r'<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">(.*?)</line>', pm.group(1), re.S):
            text = "".join(html.unescape(w) for w in re.findall(r"<word[^>]*>(.*?)</word>", lm.group(4), re.S))
            lines.append({"x0": float(lm.group(1)) * MM, "y": float(lm.group(2)) * MM, "x1": float(lm.group(3)) * MM, "text": text})
        out.append(sorted(lines, key=lambda l: (l["y"], l["x0"])))
    return out


sentence = "这是用于检验版心的正文段落，每一行应当恰好容纳二十八个汉字，每一页应当恰好排列二十二行文字，不多也不少。"
front = """---
份号: 12
密级: 秘密
保密期限: 1年
紧急程度: 特急
红头: 澄岭市人民政府文件
发文字号: 澄政发〔2026〕5号
标题: 关于做好2026年春季安全生产工作的通知
主送: 各区人民政府，市政府各部门
附件: 安全生产检查表；重点单位名单
署名: 澄岭市人民政府
成文日期: 2026-03-05
附注: 此件公开发布
抄送: 市委办公厅，市人大常委会办公厅
印发机关: 澄岭市人民政府办公厅
印发日期: 2026-03-05
---

"""
with tempfile.TemporaryDirectory() as tmp:
    md = os.path.join(tmp, "通知.md")
    with open(md, "w", encoding="utf-8") as f:
        f.write(front + "\n\n".join([sentence * 3] * 9) + "\n")
    docx = os.path.join(tmp, "通知.docx")
    subprocess.run([zelvo, "skill", "ofdoc", "convert", "--input", md, "--output", docx], check=True, capture_output=True)
    # A body that fills its last page to the bottom: the 版记 would stand alone on a page of its own.
    full_md = os.path.join(tmp, "满页.md")
    with open(full_md, "w", encoding="utf-8") as f:
        f.write("---\n红头: 澄岭市人民政府文件\n发文字号: 澄政发〔2026〕5号\n标题: 关于通知\n抄送: 市委办公厅\n"
                "印发机关: 澄岭市人民政府办公厅\n印发日期: 2026-03-05\n---\n\n" + "\n\n".join([sentence * 2] * 14) + "\n")
    full_docx = os.path.join(tmp, "满页.docx")
    subprocess.run([zelvo, "skill", "ofdoc", "convert", "--input", full_md, "--output", full_docx], check=True, capture_output=True)
    # Paragraphs of 1 to 5 lines in several orders (no punctuation where a line could break, so each
    # paragraph has exactly its number of lines): with widow control a page would end a line short.
    chars = "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥天地玄黄宇宙洪荒日月盈昃宿列张寒来暑往秋收冬藏"
    shape = [3] * 12 + [1, 2, 3, 4, 5] * 5 + [5, 4, 3, 2, 1] * 5 + [2, 5, 1, 4, 4, 3, 1, 5, 2, 2, 3, 5, 1, 4]
    grid_md = os.path.join(tmp, "行数.md")
    with open(grid_md, "w", encoding="utf-8") as f:
        f.write("\n\n".join("".join(chars[(k * 7 + i) % len(chars)] for i in range(18 if n == 1 else 28 * n - 7)) + "。"
                             for k, n in enumerate(shape)) + "\n")
    grid_docx = os.path.join(tmp, "行数.docx")
    subprocess.run([zelvo, "skill", "ofdoc", "convert", "--input", grid_md, "--output", grid_docx], check=True, capture_output=True)
    profile = "file://" + os.path.join(tmp, "lo-profile")
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "pdf", "--outdir", tmp, docx,
                    full_docx, grid_docx], check=True, capture_output=True, timeout=180)
    filled = pages(os.path.join(tmp, "满页.pdf"))
    grid = pages(os.path.join(tmp, "行数.pdf"))
    pdf = os.path.join(tmp, "通知.pdf")
    checked = subprocess.run([zelvo, "skill", "ofdoc", "check", "--input", docx], capture_output=True, text=True)
    check(checked.returncode == 0, "ofdoc check on our own output: " + checked.stdout + checked.stderr)
    doc = pages(pdf)
    os.makedirs(shots, exist_ok=True)
    for n, name in ((1, "first"), (2, "middle"), (len(doc), "last")):
        subprocess.run(["pdftoppm", "-r", "60", "-f", str(n), "-l", str(n), "-singlefile", "-png", pdf,
                        os.path.join(shots, f"ofdoc-{name}")], check=True)

check(len(doc) >= 3, f"{len(doc)} pages")
numbers = {}
for i, lines in enumerate(doc, 1):
    for l in lines:
        if re.fullmatch(r"—\s*\d+\s*—", l["text"]):
            numbers[i] = l
# A full body page: 22 lines, full lines of 28 characters.
body = [l for l in doc[1] if l is not numbers.get(2)]
check(len(body) == 22, f"page 2 holds {len(body)} lines, not 22")
full = [l for l in body if l["x0"] < LEFT + 1 and l["x1"] > RIGHT - 2]
check(full and all(len(l["text"]) == 28 for l in full), "full lines of " + str(sorted({len(l["text"]) for l in full})))
counts = [len([l for l in p if not re.fullmatch(r"—\s*\d+\s*—", l["text"])]) for p in grid]
check(sum(counts) == sum(shape) and len(counts) > 5 and all(c == 22 for c in counts[:-1]),
      f"paragraphs of 1 to 5 lines: {counts} lines per page")
# "— 1 —" one character (4号) in from the right, 7 mm below the 版心; even pages on the left.
one, two = numbers.get(1), numbers.get(2)
check(one is not None and abs(one["x1"] - (RIGHT - 4.94)) <= 2 and abs(one["y"] - (BOTTOM + 7)) <= 2, f"page 1 number at {one}")
check(two is not None and abs(two["x0"] - (LEFT + 4.94)) <= 2 and abs(two["y"] - (BOTTOM + 7)) <= 2, f"page 2 number at {two}")
# The 标志 35 mm below the top of the 版心.
head = [l for l in doc[0] if "澄岭市人民政府文件" in l["text"]]
check(head and abs(head[0]["y"] - (TOP + 35)) <= 1, f"标志 at {head[0]['y'] if head else None} mm")
# The 版记 at the bottom of the last page; the date written out.
last = doc[-1]
record = [l for l in last if l["text"].startswith("抄送") or l["text"].endswith("印发")]
check(len(record) == 2 and all(BOTTOM - 25 <= l["y"] <= BOTTOM for l in record), f"版记 at {[round(l['y'], 1) for l in record]}")
# Where the 版记 would stand alone, the body's last lines go with it: every page carries its number.
for i, lines in enumerate(filled, 1):
    check(any(re.fullmatch(rf"—\s*{i}\s*—", l["text"]) for l in lines), f"full-page document: page {i} has no number")
check(any("不多也不少" in l["text"] for l in filled[-1]), "full-page document: the 版记 stands alone on its last page")
text = "".join(l["text"] for p in doc for l in p)
for s in ("000012", "秘密★1年", "各区人民政府，市政府各部门：", "附件：1.安全生产检查表", "2.重点单位名单", "2026年3月5日",
          "（此件公开发布）", "2026年3月5日印发"):
    check(s in text, f"{s} missing")

if failures:
    print("GB/T 9704 layout:\n  " + "\n  ".join(failures))
    sys.exit(1)
print(f"GB/T 9704 layout: {len(doc)} pages, 22 × 28, page numbers, 标志 and 版记 in place")
