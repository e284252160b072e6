#!/usr/bin/env bash
# ofdoc convert of a 20,000-paragraph Markdown file next to pandoc on the same
# file: median times, their ratio, and peak memory of both.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v pandoc >/dev/null || apt-get install -y --no-install-recommends pandoc </dev/null >&2
source "$root/bench/release_build.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 - "$work/big.md" <<'PY'
import random, sys
rng = random.Random(3)
words = ["安全生产", "检查", "工作", "要求", "各单位", "落实", "责任", "**重点**", "[通知](http://x)", "2026", "年度"]
out = ["---", "红头: 澄岭市人民政府文件", "发文字号: 澄政发〔2026〕1号", "签发人: 李明", "---", "# 总标题", ""]
for i in range(20000):
    if i % 500 == 0:
        out += ["## 第%d部分" % (i // 500 + 1), ""]
    out += ["".join(rng.choice(words) for _ in range(30)) + "。", ""]
open(sys.argv[1], "w", encoding="utf-8").write("\n".join(out))
PY
echo "input: $(du -h "$work/big.md" | cut -f1), 20000 paragraphs"
json="$work/r.json"
hyperfine -N --warmup 1 --runs 5 --export-json "$json" \
  "$zelvo skill ofdoc convert --input $work/big.md --output $work/z.docx" \
  "pandoc -f markdown -t docx -o $work/p.docx $work/big.md" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g'
python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(f"median ofdoc {r[0]['median']*1e3:.1f} ms, pandoc {r[1]['median']*1e3:.1f} ms: ofdoc is {r[1]['median']/r[0]['median']:.1f}x faster")
PY
for cmd in "$zelvo skill ofdoc convert --input $work/big.md --output $work/z.docx" \
           "pandoc -f markdown -t docx -o $work/p.docx $work/big.md"; do
  rss=$( { /usr/bin/time -v $cmd >/dev/null; } 2>&1 | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
  echo "peak RSS ${rss} KiB: ${cmd%% *} ($(basename "${cmd%% *}"))"
done
