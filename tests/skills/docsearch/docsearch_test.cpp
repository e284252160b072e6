#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/path.hpp"
#include "skills/docsearch/docsearch.hpp"
#include "skills/docsearch/tokenizer.hpp"
#include "skills/vedudodi/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::docsearch {
namespace {

namespace sfs = std::filesystem;
using test::TempDir;
using test::writeText;

std::set<std::string> names(const std::vector<Hit>& hits) {
  std::set<std::string> out;
  for (const Hit& h : hits) out.insert(path::base(h.path));
  return out;
}

std::vector<std::string> tokens(std::string_view text, TokenMode mode) {
  std::vector<std::string> out;
  tokenize(text, mode, &out, [](void* ctx, int flags, const char* t, int n, int, int) {
    static_cast<std::vector<std::string>*>(ctx)->push_back((flags ? "+" : "") + std::string(t, static_cast<size_t>(n)));
    return 0;
  });
  return out;
}

Progress indexOnce(DocIndex& index, const std::string& folder, IndexRunOptions o = {}) {
  o.folders = {folder};
  auto p = updateIndex(index, o, Context::background());
  EXPECT_TRUE(p) << p.error().message();
  return p ? *p : Progress{};
}

TEST(DocSearch, TokensPairCjkFoldWidthAndCase) {
  // A pair sits at its first character's position ("+": same position).
  EXPECT_EQ(tokens("采购合同", TokenMode::Document),
            (std::vector<std::string>{"采", "+采购", "购", "+购合", "合", "+合同", "同"}));
  EXPECT_EQ(tokens("采购合同", TokenMode::Query), (std::vector<std::string>{"采购", "购合", "合同", "同"}));
  EXPECT_EQ(tokens("章", TokenMode::Query), (std::vector<std::string>{"章"}));
  EXPECT_EQ(tokens("ＡＢＣ　Budget-2026，第1章", TokenMode::Document),
            (std::vector<std::string>{"abc", "budget", "2026", "第", "1", "章"}));
}

TEST(DocSearch, QueriesFindWhatTheyShouldAndNothingElse) {
  TempDir t;
  const std::string docs = t / "docs";
  sfs::create_directories(sfs::u8path(docs + "/sub"));
  vedudodi::test::writeZip(docs + "/采购合同.docx",
                           {{"word/document.xml", vedudodi::test::wdoc(vedudodi::test::para("本采购合同由甲乙双方签订。"))}});
  writeText(docs + "/sub/far.md", "我们采购了很多办公用品。\n\n很久以后，才谈到合同的事情。\n");
  writeText(docs + "/第三章.txt", "第三章 总则\n");
  writeText(docs + "/report.md", "# BUDGET 2026\n\nfigures\n");
  writeText(docs + "/abc.txt", "ABC 公司的报价\n");
  writeText(docs + "/通知.txt", "关于放假的安排\n");
  writeText(docs + "/安排汇总.md", "通知 通知 通知：会议通知、放假通知、培训通知\n");
  auto index = DocIndex::open(t / "idx");
  ASSERT_TRUE(index) << index.error().message();
  indexOnce(**index, docs);
  struct Case {
    std::string query;
    std::vector<std::string> formats;
    std::set<std::string> want;
  } cases[] = {
      {"合同", {}, {"采购合同.docx", "far.md"}},
      {"采购合同", {}, {"采购合同.docx", "far.md"}},  // both words, anywhere
      {"\"采购合同\"", {}, {"采购合同.docx"}},       // as written
      {"章", {}, {"第三章.txt"}},
      {"Budget", {}, {"report.md"}},
      {"ＡＢＣ", {}, {"abc.txt"}},
      {"合同 -甲乙", {}, {"far.md"}},
      {"合同", {"DOCX"}, {"采购合同.docx"}},
      {"报价 abc", {"pdf"}, {}},
      {"预算", {}, {}},
  };
  for (const Case& c : cases) {
    SearchOptions o;
    o.query = c.query;
    o.formats = c.formats;
    auto hits = (*index)->search(o);
    ASSERT_TRUE(hits) << c.query << ": " << hits.error().message();
    EXPECT_EQ(names(*hits), c.want) << c.query;
  }
  // A match in the name comes first, however often the text says it.
  SearchOptions o;
  o.query = "通知";
  auto hits = (*index)->search(o);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ(path::base((*hits)[0].path), "通知.txt");
  // A title match whose text holds an excluded word is excluded all the same.
  o.query = "通知 -放假";
  hits = (*index)->search(o);
  ASSERT_TRUE(hits);
  EXPECT_EQ(names(*hits), (std::set<std::string>{}));
  // The snippet marks the phrase as one piece.
  o.query = "\"采购合同\"";
  hits = (*index)->search(o);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  std::string marked;
  for (const auto& part : (*hits)[0].snippet) marked += part.hit ? "[" + part.text + "]" : part.text;
  EXPECT_NE(marked.find("本[采购合同]由"), std::string::npos) << marked;
  // Within a folder; nothing to search for is an error, not everything.
  o.query = "合同";
  o.folder = docs + "/sub";
  hits = (*index)->search(o);
  ASSERT_TRUE(hits);
  EXPECT_EQ(names(*hits), (std::set<std::string>{"far.md"}));
  for (std::string bad : {"-合同", "  ", "\"\"", "，。"}) {
    o.query = bad;
    EXPECT_FALSE((*index)->search(o)) << bad;
  }
}

TEST(DocSearch, AReScanReadsOnlyWhatChangedAndRecordsWhatFails) {
  TempDir t;
  const std::string docs = t / "docs";
  sfs::create_directories(sfs::u8path(docs));
  for (int i = 0; i < 1000; ++i) {
    writeText(docs + "/note-" + std::to_string(i) + ".md", "第" + std::to_string(i) + "号 会议纪要 item" + std::to_string(i) + "\n");
  }
  writeText(docs + "/坏文件.docx", "PK\x03\x04 this is no zip");
  auto index = DocIndex::open(t / "idx");
  ASSERT_TRUE(index);
  Progress p = indexOnce(**index, docs);
  EXPECT_EQ(p.done, 1001);
  EXPECT_EQ(p.failed, 1);
  auto st = (*index)->status();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->documents, 1001);
  EXPECT_EQ(st->failed, 1);
  ASSERT_EQ(st->failures.size(), 1u);
  EXPECT_NE(st->failures[0].path.find("坏文件.docx"), std::string::npos);
  EXPECT_FALSE(st->failures[0].error.empty());
  EXPECT_GT(st->lastRunMs, 0);

