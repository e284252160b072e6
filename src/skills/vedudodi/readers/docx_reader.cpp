// DOCX to Markdown: the body, then headers, notes, comments and footers.

#include <algorithm>
#include <map>

#include "core/path.hpp"
#include "core/unicode.hpp"
#include "skills/vedudodi/readers/docx_numbering.hpp"
#include "skills/vedudodi/containers/encryption.hpp"
#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/containers/xml_tree.hpp"
#include "skills/vedudodi/containers/zip_archive.hpp"

namespace zelvo::vedudodi {

namespace {

using Relationships = std::map<std::string, std::string>;

// Deep list levels still indent, but within reason.
constexpr int kMaxListLevel = 64;

// Maps each relationship Id to its target. A relative target is resolved against the folder of
// partName, so for word/document.xml the target media/a.png becomes word/media/a.png. An entry
// without an Id or target is left out, and a repeated Id keeps the last target read.
Relationships parseRelationships(const XmlNode& root, std::string_view partName) {
  Relationships rels;
  const std::string base = path::dir(partName);
  walkNodes(&root, [&](const XmlNode& n) {
    if (n.name != "Relationship") return true;
    std::string id(n.attrValue("Id")), target(n.attrValue("Target"));
    if (id.empty() || target.empty()) return true;
    // A URL or mailto: target counts as external even when TargetMode does not say so, because
    // joining it to the part's folder would mangle it.
    bool external = text::equalFold(n.attrValue("TargetMode"), "external") ||
                    target.find("://") != std::string::npos || target.starts_with("mailto:");
    rels[id] = external ? target : path::clean(base + "/" + target);
    return true;
  });
  return rels;
}

// Returns a view into s, so the string behind it must outlive the result. Other white space, such
// as a no-break space, stays.
std::string_view trimSTN(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Holds references to the numbering and the relationships, so both must outlive it.
class PartRenderer {
 public:
  PartRenderer(DocxNumbering& numbering, const Relationships& rels) : numbering_(numbering), rels_(rels) {}

  // Renders a part as it inflates. Each outermost paragraph or table (or
  // markup-compatibility block) is rendered as soon as it closes and then
  // dropped, so only one block's tree exists at a time; the blocks come out
  // in document order, as a walk of the whole tree would give them.
  Result<std::string> renderStreamed(const ZipArchive& zip, const std::string& part) {
    auto entry = zip.openEntry(part);
    if (!entry) return wrap(entry.error(), "open " + part);
    // Keeps a read failure apart from malformed XML, so that the loop below can report the first
    // as "open" and the second as "render".
    std::optional<Error> sourceError;
    ZipEntryStream* raw = entry->get();
    XmlScanner sc([&](char* buf, size_t cap) -> Result<size_t> {
      auto n = raw->read(buf, cap);
      if (!n) sourceError = n.error();
      return n;
    });
    XmlScanner::Token tok;
    XmlNode root;
    bool haveRoot = false;
    // These pointers stay valid while the tree grows: a new node is added to the innermost open
    // element, so the siblings it may move are closed ones that are no longer listed here.
    std::vector<XmlNode*> open;  // innermost last
    // Counts nesting, so that a block inside another is not rendered twice. For a table holding
    // one paragraph it goes 1, 2, 1, 0, and the table is emitted at 0 with the paragraph still in
    // its tree.
    size_t holding = 0;          // open elements that keep their content (p, tbl, AlternateContent)
    std::string out;
    std::vector<std::string> blocks;
    // An outermost block: rendered, then let go (it is its parent's last child).
    auto emit = [&](XmlNode& n) {
      XmlNode wrapper;  // so that a compatibility block can be resolved too
      wrapper.children.push_back(std::move(n));
      resolveAlternateContent(wrapper);
      for (const auto& c : wrapper.children) collect(c, blocks);
      // The node was moved from above, so this drops an empty shell. It relies on open.back()
      // being the parent, which means n itself must not be on the stack when emit runs.
      if (!open.empty()) open.back()->children.pop_back();
      for (auto& b : blocks) {
        if (!out.empty()) out += "\n\n";
        out += b;
      }
      blocks.clear();
    };
    while (true) {
      if (auto st = sc.next(tok); !st) {
        return wrap(st.error(), (sourceError ? "open " : "render ") + part);
      }
      if (tok.kind == XmlScanner::Kind::Eof) break;
      if (tok.kind == XmlScanner::Kind::Text) {
        if (holding) open.back()->text += tok.text;
        continue;
      }
      if (tok.kind == XmlScanner::Kind::End) {
        // One End token can close several elements, and they are closed from the innermost
        // outwards.
        for (size_t k = 0; k < tok.closes && !open.empty(); ++k) {
          XmlNode* n = open.back();
          // Popped before emit, which takes open.back() for the parent.
          open.pop_back();
          // The name test comes first so that closing a run or a cell leaves the count alone.
          if (isHeld(n->name) && --holding == 0) emit(*n);
        }
        continue;
      }
      XmlNode node;
      node.name = std::string(tok.name);
      // Worked out now because node is moved into the tree below, and its name goes with it.
      const bool held = isHeld(node.name);
      // Outside blocks only the element structure matters (a table cell met
      // on its own is walked like any container); attributes are kept for blocks.
      if (held || holding) {
        node.attrs.reserve(tok.attrs.size());
        for (auto& [k, v] : tok.attrs) node.attrs.push_back(XmlAttr{std::string(k), std::string(v)});
      }
      XmlNode* placed;
      if (open.empty()) {
        if (!haveRoot) {
          root = std::move(node);
          haveRoot = true;
          placed = &root;
        } else {
          // A further top-level element is hung under the first root, so its blocks are rendered
          // as well.
          root.children.push_back(std::move(node));
          placed = &root.children.back();
        }
      } else {
        open.back()->children.push_back(std::move(node));
        placed = &open.back()->children.back();
      }
      if (tok.selfClosing) {
        // Inside another block it stays in the tree instead, and is handled when the outermost
        // block is emitted.
        if (held && !holding) emit(*placed);  // an empty paragraph still counts for list numbering
        continue;
      }
      if (held) ++holding;
      open.push_back(placed);
    }
    if (!haveRoot) return wrap(Error("empty XML document", ErrorKind::Invalid), "render " + part);
    return out;
  }

 private:
  static bool isHeld(std::string_view name) { return name == "p" || name == "tbl" || name == "AlternateContent"; }

  DocxNumbering& numbering_;  // its counters run through the document
  const Relationships& rels_;

  // Appends the non-empty blocks under n in document order. It does not descend past a paragraph
  // or table, since paragraph and table deal with their own content; any other element is treated
  // as a plain container.
  void collect(const XmlNode& n, std::vector<std::string>& blocks) {
    if (n.name == "p") {
      std::string p = paragraph(n);
      if (!p.empty()) blocks.push_back(std::move(p));
      return;
    }
    if (n.name == "tbl") {
      std::string t = table(n);
      if (!t.empty()) blocks.push_back(std::move(t));
      return;
    }
    for (const auto& c : n.children) {
      if (n.name == "tc" && c.name == "tcPr") continue;
      collect(c, blocks);
    }
  }

  // The skip test applies to direct children; deeper elements of that name are still visited.
  void inline_(const XmlNode& n, std::string& out, std::string_view skip) {
    for (const auto& c : n.children) {
      if (c.name == skip) continue;
      inlineNode(c, out);
    }
  }

  void inlineNode(const XmlNode& c, std::string& out) {
    const std::string& name = c.name;
    if (name == "r") {
      inline_(c, out, "rPr");
    } else if (name == "t") {
      appendEscapedMarkdown(out, c.text);
    } else if (name == "br" || name == "cr") {
      out += '\n';
    } else if (name == "tab") {
      out += "    ";
    } else if (name == "softHyphen" || name == "noBreakHyphen") {
      out += '-';
    } else if (name == "hyperlink") {
      hyperlink(c, out);
    } else {
      // Unknown wrappers, such as content controls or tracked insertions, are looked through for
      // runs. Their own text is not written, so deleted text (delText) and field codes (instrText)
      // leave nothing behind.
      inline_(c, out, "");
    }
  }

  void hyperlink(const XmlNode& h, std::string& out) {
    std::string inner;
    inline_(h, inner, "");
    std::string_view textPart = trimSTN(inner);
    if (textPart.empty()) return;
    std::string target;
    // An anchor inside the document takes precedence over a relationship id. With neither, or with
    // an id that rels_ lacks, the link's text is written alone.
    if (std::string_view anchor = h.attrValue("anchor"); !anchor.empty()) {
      target = "#" + std::string(anchor);
    } else if (auto it = rels_.find(std::string(h.attrValue("id"))); it != rels_.end()) {
      target = it->second;
    }
    out.append(textPart);
    if (target.empty()) return;
    // The inner text was escaped as it was collected, so the target is escaped too before the
    // comparison. A link whose text is its own address is thus written once, not followed by the
    // same address in brackets.
    std::string escaped = escapeMarkdownText(target);
    if (text::trimSpace(textPart) != text::trimSpace(escaped)) out += " (" + escaped + ")";
  }

  std::string paragraph(const XmlNode& p) {
    std::string raw;
    // The properties are skipped because tab stops in pPr are also elements named "tab", and each
    // would be written as four spaces.
    inline_(p, raw, "pPr");
    std::string body(trimSTN(raw));
    // An empty numbered paragraph still takes its number, as in Word.
    const DocxNumbering::Item item = numbering_.next(p.child("pPr"));
    if (body.empty()) return "";
    if (!item.isList) return body;
    const int level = item.level;
    const std::string& marker = item.marker;
    // The clamp also keeps a negative level from turning into a huge size_t.
    const std::string indent(static_cast<size_t>(std::clamp(level, 0, kMaxListLevel)) * 2, ' ');
    // Counted in code points, not bytes, because a marker such as "一、" has 2 characters but 6
    // bytes. At level 1 with marker "a) ", the first line starts with 2 spaces and the marker, and
    // later lines with 2 + 3 = 5 spaces.
    const std::string hang = indent + std::string(text::runeCount(marker), ' ');
    std::string out;
    size_t start = 0;
    bool first = true;
    while (true) {
      size_t nl = body.find('\n', start);
      std::string_view line = std::string_view(body).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (first) {
        out += indent + marker;
        out += line;
      } else {
        out += '\n';
        out += hang;
        out += line;
      }
      first = false;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return out;
  }

  // Joins the cell's blocks with single line breaks, which table then turns into <br>.
  std::string cellText(const XmlNode& tc) {
    std::vector<std::string> blocks;
    for (const auto& c : tc.children) {
      if (c.name == "tcPr") continue;
      collect(c, blocks);
    }
    std::string out;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i) out += '\n';
      out += blocks[i];
    }
    return out;
  }

  // Writes one line per row with tabs between cells. Cells are rendered row by row in document
  // order, which matters because numbered paragraphs in them advance the shared list counters.
  std::string table(const XmlNode& tbl) {
    std::vector<std::vector<std::string>> rows;
    size_t width = 0;
    for (const XmlNode* tr : tbl.childrenByName("tr")) {
      std::vector<std::string> cells;
      for (const XmlNode* tc : tr->childrenByName("tc")) cells.push_back(cellText(*tc));
      if (cells.empty()) continue;
      width = std::max(width, cells.size());
      rows.push_back(std::move(cells));
    }
    if (rows.empty() || width == 0) return "";
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (r) out += '\n';
      // Pads short rows: with rows of 3 and 2 cells, width is 3 and the second row gains an empty
      // cell, written as a space.
      rows[r].resize(width);
      for (size_t c = 0; c < width; ++c) {
        if (c) out += '\t';
        std::string cell;
        const std::string& v = rows[r][c];
        for (size_t k = 0; k < v.size(); ++k) {
          if (v[k] == '\n') {
            // A raw line break here would end the row early.
            cell += "<br>";
          } else {
            cell += v[k];
          }
        }
        std::string_view t = text::trimSpace(cell);
        out += t.empty() ? std::string_view(" ") : t;
      }
    }
    return out;
  }
};

// rank sets the place in the output, and an empty label means that no heading is written.
struct SelectedPart {
  int rank;
  std::string name;
  std::string label;
};

std::optional<SelectedPart> selectPart(const std::string& name) {
  auto labelled = [&](int rank, std::string_view word) {
    std::string digits = trailingPartDigits(name);
    return SelectedPart{rank, name, digits.empty() ? std::string(word) : std::string(word) + " " + digits};
  };
  if (name == "word/document.xml") return SelectedPart{0, name, ""};
  if (name.starts_with("word/header") && name.ends_with(".xml")) return labelled(1, "Header");
  if (name == "word/footnotes.xml") return SelectedPart{2, name, "Footnotes"};
  if (name == "word/endnotes.xml") return SelectedPart{3, name, "Endnotes"};
  if (name == "word/comments.xml") return SelectedPart{4, name, "Comments"};
  if (name.starts_with("word/footer") && name.ends_with(".xml")) return labelled(5, "Footer");
  return std::nullopt;
}

}  // namespace

