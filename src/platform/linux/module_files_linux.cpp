#include "platform/module_files.hpp"

namespace zelvo::module_files {

std::FILE* openForReading(const char* utf8Path) { return std::fopen(utf8Path, "rb"); }

// Poppler's and Tesseract's data are the system's packages here.
std::string dataDir(const char*) { return {}; }

}  // namespace zelvo::module_files
