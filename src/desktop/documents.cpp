// The work-log and finance documents, and chat attachments turned into text.

#include <algorithm>

#include "core/base64.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "desktop/app.hpp"
#include "file_sandbox.hpp"
#include "core/format.hpp"
#include "core/json_record.hpp"
#include "skills/kit/skill_commands.hpp"
#include "platform/process.hpp"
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

// Splits at the first comma and decodes what follows. For "data:text/plain;base64,SGk=" the head
// is "data:text/plain;base64" and the result is the two bytes "Hi". The head is compared in lower
// case, and its media type is not checked here.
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

// UTF-8 has to be tried first: many valid UTF-8 sequences also decode as GB18030, but to the wrong
// characters. If neither fits, the bytes are forced into valid UTF-8, so the caller gets text in
// any case.
std::string attachmentText(std::string_view bytes) {
  if (text::validUTF8(bytes)) return std::string(bytes);
  if (auto gb = text::decodeCodePage(bytes, "GB18030")) return std::move(*gb);
  return text::toValidUTF8(bytes);
}

// Lower-casing first lets an ending such as .MD pass too. Both the finance list and financeFile
// use this test, so they agree on which names are finance documents.
bool isFinanceMarkdownFile(std::string_view name) {
  const std::string lower = text::toLower(name);
  return endsWith(lower, ".md") && lower.size() > 15 && (endsWith(lower, "-融资管理.md") || endsWith(lower, "-融资台账.md"));
}

// Cuts from the last dot and then the known endings, so "甲-融资管理.md" becomes "甲". The lengths are
// in bytes, as endsWith and resize both count them, so the cut falls between characters. The
// endings are tried in turn, and "甲-融资台账-融资管理.md" loses both.
std::string financeDocumentTitle(std::string_view name) {
  std::string t(name);
  if (size_t dot = t.rfind('.'); dot != std::string::npos) t.resize(dot);
  for (const char* suffix : {"-融资管理", "-融资台账"}) {
    if (endsWith(t, suffix)) t.resize(t.size() - std::string_view(suffix).size());
  }
  return trim(t);
}

// An attachment is read by our own skill command in a child process, as the
// agent reads documents: a hostile file (a decompression bomb, a page of
// eleven thousand points) can fail its attachment, never the application.
Result<std::string> App::extractInChild(const std::string& file) {
  // The configured program wins; resolving the path is only the fallback, and a failure there
  // becomes the empty string tested next.
  std::string exe = skillExecutable_;
  if (exe.empty()) exe = kit::ResolveExecutablePath().value_or("");
  if (exe.empty()) return Error("the skill program is unknown");
  proc::RunOptions run;
  // Time, memory and output are each bounded for the child. The output limit is 256 << 20 =
  // 268,435,456 bytes.
  run.timeout = kAttachmentTime;
  run.maxMemory = kAttachmentMemory;
  run.maxOutput = 256u << 20;
  auto r = proc::run(exe, {"skill", "vedudodi", "--path", file, "--json"}, run);
  if (!r) return r.error();
  // A child that ran but failed is told apart from a failed run: its reason is taken from stderr
  // and marked Invalid.
  if (r->exitStatus != 0) {
    // The command's own log line ends "…fail:<why>".
    std::string why(text::trimSpace(r->err));
    // The last marker counts, and the 5 skips its own length: "fail:a fail:b" gives "b". Without a
    // marker the whole trimmed stderr is the reason.
    if (const size_t at = why.rfind("fail:"); at != std::string::npos) why = why.substr(at + 5);
    if (why.empty()) why = "the reader ended with status " + std::to_string(r->exitStatus);
    return Error(why, ErrorKind::Invalid);
  }
  vedudodi::ExtractResult result;
  if (auto st = json::unmarshal(r->out, result); !st) return wrap(st.error(), "read the reader's answer");
  return std::move(result.markdown);
}