Result<ReaderOutput> extractDOCX(const std::string& filePath) {
  // Checked before the zip is opened, because a password-protected Office file is an OLE container
  // rather than a zip and would otherwise fail as a broken archive.
  if (auto st = refuseEncryptedPackage(filePath, "open .docx"); !st) return st.error();
  auto archive = ZipArchive::open(filePath);
  if (!archive) return wrap(archive.error(), "open .docx zip");
  return extractDOCX(*archive, filePath);
}

Result<ReaderOutput> extractDOCX(ZipArchive& package, const std::string&) {
  ZipArchive* archive = &package;
  ReaderOutput result{"", "docx-markdown", {}};

  // One instance serves all the parts, so list counters carry over from one part to the next in
  // rendering order. Styles and numbering are optional, but if present and unreadable they fail
  // the whole extraction.
  DocxNumbering numbering;
  if (archive->has("word/styles.xml")) {
    auto data = archive->read("word/styles.xml", ZipArchive::kMaxTreePartBytes);
    if (!data) return wrap(data.error(), "parse word/styles.xml");
    auto tree = parseXMLTree(*data);
    if (!tree) return wrap(tree.error(), "parse word/styles.xml");
    numbering.readStyles(*tree);
  }
  if (archive->has("word/numbering.xml")) {
    auto data = archive->read("word/numbering.xml", ZipArchive::kMaxTreePartBytes);
    if (!data) return wrap(data.error(), "parse word/numbering.xml");
    auto tree = parseXMLTree(*data);
    if (!tree) return wrap(tree.error(), "parse word/numbering.xml");
    numbering.readNumbering(*tree);
  }

  std::vector<SelectedPart> parts;
  for (const std::string& name : archive->names()) {
    if (auto p = selectPart(name)) parts.push_back(std::move(*p));
  }
  if (parts.empty()) return Error("no readable Word XML parts found in .docx file", ErrorKind::Invalid);
  // The body has rank 0 and so is numbered before any other part touches the counters. Names
  // compare as text, which puts header10.xml before header2.xml.
  std::stable_sort(parts.begin(), parts.end(), [](const SelectedPart& a, const SelectedPart& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.name < b.name;
  });

  std::vector<std::string> sections;
  for (const SelectedPart& part : parts) {
    Relationships rels;
    // For word/document.xml this gives word/_rels/document.xml.rels.
    const std::string relsName = path::join(path::dir(part.name), "_rels/" + path::base(part.name) + ".rels");
    if (archive->has(relsName)) {
      auto data = archive->read(relsName, ZipArchive::kMaxTreePartBytes);
      // Folds a failed read and a failed parse into one result. Either costs a warning and leaves
      // rels empty, so links through an id lose their targets but the text is still extracted.
      Result<XmlNode> tree = data ? parseXMLTree(*data) : Result<XmlNode>(data.error());
      if (tree) {
        rels = parseRelationships(*tree, part.name);
      } else {
        appendUniqueWarning(result.warnings, "parse relationships for " + part.name + ": " + tree.error().message());
      }
    }
    auto rendered = PartRenderer(numbering, rels).renderStreamed(*archive, part.name);
    if (!rendered) return rendered.error();
    std::string text = std::move(*rendered);
    normalizeMarkdownInPlace(text);
    // Tested after normalizing, so that a part left with no text gets no heading.
    if (text.empty()) continue;
    sections.push_back(part.label.empty() ? std::move(text) : "## " + part.label + "\n\n" + text);
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i) result.markdown += "\n\n";
    result.markdown += sections[i];
  }
  return result;
}

// A package without core properties gives an empty title, not an error; a part that cannot be read
// or parsed gives the error.
Result<std::string> extractCoreTitleFromArchive(ZipArchive& archive) {
  if (!archive.has("docProps/core.xml")) return std::string();
  auto data = archive.read("docProps/core.xml", ZipArchive::kMaxTreePartBytes);
  if (!data) return data.error();
  auto tree = parseXMLTree(*data);
  if (!tree) return tree.error();
  std::string title;
  walkNodes(&*tree, [&](const XmlNode& n) {
    // Keeps a later title element from replacing the one found. A title that normalizes to nothing
    // does not count, and the search goes on.
    if (!title.empty()) return false;
    if (n.name == "title") title = normalizePlainText(n.text);
    return title.empty();
  });
  return title;
}


}  // namespace zelvo::vedudodi
