#pragma once
// The main part of the package, word/document.xml: the head of an official
// document, the body from the Markdown blocks and the A4 page set-up.

#include <string>
#include <string_view>
#include <vector>

#include "skills/ofdoc/markdown.hpp"

namespace zelvo::ofdoc {

struct ParagraphStyle {
  std::string styleId;  // a named style in styles.xml (empty: direct formatting only)
  std::string alignment;  // left, center, right, both
  int lineSpacing = 0, spacingBefore = 0, spacingAfter = 0;
  int indentLeft = 0, indentRight = 0, firstLineIndent = 0, hangingIndent = 0;
  std::string bottomBorderColor;
  int bottomBorderSize = 0;
  int rightTabPosition = 0;
  int leftTabPosition = 0;
  bool keepNext = false;
};

struct RunStyle {
  std::string eastAsiaFont, asciiFont;
  int size = 0;  // half-points
  std::string color;
  int scale = 0;  // character width in percent (0: as drawn)
};

struct TextRun {
  std::string text;
  RunStyle style;
  bool tab = false;
};

ParagraphStyle metadataParagraphStyle();
ParagraphStyle redHeadParagraphStyle();
ParagraphStyle documentNumberParagraphStyle();
ParagraphStyle signerOnlyParagraphStyle();
ParagraphStyle separatorParagraphStyle();
ParagraphStyle mainTitleParagraphStyle();
ParagraphStyle headingOneParagraphStyle();
ParagraphStyle headingTwoParagraphStyle();
ParagraphStyle headingThreeParagraphStyle();
ParagraphStyle headingFourParagraphStyle();
ParagraphStyle recordParagraphStyle();
ParagraphStyle bodyParagraphStyle();
ParagraphStyle listParagraphStyle();
ParagraphStyle codeParagraphStyle();

RunStyle bodyRunStyle();
RunStyle redHeadRunStyle();
RunStyle mainTitleRunStyle();
RunStyle signerRunStyle();
RunStyle headingOneRunStyle();
RunStyle headingTwoRunStyle();
RunStyle codeRunStyle();
RunStyle recordRunStyle();

// The styles a user restyles in Word: title, the four heading levels
// (一、 （一） 1. （1）), body text and the 版记.
struct NamedStyle {
  std::string_view id, name;
  ParagraphStyle paragraph;
  RunStyle run;
  int outlineLevel = -1;
};
std::vector<NamedStyle> namedStyles();

std::string documentXML(const MarkdownDocument& doc);
std::string renderDocumentNumberParagraph(std::string_view number, std::string_view signer);
std::vector<std::string> renderMarkdownBlock(const MarkdownDocument& doc, const MarkdownBlock& block);
int adjustHeadingLevel(int level, int shift);
std::string renderParagraph(const std::vector<TextRun>& runs, const ParagraphStyle& style);
std::string renderParagraphProperties(const ParagraphStyle& style);
std::string renderRun(const TextRun& run);
std::string renderRunProperties(const RunStyle& style);
std::string sectionPropertiesXML();
std::string sectionPropertiesXML(bool pageNumbers);
// A footer with the page number: odd pages on the right, even on the left.
std::string footerXML(bool odd);
std::string chineseDate(std::string_view date);

inline constexpr std::string_view kXMLDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
inline constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

}  // namespace zelvo::ofdoc
