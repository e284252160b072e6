// What the user types, as an FTS5 expression: words must all occur,
// "quoted text" must occur as written, -word must not occur.

#include <string>
#include <vector>

#include "core/unicode.hpp"
#include "skills/docsearch/docsearch.hpp"
#include "skills/docsearch/tokenizer.hpp"

namespace zelvo::docsearch {

namespace {

// Turns a typed query into FTS5 syntax in two stages: matchParts cuts it at spaces and quotes into
// phrases and words, and wordExpression breaks each word further where Latin and CJK text meet.
// Every piece of user text goes through ftsString, which quotes it and doubles inner quotes, so
// typed operators such as OR or NEAR stay plain text. Pieces that yield no token are dropped on
// the way. matchExpression joins the wanted and unwanted halves with NOT.
std::string ftsString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Asks the index's own tokenizer, so both agree on what counts as a word. The callback's non-zero
// return ends the walk at the first token.
bool hasTokens(std::string_view s) {
  int count = 0;
  tokenize(s, TokenMode::Query, &count, [](void* ctx, int, const char*, int, int, int) {
    ++*static_cast<int*>(ctx);
    return 1;
  });
  return count > 0;
}

bool isSpaceRune(char32_t r) { return r == 0x3000 || text::isSpace(r); }

// An unquoted word: its Latin words and its CJK runs must all occur, a run
// of three or more characters as its two-character pieces (typed words run
// together, as in 预算通知, still find 预算的通知).
std::string wordExpression(std::string_view word) {
  // Only a trailing Latin piece can carry the prefix star; after a CJK run it is dropped, so 预算*
  // searches for 预算.
  bool prefix = false;
  if (word.ends_with('*')) {
    prefix = true;
    word.remove_suffix(1);
  }
  std::vector<std::string> parts;
  std::string latin;
  std::vector<std::string> run;
  auto flushLatin = [&](bool last) {
    if (latin.empty()) return;
    if (hasTokens(latin)) parts.push_back(ftsString(latin) + (last && prefix ? " *" : ""));
    latin.clear();
  };
  auto flushRun = [&] {
    if (run.size() <= 2) {
      std::string all;
      for (auto& c : run) all += c;
      if (!all.empty()) parts.push_back(ftsString(all));
    } else {
      // Pairs do not overlap, and an odd run ends with one that does: five characters abcde give
      // ab, cd and de, so the last character is still required.
      for (size_t i = 0; i + 1 < run.size(); i += 2) parts.push_back(ftsString(run[i] + run[i + 1]));
      if (run.size() % 2) parts.push_back(ftsString(run[run.size() - 2] + run.back()));
    }
    run.clear();
  };
  size_t i = 0;
  while (i < word.size()) {
    const text::Rune r = text::decodeRune(word, i);
    const std::string_view ch = word.substr(i, static_cast<size_t>(r.width > 0 ? r.width : 1));
    i += ch.size();
    if (isCjk(r.r)) {
      flushLatin(false);
      run.emplace_back(ch);
    } else {
      flushRun();
      latin += ch;
    }
  }
  flushRun();
  flushLatin(true);
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " AND ") + p;
  return parts.size() > 1 ? "(" + out + ")" : out;
}

}  // namespace

Result<MatchParts> matchParts(std::string_view query) {
  std::vector<std::string> wanted, unwanted;
  size_t i = 0;
  while (i < query.size()) {
    const text::Rune r = text::decodeRune(query, i);
    if (isSpaceRune(r.r)) {
      i += static_cast<size_t>(r.width);
      continue;
    }
    bool exclude = false;
    // A dash excludes only at the start of a word; inside one, as in foo-bar, it stays part of the
    // text.
    if (query[i] == '-' && i + 1 < query.size() && query[i + 1] != ' ') {
      exclude = true;
      ++i;
    }
    std::string expr;
    if (i < query.size() && query[i] == '"') {
      const size_t close = query.find('"', i + 1);
      const std::string_view phrase = query.substr(i + 1, close == std::string_view::npos ? std::string_view::npos
                                                                                           : close - i - 1);
      // An unclosed quote takes the rest of the query as its phrase.
      i = close == std::string_view::npos ? query.size() : close + 1;
      if (hasTokens(phrase)) expr = ftsString(phrase);
    } else {
      size_t end = i;
      while (end < query.size()) {
        const text::Rune w = text::decodeRune(query, end);
        if (isSpaceRune(w.r) || query[end] == '"') break;
        end += static_cast<size_t>(w.width > 0 ? w.width : 1);
      }
      expr = wordExpression(query.substr(i, end - i));
      i = end;
    }
    if (!expr.empty()) (exclude ? unwanted : wanted).push_back(std::move(expr));
  }
  // FTS5's NOT needs a left side, so exclusions alone cannot be searched.
  if (wanted.empty()) {
    return Error(unwanted.empty() ? "nothing to search for: the query has no words"
                                  : "nothing to search for: the query only excludes words",
                 ErrorKind::Invalid);
  }
  MatchParts parts;
  for (const auto& w : wanted) parts.wanted += (parts.wanted.empty() ? "" : " AND ") + w;
  // OR, since one excluded word is enough to reject a document: -草稿 -old becomes "草稿" OR "old".
  for (const auto& u : unwanted) parts.unwanted += (parts.unwanted.empty() ? "" : " OR ") + u;
  return parts;
}

Result<std::string> matchExpression(std::string_view query) {
  auto parts = matchParts(query);
  if (!parts) return parts.error();
  if (parts->unwanted.empty()) return parts->wanted;
  return "(" + parts->wanted + ") NOT (" + parts->unwanted + ")";
}

}  // namespace zelvo::docsearch
