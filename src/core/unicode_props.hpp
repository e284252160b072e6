#pragma once
// The character properties text helpers stand on, from one backend per
// build: ICU where the system has it, else tables generated from ICU
// (tools/unicode_tables_gen.cpp), so both classify and case-map alike.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::text::props {

enum : unsigned { kLetter = 1, kDigit = 2, kNumber = 4, kPunct = 8, kSymbol = 16, kPrintable = 32, kSpace = 64 };

// General categories L, Nd, N, P, S and (L|M|N|P|S) as the bits above.
unsigned classes(char32_t r);
// White_Space.
bool whiteSpace(char32_t r);
// Simple case mappings and case folding.
char32_t lower(char32_t r);
char32_t upper(char32_t r);
char32_t fold(char32_t r);

}  // namespace zelvo::text::props
