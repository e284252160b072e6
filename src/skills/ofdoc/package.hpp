#pragma once
// The DOCX package: nine parts in a ZIP archive built in memory.

#include <ctime>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "skills/ofdoc/markdown.hpp"

namespace zelvo::ofdoc {

std::string contentTypesXML();
std::string packageRelationshipsXML();
std::string appPropertiesXML();
std::string corePropertiesXML(std::time_t time, std::string_view title);
std::string documentRelationshipsXML();
std::string stylesXML();
std::string settingsXML();
std::string fontTableXML();

// The archive bytes; all entries and the document properties carry time.
Result<std::string> buildDOCX(const MarkdownDocument& doc, std::time_t time);
Result<std::string> buildDOCX(const MarkdownDocument& doc);

}  // namespace zelvo::ofdoc
