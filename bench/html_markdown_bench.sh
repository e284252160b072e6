#!/usr/bin/env bash
# web_fetch's page to Markdown next to pandoc (-f html -t gfm) on a large page
# shaped like a real one (a few MB: navigation, articles, nested lists, wide
# tables, code, entities): median wall time, ratio, and peak memory against
# the page's size.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
apt-get install -y --no-install-recommends hyperfine pandoc time </dev/null >/dev/null
bash "$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF -DZELVO_BENCH=ON >&2
ninja -C "$root/build/release" html_markdown_bench >&2
ours="$root/build/release/bench/html_markdown_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
page="$work/page.html"
python3 - "$page" <<'PY'
import random, sys
random.seed(7)
words = "季度 报告 收入 增长 项目 预算 会议 通知 Market revenue growth project budget meeting &amp; &nbsp; 北京 上海".split()
def text(n): return " ".join(random.choice(words) for _ in range(n))
out = ['<!DOCTYPE html><html><head><meta charset="utf-8"><title>年度报告 2026</title>',
       '<script>' + 'var a = "<p>x</p>";' * 200 + '</script><style>' + 'p{margin:0}' * 200 + '</style></head><body>',
       '<header><nav><ul>' + ''.join(f'<li><a href="/s{i}">栏目{i}</a></li>' for i in range(60)) + '</ul></nav></header>']
size = 0
i = 0
while size < 4_000_000:
    i += 1
    part = [f'<article><h2>第{i}节 {text(4)}</h2>']
    for _ in range(6):
        part.append(f'<p>{text(40)} <strong>{text(3)}</strong> <a href="/doc/{i}.html">{text(2)}</a> <em>{text(2)}</em></p>')
    part.append('<ul>' + ''.join(f'<li>{text(6)}<ul><li>{text(5)}</li><li>{text(5)}</li></ul></li>' for _ in range(4)) + '</ul>')
    part.append('<table><thead><tr>' + ''.join(f'<th>列{c}</th>' for c in range(8)) + '</tr></thead><tbody>' +
                ''.join('<tr>' + ''.join(f'<td>{random.randint(1, 99999):,}</td>' for _ in range(8)) + '</tr>' for _ in range(12)) +
                '</tbody></table>')
    part.append(f'<pre><code>{text(12)}\n  {text(8)}</code></pre><div class="share-bar"><a href="#">分享</a></div></article>')
    s = "".join(part)
    size += len(s.encode())
    out.append(s)
out.append('<footer>' + text(50) + '</footer></body></html>')
open(sys.argv[1], "w").write("".join(out))
PY
bytes=$(stat -c %s "$page")
echo "page: $((bytes / 1024)) KiB"
hyperfine -N --warmup 1 --runs 5 --export-json "$work/r.json" "$ours $page" "pandoc -f html -t gfm -o /dev/null $page" 2>/dev/null |
  grep -E 'Benchmark|Time' | sed 's/\x1b\[[0-9;]*m//g'
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
ours_kib=$(peak "$ours" "$page")
pandoc_kib=$(peak pandoc -f html -t gfm -o /dev/null "$page")
python3 - "$work/r.json" "$bytes" "$ours_kib" "$pandoc_kib" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, pandoc = r[0]["median"], r[1]["median"]
page = int(sys.argv[2]) / 1024
print(f"zelvo {ours*1e3:.1f} ms vs pandoc {pandoc*1e3:.0f} ms: {ours/pandoc:.3f}x pandoc's time")
print(f"peak memory: zelvo {int(sys.argv[3])} KiB ({int(sys.argv[3])/page:.2f}x the page), pandoc {int(sys.argv[4])} KiB")
PY
