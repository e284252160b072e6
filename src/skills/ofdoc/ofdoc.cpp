/*
 * Runs the subcommands of the skill: convert turns a Markdown file into a .docx, check lists where
 * a .docx departs from the standard, and init produces the skill description. Run picks the
 * handler by the first argument and prints the text it returns, or passes its error on. The one
 * exception is a check with departures, which prints its list itself and then returns an error.
 * convert does its checks, parsing and packing in memory and touches the disk for writing only at
 * the end.
 */
#include "skills/ofdoc/ofdoc.hpp"

#include <cstring>

#include "core/flags.hpp"
#include "core/json_record.hpp"
#include "core/json_writer.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "core/os.hpp"
#include "skills/kit/skill_commands.hpp"
#include "skills/ofdoc/check.hpp"
#include "skills/ofdoc/markdown.hpp"
#include "skills/ofdoc/package.hpp"

namespace zelvo::ofdoc {

namespace {

// What convert reports with --json; empty head elements are left out, while input, output and
// block_count are written regardless. cmdConvert fills it by position, and six of the members are
// strings, so a changed order here would mix up values without a compile error.
struct ConvertPayload {
  std::string input, output, title, redHead, documentNumber, signer;
  int64_t blockCount = 0;
  static constexpr std::string_view kJsonName = "convertPayload";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("input", &ConvertPayload::input), field("output", &ConvertPayload::output),
                           field("title", &ConvertPayload::title, Omit::Empty),
                           field("red_head", &ConvertPayload::redHead, Omit::Empty),
                           field("document_number", &ConvertPayload::documentNumber, Omit::Empty),
                           field("signer", &ConvertPayload::signer, Omit::Empty),
                           field("block_count", &ConvertPayload::blockCount));
  }
};

// Binary documents (a .docx, a .doc, a PDF) are not Markdown: converting one
// would produce nonsense, and with the default output path it would replace
// the source itself.
bool looksBinary(std::string_view bytes) {
  // The three signatures are those of ZIP archives, OLE compound files and PDF.
  if (bytes.starts_with("PK\x03\x04") || bytes.starts_with("\xD0\xCF\x11\xE0") || bytes.starts_with("%PDF")) {
    return true;
  }
  // Other formats are caught by a zero byte near the start, which plain UTF-8 text does not
  // contain. UTF-16 text with ASCII characters in it is refused by the same test.
  return std::memchr(bytes.data(), '\0', std::min<size_t>(bytes.size(), 8000)) != nullptr;
}

// Same file: equal paths, or the output already exists as the input.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Resolving links catches two spellings of one file. If either path cannot be resolved the files
  // count as different.
  auto ra = fs::evalSymlinks(a), rb = fs::evalSymlinks(b);
  return ra && rb && *ra == *rb;
}

// Nothing is written until the document has been parsed and packed, so bad input leaves an
// existing output file as it was.
Result<std::string> cmdConvert(const Args& args) {
  FlagSet flags("convert");
  std::string* input = flags.String("input", "", "Path to the source markdown file");
  std::string* output = flags.String("output", "", "Path to the output .docx file");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  if (auto st = flags.Parse(args); !st) return st.error();
  if (text::isBlank(*input)) return Error("convert requires --input", ErrorKind::Invalid);
  auto inPath = fs::absPath(*input);
  if (!inPath) return wrap(inPath.error(), "resolve input path");
  // The default is derived from the absolute input path, so the result lands beside the source and
  // not in the working directory.
  std::string out = text::isBlank(*output) ? defaultOutputPath(*inPath) : *output;
  auto outPath = fs::absPath(out);
  if (!outPath) return wrap(outPath.error(), "resolve output path");
  // This also stops an input that already ends in ".docx" when no --output is given, because its
  // default output path is the input itself.
  if (sameFile(*inPath, *outPath)) {
    return Error("output path is the input file: " + *outPath, ErrorKind::Invalid);
  }

  auto bytes = fs::readFile(*inPath);
  if (!bytes) return wrap(bytes.error(), "read markdown");
  if (looksBinary(*bytes)) return Error("input is not a Markdown text file: " + *inPath, ErrorKind::Invalid);
  // The bytes are parsed here rather than through loadMarkdownDocument because looksBinary has to
  // see them first.
  auto doc = parseMarkdownDocument(std::move(*bytes));
  if (!doc) return doc.error();
  auto docx = buildDOCX(*doc);
  if (!docx) return docx.error();
  // Missing parent directories are made only now, when there is something to put in them.
  if (auto st = fs::mkdirAll(path::dir(*outPath), 0755); !st) return wrap(st.error(), "create output directory");
  if (auto st = fs::writeFileAtomic(*outPath, *docx, 0644); !st) return wrap(st.error(), "write output file");

  // The count is taken after parsing, so a heading that became the title is not in it: "# T"
  // followed by one paragraph reports 1.
  ConvertPayload p{*inPath,
                   *outPath,
                   doc->title,
                   doc->meta.redHead,
                   doc->meta.documentNumber,
                   doc->meta.signer,
                   static_cast<int64_t>(doc->blocks.size())};
  if (*asJson) return json::marshal(p) + "\n";
  return p.output + "\n";
}

