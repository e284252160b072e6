#pragma once
// Optional parts of the program that pull in heavy libraries live in modules
// loaded on first use, so that a skill command starts in milliseconds.

#include <string>

#include "core/error.hpp"

namespace zelvo::module {

// Loads the named module (a file name such as "libzelvo_pdf.so") from the
// directory of the executable, or from the build's own module directory, and
// returns the address of symbol. Loaded modules stay loaded. besideOnly:
// only the executable's directory counts (a module that was removed from
// an installation stays removed).
Result<void*> symbol(const std::string& moduleFile, const char* symbol, bool besideOnly = false);

// The file a module of that name is built as: "libzelvo_pdf.so", "libzelvo_pdf.dll".
#ifdef _WIN32
inline std::string fileName(const std::string& name) { return "lib" + name + ".dll"; }
#else
inline std::string fileName(const std::string& name) { return "lib" + name + ".so"; }
#endif

}  // namespace zelvo::module
