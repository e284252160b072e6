#pragma once
// Words for the full-text index. Chinese has no spaces and most of its words
// are two characters long, so a run of CJK characters becomes its single
// characters (for one-character queries) with each overlapping pair at the
// same position; Latin letters and digits become lower-cased words; full-width
// forms are folded to their ASCII twins first. A query emits only what a
// document can match contiguously: the pairs of a run, or its one character.

#include <string_view>

struct sqlite3;

namespace zelvo::docsearch {

enum class TokenMode { Document, Query };

// The signature of SQLite's FTS5 token callback: flags is 1 for a token at
// the position of the one before it; start and end are byte offsets into
// text. A non-zero return stops the walk and is returned.
using TokenSink = int (*)(void* ctx, int flags, const char* token, int size, int start, int end);
int tokenize(std::string_view text, TokenMode mode, void* ctx, TokenSink sink);

// Whether a character is written without spaces between words (Han, kana,
// Hangul): the query builder splits such runs itself.
bool isCjk(char32_t r);

// Makes the tokenizer available to the connection as "zelvo".
int registerTokenizer(sqlite3* db);

}  // namespace zelvo::docsearch
