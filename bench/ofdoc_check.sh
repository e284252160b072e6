#!/usr/bin/env bash
# Opens a generated official document in a real word processor: LibreOffice
# headless converts it to PDF and to plain text, the text must come back, and
# the first page is rendered to PNG for a look (red header, red rule, title).
#   bash bench/ofdoc_check.sh [output-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build/ofdoc-check}"
if ! command -v soffice >/dev/null || ! command -v pdftoppm >/dev/null; then
  apt-get install -y --no-install-recommends libreoffice-writer-nogui poppler-utils fonts-noto-cjk </dev/null >&2
fi
source "$root/bench/release_build.sh"
mkdir -p "$out"
cat > "$out/sample.md" <<'MD'
---
红头: "澄岭市人民政府文件"
发文字号: "澄政发〔2026〕12号"
签发人: "李明"
密级: "机密"
紧急程度: "特急"
---
# 关于开展年度安全检查的通知

各区人民政府，市政府各部门：

为切实做好安全生产工作，现将有关事项通知如下。

## 检查范围

### 重点行业

- 危险化学品企业
2) 建筑施工单位

```
检查清单 v1
```
MD
"$zelvo" skill ofdoc convert --input "$out/sample.md" --output "$out/sample.docx" --json
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" soffice --headless --convert-to pdf --outdir "$out" "$out/sample.docx" >/dev/null
HOME="$home" soffice --headless --convert-to txt:Text --outdir "$out" "$out/sample.docx" >/dev/null
for want in 澄岭市人民政府文件 澄政发〔2026〕12号 签发人：李明 关于开展年度安全检查的通知 各区人民政府 \
  为切实做好安全生产工作 检查范围 重点行业 "• 危险化学品企业" "2) 建筑施工单位" "检查清单 v1" 密级：机密 紧急程度：特急; do
  if ! grep -qF -- "$want" "$out/sample.txt"; then
    echo "missing in the word processor's text: $want" >&2
    exit 1
  fi
done
pdftoppm -png -r 60 -f 1 -l 1 "$out/sample.pdf" "$out/page"
echo "ok: LibreOffice read every paragraph; first page: $(ls "$out"/page*.png)"
