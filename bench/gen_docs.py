#!/usr/bin/env python3
"""A folder of office documents for the document-index benchmark.

Usage: gen_docs.py DIR [COUNT] [TOTAL_MB]

COUNT documents (default 10000) of about TOTAL_MB megabytes in all (default
1000): Markdown and text notes, Word documents (DOCX, with a picture-sized
attachment as real ones carry), workbooks as CSV, and, when the shared corpus
is beside the repository, copies of its PDFs that have a text layer. Chinese and English text from a
fixed vocabulary, seeded, so every run makes the same folder. Prints the
query words, one per line, to DIR/../queries.txt.
"""
import os, random, subprocess, sys, zipfile

out = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
total = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
rng = random.Random(20261216)

ZH = ("预算 通知 合同 采购 会议 纪要 报告 财务 审计 项目 进度 计划 总结 工作 部门 人员 培训 安全 检查 "
      "整改 方案 制度 管理 考核 绩效 年度 季度 月度 投资 融资 贷款 银行 担保 期限 金额 利率 风险 控制 "
      "合规 采购 招标 投标 供应商 设备 维修 保养 仓库 库存 物流 运输 销售 客户 市场 推广 品牌 质量 "
      "标准 流程 审批 签字 盖章 归档 文件 档案 公文 请示 批复 函 意见 决定 公告 通报 章程 条款").split()
EN = ("budget notice contract purchase meeting minutes report finance audit project progress plan summary "
      "department staff training safety inspection policy management annual quarterly investment loan bank "
      "guarantee amount interest risk compliance tender supplier equipment warehouse inventory logistics sales "
      "customer market quality standard process approval archive").split()


def sentence():
    if rng.random() < 0.7:
        words = [rng.choice(ZH) for _ in range(rng.randint(6, 14))]
        return "".join(words) + "。"
    words = [rng.choice(EN) for _ in range(rng.randint(6, 14))]
    return " ".join(words).capitalize() + "."


def paragraphs(nbytes):
    text, size = [], 0
    while size < nbytes:
        p = "".join(sentence() for _ in range(rng.randint(2, 6)))
        text.append(p)
        size += len(p.encode())
    return text


def xml_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def docx(path, title, paras, media):
    body = "".join(f"<w:p><w:r><w:t>{xml_escape(p)}</w:t></w:r></w:p>" for p in [title] + paras)
    doc = ('<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
           f'wordprocessingml/2006/main"><w:body>{body}</w:body></w:document>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/content-types"><Override PartName="/word/document.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("word/document.xml", doc)
        if media:
            z.writestr(zipfile.ZipInfo("word/media/image1.png"), media, compress_type=zipfile.ZIP_STORED)


shared = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../shared")
pdfs = []
for base in ("corpus-gen", "corpus"):
    for dirpath, _, names in os.walk(os.path.join(shared, base)):
        pdfs += [os.path.join(dirpath, n) for n in names if n.lower().endswith(".pdf")
                 and os.path.getsize(os.path.join(dirpath, n)) < 5 << 20]
# Only PDFs with a text layer: the peer recognises no scans, and OCR would
# measure Tesseract, not the index.
def has_text(p):
    try:
        r = subprocess.run(["pdftotext", "-l", "3", p, "-"], capture_output=True, timeout=20)
        return len(r.stdout) >= 200
    except (OSError, subprocess.SubprocessError):
        return False
pdfs = sorted(p for p in pdfs if has_text(p))

os.makedirs(out, exist_ok=True)
per_doc = total * (1 << 20) // count
made = 0
for i in range(count):
    folder = os.path.join(out, f"{2016 + i % 10}", ["行政", "财务", "项目", "reports", "合同"][i % 5])
    os.makedirs(folder, exist_ok=True)
    title = "".join(rng.choice(ZH) for _ in range(3)) + f"-{i}"
    kind = rng.random()
    if kind < 0.1 and pdfs:
        src = pdfs[i % len(pdfs)]
        path = os.path.join(folder, f"{title}.pdf")
        with open(src, "rb") as f, open(path, "wb") as g:
            g.write(f.read())
    elif kind < 0.55:
        # Text of ~12 KB; the rest is a picture, as in real documents.
        paras = paragraphs(rng.randint(6000, 18000))
        media = rng.randbytes(max(0, 2 * per_doc + rng.randint(-per_doc, per_doc)))
        path = os.path.join(folder, f"{title}.docx")
        docx(path, title, paras, media)
    elif kind < 0.85:
        path = os.path.join(folder, f"{title}.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"# {title}\n\n" + "\n\n".join(paragraphs(rng.randint(3000, 30000))) + "\n")
    else:
        path = os.path.join(folder, f"{title}.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(title + "\n" + "\n".join(paragraphs(rng.randint(2000, 20000))) + "\n")
    made += os.path.getsize(path)

queries = []
for _ in range(100):
    r = rng.random()
    if r < 0.5:
        queries.append(rng.choice(ZH))
    elif r < 0.75:
        queries.append(rng.choice(ZH) + " " + rng.choice(ZH))
    else:
        queries.append(rng.choice(EN))
with open(os.path.join(os.path.dirname(os.path.abspath(out)), "queries.txt"), "w", encoding="utf-8") as f:
    f.write("\n".join(queries) + "\n")
print(f"{count} documents, {made / (1 << 20):.0f} MiB in {out}", file=sys.stderr)
