#pragma once
// For the PDF and OCR modules, which link none of the program's own code:
// files by UTF-8 name, and the data installed beside the module.

#include <cstdio>
#include <string>

namespace zelvo::module_files {

// The file opened for reading in binary, whatever characters its name has.
std::FILE* openForReading(const char* utf8Path);

// The folder of that name beside the module (its data) in a spelling every
// library's file functions take, or "" when the libraries' own places are to
// be used.
std::string dataDir(const char* name);

}  // namespace zelvo::module_files
