#include "skills/docsearch/tokenizer.hpp"

#include <sqlite3.h>

#include <string>

#include "core/unicode.hpp"

namespace zelvo::docsearch {

namespace {

// Full-width ASCII and the ideographic space to their plain forms, then the
// simple lower case.
char32_t fold(char32_t r) {
  if (r >= 0xFF01 && r <= 0xFF5E) r -= 0xFEE0;
  else if (r == 0x3000) r = ' ';
  return r < 0x80 ? static_cast<char32_t>(r >= 'A' && r <= 'Z' ? r + 32 : r) : text::toLower(r);
}

enum class Kind { Other, Word, Cjk };

Kind kindOf(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9') ? Kind::Word : Kind::Other;
  if (isCjk(r)) return Kind::Cjk;
  return text::isLetter(r) || text::isNumber(r) ? Kind::Word : Kind::Other;
}

// Words longer than this are cut: nobody searches for them, and a file of one
// endless "word" must not make one endless token.
constexpr size_t kMaxWordBytes = 64;

struct Char {
  char32_t r;
  int start, end;
};

}  // namespace

bool isCjk(char32_t r) {
  return (r >= 0x4E00 && r <= 0x9FFF) || (r >= 0x3400 && r <= 0x4DBF) || (r >= 0xF900 && r <= 0xFAFF) ||
         (r >= 0x20000 && r <= 0x3134F) || (r >= 0x3040 && r <= 0x30FF) || (r >= 0x31F0 && r <= 0x31FF) ||
         (r >= 0xAC00 && r <= 0xD7AF);
}

int tokenize(std::string_view text, TokenMode mode, void* ctx, TokenSink sink) {
  std::string word, scratch;
  int wordStart = 0, wordEnd = 0;
  Char prev{0, 0, 0};  // the CJK character waiting for the next one, if prev.r
  auto emit = [&](int flags, std::string_view token, int start, int end) {
    return sink(ctx, flags, token.data(), static_cast<int>(token.size()), start, end);
  };
  auto flushWord = [&]() -> int {
    if (word.empty()) return 0;
    const int rc = emit(0, word, wordStart, wordEnd);
    word.clear();
    return rc;
  };
  // Every character of a run has a position; a pair sits at its first
  // character's. A query's pairs and its last character then line up with a
  // document's positions, also where the run meets a word.
  auto emitChar = [&](const Char& c) {
    scratch.clear();
    text::appendRune(scratch, c.r);
    return emit(0, scratch, c.start, c.end);
  };
  auto endRun = [&]() -> int {
    const int rc = prev.r ? emitChar(prev) : 0;
    prev.r = 0;
    return rc;
  };
  size_t i = 0;
  while (i < text.size()) {
    const text::Rune rune = text::decodeRune(text, i);
    const int start = static_cast<int>(i);
    i += static_cast<size_t>(rune.width > 0 ? rune.width : 1);
    const int end = static_cast<int>(i);
    const char32_t r = fold(rune.r);
    const Kind kind = kindOf(r);
    int rc = 0;
    if (kind != Kind::Word && (rc = flushWord())) return rc;
    if (kind != Kind::Cjk && (rc = endRun())) return rc;
    if (kind == Kind::Word) {
      if (word.empty()) wordStart = start;
      if (word.size() < kMaxWordBytes) text::appendRune(word, r);
      wordEnd = end;
      continue;
    }
    if (kind != Kind::Cjk) continue;
    if (prev.r) {
      int pairFlags = 0;
      if (mode == TokenMode::Document) {
        if ((rc = emitChar(prev))) return rc;
        pairFlags = FTS5_TOKEN_COLOCATED;
      }
      scratch.clear();
      text::appendRune(scratch, prev.r);
      text::appendRune(scratch, r);
      if ((rc = emit(pairFlags, scratch, prev.start, end))) return rc;
    }
    prev = Char{r, start, end};
  }
  if (int rc = flushWord()) return rc;
  return endRun();
}

namespace {

int create(void*, const char**, int, Fts5Tokenizer** out) {
  static int instance = 0;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer*) {}

int run(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size,
        int (*token)(void*, int, const char*, int, int, int)) {
  const TokenMode mode = (flags & FTS5_TOKENIZE_QUERY) ? TokenMode::Query : TokenMode::Document;
  return tokenize(std::string_view(text ? text : "", static_cast<size_t>(size)), mode, ctx, token);
}

fts5_api* fts5Of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace

int registerTokenizer(sqlite3* db) {
  fts5_api* api = fts5Of(db);
  if (!api) return SQLITE_ERROR;
  static fts5_tokenizer tokenizer{create, destroy, run};
  return api->xCreateTokenizer(api, "zelvo", nullptr, &tokenizer, nullptr);
}

}  // namespace zelvo::docsearch
