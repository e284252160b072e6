#!/usr/bin/env python3
"""Writes a canonical work-log year file of about the given size: every day
of the year filled with long items; one item in 20000 mentions the keyword."""
import datetime
import random
import sys

path, year, megabytes = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
target = int(megabytes * 1024 * 1024)
rng = random.Random(7)
words = ["整理周报", "更新项目状态", "Review design", "客户回访", "预算复核", "会议纪要", "合同审阅",
         "Sprint planning", "数据核对", "流程优化", "培训准备", "供应商沟通", "测试用例", "上线检查"]
days = [datetime.date(year, 1, 1) + datetime.timedelta(n) for n in range((datetime.date(year + 1, 1, 1) - datetime.date(year, 1, 1)).days)]
per_day = target // len(days)
names = ["周一", "周二", "周三", "周四", "周五", "周六", "周日"]
out = ["\ufeff# %d年" % year, ""]
for m in range(1, 13):
    out.append("- ## %d年%d月" % (year, m))
    for d in (x for x in days if x.month == m):
        out.append("- ### %d年%d月%d日 %s" % (d.year, d.month, d.day, names[d.weekday()]))
        size = 0
        while size < per_day:
            item = "，".join(rng.choice(words) for _ in range(12))
            if rng.randrange(20000) == 0:
                item += "，办理用印审批"
            line = "    - " + item
            out.append(line)
            size += len(line.encode()) + 1
    if m != 12:
        out.append("")
with open(path, "w", encoding="utf-8") as f:
    f.write("\n".join(out) + "\n")
