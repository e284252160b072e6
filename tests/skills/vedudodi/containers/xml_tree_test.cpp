/*
 * Checks the XML reader at two levels: parseXMLTree, which builds a node tree from a whole text,
 * and XmlScanner, which hands out tokens one at a time. The tree tests feed in sloppy markup and
 * pin what is repaired, what is kept as written and which damage is an error. The scanner test
 * uses a scan of the full text as its reference and repeats it through a callback that delivers
 * small pieces.
 */
#include "skills/vedudodi/containers/xml_tree.hpp"

#include <gtest/gtest.h>

namespace zelvo::vedudodi {
namespace {

TEST(XmlTree, LenientReading) {
  auto t = parseXMLTree(
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<w:r a=1 w:b='two' c><!-- c --><w:t>&lt;&amp;&unknown;&#x4E2D;&#20013;&x;</w:t><![CDATA[<raw>]]>"
      "<p>open<q/></w:r>");
  ASSERT_TRUE(t) << t.error().message();
  // Names are matched without their prefix, so w:r is "r" and w:b is "b".
  EXPECT_EQ(t->name, "r");
  EXPECT_EQ(t->attrValue("a"), "1");
  EXPECT_EQ(t->attrValue("b"), "two");
  // An attribute without a value gets its own name as the value.
  EXPECT_EQ(t->attrValue("c"), "c");
  ASSERT_NE(t->child("t"), nullptr);
  // Hex 4E2D and decimal 20013 are the same character. An entity that is not built in stays as
  // written, even &x;, which the DOCTYPE declares, so the file it points to is not pulled in.
  EXPECT_EQ(t->child("t")->text, "<&&unknown;中中&x;");
  // A node's text is its own only; the text of <t> is not added to the root's.
  EXPECT_EQ(t->text, "<raw>");
  EXPECT_EQ(t->childrenByName("p").size(), 1u);
  // The unclosed <p> swallowed nothing after the root closed; its child is kept.
  EXPECT_NE(t->child("p")->child("q"), nullptr);
  std::vector<std::string> order;
  // Returning false skips a node's children, so q is missing from the order below.
  walkNodes(&*t, [&](const XmlNode& n) {
    order.push_back(n.name);
    return n.name != "p";
  });
  EXPECT_EQ(order, (std::vector<std::string>{"r", "t", "p"}));
}

TEST(XmlTree, Errors) {
  EXPECT_EQ(parseXMLTree("").error().message(), "empty XML document");
  EXPECT_EQ(parseXMLTree("just text").error().message(), "empty XML document");
  EXPECT_EQ(parseXMLTree("<a><b attr=\"x").error().message(), "XML syntax error: unexpected EOF in attribute value");
  EXPECT_EQ(parseXMLTree("<a><!-- open").error().message(), "XML syntax error: unexpected EOF in comment");
  std::string deep;
  // Nothing is closed either, yet the depth limit is reported, as it is hit before the input ends.
  for (int i = 0; i < 1000; ++i) deep += "<x>";
  EXPECT_EQ(parseXMLTree(deep).error().message(), "XML syntax error: elements nested deeper than 512 levels");
}

// Tokens read piece by piece (down to one byte at a time) are the tokens of
// the whole text, errors included.
TEST(XmlTree, ScannerReadsPieceByPiece) {
  auto tokens = [](XmlScanner& sc) {
    std::string out;
    XmlScanner::Token tok;
    while (true) {
      // Tokens read before the error stay in the result, so they are compared too.
      if (auto st = sc.next(tok); !st) return out + "error: " + st.error().message();
      if (tok.kind == XmlScanner::Kind::Eof) return out;
      if (tok.kind == XmlScanner::Kind::Start) {
        out += "<" + std::string(tok.name);
        for (const auto& [k, v] : tok.attrs) out += " " + std::string(k) + "=" + std::string(v);
        out += tok.selfClosing ? "/>" : ">";
      } else if (tok.kind == XmlScanner::Kind::End) {
        out += "</" + std::string(tok.name) + ">";
      } else {
        out += "[" + tok.text + "]";
      }
    }
  };
  const std::string doc =
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]><w:r a=\"1 &amp; 2\" b='x'><!-- note --><t>&#x4E2D;"
      "&lt;文&gt;</t><![CDATA[<raw>]]><p>open<q/></w:r>" + std::string(300, ' ') + "<tail x=y>end</tail>";
  // The cuts leave "</ta" and "<![CD" at the end, so the input stops inside an end tag and inside
  // a CDATA opener.
  for (const std::string& text : {doc, doc.substr(0, doc.size() - 3), doc.substr(0, doc.find("<![CDATA[") + 5)}) {
    XmlScanner whole(text);
    const std::string want = tokens(whole);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{4096}}) {
      size_t at = 0;
      XmlScanner streamed(
          [&](char* buf, size_t cap) -> Result<size_t> {
            // Once the text is used up this is 0, which tells the scanner that the input has
            // ended.
            size_t n = std::min({cap, piece, text.size() - at});
            text.copy(buf, n, at);
            at += n;
            return n;
          },
          piece);
      EXPECT_EQ(tokens(streamed), want) << "pieces of " << piece;
    }
  }
  // A failing source ends the scan with its error.
  XmlScanner failing([](char*, size_t) -> Result<size_t> { return Error("zip entry data is damaged"); });
  XmlScanner::Token tok;
  EXPECT_EQ(failing.next(tok).error().message(), "zip entry data is damaged");
}

}  // namespace
}  // namespace zelvo::vedudodi
