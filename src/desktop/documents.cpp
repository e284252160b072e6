// The work-log and finance documents, and chat attachments turned into text.

#include <algorithm>

#include "core/base64.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "desktop/app.hpp"
#include "desktop/operations.hpp"
#include "platform/fs.hpp"
#include "skills/vedudodi/vedudodi.hpp"
#include "skills/worklog/report.hpp"

namespace zelvo::desktop {

namespace {

std::string trim(std::string_view s) { return std::string(text::trimSpace(s)); }

bool endsWith(std::string_view s, std::string_view end) { return s.size() >= end.size() && s.substr(s.size() - end.size()) == end; }

// Trimmed names of the files (not directories) in dir; none for a blank or
// missing directory.
Result<std::vector<std::string>> documentFiles(const std::string& dir) {
  std::vector<std::string> out;
  if (dir.empty()) return out;
  auto names = fs::listDir(dir);
  if (!names) {
    if (names.error().is(ErrorKind::NotFound)) return out;
    return names.error();
  }
  for (const auto& entry : *names) {
    if (!fs::isDir(path::join(dir, entry))) out.push_back(trim(entry));
  }
  return out;
}

}  // namespace

Result<std::string> decodeAttachmentDataURL(std::string_view dataUrl) {
  std::string_view t = text::trimSpace(dataUrl);
  if (t.empty()) return Error("attachment data is empty");
  size_t comma = t.find(',');
  if (comma == std::string_view::npos || comma == 0) return Error("invalid attachment data url");
  const std::string head = text::toLower(t.substr(0, comma));
  if (!head.starts_with("data:") || head.find(";base64") == std::string::npos) {
    return Error("invalid attachment data url");
  }
  auto bytes = decodeBase64(t.substr(comma + 1));
  // The decoder's message names a position, never the content.
  if (!bytes) return wrap(bytes.error(), "decode attachment data failed");
  return std::move(*bytes);
}

std::string attachmentText(std::string_view bytes) {
  if (text::validUTF8(bytes)) return std::string(bytes);
  if (auto gb = text::decodeCodePage(bytes, "GB18030")) return std::move(*gb);
  return text::toValidUTF8(bytes);
}

bool isFinanceMarkdownFile(std::string_view name) {
  const std::string lower = text::toLower(name);
  return endsWith(lower, ".md") && lower.size() > 15 && (endsWith(lower, "-融资管理.md") || endsWith(lower, "-融资台账.md"));
}

std::string financeDocumentTitle(std::string_view name) {
  std::string t(name);
  if (size_t dot = t.rfind('.'); dot != std::string::npos) t.resize(dot);
  for (const char* suffix : {"-融资管理", "-融资台账"}) {
    if (endsWith(t, suffix)) t.resize(t.size() - std::string_view(suffix).size());
  }
  return trim(t);
}

Result<ChatAttachmentExtractResult> App::ExtractChatAttachmentText(const ChatAttachmentExtractInput& in) {
  const std::string filename = trim(in.filename);
  if (filename.empty()) return Error("attachment filename is required");
  auto bytes = decodeAttachmentDataURL(in.dataUrl);
  if (!bytes) return bytes.error();
  std::string ext;
  const size_t slash = filename.find_last_of("/\\");
  if (size_t dot = filename.rfind('.'); dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    ext = text::toLower(filename.substr(dot));
  }
  if (ext == ".txt" || ext == ".csv" || text::toLower(text::trimSpace(in.contentType)).starts_with("text/")) {
    std::string content = trim(attachmentText(*bytes));
    if (content.empty()) return Error("attachment content is empty");
    return ChatAttachmentExtractResult{std::move(content)};
  }
  // The file keeps the attachment's own name (the extractor titles some
  // documents by it) inside a private directory of this call.
  std::string base = filename.substr(slash == std::string::npos ? 0 : slash + 1);
  base = base.substr(0, base.size() - ext.size());
  std::erase_if(base, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (base.empty() || base.front() == '.') base = "attachment";
  auto dir = fs::makeTempDir("zelvo-chat-");
  if (!dir) return wrap(dir.error(), "create temp attachment failed");
  const std::string file = path::join(*dir, base + ext);
  auto extracted = [&]() -> Result<vedudodi::Extracted> {
    if (auto st = fs::writeFileAtomic(file, *bytes, 0600); !st) return wrap(st.error(), "write temp attachment failed");
    auto r = vedudodi::ExtractFile(file);
    if (!r) return wrap(r.error(), "extract attachment text failed");
    return r;
  }();
  (void)fs::removeFile(file);
  (void)fs::removeDir(*dir);
  if (!extracted) return extracted.error();
  std::string content = trim(extracted->markdown);
  if (content.empty()) return Error("attachment has no readable text");
  return ChatAttachmentExtractResult{std::move(content)};
}

Result<std::vector<WorklogFileItem>> App::ListWorklogFiles() {
  auto files = documentFiles(trim(settings().workLogDir));
  if (!files) return files.error();
  std::vector<WorklogFileItem> out;
  for (const auto& name : *files) {
    if (name.size() != 7 || text::toLower(name.substr(4)) != ".md") continue;
    const std::string digits = trim(name.substr(0, 4));
    if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const int year = std::stoi(digits);
    if (year < 1000 || year > 9999) continue;
    out.push_back({name, year});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.year > b.year; });
  return out;
}

Result<DocumentText> App::ReadWorklogMarkdown(const std::string& fileName) {
  const std::string name = trim(fileName);
  if (name.empty()) return Error("worklog filename is required");
  if (name.find_first_of("/\\") != std::string::npos) return Error("invalid worklog filename");
  if (!endsWith(text::toLower(name), ".md")) return Error("only markdown file is supported");
  auto data = fs::readFile(path::join(trim(settings().workLogDir), name));
  if (!data) return data.error();
  return DocumentText{name, std::move(*data)};
}

Result<DocumentText> App::WorklogReport(const std::string& periodText) {
  const std::string dir = trim(settings().workLogDir);
  if (dir.empty()) return Error("work log directory is not set", ErrorKind::Invalid);
  const worklog::Date today = worklog::today();
  auto period = worklog::parsePeriod(periodText.empty() ? "本周" : periodText, today);
  if (!period) return period.error();
  auto report = worklog::buildReport(dir, *period, {}, worklog::WorkCalendar::builtin(), today);
  if (!report) return report.error();
  return DocumentText{report->title, worklog::reportMarkdown(*report, *period)};
}

Result<std::vector<FinanceFileItem>> App::ListFinanceMarkdownFiles() {
  auto files = documentFiles(trim(settings().financeDataDir));
  if (!files) return files.error();
  std::vector<FinanceFileItem> out;
  for (const auto& name : *files) {
    if (isFinanceMarkdownFile(name)) out.push_back({name, financeDocumentTitle(name)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return text::toLower(a.name) < text::toLower(b.name); });
  return out;
}

Result<DocumentText> App::ReadFinanceMarkdown(const std::string& fileName) {
  const std::string name = trim(fileName);
  if (name.empty()) return Error("finance filename is required");
  if (name.find_first_of("/\\") != std::string::npos) return Error("invalid finance filename");
  if (!isFinanceMarkdownFile(name)) return Error("only finance markdown file is supported");
  const std::string dir = trim(settings().financeDataDir);
  if (dir.empty()) return Error("finance data directory is not configured");
  auto data = fs::readFile(path::join(dir, name));
  if (!data) return data.error();
  return DocumentText{name, std::move(*data)};
}

}  // namespace zelvo::desktop
