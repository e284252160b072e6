// PDF text where this build carries no PDF module (Windows for now).

#include "skills/vedudodi/readers.hpp"

namespace zelvo::vedudodi {

Result<ReaderOutput> extractPDF(const std::string&) {
  return Error("open .pdf: " + std::string(kPdfUnavailable), ErrorKind::Invalid);
}

}  // namespace zelvo::vedudodi
