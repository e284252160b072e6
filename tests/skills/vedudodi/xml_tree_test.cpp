#include "skills/vedudodi/xml_tree.hpp"

#include <gtest/gtest.h>

namespace zelvo::vedudodi {
namespace {

TEST(XmlTree, LenientReading) {
  auto t = parseXMLTree(
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<w:r a=1 w:b='two' c><!-- c --><w:t>&lt;&amp;&unknown;&#x4E2D;&#20013;&x;</w:t><![CDATA[<raw>]]>"
      "<p>open<q/></w:r>");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->name, "r");
  EXPECT_EQ(t->attrValue("a"), "1");
  EXPECT_EQ(t->attrValue("b"), "two");
  EXPECT_EQ(t->attrValue("c"), "c");
  ASSERT_NE(t->child("t"), nullptr);
  EXPECT_EQ(t->child("t")->text, "<&&unknown;中中&x;");
  EXPECT_EQ(t->text, "<raw>");
  EXPECT_EQ(t->childrenByName("p").size(), 1u);
  // The unclosed <p> swallowed nothing after the root closed; its child is kept.
  EXPECT_NE(t->child("p")->child("q"), nullptr);
  std::vector<std::string> order;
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
  for (int i = 0; i < 1000; ++i) deep += "<x>";
  EXPECT_EQ(parseXMLTree(deep).error().message(), "XML syntax error: elements nested deeper than 512 levels");
}

}  // namespace
}  // namespace zelvo::vedudodi