// Takes one of two ways after decoding: plain text is converted in this process, and other formats
// go through a temporary file to extractInChild. Both trim the result and refuse an empty one.
Result<ChatAttachmentExtractResult> App::ExtractChatAttachmentText(const ChatAttachmentExtractInput& in) {
  const std::string filename = trim(in.filename);
  if (filename.empty()) return Error("attachment filename is required");
  auto bytes = decodeAttachmentDataURL(in.dataUrl);
  if (!bytes) return bytes.error();
  std::string ext;
  const size_t slash = filename.find_last_of("/\\");
  // A dot counts only after the last separator: "dir/Report.PDF" gives ".pdf", while "a.b/c" has
  // no extension.
  if (size_t dot = filename.rfind('.'); dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    ext = text::toLower(filename.substr(dot));
  }
  // The declared type can choose this branch as well, so notes.log sent as text/plain needs no
  // child.
  if (ext == ".txt" || ext == ".csv" || text::toLower(text::trimSpace(in.contentType)).starts_with("text/")) {
    std::string content = trim(attachmentText(*bytes));
    if (content.empty()) return Error("attachment content is empty");
    return ChatAttachmentExtractResult{std::move(content)};
  }
  // The file keeps the attachment's own name (the extractor titles some
  // documents by it) inside a private directory of this call.
  std::string base = filename.substr(slash == std::string::npos ? 0 : slash + 1);
  // ext includes its dot, so "Report.PDF" loses four bytes and leaves "Report"; the file is then
  // written as "Report.pdf".
  base = base.substr(0, base.size() - ext.size());
  // The cast matters where char is signed: the bytes of a non-ASCII name would be negative,
  // compare below 0x20 and be erased with the control characters.
  std::erase_if(base, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // A name such as ".pdf" is all extension and leaves an empty base, so it becomes
  // "attachment.pdf". A leading dot is replaced too, which rules out "." and "..".
  if (base.empty() || base.front() == '.') base = "attachment";
  auto dir = fs::makeTempDir("zelvo-chat-");
  if (!dir) return wrap(dir.error(), "create temp attachment failed");
  const std::string file = path::join(*dir, base + ext);
  // The steps that can fail sit in a lambda so that each of their returns still passes the
  // clean-up below. The file goes first, as the directory has to be empty to be removed.
  auto extracted = [&]() -> Result<std::string> {
    if (auto st = fs::writeFileAtomic(file, *bytes, 0600); !st) return wrap(st.error(), "write temp attachment failed");
    auto r = extractInChild(file);
    if (!r) return wrap(r.error(), "extract attachment text failed");
    return r;
  }();
  (void)fs::removeFile(file);
  (void)fs::removeDir(*dir);
  if (!extracted) return extracted.error();
  std::string content = trim(*extracted);
  if (content.empty()) return Error("attachment has no readable text");
  return ChatAttachmentExtractResult{std::move(content)};
}

// Lists files named by a four-digit year, such as 2026.md, newest first. Other names in the
// directory are passed over without an error.
Result<std::vector<WorklogFileItem>> App::ListWorklogFiles() {
  auto files = documentFiles(trim(settings().workLogDir));
  if (!files) return files.error();
  std::vector<WorklogFileItem> out;
  for (const auto& name : *files) {
    if (name.size() != 7 || text::toLower(name.substr(4)) != ".md") continue;
    const std::string digits = trim(name.substr(0, 4));
    // Makes stoi certain to succeed; on other text it could throw or accept just a leading part.
    if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const int year = std::stoi(digits);
    // Drops names with a leading zero: 0999.md parses as 999.
    if (year < 1000 || year > 9999) continue;
    out.push_back({name, year});
  }
  // 2026.md and 2026.MD can exist side by side; they compare equal and keep the order of the
  // listing.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.year > b.year; });
  return out;
}

// Turns a name from the page into a path. Separators are refused, so the result stays directly
// inside the directory. The name need not be a year: any .md name passes, unlike in
// ListWorklogFiles.
static Result<std::string> worklogFile(const std::string& dir, const std::string& fileName) {
  const std::string name = trim(fileName);
  if (name.empty()) return Error("worklog filename is required");
  if (name.find_first_of("/\\") != std::string::npos) return Error("invalid worklog filename");
  if (!endsWith(text::toLower(name), ".md")) return Error("only markdown file is supported");
  return path::join(trim(dir), name);
}

// Like worklogFile, but the name must also pass the filter of the finance list, and a blank
// directory is an error of its own.
static Result<std::string> financeFile(const std::string& dir, const std::string& fileName) {
  const std::string name = trim(fileName);
  if (name.empty()) return Error("finance filename is required");
  if (name.find_first_of("/\\") != std::string::npos) return Error("invalid finance filename");
  if (!isFinanceMarkdownFile(name)) return Error("only finance markdown file is supported");
  if (trim(dir).empty()) return Error("finance data directory is not configured");
  return path::join(trim(dir), name);
}

// Relies on the fixed layout of the history names: substr(13, 2) throws if a name has fewer than
// 13 characters. The full name is returned beside the readable time, because restoreVersion needs
// it to find the version.
static std::vector<DocumentVersion> versionsOf(const std::string& file) {
  std::vector<DocumentVersion> out;
  for (const auto& v : gateway::listHistory(file)) {
    // 20261215-130501-123 → 2026-12-15 13:05:01
    const std::string time = v.substr(0, 4) + "-" + v.substr(4, 2) + "-" + v.substr(6, 2) + " " + v.substr(9, 2) + ":" +
                             v.substr(11, 2) + ":" + v.substr(13, 2);
    out.push_back({v, time, static_cast<int64_t>(fs::linkFacts(path::join(gateway::historyDir(file), v)).size)});
  }
  return out;
}

static Status restoreVersion(const std::string& file, const std::string& version) {
  const auto versions = gateway::listHistory(file);
  // Only a name that listHistory returned gets through, so the text from the page never forms a
  // path by itself.
  if (std::find(versions.begin(), versions.end(), trim(version)) == versions.end()) {
    return Error("未找到历史版本 " + quote(trim(version)), ErrorKind::NotFound);
  }
  // Read before saveHistoryVersion is given its limit on versions, so the chosen content is in
  // memory whatever that call does to the history.
  auto bytes = fs::readFile(path::join(gateway::historyDir(file), trim(version)));
  if (!bytes) return bytes.error();
  // The skills rewrite these files under the same lock.
  auto lock = fs::FileLock::acquire(file);
  if (!lock) return lock.error();
  // The current content goes into the history first, so a restore can itself be undone. If that
  // fails, the document is left as it is.
  if (auto st = gateway::saveHistoryVersion(file, gateway::FileSandbox::Limits{}.historyVersions); !st) return st;
  // The mask keeps read and write bits and drops the execute bits: 0755 becomes 0644.
  return fs::writeFileAtomic(file, *bytes, fs::fileMode(file, 0644) & 0666);
}

Result<DocumentText> App::ReadWorklogMarkdown(const std::string& fileName) {
  auto file = worklogFile(settings().workLogDir, fileName);
  if (!file) return file.error();
  auto data = fs::readFile(*file);
  if (!data) return data.error();
  // The name comes from the path that was read, so it is the trimmed one and may differ from the
  // argument.
  return DocumentText{path::base(*file), std::move(*data)};
}

Result<std::vector<DocumentVersion>> App::ListWorklogVersions(const std::string& name) {
  auto file = worklogFile(settings().workLogDir, name);
  if (!file) return file.error();
  return versionsOf(*file);
}

Status App::RestoreWorklogVersion(const std::string& name, const std::string& version) {
  auto file = worklogFile(settings().workLogDir, name);
  if (!file) return file.error();
  return restoreVersion(*file, version);
}

Result<std::vector<DocumentVersion>> App::ListFinanceVersions(const std::string& name) {
  auto file = financeFile(settings().financeDataDir, name);
  if (!file) return file.error();
  return versionsOf(*file);
}

Status App::RestoreFinanceVersion(const std::string& name, const std::string& version) {
  auto file = financeFile(settings().financeDataDir, name);
  if (!file) return file.error();
  return restoreVersion(*file, version);
}

// An empty period means the current week. The date is taken once and passed to both parsePeriod
// and buildReport, so a call around midnight can't mix two days.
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
  // Compared in lower case; names that differ only in case count as equal and keep the order of
  // the listing.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return text::toLower(a.name) < text::toLower(b.name); });
  return out;
}

// financeFile applies the same name checks here as for listing and restoring versions, so a name
// refused by one is refused by all three.
Result<DocumentText> App::ReadFinanceMarkdown(const std::string& fileName) {
  auto file = financeFile(settings().financeDataDir, fileName);
  if (!file) return file.error();
  auto data = fs::readFile(*file);
  if (!data) return data.error();
  return DocumentText{path::base(*file), std::move(*data)};
}

}  // namespace zelvo::desktop
