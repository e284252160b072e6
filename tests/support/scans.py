#!/usr/bin/python3
"""Scans made from known text, in groups: text sizes from 8 to 28 pt, 150 to
600 dpi, small rotations, JPEG noise, grey and unevenly lit backgrounds, each
in up to four Chinese fonts. Writes DIR/<group>/<n>.png|jpg with <n>.txt
beside it (the text that made the image) and DIR/groups.txt; recall() scores
a reading against that text.

  scans.py DIR [--fonts N] [--groups A,B]   (ImageMagick; fonts-wqy-microhei, and for
                                             more fonts fonts-arphic-uming, fonts-arphic-ukai, fonts-wqy-zenhei)
"""
import os
import subprocess
import sys
import unicodedata
from concurrent.futures import ThreadPoolExecutor
from difflib import SequenceMatcher

FONTS = ["WenQuanYi-Micro-Hei", "AR-PL-UMing-CN", "AR-PL-UKai-CN", "WenQuanYi-Zen-Hei"]
SENTENCES = [
    "关于进一步落实安全生产责任制的通知",
    "各部门要认真排查隐患，切实做好防范工作。",
    "请于2026年3月5日前将检查结果报送办公室。",
    "会议决定成立专项工作小组，由分管领导任组长。",
    "对排查中发现的问题，要建立台账，限期整改。",
    "本季度预算执行率为87.5%，较上年同期提高4个百分点。",
    "联系人：张明，电话：010-12345678。",
    "各单位要加强值班值守，确保信息报送及时准确。",
    "The annual report is due on March 31.",
    "第三章 财务管理与内部审计制度",
    "经研究，同意你单位关于调整办公用房的请示。",
    "请各区县结合实际，制定具体实施方案并抓好落实。",
    "附件：1．重点单位名单 2．检查表",
    "特此通知。",
]
# group: (points, dpi, extra) — extra: rotate degrees, "jpeg", "grey", "light".
GROUPS = {
    "8pt": (8, 300, {}), "10.5pt": (10.5, 300, {}), "12pt": (12, 300, {}), "16pt": (16, 300, {}),
    "22pt": (22, 300, {}), "28pt": (28, 300, {}),
    "150dpi": (12, 150, {}), "8pt150dpi": (8, 150, {}), "200dpi": (12, 200, {}), "600dpi": (12, 600, {}),
    "rotated1": (12, 300, {"rotate": 1.0}), "rotated3": (12, 300, {"rotate": -2.5}),
    "jpeg": (12, 300, {"jpeg": 55}), "jpeg200": (10.5, 200, {"jpeg": 50}),
    "grey": (12, 300, {"grey": True}), "light": (12, 300, {"light": True}),
}


def norm(s):
    s = unicodedata.normalize("NFKC", s).replace("\\", "")
    return "".join(c for c in s if not c.isspace())


def recall(want, got):
    """The share of want's characters (spaces aside, NFKC-folded, so a full-width comma read as a
    half-width one counts) found in order in got."""
    want, got = norm(want), norm(got)
    if not want:
        return 1.0
    return sum(b.size for b in SequenceMatcher(None, want, got, autojunk=False).get_matching_blocks()) / len(want)


def make(out, group, n, points, dpi, extra):
    lines = [SENTENCES[(n * 5 + i * 3) % len(SENTENCES)] for i in range(6)]
    em = points * dpi / 72
    width = int(dpi + 24 * em)
    height = int(dpi + len(lines) * em * 1.7)
    bg, fg = ("gray72", "gray28") if extra.get("grey") else ("white", "black")
    args = ["convert", "-density", str(dpi), "-units", "PixelsPerInch", "-size", f"{width}x{height}", f"xc:{bg}",
            "-font", FONTS[n % len(FONTS)], "-pointsize", str(points), "-fill", fg]
    for i, line in enumerate(lines):
        args += ["-annotate", f"+{dpi // 2}+{int(dpi / 2 + em + i * em * 1.7)}", line]
    if extra.get("light"):
        # Lit from one side, as a phone photo or a book's gutter.
        args += ["(", "-size", f"{width}x{height}", "gradient:gray100-gray45", "-rotate", "90", ")",
                 "-compose", "multiply", "-composite"]
    if "rotate" in extra:
        args += ["-background", bg, "-rotate", str(extra["rotate"])]
    args += ["-colorspace", "Gray"]
    name = os.path.join(out, group, str(n))
    if "jpeg" in extra:
        args += ["-attenuate", "0.6", "+noise", "Gaussian", "-quality", str(extra["jpeg"]), name + ".jpg"]
    else:
        args += [name + ".png"]
    subprocess.run(args, check=True)
    with open(name + ".txt", "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def make_all(out, fonts=len(FONTS), groups=None):
    groups = groups or list(GROUPS)
    jobs = []
    for group in groups:
        points, dpi, extra = GROUPS[group]
        os.makedirs(os.path.join(out, group), exist_ok=True)
        jobs += [(out, group, n, points, dpi, extra) for n in range(fonts)]
    with ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        list(pool.map(lambda j: make(*j), jobs))
    with open(os.path.join(out, "groups.txt"), "w") as f:
        f.write("\n".join(groups) + "\n")


if __name__ == "__main__":
    args = sys.argv[1:]
    fonts = int(args[args.index("--fonts") + 1]) if "--fonts" in args else len(FONTS)
    groups = args[args.index("--groups") + 1].split(",") if "--groups" in args else None
    make_all(args[0], fonts, groups)