  // One file changed (same size, newer time), one gone: one read, one dropped;
  // the failed file is not tried again.
  writeText(docs + "/note-7.md", "第7号 会议纪要 itemX\n");
  sfs::last_write_time(sfs::u8path(docs + "/note-7.md"), sfs::file_time_type::clock::now() + std::chrono::seconds(5));
  sfs::remove(sfs::u8path(docs + "/note-8.md"));
  std::vector<std::string> read;
  IndexRunOptions o;
  o.onProgress = [&](const Progress& pr) {
    if (!pr.current.empty()) read.push_back(pr.current);
  };
  p = indexOnce(**index, docs, o);
  EXPECT_EQ(p.done, 1);
  EXPECT_EQ(p.unchanged, 999);
  EXPECT_EQ(p.removed, 1);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_NE(read[0].find("note-7.md"), std::string::npos);
  SearchOptions q;
  q.query = "itemx";
  auto hits = (*index)->search(q);
  ASSERT_TRUE(hits);
  EXPECT_EQ(names(*hits), (std::set<std::string>{"note-7.md"}));
  q.query = "item8";
  hits = (*index)->search(q);
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
  // A folder no longer chosen takes its documents with it.
  TempDir other;
  p = indexOnce(**index, other.path());
  EXPECT_EQ(p.removed, 1000);
  EXPECT_EQ((*index)->status()->documents, 0);
}

