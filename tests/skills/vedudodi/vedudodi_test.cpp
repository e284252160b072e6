#include "skills/vedudodi/vedudodi.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.hpp"
#include "skills/vedudodi/fixtures.hpp"
#include "skills/vedudodi/readers.hpp"
#include "core/os.hpp"
#include "support/cli.hpp"

namespace zelvo::vedudodi {
namespace {

using zelvo::test::TempDir;

TEST(Vedudodi, DispatchAndCounts) {
  TempDir d;
  test::writeZip(d / "REPORT.DOCX", {{"word/document.xml", test::wdoc(test::para("a") + test::para("中文"))}});
  auto r = extractDocument(d / "REPORT.DOCX");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->format, "docx");
  EXPECT_EQ(r->source, "docx-markdown");
  EXPECT_EQ(r->markdown, "a\n\n中文");
  EXPECT_EQ(r->lineCount, 3);
  EXPECT_EQ(r->characterCount, 5);

  test::writeZip(d / "blank.docx", {{"word/document.xml", test::wdoc(test::para(" "))}});
  auto blank = extractDocument(d / "blank.docx");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->markdown, "");
  EXPECT_EQ(blank->lineCount, 0);
  EXPECT_EQ(blank->warnings, std::vector<std::string>{"document contained no readable markdown content"});

  std::filesystem::create_directories(d / "a.b");
  zelvo::test::writeText(d / "a.b/c", "x");
  EXPECT_EQ(extractDocument(d / "a.b/c").error().message(), "unsupported file type: ");
  zelvo::test::writeText(d / "x.txt", "x");
  EXPECT_EQ(extractDocument(d / "x.txt").error().message(), "unsupported file type: .txt");
  EXPECT_EQ(extractDocument(d / "a.b").error().message(), "document path is a directory: " + (d / "a.b"));
  EXPECT_EQ(extractDocument(d / "none.docx").error().message(),
            "stat document: stat " + (d / "none.docx") + ": no such file or directory");
}

TEST(Vedudodi, CommandLine) {
  TempDir d;
  test::writeZip(d / "f.docx", {{"word/document.xml", test::wdoc(test::para("&lt;b&gt; one"))}});
  auto r = zelvo::test::runZelvo({"skill", "vedudodi", "--json", d / "f.docx", "--path", "ignored"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"path\": \"" + (d / "f.docx") +
                       "\",\n  \"format\": \"docx\",\n  \"source\": \"docx-markdown\",\n  \"markdown\": "
                       "\"\\\\\\u003cb\\\\\\u003e one\",\n  \"line_count\": 1,\n  \"character_count\": 9\n}\n");
  r = zelvo::test::runZelvo({"skill", "vedudodi", "--path", d / "f.docx"});
  EXPECT_EQ(r.out, "\\<b\\> one\n");

  r = zelvo::test::runZelvo({"skill", "vedudodi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: onlytext --path <file.doc|file.docx|file.xls|file.xlsx|file.ppt|file.pptx|file.pdf> "
                       "[--json]\n  -json\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("fail:--path is required"), std::string::npos);

  r = zelvo::test::runZelvo({"skill", "vedudodi", "init", "--skilldir", d / "s", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string md = zelvo::test::readText(d / "s/SKILL.md");
  EXPECT_EQ(md.rfind("---\nname: onlytext\nlicense: Zelvo\ndescription: 快速读取", 0), 0u);
  // The command block is for the shell of the platform it runs on.
  if (platform::kOsName == "windows") {
    EXPECT_NE(md.find("~~~powershell\n$CURRENT_ZELVO_BIN = \""), std::string::npos);
  } else {
    EXPECT_NE(md.find("~~~bash\nCURRENT_ZELVO_BIN=\""), std::string::npos);
    EXPECT_NE(md.find("\n\"$CURRENT_ZELVO_BIN\" skill vedudodi --path /absolute/path/to/file.pdf --json\n~~~\n"),
              std::string::npos);
  }
  md = officemdSkillMarkdown("C:\\z\\zelvo.exe", "windows");
  EXPECT_NE(md.find("~~~powershell\n$CURRENT_ZELVO_BIN = \"C:\\z\\zelvo.exe\"\n"), std::string::npos);
  EXPECT_NE(md.find("\n& $CURRENT_ZELVO_BIN skill vedudodi --path C:\\absolute\\path\\to\\file.pdf --json\n~~~\n"),
            std::string::npos);

  // The name that the SKILL.md and the dispatcher's error use runs the same skill.
  r = zelvo::test::runZelvo({"skill", "onlytext", "--path", d / "f.docx"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\\<b\\> one\n");
}

}  // namespace
}  // namespace zelvo::vedudodi

namespace zelvo::vedudodi {
namespace {

// Without any converter on the search path a .doc that is plain text still
// yields its text, from the raw scan, and no converter warnings.
TEST(Vedudodi, DocWithoutOutsideConverters) {
  zelvo::test::TempDir d;
  zelvo::test::writeText(d / "plain.doc", "Quarterly figures were reviewed by the board.\n");
  auto r = zelvo::test::runZelvo({"skill", "vedudodi", "--json", "--path", d / "plain.doc"},
                                 {.env = {{"PATH", "/nonexistent"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"source\": \"doc-raw-scan\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Quarterly figures were reviewed by the board."), std::string::npos);
  EXPECT_EQ(r.out.find("failed"), std::string::npos);
}

// Recognition stops when its context ends: cancelled before it starts, or
// by a deadline while a page is being read.
TEST(Vedudodi, RecognitionStopsWithItsContext) {
  TempDir d;
  // A page of word-like dark blocks, as a grey PNM (the reader goes by content).
  const int w = 2400, h = 3200;
  std::string pixels(static_cast<size_t>(w) * h, '\xff');
  unsigned seed = 7;
  for (int line = 60; line + 30 < h; line += 56) {
    for (int x = 80; x + 120 < w;) {
      seed = seed * 1103515245u + 12345u;
      const int width = 20 + static_cast<int>(seed >> 16) % 80;
      for (int y = line; y < line + 26; ++y) {
        for (int i = x; i < std::min(x + width, w - 80); ++i) pixels[static_cast<size_t>(y) * w + i] = (i * 7 + y * 3) % 5 ? 0 : '\xff';
      }
      x += width + 18;
    }
  }
  const std::string scan = d / "scan.png";
  ASSERT_TRUE(fs::writeFileAtomic(scan, "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + pixels, 0644));

  const Context cancelled = Context::withCancel(Context::background());
  cancelled.cancel();
  auto r = extractImage(scan, cancelled);
  // A build without recognition (Windows for now) or without the language data.
  if (!r && r.error().kind() == ErrorKind::Invalid) GTEST_SKIP() << r.error().message();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled) << r.error().message();

  auto late = extractImage(scan, Context::withTimeout(Context::background(), std::chrono::milliseconds(300)));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ErrorKind::DeadlineExceeded) << late.error().message();
  EXPECT_TRUE(extractDocument(scan, Context::withTimeout(Context::background(), std::chrono::milliseconds(300))).error().kind() ==
              ErrorKind::DeadlineExceeded);
}

}  // namespace
}  // namespace zelvo::vedudodi
