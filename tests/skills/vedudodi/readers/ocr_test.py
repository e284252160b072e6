#!/usr/bin/python3
"""Scanned documents made here: known Chinese and English text rendered at
300 dpi into a PNG, a two-page TIFF, an image-only PDF and a PDF whose middle
page is a scan; zelvo must read them back (token recall >= 0.95, no spaces
inside Chinese text, pages in order) and say clearly when the language data
is missing. A PDF in a CJK font that is not embedded (a predefined CMap)
reads through poppler's encoding data. Scans that the tesseract command
misreads (large glyphs, 600 dpi, uneven light, grey paper) read at least as
well as the command reads them, and nearly whole.

  ocr_test.py ZELVO        (exit 77 without ImageMagick)
  ocr_test.py --emit DIR   writes the documents only (for another build to read)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

emit = sys.argv[2] if sys.argv[1] == "--emit" else None
zelvo = None if emit else sys.argv[1]
if not shutil.which("convert"):
    print("skipped: ImageMagick (convert) is not installed")
    sys.exit(77)

LINES = [
    "关于做好2026年春季安全生产工作的通知",
    "各区人民政府，市政府各部门：",
    "请于三月五日前完成辖区内重点企业的安全检查。",
    "Please submit the inspection report before March 5.",
    "如有问题请与市应急管理局联系，电话12345678。",
]
SECOND = ["第二页：检查结果汇总", "All sites passed the fire safety review."]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def render(lines, out):
    args = ["convert", "-density", "300", "-units", "PixelsPerInch", "-size", "2480x1400", "xc:white",
            "-font", "WenQuanYi-Micro-Hei", "-pointsize", "16", "-fill", "black"]
    for i, line in enumerate(lines):
        args += ["-annotate", f"+200+{250 + i * 200}", line]
    subprocess.run(args + [out], check=True)


def tokens(text):
    # Chinese characters one by one, other words whole.
    return re.findall(r"[\u4e00-\u9fff〇]|[A-Za-z0-9]+", text)


def recall(expected_lines, got):
    want = tokens("".join(expected_lines))
    have = tokens(got)
    pool = {}
    for t in have:
        pool[t] = pool.get(t, 0) + 1
    hit = 0
    for t in want:
        if pool.get(t, 0):
            pool[t] -= 1
            hit += 1
    return hit / len(want)


HERE = os.path.dirname(os.path.abspath(__file__))
SUPPRESSIONS = os.path.join(HERE, "..", "..", "lsan.supp")
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "support"))
import scans  # noqa: E402


def read(path, env=None):
    env = dict(env or os.environ)
    env.setdefault("LSAN_OPTIONS", "suppressions=" + SUPPRESSIONS)
    r = subprocess.run([zelvo, "skill", "vedudodi", "--path", path, "--json"], capture_output=True, text=True, env=env)
    return r.returncode, (json.loads(r.stdout) if r.returncode == 0 else {}), r.stderr


def pdf_with(pages, out):
    """A PDF of pages: ("text", str) in Helvetica, ("cjk", str) in STSong-Light by the predefined
    CMap UniGB-UCS2-H, not embedded, or ("jpeg", bytes, w, h) as a full-page image."""
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    descriptor = add(b"<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [0 -200 1000 900] "
                     b"/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>")
    cid = add(b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) "
              b"/Ordering (GB1) /Supplement 4 >> /FontDescriptor %d 0 R /DW 1000 >>" % descriptor)
    cjk_font = add(b"<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H "
                   b"/DescendantFonts [%d 0 R] >>" % cid)
    kids = []
    page_ids = []
    for p in pages:
        if p[0] in ("text", "cjk"):
            shown = f"({p[1]})".encode() if p[0] == "text" else b"<" + p[1].encode("utf-16-be").hex().encode() + b">"
            stream = b"BT /F%d 24 Tf 72 720 Td %s Tj ET" % (1 if p[0] == "text" else 2, shown)
            content = add(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
            page_ids.append(("text", content))
        else:
            data, w, h = p[1], p[2], p[3]
            img = add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                      b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (w, h, len(data)) + data +
                      b"\nendstream")
            # As a scanner writes it: the page as large as the image at 300 dpi.
            stream = b"q %.2f 0 0 %.2f 0 %.2f cm /Im1 Do Q" % (w * 0.24, h * 0.24, 842 - h * 0.24)
            content = add(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
            page_ids.append(("jpeg", content, img))
    pages_id = len(objects) + len(page_ids) + 1
    for entry in page_ids:
        res = b"/Font << /F1 %d 0 R /F2 %d 0 R >>" % (font, cjk_font) if entry[0] == "text" else b"/XObject << /Im1 %d 0 R >>" % entry[2]
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595.2 842] /Contents %d 0 R /Resources << %s >> >>"
                        % (pages_id, entry[1], res)))
    assert add(b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))) == pages_id
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
    body = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objects, 1):
        offsets.append(len(body))
        body += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    xref = len(body)
    body += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    body += b"".join(b"%010d 00000 n \n" % off for off in offsets)
    body += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    with open(out, "wb") as f:
        f.write(body)


def make(tmp):
    """The documents, by name."""
    png = os.path.join(tmp, "通知扫描件.png")
    render(LINES, png)
    second = os.path.join(tmp, "p2.png")
    render(SECOND, second)
    tif = os.path.join(tmp, "两页.tif")
    subprocess.run(["convert", png, second, "-compress", "lzw", tif], check=True)
    os.remove(second)
    jpeg = os.path.join(tmp, "scan.jpg")
    subprocess.run(["convert", png, "-colorspace", "Gray", "-quality", "90", jpeg], check=True)
    w, h = map(int, subprocess.run(["identify", "-format", "%w %h", jpeg], capture_output=True, text=True).stdout.split())
    data = open(jpeg, "rb").read()
    os.remove(jpeg)
    only = os.path.join(tmp, "扫描.pdf")
    pdf_with([("jpeg", data, w, h)], only)
    mixed = os.path.join(tmp, "mixed.pdf")
    pdf_with([("text", "Alpha page one"), ("jpeg", data, w, h), ("text", "Gamma page three")], mixed)
    cjk = os.path.join(tmp, "未嵌入字体.pdf")
    pdf_with([("cjk", LINES[0]), ("cjk", LINES[2])], cjk)
    return png, tif, only, mixed, cjk


if emit:
    os.makedirs(emit, exist_ok=True)
    make(emit)
    sys.exit(0)

with tempfile.TemporaryDirectory() as tmp:
    png, tif, only, mixed, cjk = make(tmp)
    code, doc, err = read(png)
    check(code == 0, "png: " + err)
    md = doc.get("markdown", "")
    r = recall(LINES, md)
    check(r >= 0.95, f"png recall {r:.2f}: {md}")
    check(not re.search(r"[\u4e00-\u9fff] +[\u4e00-\u9fff]", md), f"spaces inside Chinese text: {md}")
    check(doc.get("source") == "image-ocr", f"png source {doc.get('source')}")

    code, doc, err = read(tif)
    md = doc.get("markdown", "")
    check(code == 0 and recall(LINES + SECOND, md) >= 0.95, f"tiff: {err}{md}")
    check(0 <= md.find("安全检查") < md.find("All sites passed"), "tiff pages out of order")

    code, doc, err = read(only)
    md = doc.get("markdown", "")
    check(code == 0 and recall(LINES, md) >= 0.95, f"image-only pdf: {err}{md}")
    check(doc.get("warnings") == ["第 1 页为扫描图像，已识别文字"], f"image-only pdf warnings {doc.get('warnings')}")

    code, doc, err = read(mixed)
    md = doc.get("markdown", "")
    a, b, c = md.find("Alpha page one"), md.find("安全检查"), md.find("Gamma page three")
    check(code == 0 and 0 <= a < b < c, f"mixed pdf order {a} {b} {c}: {err}{md}")
    check(doc.get("warnings") == ["第 2 页为扫描图像，已识别文字"], f"mixed pdf warnings {doc.get('warnings')}")
    check(doc.get("source") == "pdf-text-ocr", f"mixed source {doc.get('source')}")

    code, doc, err = read(cjk)
    md = doc.get("markdown", "")
    check(code == 0 and LINES[0] in md and LINES[2] in md and doc.get("source") == "pdf-text",
          f"pdf in a font that is not embedded: {err}{md}")

    # The command reads these with 0.70 to 0.94 of the characters (large glyphs fall apart into
    # their strokes; a dark side is thresholded away).
    hard = os.path.join(tmp, "hard")
    scans.make_all(hard, fonts=1, groups=["28pt", "600dpi", "light", "grey"])
    for group in open(os.path.join(hard, "groups.txt")).read().split():
        image = os.path.join(hard, group, "0.png")
        want = open(os.path.join(hard, group, "0.txt"), encoding="utf-8").read()
        code, doc, err = read(image)
        ours = scans.recall(want, doc.get("markdown", ""))
        theirs = 0.0
        if shutil.which("tesseract"):
            command = subprocess.run(["tesseract", image, "-", "-l", "chi_sim+eng"], capture_output=True, text=True)
            theirs = scans.recall(want, command.stdout)
        check(code == 0 and ours >= max(0.97, theirs), f"{group}: recall {ours:.3f}, the tesseract command's {theirs:.3f}")

    empty = os.path.join(tmp, "no-tessdata")
    os.mkdir(empty)
    code, doc, err = read(png, dict(os.environ, TESSDATA_PREFIX=empty))
    check(code == 1 and "tesseract-ocr-chi-sim" in err, f"without language data: status {code}, {err}")

if failures:
    print("OCR:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("OCR: png, tiff, image-only and mixed pdf read, a font by a predefined CMap, hard scans at least as well as "
      "the tesseract command; missing language data reported")
