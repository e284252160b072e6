// PDF text where this build carries no PDF module (Windows for now).

#include "skills/vedudodi/readers.hpp"

namespace zelvo::vedudodi {

Result<ReaderOutput> extractPDF(const std::string&, const Context&) {
  return Error("open .pdf: " + std::string(kPdfUnavailable), ErrorKind::Invalid);
}

Result<ReaderOutput> extractImage(const std::string&, const Context&) {
  return Error("text recognition is not available in this build (图片文字识别在此版本中不可用)", ErrorKind::Invalid);
}

}  // namespace zelvo::vedudodi