TEST(DocSearch, ADamagedOrOlderIndexIsStartedAfresh) {
  TempDir t;
  const std::string docs = t / "docs";
  sfs::create_directories(sfs::u8path(docs));
  writeText(docs + "/a.md", "合同\n");
  {
    auto index = DocIndex::open(t / "idx");
    ASSERT_TRUE(index);
    indexOnce(**index, docs);
  }
  // Of another version.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((t / "idx/index.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE meta SET value = '0' WHERE key = 'version'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto index = DocIndex::open(t / "idx");
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_NE((*index)->rebuiltBecause().find("version 0"), std::string::npos) << (*index)->rebuiltBecause();
  EXPECT_EQ((*index)->status()->documents, 0);
  indexOnce(**index, docs);
  index->reset();
  // Not a database at all, then cut in the middle.
  for (int damage = 0; damage < 2; ++damage) {
    const std::string file = t / "idx/index.db";
    if (damage == 0) {
      writeText(file, std::string(8192, 'x'));
    } else {
      auto idx = DocIndex::open(t / "idx");
      ASSERT_TRUE(idx);
      indexOnce(**idx, docs);
      idx->reset();
      sfs::resize_file(sfs::u8path(file), sfs::file_size(sfs::u8path(file)) / 2);
    }
    auto again = DocIndex::open(t / "idx", true);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_FALSE((*again)->rebuiltBecause().empty());
    indexOnce(**again, docs);
    SearchOptions q;
    q.query = "合同";
    auto hits = (*again)->search(q);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(hits->size(), 1u);
  }
}

TEST(DocSearch, CancelledAndPausedRunsStopBetweenDocuments) {
  TempDir t;
  const std::string docs = t / "docs";
  sfs::create_directories(sfs::u8path(docs));
  for (int i = 0; i < 20; ++i) writeText(docs + "/n" + std::to_string(i) + ".txt", "x\n");
  auto index = DocIndex::open(t / "idx");
  ASSERT_TRUE(index);
  Context ctx = Context::withCancel(Context::background());
  int waits = 0;
  IndexRunOptions o;
  o.folders = {docs};
  o.waitWhilePaused = [&] {
    if (++waits == 5) ctx.cancel();
  };
  auto p = updateIndex(**index, o, ctx);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().is(ErrorKind::Cancelled));
  EXPECT_EQ((*index)->status()->documents, 4);  // what was read before is kept
  EXPECT_EQ((*index)->status()->lastRunMs, 0);
  o.waitWhilePaused = nullptr;
  p = updateIndex(**index, o, Context::background());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->done, 16);
}

#ifndef _WIN32
TEST(DocSearch, StaysInsideTheFoldersAndKeepsTheIndexPrivate) {
  TempDir t;
  const std::string docs = t / "docs";
  sfs::create_directories(sfs::u8path(docs + "/.hidden"));
  sfs::create_directories(sfs::u8path(docs + "/gateway"));
  sfs::create_directories(sfs::u8path(t / "outside"));
  writeText(t / "outside/secret.md", "机密 secret\n");
  writeText(docs + "/.hidden/h.md", "机密 hidden\n");
  writeText(docs + "/gateway/g.md", "机密 gateway\n");
  writeText(docs + "/inside.md", "机密 inside\n");
  writeText(docs + "/~$inside.docx", "lock");
  sfs::create_symlink(t / "outside/secret.md", sfs::path(docs) / "link.md");
  sfs::create_symlink(t / "outside", sfs::path(docs) / "outdir");
  sfs::create_symlink(docs + "/inside.md", sfs::path(docs) / "again.md");
  auto index = DocIndex::open(t / "idx");
  ASSERT_TRUE(index);
  IndexRunOptions o;
  o.skip = {docs + "/gateway"};
  Progress p = indexOnce(**index, docs, o);
  EXPECT_EQ(p.failed, 0);
  SearchOptions q;
  q.query = "机密";
  auto hits = (*index)->search(q);
  ASSERT_TRUE(hits);
  EXPECT_EQ(names(*hits), (std::set<std::string>{"inside.md", "again.md"}));
  EXPECT_EQ(test::fileMode(t / "idx/index.db"), 0600u);
  EXPECT_EQ(test::fileMode(t / "idx"), 0700u);
}
#endif

}  // namespace
}  // namespace zelvo::docsearch