// Has two ways out. With no departures the text is returned and Run prints it; otherwise the text
// goes to out here and an error is returned, so the caller gets both the list and a failing
// status.
Result<std::string> cmdCheck(const Args& args, std::FILE* out) {
  FlagSet flags("check");
  std::string* input = flags.String("input", "", "Path to the .docx file to check");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  if (auto st = flags.Parse(args); !st) return st.error();
  if (text::isBlank(*input)) return Error("check requires --input", ErrorKind::Invalid);
  auto departures = checkDocx(*input);
  if (!departures) return departures.error();
  std::string text;
  if (*asJson) {
    json::Writer w("  ");
    // "ok" is true exactly when the departures array is empty, so a script can test it without
    // looking at the array.
    w.beginObject().key("file").string(*input).key("ok").boolean(departures->empty()).key("departures").beginArray();
    for (const auto& d : *departures) {
      w.beginObject().key("item").string(d.item).key("found").string(d.found).key("expected").string(d.expected).endObject();
    }
    w.endArray().endObject();
    text = w.take() + "\n";
  } else if (departures->empty()) {
    text = "符合 GB/T 9704：" + *input + "\n";
  } else {
    for (const auto& d : *departures) text += d.item + "：" + d.found + "（应为 " + d.expected + "）\n";
  }
  if (departures->empty()) return text;
  // The list is the answer; the status says it is not empty.
  std::fputs(text.c_str(), out);
  std::fflush(out);
  return Error(std::to_string(departures->size()) + " departures from GB/T 9704 in " + *input, ErrorKind::Invalid);
}

}  // namespace

// A dot counts as an extension only behind the last separator: "/a/x.md" becomes "/a/x.docx", but
// "/a.b/notes" becomes "/a.b/notes.docx". Both slash styles are recognised on every platform.
std::string defaultOutputPath(std::string_view p) {
  size_t sep = p.find_last_of("/\\");
  size_t dot = p.rfind('.');
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) p = p.substr(0, dot);
  return std::string(p) + ".docx";
}

Status Run(const Args& args, std::FILE* out) {
  if (args.empty()) return Error("missing subcommand", ErrorKind::Invalid);
  const Args rest(args.begin() + 1, args.end());
  // The empty error is a placeholder that a branch below overwrites; an unknown subcommand returns
  // before it is looked at.
  Result<std::string> text = Error("");
  if (args[0] == "convert") {
    text = cmdConvert(rest);
  } else if (args[0] == "check") {
    text = cmdCheck(rest, out);
  } else if (args[0] == "init") {
    // The callback ignores its second argument and describes the skill for the system this program
    // was built for.
    kit::InitSpec spec{"", "", "", [](const std::string& exe, const std::string&) { return skillMarkdown(exe, std::string(platform::kOsName)); }};
    text = kit::RunInitText(rest, spec);
  } else {
    return Error("unknown subcommand: " + args[0], ErrorKind::Invalid);
  }
  if (!text) return text.error();
  kit::PrintResult(out, *text);
  return {};
}

