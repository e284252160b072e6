#include "skills/ofdoc/ofdoc.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/zip_writer.hpp"
#include "core/os.hpp"
#include "support/cli.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::ofdoc {
namespace {

using test::TempDir;
namespace sfs = std::filesystem;

// Only the last extension of the last path component is replaced. The dots in "/a.b" and "C:\x.y"
// belong to directories, so there .docx is appended, and "archive.tar.md" keeps its ".tar".
TEST(Ofdoc, DefaultOutputPath) {
  EXPECT_EQ(defaultOutputPath("/a/report.md"), "/a/report.docx");
  EXPECT_EQ(defaultOutputPath("/a.b/report"), "/a.b/report.docx");
  EXPECT_EQ(defaultOutputPath("C:\\x.y\\notes"), "C:\\x.y\\notes.docx");
  EXPECT_EQ(defaultOutputPath("/a/archive.tar.md"), "/a/archive.tar.docx");
}

TEST(Ofdoc, ConvertThroughTheExecutable) {
  TempDir d;
  test::writeText(d / "notes.md", "正文 <b>&amp;\n");
  // The input is relative to the working directory given here, yet the report must show full
  // paths. Without --output the result lands beside the input.
  auto r = test::runZelvo({"skill", "ofdoc", "convert", "--input", "notes.md", "--json"}, {.cwd = d.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"input\": \"" + (d / "notes.md") + "\",\n  \"output\": \"" + (d / "notes.docx") +
                       "\",\n  \"block_count\": 1\n}\n");
  if (platform::kFileModes) {
    EXPECT_EQ(test::fileMode(d / "notes.docx"), 0644u);
  }

  // An empty file is valid input and still yields a document. Missing directories on the output
  // path are created.
  test::writeText(d / "empty.md", "");
  r = test::runZelvo({"skill", "ofdoc", "convert", "--input", d / "empty.md", "--output", d / "new/dir/out.docx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (d / "new/dir/out.docx") + "\n");
  EXPECT_TRUE(sfs::exists(d / "new/dir/out.docx"));

  // The heading is taken as the title, so no blocks remain and the count is 0. Front matter values
  // that are set appear in the report between title and count.
  test::writeText(d / "head.md", "---\n红头: R\n签发人: S\n---\n# T\n");
  r = test::runZelvo({"skill", "ofdoc", "convert", "--input", d / "head.md", "--json"});
  EXPECT_NE(r.out.find("\"title\": \"T\",\n  \"red_head\": \"R\",\n  \"signer\": \"S\",\n  \"block_count\": 0"),
            std::string::npos)
      << r.out;
}

TEST(Ofdoc, Errors) {
  TempDir d;
  test::writeText(d / "ok.md", "x\n");
  test::writeText(d / "bad.md", "---\n红头: x\n");
  // This is the default output of bad.md. It exists beforehand to show that a failed conversion
  // leaves an older result alone.
  test::writeText(d / "bad.docx", "keep me");
  // Starts with the ZIP signature, enough to be recognised as no text file without being a real
  // archive.
  std::string zipBytes("PK\x03\x04rest", 8);
  test::writeText(d / "in.docx", zipBytes);
  // For in.docx the default output is the input itself, since .docx is replaced by .docx, and that
  // is refused before the content matters. Given another output, the same file is refused for not
  // being Markdown.
  struct Case {
    std::vector<std::string> args;
    std::string log;
  } cases[] = {
      {{}, "missing subcommand"},
      {{"build"}, "unknown subcommand: build"},
      {{"convert", "--input", " "}, "convert requires --input"},
      {{"convert", "--input", d / "missing.md"}, "read markdown: open " + (d / "missing.md") + ": no such file or directory"},
      {{"convert", "--input", d / "bad.md"}, "unterminated YAML front matter"},
      {{"convert", "--input", d / "ok.md", "--output", d / "ok.md"}, "output path is the input file: " + (d / "ok.md")},
      {{"convert", "--input", d / "in.docx"}, "output path is the input file: " + (d / "in.docx")},
      {{"convert", "--input", d / "in.docx", "--output", d / "o.docx"}, "input is not a Markdown text file: " + (d / "in.docx")},
      {{"init"}, "init requires --skill-path or --skilldir"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"skill", "ofdoc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = test::runZelvo(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    auto lines = test::logLines(r.err);
    ASSERT_FALSE(lines.empty());
    // The last log line holds the error. Everything up to and including " fail:", six characters,
    // is cut off so that only the message is compared.
    EXPECT_EQ(lines.back().substr(lines.back().find(" fail:") + 6), c.log);
  }
  // After all the failures the old result and the input are unchanged, and the refused output was
  // never created.
  EXPECT_EQ(test::readText(d / "bad.docx"), "keep me");
  EXPECT_EQ(test::readText(d / "in.docx"), zipBytes);
  EXPECT_FALSE(sfs::exists(d / "o.docx"));
}

TEST(Ofdoc, InitWritesTheSkillFile) {
  TempDir d;
  test::ScratchFile out;
  ASSERT_TRUE(ofdoc::Run({"init", "--skilldir", d / "s"}, out));
  std::string md = test::readText(d / "s/SKILL.md");
  EXPECT_NE(md.back(), '\n');  // no final line feed
  // The command block is for the shell of the platform the build runs on.
  const bool windows = platform::kOsName == "windows";
  size_t commands = md.find(std::string("## Commands\n\nThe current runtime resolves the executable path into "
                                        "`CURRENT_ZELVO_BIN` and executes via `skill ofdoc`.\n\n") +
                            (windows ? "~~~powershell\n$CURRENT_ZELVO_BIN = \"" : "~~~bash\nCURRENT_ZELVO_BIN=\""));
  ASSERT_NE(commands, std::string::npos);
  const std::string call = windows ? "\n& $CURRENT_ZELVO_BIN" : "\n\"$CURRENT_ZELVO_BIN\"";
  EXPECT_NE(md.find(call + " skill ofdoc convert --input /absolute/path/to/input.md --output "
                           "/absolute/path/to/output.docx --json" +
                    call + " skill ofdoc check --input /absolute/path/to/output.docx --json\n~~~\n\n## Front Matter Example\n"),
            std::string::npos);
  EXPECT_LT(md.find("## Formatting Mapping"), commands);
  // The Windows form stays for the Windows build.
  md = skillMarkdown("C:\\z.exe", "windows");
  commands = md.find("`CURRENT_ZELVO_BIN` and executes via `skill ofdoc`.\n\n~~~powershell\n$CURRENT_ZELVO_BIN = \"C:\\z.exe\"\n");
  ASSERT_NE(commands, std::string::npos);
  EXPECT_NE(md.find("\n& $CURRENT_ZELVO_BIN skill ofdoc convert --input /absolute/path/to/input.md --output "
                    "/absolute/path/to/output.docx --json\n& $CURRENT_ZELVO_BIN skill ofdoc check --input "
                    "/absolute/path/to/output.docx --json\n~~~\n\n## Front Matter Example\n"),
            std::string::npos);
  EXPECT_LT(md.find("## Formatting Mapping"), commands);
}

}  // namespace
}  // namespace zelvo::ofdoc

namespace zelvo::ofdoc {
namespace {

// What ofdoc writes, the DOCX reader reads back: every paragraph's text.
TEST(Ofdoc, RoundTripThroughTheExtractor) {
  zelvo::test::TempDir d;
  // Holds one of each kind the converter handles: front matter fields, title, subheading,
  // paragraph, bullet, numbered item and code. The & and < in the paragraph would break the XML if
  // they were written unescaped.
  zelvo::test::writeText(d / "n.md",
                         "---\n红头: 澄岭市人民政府文件\n发文字号: 澄政发〔2026〕3号\n签发人: 李明\n---\n# 通知标题\n\n"
                         "## 一、总体要求\n\n正文第一段，含 R&D <测试>。\n\n- 要点一\n2) 第二项\n\n```\ncode line\n```\n");
  auto conv = zelvo::test::runZelvo({"skill", "ofdoc", "convert", "--input", d / "n.md"});
  ASSERT_EQ(conv.status, 0) << conv.err;
  auto ext = zelvo::test::runZelvo({"skill", "vedudodi", "--path", d / "n.docx"});
  ASSERT_EQ(ext.status, 0) << ext.err;
  // The bullet comes back as a • character and the number as typed. The extractor escapes angle
  // brackets for Markdown, hence the backslashes. 签发人： is a label the converter adds; it is
  // searched apart from the name, so the text between them is left open. Only presence is checked,
  // not order.
  for (const char* want : {"澄岭市人民政府文件", "澄政发〔2026〕3号", "签发人：", "李明", "通知标题", "一、总体要求",
                           "正文第一段，含 R&D \\<测试\\>。", "• 要点一", "2) 第二项", "code line"}) {
    EXPECT_NE(ext.out.find(want), std::string::npos) << want << "\n" << ext.out;
  }
}

}  // namespace
}  // namespace zelvo::ofdoc

namespace zelvo::ofdoc {
namespace {

// check: our documents pass; a plain DOCX (as a generic converter writes
// one: no page set-up, no fixed lines, no page numbers) gets its departures
// listed and status 1; the file is never changed; a non-DOCX is an error.
TEST(Ofdoc, CheckListsDepartures) {
  test::TempDir d;
  // Title, date and signature are all given, so that the converted file has the parts the check
  // looks for.
  test::writeText(d / "n.md", "---\n标题: 通知\n成文日期: 2026-03-05\n署名: 澄岭市财政局\n---\n正文第一段。\n");
  ASSERT_EQ(test::runZelvo({"skill", "ofdoc", "convert", "--input", d / "n.md"}).status, 0);
  auto ok = test::runZelvo({"skill", "ofdoc", "check", "--input", d / "n.docx"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out, "符合 GB/T 9704：" + (d / "n.docx") + "\n");

  ZipWriter z(1700000000);
  // The archive holds just the main document part, and its section properties are empty, so there
  // is no page size, margin or footer to find. The date is right-aligned but keeps its hyphenated
  // form, and is listed among the departures.
  ASSERT_TRUE(z.add("word/document.xml",
                    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                    "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>2026-03-05</w:t></w:r></w:p>"
                    "<w:p><w:r><w:t>正文</w:t></w:r></w:p><w:sectPr/></w:body></w:document>",
                    0100644));
  // Kept in memory so that the bytes on disk can be compared after the check.
  const std::string plain = *z.finish();
  test::writeText(d / "plain.docx", plain);
  auto bad = test::runZelvo({"skill", "ofdoc", "check", "--input", d / "plain.docx", "--json"});
  EXPECT_EQ(bad.status, 1);
  // The names are searched with their JSON quotes, so each must appear as a complete string and
  // not merely as a word inside a longer message.
  for (const char* item : {"\"页面\"", "\"版心\"", "\"正文字体\"", "\"每页行数\"", "\"标题\"", "\"页码\"", "\"成文日期\""}) {
    EXPECT_NE(bad.out.find(item), std::string::npos) << item << "\n" << bad.out;
  }
  EXPECT_NE(bad.out.find("\"ok\": false"), std::string::npos);
  EXPECT_EQ(test::readText(d / "plain.docx"), plain);

  // Departures and unreadable input both end with status 1. What tells them apart is the place: a
  // list on standard output for the first, a message on standard error for this one.
  test::writeText(d / "x.docx", "not a zip");
  auto broken = test::runZelvo({"skill", "ofdoc", "check", "--input", d / "x.docx"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("not a DOCX file"), std::string::npos) << broken.err;
  EXPECT_EQ(test::runZelvo({"skill", "ofdoc", "check"}).status, 1);
}

}  // namespace
}  // namespace zelvo::ofdoc
