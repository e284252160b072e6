#include "skills/vedudodi/vedudodi.hpp"

#include "core/flags.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "core/os.hpp"
#include "skills/kit/skill_commands.hpp"
#include "skills/vedudodi/readers.hpp"

namespace zelvo::vedudodi {

namespace {

constexpr const char* kUsageLine =
    "Usage: onlytext --path <file.doc|file.docx|file.xls|file.xlsx|file.ppt|file.pptx|file.pdf> [--json]\n";

}  // namespace

Result<ExtractResult> extractDocument(const std::string& p, const Context& ctx) {
  auto abs = fs::absPath(p);
  if (!abs) return wrap(abs.error(), "resolve path");
  if (!fs::exists(*abs)) return wrap(sysError("stat", *abs, ENOENT), "stat document");
  if (fs::isDir(*abs)) return Error("document path is a directory: " + *abs, ErrorKind::Invalid);
  const std::string ext = extensionOf(*abs);
  Result<ReaderOutput> r = Error("");
  if (ext == ".docx") {
    r = extractDOCX(*abs);
  } else if (ext == ".xlsx") {
    r = extractXLSX(*abs);
  } else if (ext == ".xls") {
    r = extractXLS(*abs);
  } else if (ext == ".doc") {
    r = extractDOC(*abs);
  } else if (ext == ".pptx") {
    r = extractPPTX(*abs);
  } else if (ext == ".ppt") {
    r = extractPPT(*abs);
  } else if (ext == ".pdf") {
    r = extractPDF(*abs, ctx);
  } else if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff" || ext == ".bmp" ||
             ext == ".webp") {
    r = extractImage(*abs, ctx);
  } else {
    return Error("unsupported file type: " + ext, ErrorKind::Invalid);
  }
  if (!r) return r.error();
  ExtractResult out;
  out.path = *abs;
  out.format = ext.substr(1);
  out.source = r->source;
  out.markdown = std::move(r->markdown);
  normalizeMarkdownInPlace(out.markdown);
  out.warnings = std::move(r->warnings);
  if (out.markdown.empty()) appendUniqueWarning(out.warnings, "document contained no readable markdown content");
  if (!out.markdown.empty()) {
    out.lineCount = 1 + static_cast<int64_t>(std::count(out.markdown.begin(), out.markdown.end(), '\n'));
  }
  // The normalised text is valid UTF-8: every byte that does not continue a
  // sequence starts a character.
  out.characterCount = static_cast<int64_t>(std::count_if(
      out.markdown.begin(), out.markdown.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  return out;
}

namespace {

// The JSON of a result, its Markdown escaped and written a piece at a time:
// a second, escaped copy of a large document would cost as much memory again.
void printJson(std::FILE* out, ExtractResult& result) {
  std::string markdown = std::move(result.markdown);
  result.markdown.clear();
  const std::string shell = json::marshal(result) + "\n";
  static constexpr std::string_view kEmpty = "\"markdown\": \"\"";
  const size_t at = shell.find(kEmpty);
  if (at == std::string::npos) {
    result.markdown = std::move(markdown);
    kit::PrintResult(out, json::marshal(result) + "\n");
    return;
  }
  const size_t open = at + kEmpty.size() - 1;  // just after the opening quote
  std::fwrite(shell.data(), 1, open, out);
  std::string piece;
  constexpr size_t kPiece = 64 * 1024;
  for (size_t from = 0; from < markdown.size();) {
    size_t to = std::min(markdown.size(), from + kPiece);
    // Pieces end before a character's first byte, never inside it.
    while (to < markdown.size() && to > from && (static_cast<unsigned char>(markdown[to]) & 0xC0) == 0x80) --to;
    if (to == from) to = std::min(markdown.size(), from + kPiece);
    piece.clear();
    json::appendString(piece, std::string_view(markdown).substr(from, to - from));
    std::fwrite(piece.data() + 1, 1, piece.size() - 2, out);  // without its quotes
    from = to;
  }
  std::fwrite(shell.data() + open, 1, shell.size() - open, out);
  std::fflush(out);
}

}  // namespace

Result<Extracted> ExtractFile(const std::string& path, const Context& ctx) {
  auto r = extractDocument(path, ctx);
  if (!r) return r.error();
  return Extracted{r->format, r->source, std::move(r->markdown), r->warnings};
}

Status Run(const Args& args, std::FILE* out, std::FILE* err) {
  if (!args.empty() && args[0] == "init") {
    kit::InitSpec spec{"", "", "",
                       [](const std::string& exe, const std::string&) { return officemdSkillMarkdown(exe, std::string(platform::kOsName)); }};
    return kit::RunInit(Args(args.begin() + 1, args.end()), spec, out);
  }
  FlagSet flags("vedudodi");
  flags.SetOutput(err);
  std::string* pathOpt = flags.String("path", "", "Path to a supported Office or PDF document");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  flags.SetUsage([&] {
    std::fputs(kUsageLine, flags.Output());
    std::fputs(flags.Defaults().c_str(), flags.Output());
  });
  if (auto st = flags.Parse(args); !st) return st;
  std::string path(text::trimSpace(*pathOpt));
  if (path.empty() && !flags.Args().empty()) path = std::string(text::trimSpace(flags.Args()[0]));
  if (path.empty()) {
    flags.Usage();
    return Error("--path is required", ErrorKind::Invalid);
  }
  auto result = extractDocument(path);
  if (!result) return result.error();
  if (*asJson) {
    printJson(out, *result);
    return {};
  }
  for (const auto& w : result->warnings) {
    std::string line = "warning: " + w + "\n";
    std::fputs(line.c_str(), err);
  }
  if (!result->markdown.empty()) {
    kit::PrintResult(out, result->markdown);
    if (result->markdown.back() != '\n') kit::PrintResult(out, "\n");
  }
  return {};
}

std::vector<std::string> vedudodiCommandLines(const std::string& exe, const std::string& platform) {
  const bool windows = platform == "windows";
  std::vector<std::string> cmds;
  for (const char* f : {"file.docx", "file.xlsx", "file.pptx", "file.pdf"}) {
    cmds.push_back(windows ? std::string("--path C:\\absolute\\path\\to\\") + f + " --json"
                           : std::string("--path /absolute/path/to/") + f + " --json");
  }
  return kit::ZelvoSkillCommandLines(platform, "CURRENT_ZELVO_BIN", exe, "vedudodi", cmds);
}

std::string officemdSkillMarkdown(const std::string& exe, const std::string& platform) {
  std::vector<std::string> lines = {
      "---",
      "name: onlytext",
      "license: Zelvo",
      "description: 快速读取 doc、docx、xls、xlsx、ppt、pptx、pdf 文件并将其可读的文本内容转换为 Markdown。Quickly reads "
      "doc, docx, xls, xlsx, ppt, pptx and pdf files and turns their readable text into Markdown; Word output stays "
      "plain-text oriented, spreadsheets become Markdown tables per sheet, slides become page sections, and text PDFs "
      "are read directly while image PDFs return an unsupported notice.",
      "---",
      "",
      "# VeduDodi",
      "",
      "Use this skill whenever an Office or PDF document has to be read and returned as Markdown text.",
      "",
      "## Scope",
      "",
      "- Input formats: `.doc` `.docx` `.xls` `.xlsx` `.ppt` `.pptx` `.pdf` and images",
      "- Output: readable text, Markdown tables and page sections",
      "- `.docx` keeps readable text and list markers only",
      "- `.doc` is read from the legacy Word binary streams first and falls back to local converters or heuristics",
      "- `.xls`/`.xlsx` emit a `#` document title plus `## sheetN` sections with tables of cell text",
      "- `.ppt`/`.pptx` emit a `#` title plus `## pageN` sections",
      "- `.pdf` emits the text it contains; pages without text (scans) are recognised with Tesseract "
      "(simplified Chinese and English), with a warning naming them",
      "- Images `.png` `.jpg` `.tif` (every page) `.bmp` `.webp` are recognised the same way",
      "- Images, charts and media are ignored",
      "",
      "## Rules",
      "",
      "- Always use this command line instead of opening Word files with improvised shell commands",
      "- Always pass an absolute path",
      "- Prefer `--json` to see `source`, `warnings` and the counts",
      "- Keep text only",
      "- List numbering and markers are kept only for Word documents",
      "- Spreadsheets become tables and presentations become page sections",
      "- Not sufficient for exact layout, floating objects, tracked revisions or visual fidelity",
      "- Unless the user asks for the whole document, summarise or quote only the part that is needed",
      "",
      "## Commands",
      "",
      "The current runtime resolves the executable path into `CURRENT_ZELVO_BIN` and executes via `skill vedudodi`.",
      "",
      platform == "windows" ? "~~~powershell" : "~~~bash",
  };
  for (auto& l : vedudodiCommandLines(exe, platform)) lines.push_back(l);
  for (const char* l : {
           "~~~",
           "",
           "## Response Pattern",
           "",
           "- `path`: resolved absolute path",
           "- `format`: `doc`, `docx`, `xls`, `xlsx`, `ppt`, `pptx`, or `pdf`",
           "- `source`: the reading path, such as `docx-markdown`, `doc-word-binary`, `xlsx-markdown`, "
           "`xls-markdown`, `pptx-markdown`, `ppt-binary`, `pdf-text`, `pdf-ocr` (every page recognised), "
           "`pdf-text-ocr` (some pages) or `image-ocr`",
           "- `markdown`: extracted Markdown content",
           "- `line_count`: number of output lines after normalization",
           "- `character_count`: number of Unicode characters after normalization",
           "- `warnings`: present when a legacy/binary format needed fallbacks or when some structure could not be "
           "reconstructed",
           "",
           "## Limits",
           "",
           "- `.docx` is far more reliable than `.doc` for structure",
           "- Legacy `.doc` may lose structure even when the text is found",
           "- Spreadsheets keep cell text only; formulas show their visible values when available",
           "- `.ppt` slide boundaries may be reconstructed heuristically",
           "- Pages without a text layer and images are recognised optically (Tesseract, simplified Chinese and "
           "English); recognition can misread characters",
           "- This skill extracts text; it does not edit documents",
       }) {
    lines.emplace_back(l);
  }
  return kit::JoinLines(lines);
}

}  // namespace zelvo::vedudodi