std::string skillMarkdown(const std::string& exe, const std::string& platform) {
  // Literals with no comma between them are joined by the compiler into one line of the text, so a
  // comma is what ends a line.
  std::vector<std::string> lines = {
      "---",
      "name: ch-official-doc",
      "description: 将 Markdown 文档转换为中文公文格式的 .docx 文件（红头、发文字号、签发人、红线、主标题、正文）。"
      "Use this skill when a Markdown file must become a Chinese official document in DOCX form.",
      "---",
      "",
      "# ch-official-doc",
      "",
      "Use this skill when a Markdown document needs to be turned into a `.docx` file in Chinese official document "
      "style.",
      "",
      "## Supported Input",
      "",
      "- Source file: Markdown (`.md`)",
      "- Optional YAML front matter carries the red-head data",
      "- Supported keys: `红头`, `发文字号`, `签发人`, `密级`, `紧急程度`, `主标题`/`标题`",
      "- Elements of GB/T 9704: `份号`, `保密期限`, `发文机关` (several joined by 、), `主送`, `附件` (several "
      "joined by ；), `署名`, `成文日期` (2026-03-05), `附注`, `抄送`, `印发机关`, `印发日期`, `页码` (\"无\" turns page "
      "numbers off)",
      "- Supported blocks: headings, paragraphs, ordered lists, unordered lists and fenced code blocks",
      "",
      "## Formatting Mapping",
      "",
      "- 红头：方正小标宋简体，红色，居中",
      "- 发文字号：仿宋_GB2312 三号；有签发人时，发文字号居左、签发人居右，同处一行",
      "- 签发人：“签发人：”标签用仿宋_GB2312，姓名用楷体_GB2312",
      "- 主标题：方正小标宋简体 二号，居中",
      "- 一级标题：黑体 三号",
      "- 二级标题：楷体_GB2312 三号",
      "- 三级及以下标题：仿宋_GB2312 三号",
      "- 正文：仿宋_GB2312 三号，两端对齐，首行缩进两字符；版心每页 22 行、每行 28 字",
      "- 页码：4 号宋体“— 1 —”，单页居右、双页居左；版记位于末页版心底部",
      "",
      "## Front Matter Example",
      "",
      "~~~yaml",
      "---",
      "红头: \"澄岭市人民政府文件\"",
      "发文字号: \"澄政发〔2026〕12号\"",
      "签发人: \"李明\"",
      "密级: \"机密\"",
      "紧急程度: \"特急\"",
      "---",
      "~~~",
      "",
      "## Notes",
      "",
      "- If `主标题` or `标题` is absent in YAML, the first Markdown `#` heading is used as the main title",
      "- When YAML already provides the main title, Markdown headings start directly from body headings",
      "- The tool generates a standard `.docx` package directly and does not require Microsoft Office",
  };
  // Built apart from the fixed text because the shell named on the fence and the command lines
  // depend on the platform and the path of the executable.
  std::vector<std::string> commands = {
      "## Commands",
      "",
      "The current runtime resolves the executable path into `CURRENT_ZELVO_BIN` and executes via `skill ofdoc`.",
      "",
      platform == "windows" ? "~~~powershell" : "~~~bash",
  };
  for (auto& l : kit::ZelvoSkillCommandLines(
           platform, "CURRENT_ZELVO_BIN", exe, "ofdoc",
           {"convert --input /absolute/path/to/input.md --output /absolute/path/to/output.docx --json",
       "check --input /absolute/path/to/output.docx --json"})) {
    commands.push_back(l);
  }
  commands.push_back("~~~");
  commands.push_back("");
  // The commands go in front of this heading, which is found by its exact text. If the heading
  // above is reworded without this one, find returns the end and the commands move to the bottom.
  auto at = std::find(lines.begin(), lines.end(), "## Front Matter Example");
  lines.insert(at, commands.begin(), commands.end());
  return kit::JoinLines(lines);
}

}  // namespace zelvo::ofdoc
