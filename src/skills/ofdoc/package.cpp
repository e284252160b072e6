/*
 * Packs a parsed document into the bytes of a .docx, which is a ZIP archive of XML parts tied
 * together by relationship files. buildDOCX collects the parts as strings, most from the functions
 * here and the document and footers from the layout code, then adds them to the archive in list
 * order. The parts refer to one another by path, relationship id and style id, so a part that is
 * added or renamed has to be changed in the content types, the relationships and the list in
 * buildDOCX together.
 */
#include "skills/ofdoc/package.hpp"

#include "core/xml_text.hpp"
#include "core/zip_writer.hpp"
#include "skills/ofdoc/layout.hpp"
#include "core/libc.hpp"

namespace zelvo::ofdoc {

namespace {

constexpr std::string_view kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
// A prefix, hence the slash at the end: the kind of relationship, such as "styles", is appended to
// it.
constexpr std::string_view kOfficeRelationshipTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kProducer = "picoclaw ch-official-doc";

std::string decl(std::string_view body) { return std::string(kXMLDeclaration) + std::string(body); }

// Nothing is escaped, so the arguments must already be valid attribute text. The target is
// relative to the part that owns the relationships: "word/document.xml" from the package root, but
// "styles.xml" from the document.
std::string relationship(std::string_view id, std::string_view target, std::string_view type) {
  return "<Relationship Id=\"" + std::string(id) + "\" Target=\"" + std::string(target) + "\" Type=\"" +
         std::string(type) + "\"/>";
}

// The format ends in a literal Z, so the time has to be broken down as UTC and not as local time.
// The result is 20 characters, well within the buffer.
std::string w3cdtf(std::time_t t) {
  const std::tm tm = platform::utcTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

// Names the type of each part. The relationship files are covered by the "rels" default; a part
// without an override would count as plain application/xml, and a reader could not tell what it
// is.
std::string contentTypesXML() {
  auto over = [](std::string_view part, std::string_view type) {
    return "<Override PartName=\"" + std::string(part) + "\" ContentType=\"" + std::string(type) + "\"/>";
  };
  return decl(
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
      over("/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml") +
      over("/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml") +
      over("/word/settings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml") +
      over("/word/fontTable.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml") +
      over("/word/footer1.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml") +
      over("/word/footer2.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml") +
      over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml") +
      over("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml") + "</Types>");
}

// The entry point for a reader: it finds the main document through rId1. The core properties type
// belongs to the package namespace and not to the office prefix, so it is spelled out.
std::string packageRelationshipsXML() {
  const std::string office(kOfficeRelationshipTypes);
  return decl("<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">" +
              relationship("rId1", "word/document.xml", office + "officeDocument") +
              relationship("rId2", "docProps/core.xml",
                           "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties") +
              relationship("rId3", "docProps/app.xml", office + "extended-properties") + "</Relationships>");
}

std::string appPropertiesXML() {
  return decl(
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>" +
      std::string(kProducer) +
      "</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop><Company></Company>"
      "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>"
      "<AppVersion>1.0</AppVersion></Properties>");
}

std::string corePropertiesXML(std::time_t time, std::string_view title) {
  std::string out =
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  // The title is user text and has to be escaped; without one the element is left out instead of
  // being written empty.
  if (!title.empty()) out += "<dc:title>" + xml::escapeText(title) + "</dc:title>";
  // Formatted once and used for both stamps, since a freshly built document has been created and
  // modified at the same moment.
  const std::string when = w3cdtf(time);
  out += "<dc:creator>" + std::string(kProducer) + "</dc:creator><cp:lastModifiedBy>" + std::string(kProducer) +
         "</cp:lastModifiedBy><dcterms:created xsi:type=\"dcterms:W3CDTF\">" + when +
         "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + when +
         "</dcterms:modified></cp:coreProperties>";
  return decl(out);
}

// The ids are unique within this file only, so they may repeat those of the package relationships.
// A footer reference in document.xml names its footer by such an id, so renumbering rId4 or rId5
// has to be matched there.
std::string documentRelationshipsXML() {
  const std::string office(kOfficeRelationshipTypes);
  return decl("<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">" +
              relationship("rId1", "styles.xml", office + "styles") +
              relationship("rId2", "settings.xml", office + "settings") +
              relationship("rId3", "fontTable.xml", office + "fontTable") +
              relationship("rId4", "footer1.xml", office + "footer") +
              relationship("rId5", "footer2.xml", office + "footer") + "</Relationships>");
}

// Widow and orphan control is off for every paragraph: a page of the grid
// holds exactly its 22 lines, and headings and the closing block keep with
// what follows by keepNext instead.
// Named styles carry the look their paragraphs have; the document's fonts are
// named outright (no theme fonts), so every editor shows the same faces.
std::string stylesXML() {
  std::string named;
  for (const NamedStyle& s : namedStyles()) {
    ParagraphStyle look = s.paragraph;
    // The id is cleared on a copy because these properties define the style itself; left in, they
    // would refer back to the style being defined.
    look.styleId.clear();
    std::string pPr = renderParagraphProperties(look);
    // Levels count from 0, and -1 keeps a style such as body text out of the outline that Word
    // shows for navigation.
    if (s.outlineLevel >= 0) {
      const std::string level = "<w:outlineLvl w:val=\"" + std::to_string(s.outlineLevel) + "\"/>";
      // 8 is the length of "</w:pPr>", so the level is inserted just before the closing tag. A
      // style without paragraph properties comes as the self-closing "<w:pPr/>", which has no
      // inside, and is replaced by an open pair.
      pPr = pPr == "<w:pPr/>" ? "<w:pPr>" + level + "</w:pPr>" : pPr.insert(pPr.size() - 8, level);
    }
    // basedOn passes on what a style does not set itself. next is the style Word gives the
    // paragraph after this one when the user presses Enter, so "BodyText" has to be the id of a
    // defined style.
    named += "<w:style w:styleId=\"" + std::string(s.id) + "\" w:type=\"paragraph\"><w:name w:val=\"" +
             xml::escapeText(s.name) + "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"BodyText\"/><w:qFormat/>" + pPr +
             renderRunProperties(s.run) + "</w:style>";
  }
  // Sizes are in half-points, so 32 is 16 pt. The line pitch is in twentieths of a point: 579 is
  // 28.95 pt, and 22 such lines take 636.9 pt. With the "exact" rule a line keeps that height even
  // when a larger character stands in it. Normal sets nothing of its own and so shows these
  // defaults.
  return decl("<w:styles xmlns:w=\"" + std::string(kWordNamespace) +
              "\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:cs=\"Times New Roman\" "
              "w:eastAsia=\"仿宋_GB2312\" w:hAnsi=\"Times New Roman\"/><w:color w:val=\"000000\"/><w:sz w:val=\"32\"/>"
              "<w:szCs w:val=\"32\"/><w:lang w:eastAsia=\"zh-CN\" w:val=\"en-US\"/></w:rPr></w:rPrDefault>"
              "<w:pPrDefault><w:pPr><w:widowControl w:val=\"0\"/><w:spacing w:line=\"579\" w:lineRule=\"exact\"/></w:pPr>"
              "</w:pPrDefault>"
              "</w:docDefaults><w:style w:default=\"1\" w:styleId=\"Normal\" w:type=\"paragraph\">"
              "<w:name w:val=\"Normal\"/><w:qFormat/></w:style>" +
              named + "</w:styles>");
}

// evenAndOddHeaders is what makes Word honour a separate footer for even pages; without it the
// odd-page footer would appear on both sides.
std::string settingsXML() {
  return decl("<w:settings xmlns:w=\"" + std::string(kWordNamespace) +
              "\"><w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"420\"/><w:evenAndOddHeaders/></w:settings>");
}

// Declares font names only; no font data is embedded. On a machine that lacks one of them the
// editor picks a substitute.
std::string fontTableXML() {
  std::string out = "<w:fonts xmlns:w=\"" + std::string(kWordNamespace) + "\">";
  for (std::string_view f : {"Times New Roman", "方正小标宋简体", "仿宋_GB2312", "楷体_GB2312", "SimHei", "Courier New", "宋体"}) {
    out += "<w:font w:name=\"" + std::string(f) + "\"/>";
  }
  out += "</w:fonts>";
  return decl(out);
}

// The given time goes into both the document properties and the archive writer, so the two agree,
// and a caller can fix it instead of depending on the clock.
Result<std::string> buildDOCX(const MarkdownDocument& doc, std::time_t time) {
  // The names are paths inside the archive, without the leading slash that the content types use.
  // They must match the relationship targets. footer1 is the odd-page footer and footer2 the even
  // one.
  const std::pair<std::string_view, std::string> parts[] = {
      {"[Content_Types].xml", contentTypesXML()},
      {"_rels/.rels", packageRelationshipsXML()},
      {"docProps/app.xml", appPropertiesXML()},
      {"docProps/core.xml", corePropertiesXML(time, doc.title)},
      {"word/document.xml", documentXML(doc)},
      {"word/_rels/document.xml.rels", documentRelationshipsXML()},
      {"word/styles.xml", stylesXML()},
      {"word/settings.xml", settingsXML()},
      {"word/fontTable.xml", fontTableXML()},
      {"word/footer1.xml", footerXML(true)},
      {"word/footer2.xml", footerXML(false)},
  };
  ZipWriter zip(time);
  // The first part that fails ends the build, and the error names it. The archive exists only in
  // memory, so no half-written file is left behind.
  for (const auto& [name, content] : parts) {
    if (auto st = zip.add(name, content); !st) return wrap(st.error(), "write docx part " + std::string(name));
  }
  // The bytes are complete only after finish(), because a ZIP archive ends with the directory of
  // its entries.
  auto bytes = zip.finish();
  if (!bytes) return wrap(bytes.error(), "finalize docx archive");
  return bytes;
}

// The clock is read once here, so one build does not carry two different times.
Result<std::string> buildDOCX(const MarkdownDocument& doc) { return buildDOCX(doc, std::time(nullptr)); }

}  // namespace zelvo::ofdoc
