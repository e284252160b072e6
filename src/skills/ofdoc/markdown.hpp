#pragma once
// The Markdown document model of the official-document skill: a small front
// matter for the document head and a flat list of blocks.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace zelvo::ofdoc {

struct FrontMatter {
  std::string redHead;         // 红头
  std::string documentNumber;  // 发文字号
  std::string signer;          // 签发人
  std::string classification;  // 密级
  std::string urgency;         // 紧急程度
  std::string title;           // 主标题 / 标题
  std::string copyNumber;      // 份号
  std::string secrecyPeriod;   // 保密期限
  std::string issuers;         // 发文机关 (several joined by 、)
  std::string addressees;      // 主送
  std::string attachments;     // 附件 (several joined by ；)
  std::string signature;       // 署名
  std::string date;            // 成文日期 (2026-03-05)
  std::string note;            // 附注
  std::string copyTo;          // 抄送
  std::string printer;         // 印发机关
  std::string printDate;       // 印发日期 (2026-03-05)
  bool pageNumbers = true;     // 页码: "无" turns them off
};

enum class BlockKind { Heading, Paragraph, Ordered, Bullet, Code };
std::string_view blockKindName(BlockKind k);

struct MarkdownBlock {
  BlockKind kind = BlockKind::Paragraph;
  int level = 0;                   // headings: 1..6
  std::string marker;              // ordered items: "1." or "2)"
  std::string text;                // inline markup removed; empty for code
  std::vector<std::string> lines;  // code: the raw lines between the fences
  bool operator==(const MarkdownBlock&) const = default;
};

struct MarkdownDocument {
  FrontMatter meta;
  std::string title;  // the title in use
  std::vector<MarkdownBlock> blocks;
  int headingShift = 0;  // 1 when the first heading became the title
};

Result<MarkdownDocument> loadMarkdownDocument(const std::string& path);
// The document from text already read (CR LF and a leading byte-order mark
// are handled here too).
Result<MarkdownDocument> parseMarkdownDocument(std::string text);

// (front matter, body); "unterminated YAML front matter".
Result<std::pair<std::string, std::string>> splitFrontMatter(std::string_view text);
Result<FrontMatter> parseFrontMatter(std::string_view text);
std::string stripYAMLComment(std::string_view text);
Result<std::string> unquoteYAMLValue(std::string_view text);

std::vector<MarkdownBlock> parseMarkdownBlocks(std::string_view body);
std::string joinParagraphLines(const std::vector<std::string_view>& lines);
bool needsSpaceBetween(std::string_view left, std::string_view right);
bool isASCIIWordRune(char32_t r);
std::string stripMarkdownInline(std::string_view text);

}  // namespace zelvo::ofdoc
